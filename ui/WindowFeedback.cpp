#include "ui/WindowFeedback.h"

#include "ui/MousePointer.h"
#include "ui/RunViewer.h"
#include "ui/SimpleStatusBar.h"
#include "ui/frmKolvex.h"

#include <QApplication>
#include <QEventLoop>
#include <QProgressBar>

#include <atomic>
#include <thread>

void WindowFeedback::setStatusText(const QString &text)
{
    m_window.setStatusText(text);
}

void WindowFeedback::setProgressVisible(bool visible)
{
    m_window.ProgressBar1->setVisible(visible);
}

void WindowFeedback::setProgressMinimum(int value)
{
    m_window.ProgressBar1->setMinimum(value);
}

void WindowFeedback::setProgressMaximum(int value)
{
    m_window.ProgressBar1->setMaximum(value);
}

void WindowFeedback::setProgressValue(int value)
{
    m_window.ProgressBar1->setValue(value);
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
    QEventLoop loop;
    m_window.m_producing = true;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Returns when the worker is done, or earlier when the application itself is ending;
    // either way the work is finished before anything it uses goes away.
    loop.exec();
    worker.join();
    m_window.m_producing = false;
    m_window.handOverFinishedFiles();
    if (failure)
        std::rethrow_exception(failure);
    if (m_window.m_quitRequested && m_window.m_creatingList)
        throw RunAbandoned();
}
