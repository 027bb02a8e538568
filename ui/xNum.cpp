/*
 * Wraps a spin box so that it can show a stored value its range would refuse. setValue() widens
 * the box's range and sets m_outside; the first change after that makes onValueChanged() restore
 * m_min and m_max.
 */
#include "ui/xNum.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <limits>

xNum::xNum(QWidget *parent)
    : QWidget(parent), m_caption(new QLabel(this)), m_spin(new QSpinBox(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_caption);
    row->addWidget(m_spin, 1);
    m_caption->setBuddy(m_spin);
    m_spin->setAlignment(Qt::AlignRight);
    m_spin->setRange(m_min, m_max);
    setFocusProxy(m_spin);
    connect(m_spin, &QSpinBox::valueChanged, this, &xNum::onValueChanged);
}

QString xNum::Caption() const
{
    return m_caption->text();
}

void xNum::setCaption(const QString &caption)
{
    m_caption->setText(caption);
}

int xNum::captionWidthHint() const
{
    return m_caption->sizeHint().width();
}

void xNum::setCaptionWidth(int width)
{
    m_caption->setFixedWidth(width);
}

void xNum::setRange(int minValue, int maxValue)
{
    m_min = minValue;
    // A maximum below the minimum is raised to it: 5 and 3 give 5 to 5.
    m_max = std::max(minValue, maxValue);
    m_outside = false;
    m_spin->setRange(m_min, m_max);
}

double xNum::Value() const
{
    return m_spin->value();
}

void xNum::setValue(double value)
{
    const double limit = std::numeric_limits<int>::max();
    const int v = int(std::clamp(std::nearbyint(value), -limit, limit));
    // Unblocked, these calls could run onValueChanged(), which would narrow the range again at
    // once.
    const QSignalBlocker quiet(m_spin);
    m_outside = v < m_min || v > m_max;
    // The spin box would clamp: widen it to hold exactly this one value besides the range.
    m_spin->setRange(std::min(v, m_min), std::max(v, m_max));
    m_spin->setValue(v);
}

void xNum::onValueChanged()
{
    if (!m_outside)
        return;
    // The person moved off the stored value: from here on the range holds.
    m_outside = false;
    // With 0 to 99 and a stored 150, stepping down to 149 ends at 99; the nested signal finds
    // m_outside already false.
    m_spin->setRange(m_min, m_max);
}
