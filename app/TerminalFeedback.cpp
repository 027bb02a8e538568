/*
 * Draws a run's progress as one line on standard error, rewritten in place. The setters and the
 * yield callback lead to tick, which alone decides whether to redraw, and clearLine wipes what
 * tick left.
 */
#include "app/TerminalFeedback.h"

#include "app/Console.h"
#include "app/TerminalText.h"
#include "scan/FileList.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int terminalColumns()
{
    struct winsize ws
    {
    };
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

} // namespace

TerminalFeedback::TerminalFeedback(const FileList &list, bool live) : m_list(list), m_live(live) {}

void TerminalFeedback::setStatusText(const QString &text)
{
    m_status = text;
    tick();
}

void TerminalFeedback::setProgressValue(int value)
{
    m_value = value;
    // Only multiples of 1024 look at the clock: 2048 does, 2049 is just stored for the next
    // redraw.
    if ((value & 0x3ff) == 0)
        tick();
}

YieldCallback TerminalFeedback::yield()
{
    if (!m_live)
        return {};
    // The callback keeps a pointer to this object, so it must not outlive it. Every 4096th call
    // reaches tick.
    return [this, n = 0u]() mutable {
        if ((++n & 0xfff) == 0)
            tick();
    };
}

void TerminalFeedback::tick()
{
    if (!m_live || (m_clock.isValid() && m_clock.elapsed() < 100))
        return;
    m_clock.start();
    // Until a maximum is set, the count comes from the list itself.
    QString line = m_maximum > 0 ? QStringLiteral("%1/%2 行").arg(m_value).arg(m_maximum)
                                 : QStringLiteral("%1 行").arg(m_list.gypos);
    line += QStringLiteral("  ") + TerminalText::escaped(m_status);
    // One column short of the width: a line that fills it wraps on some terminals, and "\r"
    // and erase-line would then clear only its last part.
    Console::print(stderr,
                   QStringLiteral("\r\x1b[K") + TerminalText::fit(line, terminalColumns() - 1));
    m_dirty = true;
}

void TerminalFeedback::clearLine()
{
    if (m_dirty)
        std::fputs("\r\x1b[K", stderr);
    m_dirty = false;
}
