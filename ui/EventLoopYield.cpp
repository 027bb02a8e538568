#include "ui/EventLoopYield.h"

#include <QCoreApplication>

EventLoopYield::EventLoopYield(int sliceMs) : m_slice(sliceMs)
{
    m_clock.start();
}

void EventLoopYield::operator()()
{
    if (m_clock.elapsed() < m_slice)
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_clock.restart();
}
