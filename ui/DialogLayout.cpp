/*
 * Sizes only grow from the control's current geometry, so a second call never shrinks it.
 */
#include "ui/DialogLayout.h"

#include <QLabel>
#include <QWidget>

#include <algorithm>

void fitToText(QWidget &control, int right)
{
    QRect place = control.geometry();
    auto *label = qobject_cast<QLabel *>(&control);
    if (label && label->wordWrap()) {
        const int width = std::max(place.width(), right - place.x());
        place.setWidth(width);
        place.setHeight(std::max(place.height(), label->heightForWidth(width)));
    } else {
        const int needed = control.sizeHint().width();
        // The inner max keeps clamp's upper bound from falling below its lower one, which would be
        // undefined behaviour.
        place.setWidth(
            std::clamp(needed, place.width(), std::max(place.width(), right - place.x())));
    }
    control.setGeometry(place);
}
