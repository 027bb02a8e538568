/*
 * Lays one flat state over Qt's stack of override cursors: setBusy changes the top entry or pushes
 * the first one, and setNormal pops them all, including those set elsewhere.
 */
#include "ui/MousePointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace MousePointer {

void setBusy()
{
    if (QGuiApplication::overrideCursor())
        QGuiApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void setNormal()
{
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

bool isBusy()
{
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

// The state is read before setNormal wipes it.
NormalWhileAsking::NormalWhileAsking() : m_wasBusy(isBusy())
{
    setNormal();
}

NormalWhileAsking::~NormalWhileAsking()
{
    if (m_wasBusy)
        setBusy();
}

} // namespace MousePointer
