#pragma once
// What a long run shows to the person waiting for it. The main window implements it with its
// status bar, progress bar, clock and toolbar; the command-line job on the terminal. Every
// member has a do-nothing default so that a silent run (or a test) overrides only what it reads.

#include <QString>
#include <functional>

class RunFeedback
{
public:
    virtual ~RunFeedback() = default;

    virtual void setStatusText(const QString &text) { Q_UNUSED(text); }

    virtual void setProgressVisible(bool visible) { Q_UNUSED(visible); }
    virtual void setProgressMinimum(int value) { Q_UNUSED(value); }
    virtual void setProgressMaximum(int value) { Q_UNUSED(value); }
    virtual void setProgressValue(int value) { Q_UNUSED(value); }

    virtual void startClock() {}
    virtual void stopClock() {}

    // Exit enabled, Stop hidden and disabled.
    virtual void setToolbarIdle() {}
    // Exit disabled, Stop shown and enabled: a workbook is being written.
    virtual void setToolbarWriting() {}

    virtual bool isMinimized() const { return false; }
    virtual void showNormal() {}
    virtual void repaint() {}
    virtual void beep() {}
    virtual void setArrowCursor() {}

    // Runs work that cannot yield (compressing a workbook, writing a CSV file) and returns
    // when it is done; an exception it throws comes out of this call. The window runs it on a
    // worker thread and keeps its event loop turning meanwhile, so the clock plays and the
    // window repaints. The work may set the status text; it touches nothing else of the
    // feedback, and whatever it hands to a viewer is shown once it is back.
    virtual void runUnyielding(const std::function<void()> &work) { work(); }
};

// Called once per directory entry and once per written row. The window's callback runs the
// event loop now and then; the command-line job passes an empty one.
using YieldCallback = std::function<void()>;
