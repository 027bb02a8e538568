#pragma once
// The window's yield: called once per entry or row, it lets the event loop run only when about
// 15 ms have passed since it last did, so the window repaints and Stop can be clicked while
// the cost per call stays a counter (the clock is read at every 8th call).

#include <QElapsedTimer>

class EventLoopYield
{
public:
    explicit EventLoopYield(int sliceMs = 15);
    void operator()();

private:
    QElapsedTimer m_clock;
    int m_slice;
    unsigned m_calls = 0;
};
