#include "ui/EventLoopYield.h"

#include <QCoreApplication>

EventLoopYield::EventLoopYield(int sliceMs) : m_slice(sliceMs)
{
    m_clock.start();
}

void EventLoopYield::operator()()
{
    // An entry takes microseconds: eight of them are far below a slice.
    if (m_slice > 0 && (++m_calls & 7) != 0)
        return;
    if (m_clock.elapsed() < m_slice)
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_clock.restart();
}
