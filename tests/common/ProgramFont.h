#pragma once
// The dialogs are laid out for the program's 9-point Japanese face; tests that check what
// fits use it too.

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

inline void useProgramFont()
{
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP")))
        return;
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPointSize(9);
    QApplication::setFont(font);
}
