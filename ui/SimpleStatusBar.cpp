#include "ui/SimpleStatusBar.h"

#include <QPainter>
#include <QStyle>

SimpleStatusBar::SimpleStatusBar(QWidget *parent) : QStatusBar(parent) {}

void SimpleStatusBar::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void SimpleStatusBar::paintEvent(QPaintEvent *event)
{
    QStatusBar::paintEvent(event);
    if (m_text.isEmpty() || !currentMessage().isEmpty())
        return;
    QPainter painter(this);
    // Room on the right for the size grip.
    const int grip = isSizeGripEnabled() ? style()->pixelMetric(QStyle::PM_SizeGripSize) : 0;
    const QRect area = rect().adjusted(4, 0, -(4 + grip), 0);
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideMiddle, area.width());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area, int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}
