#pragma once
// What a run shows in the main window: the status line, the progress bar, the clock, the
// toolbar's states. Work that cannot yield runs on a worker thread while the window's event
// loop turns.

#include "base/RunFeedback.h"

#include <exception>

class frmKolvex;

// Thrown from a yield when the program is to end during a run: it unwinds the run. It is no
// Failure: nothing failed and nothing is told, so no catch of failures may take it for one.
class RunAbandoned final : public std::exception
{
public:
    const char *what() const noexcept override { return "the run was abandoned"; }
};

class WindowFeedback final : public RunFeedback
{
public:
    explicit WindowFeedback(frmKolvex &window) : m_window(window) {}

    void setStatusText(const QString &text) override;
    void setProgressVisible(bool visible) override;
    void setProgressMinimum(int value) override;
    void setProgressMaximum(int value) override;
    void setProgressValue(int value) override;
    void startClock() override;
    void stopClock() override;
    void setToolbarIdle() override;
    void setToolbarWriting() override;
    bool isMinimized() const override;
    void showNormal() override;
    void repaint() override;
    void beep() override;
    void setArrowCursor() override;
    void runUnyielding(const std::function<void()> &work) override;

private:
    int progressStep() const;

    frmKolvex &m_window;
    int m_step = 1;
};
