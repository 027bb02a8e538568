/*
 * Writes text in the local 8-bit encoding and flushes it at once; message ignores a failed write.
 */
#include "app/Console.h"

#include "app/TerminalText.h"
#include "base/NameText.h"

namespace Console {

bool print(FILE *stream, const QString &text)
{
    const bool put = std::fputs(text.toLocal8Bit().constData(), stream) >= 0;
    // Buffered text may fail only when flushed, so a successful fputs is not enough.
    return std::fflush(stream) == 0 && put && !std::ferror(stream);
}

void message(const QString &text)
{
    print(stderr, QStringLiteral("kolvex: ") + text + QLatin1Char('\n'));
}

QString shown(const QByteArray &path)
{
    return TerminalText::escaped(NameText::ofOutputPath(path));
}

} // namespace Console
