/*
 * Sorts files by calling thread: on the user-interface thread they are shown at once, on others
 * queued under m_mutex.
 */
#include "ui/RunViewer.h"

#include <QCoreApplication>
#include <QThread>

namespace {
bool onUserInterfaceThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}
} // namespace

QString RunViewer::failure() const
{
    return onUserInterfaceThread() ? m_failure : QString();
}

void RunViewer::hand(const QByteArray &path, bool text)
{
    if (onUserInterfaceThread()) {
        m_failure = m_show(path, text);
        return;
    }
    const std::lock_guard lock(m_mutex);
    m_held.push_back({path, text});
}

std::vector<RunViewer::Held> RunViewer::takeHeld()
{
    const std::lock_guard lock(m_mutex);
    std::vector<Held> held;
    // Emptied under the lock, so no file is handed out twice.
    held.swap(m_held);
    return held;
}
