/*
 * Prepares text for one terminal line: escaped makes control and direction characters visible,
 * width counts columns, and fit shortens from the middle. They work on whole code points, so a
 * character stored as two UTF-16 units is handled once. fit does not escape, so text from outside
 * has to go through escaped first.
 */
#include "app/TerminalText.h"

#include <QList>

#include <unicode/uchar.h>

#include <vector>

namespace {

bool isBidiControl(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

int columnsOf(char32_t c)
{
    if (c == 0)
        return 0;
    // Marks and format characters add no column, nor do the Hangul vowels and final consonants
    // from 1160 to 11FF, which join the syllable before them.
    const int category = u_charType(UChar32(c));
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
        category == U_FORMAT_CHAR || c == 0x200B || (c >= 0x1160 && c <= 0x11FF))
        return 0;
    const int ea = u_getIntPropertyValue(UChar32(c), UCHAR_EAST_ASIAN_WIDTH);
    return ea == U_EA_WIDE || ea == U_EA_FULLWIDTH ? 2 : 1;
}

bool isHexDigit(char32_t c)
{
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

QString hex(char32_t c, int digits)
{
    return QString::number(uint(c), 16).rightJustified(digits, QLatin1Char('0')).toUpper();
}

} // namespace

namespace TerminalText {

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const QList<uint> chars = text.toUcs4();
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        switch (c) {
        case U'\\':
            // A backslash that already starts a form like \xE3 stays single. Any other is doubled,
            // so a typed \n comes out as \\n and differs from a real line break.
            if (i + 3 < chars.size() && chars[i + 1] == U'x' && isHexDigit(chars[i + 2]) &&
                isHexDigit(chars[i + 3]))
                out += QLatin1Char('\\');
            else
                out += QStringLiteral("\\\\");
            continue;
        case 0x1B:
            out += QStringLiteral("\\e");
            continue;
        case U'\t':
            out += QStringLiteral("\\t");
            continue;
        case U'\n':
            out += QStringLiteral("\\n");
            continue;
        case U'\r':
            out += QStringLiteral("\\r");
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F)
            out += QStringLiteral("\\x") + hex(c, 2);
        else if ((c >= 0x80 && c <= 0x9F) || isBidiControl(c))
            out += QStringLiteral("\\u{") + hex(c, 4) + QLatin1Char('}');
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

int width(const QString &text)
{
    int columns = 0;
    for (const char32_t c : text.toUcs4())
        columns += columnsOf(c);
    return columns;
}

QString fit(const QString &text, int columns)
{
    if (width(text) <= columns)
        return text;
    const QList<uint> chars = text.toUcs4();
    const QString dots = QStringLiteral("...");
    // With no room beyond the dots, they are cut too: 2 columns give "..", zero or less gives
    // nothing.
    if (columns <= dots.size())
        return dots.left(qMax(columns, 0));
    // The end of a path says most, so it keeps the larger half.
    const int room = columns - int(dots.size());
    const int headRoom = room / 2;
    int used = 0;
    qsizetype head = 0;
    while (head < chars.size() && used + columnsOf(chars[head]) <= headRoom)
        used += columnsOf(chars[head++]);
    int tailUsed = 0;
    qsizetype tail = chars.size();
    // The tail also gets what the head could not use. For double-width characters in 10 columns,
    // room is 7 and headRoom 3: the head takes one character, the tail two, 9 columns with the
    // dots. Stopping at head keeps the parts from overlapping.
    while (tail > head && used + tailUsed + columnsOf(chars[tail - 1]) <= room)
        tailUsed += columnsOf(chars[--tail]);
    std::vector<char32_t> kept(chars.begin(), chars.begin() + head);
    QString out = QString::fromUcs4(kept.data(), qsizetype(kept.size())) + dots;
    kept.assign(chars.begin() + tail, chars.end());
    return out + QString::fromUcs4(kept.data(), qsizetype(kept.size()));
}

} // namespace TerminalText
