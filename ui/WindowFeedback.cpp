#include "ui/WindowFeedback.h"

#include "base/CommitGate.h"
#include "parallel/Thread.h"

#include "ui/MousePointer.h"
#include "ui/RunViewer.h"
#include "ui/SimpleStatusBar.h"
#include "ui/frmKolvex.h"

#include <QApplication>
#include <QEventLoop>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>

void WindowFeedback::setStatusText(const QString &text)
{
    // From work on the worker thread: shown by the window's own thread, in order.
    if (QThread::currentThread() != m_window.thread()) {
        QMetaObject::invokeMethod(
            &m_window, [window = &m_window, text] { window->setStatusText(text); },
            Qt::QueuedConnection);
        return;
    }
    m_window.setStatusText(text);
}

void WindowFeedback::setProgressVisible(bool visible)
{
    m_window.ProgressBar1->setVisible(visible);
}

void WindowFeedback::setProgressMinimum(int value)
{
    m_window.ProgressBar1->setMinimum(value);
    m_step = progressStep();
}

void WindowFeedback::setProgressMaximum(int value)
{
    m_window.ProgressBar1->setMaximum(value);
    m_step = progressStep();
}

int WindowFeedback::progressStep() const
{
    const QProgressBar *bar = m_window.ProgressBar1;
    return int(std::max<qint64>(1, (qint64(bar->maximum()) - bar->minimum()) / 1000));
}

void WindowFeedback::setProgressValue(int value)
{
    // Called once per row: the bar moves in steps of a thousandth, the ends always shown. A
    // bar's own update asks its style where the groove is at every value.
    QProgressBar *bar = m_window.ProgressBar1;
    const int shown = bar->value();
    if (value == shown)
        return;
    if (value > shown && value - shown < m_step && value < bar->maximum())
        return;
    bar->setValue(value);
}

void WindowFeedback::startClock()
{
    m_window.ShowClock(true);
}

void WindowFeedback::stopClock()
{
    m_window.ShowClock(false);
}

void WindowFeedback::setToolbarIdle()
{
    m_window.setToolbarIdle();
}

void WindowFeedback::setToolbarWriting()
{
    m_window.setToolbarWriting();
}

bool WindowFeedback::isMinimized() const
{
    return m_window.isMinimized();
}

void WindowFeedback::showNormal()
{
    m_window.showNormal();
}

void WindowFeedback::repaint()
{
    m_window.repaint();
}

void WindowFeedback::beep()
{
    QApplication::beep();
}

void WindowFeedback::setArrowCursor()
{
    MousePointer::setNormal();
}

void WindowFeedback::runUnyielding(const std::function<void()> &work)
{
    // The work touches nothing of the window: it gets the component and its own data, and a
    // file it finishes is held by the run's viewer until it is back.
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    QEventLoop loop;
    // The worker's word that it is done is a queued call, which takes memory; should even
    // that fail, the loop still sees the work end.
    QTimer check;
    check.setInterval(100);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done.load())
            loop.quit();
    });
    struct Producing
    {
        bool &flag;
        explicit Producing(bool &f) : flag(f) { flag = true; }
        ~Producing() { flag = false; }
        Producing(const Producing &) = delete;
        Producing &operator=(const Producing &) = delete;
    };
    {
        const Producing producing(m_window.m_producing);
        parallel::Thread worker;
        // A thread of its own even where the window's pool has one job: the window keeps
        // turning meanwhile on a machine of one processor too.
        const bool started = worker.start(
            [&] {
                // Once the person has ended the program, the file being finished is never put
                // in place.
                const CommitGate gate(m_window.m_givenUp);
                try {
                    work();
                } catch (...) {
                    failure = std::current_exception();
                }
                done.store(true);
                try {
                    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
                } catch (...) {
                    // The timer ends the loop.
                }
            },
            "kolvex-produce");
        if (started) {
            check.start();
            // Returns when the worker is done, or earlier when the application itself is
            // ending; either way the work is finished before anything it uses goes away.
            loop.exec();
            worker.join();
        } else {
            // No thread to be had: the work is done here, with the window still meanwhile.
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    m_window.handOverFinishedFiles();
    // Given up, the run ends so whatever the work did: its failure is the gate's refusal.
    if (m_window.m_quitRequested && m_window.m_creatingList)
        throw RunAbandoned();
    if (failure)
        std::rethrow_exception(failure);
}
