#include "ui/DialogLayout.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include <algorithm>

void centreOnScreen(QWidget &window)
{
    QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = window.frameGeometry().size();
    window.move(area.x() + (area.width() - size.width()) / 2,
                area.y() + (area.height() - size.height()) / 2);
}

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
        place.setWidth(
            std::clamp(needed, place.width(), std::max(place.width(), right - place.x())));
    }
    control.setGeometry(place);
}
