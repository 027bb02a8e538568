#pragma once
// How this program's windows look: the Japanese font their fixed layouts are drawn for, the
// pictures from res/, the place on the screen.

#include <QIcon>
#include <QString>

class QWidget;

namespace WindowLook {
// A Japanese face for every window when the system has one: Latin and kana then come from
// one font, and Han characters take their Japanese forms rather than another region's.
void applyProgramFont();
// Qt's own dialogs (the file dialogs, the buttons of message boxes) in the windows' language,
// with Japanese dates and sizes.
void installQtTexts();

// res/<relative>, with its twin of twice the size (name@2x.png) where there is one, so it is
// sharp on a screen scaled above 100 %; an empty icon when the file is missing.
QIcon picture(const QString &relative);
// A window given this shows no icon; without one of its own it would show its owner's or
// the program's.
QIcon noIcon();
// The window's icon, in each size res/icon holds.
QIcon programIcon();

// Centred on the screen the window shows on (not over its owner).
void placeCentred(QWidget &window);

// The texts break lines with CR LF; a Qt label wants LF alone.
QString displayText(const QString &text);
} // namespace WindowLook
