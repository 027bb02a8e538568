#pragma once
// A run's progress on the terminal: rows so far and the folder being searched, at most ten
// times a second, on one line of standard error that always fits the terminal and is cleared
// before anything else is said there. Nothing at all when it is not live (--quiet, or standard
// error is no terminal).

#include "base/RunFeedback.h"

#include <QElapsedTimer>
#include <QString>

class FileList;

class TerminalFeedback final : public RunFeedback
{
public:
    TerminalFeedback(const FileList &list, bool live);

    void setStatusText(const QString &text) override;
    void setProgressMaximum(int value) override { m_maximum = value; }
    void setProgressValue(int value) override;

    // The walk's yield: now and then a look at whether the line is due again; nothing when the
    // feedback is not live, so a silent run pays nothing per entry.
    YieldCallback yield();
    // Clears the progress line, if one is shown.
    void clearLine();

private:
    void tick();

    const FileList &m_list;
    bool m_live;
    QElapsedTimer m_clock;
    QString m_status;
    int m_maximum = 0;
    int m_value = 0;
    bool m_dirty = false;
};
