#include "ui/RunViewer.h"

#include <QCoreApplication>
#include <QThread>

void RunViewer::open(const QString &path)
{
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        m_target().open(path);
        return;
    }
    const std::lock_guard lock(m_mutex);
    m_held << path;
}

QStringList RunViewer::takeHeld()
{
    const std::lock_guard lock(m_mutex);
    QStringList held;
    held.swap(m_held);
    return held;
}
