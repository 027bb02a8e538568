/*
 * Catches tool tip events on the view's viewport and answers them only for lines wider than their
 * visible part.
 */
#include "ui/ElidedItemTips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

ElidedItemTips::ElidedItemTips(QAbstractItemView &view) : QObject(&view), m_view(view)
{
    view.viewport()->installEventFilter(this);
}

bool ElidedItemTips::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip || watched != m_view.viewport())
        return false;
    const auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = m_view.indexAt(help->pos());
    if (!index.isValid() || index.data(Qt::ToolTipRole).isValid())
        return false;
    // The line is cut where the viewport ends: it needs more than the part of it in view.
    const QRect line = m_view.visualRect(index);
    // A 200 pixel line scrolled 50 out of view leaves 150, so a hint of 180 gets a tip.
    const int room = line.intersected(m_view.viewport()->rect()).width();
    if (m_view.sizeHintForIndex(index).width() <= room)
        return false;
    // Given the line's rectangle, Qt hides the tip once the pointer leaves it.
    QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), m_view.viewport(),
                       line);
    return true;
}
