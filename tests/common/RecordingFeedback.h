#pragma once
// What a run shows to the person waiting, for tests: every status text, and every other call
// as a mark, in one stream.

#include "base/RunFeedback.h"

#include <QStringList>
#include <new>

class RecordingFeedback final : public RunFeedback
{
public:
    // `log`, when given, is a stream the test shares between its doubles: every entry of
    // `events` goes there too.
    explicit RecordingFeedback(QStringList *log = nullptr) : m_log(log) {}

    QStringList events;       // "status TEXT" and the marks, in order
    QStringList statuses;     // the status texts alone
    int maximum = -1;         // the last progress maximum
    int idle = 0;             // how often the toolbar went idle
    int clock = 0;            // clocks started and not stopped
    bool outOfMemory = false; // the work run unyielding runs out of memory

    void setStatusText(const QString &text) override
    {
        statuses << text;
        add(QStringLiteral("status ") + text);
    }
    void setProgressVisible(bool visible) override
    {
        add(visible ? QStringLiteral("progress shown") : QStringLiteral("progress hidden"));
    }
    void setProgressMaximum(int value) override { maximum = value; }
    void startClock() override
    {
        ++clock;
        add(QStringLiteral("clock on"));
    }
    void stopClock() override
    {
        --clock;
        add(QStringLiteral("clock off"));
    }
    void setToolbarIdle() override
    {
        ++idle;
        add(QStringLiteral("idle"));
    }
    void setToolbarWriting() override { add(QStringLiteral("writing")); }
    void setArrowCursor() override { add(QStringLiteral("arrow")); }
    void runUnyielding(const std::function<void()> &work) override
    {
        add(QStringLiteral("unyielding"));
        if (outOfMemory)
            throw std::bad_alloc(); // as the worker's failure comes back
        work();
        add(QStringLiteral("unyielding done"));
    }

    // The events but the status texts.
    QStringList marks() const
    {
        QStringList only;
        for (const QString &e : events)
            if (!e.startsWith(QLatin1String("status ")))
                only << e;
        return only;
    }

private:
    void add(const QString &event)
    {
        events << event;
        if (m_log)
            *m_log << event;
    }

    QStringList *m_log;
};
