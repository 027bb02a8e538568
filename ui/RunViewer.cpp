#include "ui/RunViewer.h"

#include <QCoreApplication>
#include <QThread>

void RunViewer::open(const QByteArray &path)
{
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        m_target().open(path);
        return;
    }
    const std::lock_guard lock(m_mutex);
    m_held << path;
}

QByteArrayList RunViewer::takeHeld()
{
    const std::lock_guard lock(m_mutex);
    QByteArrayList held;
    held.swap(m_held);
    return held;
}
