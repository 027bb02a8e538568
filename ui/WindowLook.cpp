/*
 * Small helpers the windows share for their look. applyProgramFont and installQtTexts change the
 * whole application, so they need the application object to exist; the others work on one icon,
 * window or text.
 */
#include "ui/WindowLook.h"

#include "base/ProgramPaths.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

namespace WindowLook {

void applyProgramFont()
{
    // The layouts are drawn for a 9-point face, as Japanese desktops use for their dialogs.
    static const char *const kFaces[] = {"Noto Sans CJK JP", "Noto Sans JP", "IPAexGothic",
                                         "IPAGothic",        "VL PGothic",   "TakaoPGothic"};
    const QStringList families = QFontDatabase::families();
    // The table is in order of preference: the first installed face wins, and with none the
    // application's font stays as it is.
    for (const char *face : kFaces) {
        const QString family = QString::fromLatin1(face);
        if (families.contains(family)) {
            QFont font(family);
            font.setPointSize(9);
            QApplication::setFont(font);
            return;
        }
    }
}

void installQtTexts()
{
    // Dates and sizes in the file dialogs as a Japanese desktop writes them.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // Static because Qt keeps only a pointer to an installed translator. Once loaded it is not
    // empty, so a second call does not install it again; after a failed load a later call tries
    // anew.
    static QTranslator qtTexts;
    if (qtTexts.isEmpty() && qtTexts.load(QStringLiteral("qtbase_ja"),
                                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
}

QIcon picture(const QString &relative)
{
    const QString path = ProgramPaths::resourceDir() + QLatin1Char('/') + relative;
    QIcon icon;
    const QImage normal(path);
    if (normal.isNull())
        return icon;
    icon.addFile(path, normal.size());
    const QFileInfo info(path);
    const QString twice = info.path() + QLatin1Char('/') + info.completeBaseName() +
                          QStringLiteral("@2x.") + info.suffix();
    if (const QImage large(twice); !large.isNull())
        icon.addFile(twice, large.size());
    return icon;
}

QIcon noIcon()
{
    // Transparent pixels rather than an empty QIcon, which Qt would treat as no icon set.
    QPixmap none(16, 16);
    none.fill(Qt::transparent);
    return QIcon(none);
}

QIcon programIcon()
{
    QIcon icon;
    // Sizes whose file is missing are left out; with none found the icon is empty.
    for (const int size : {16, 32, 48, 256}) {
        const QString path =
            ProgramPaths::resourceDir() + QStringLiteral("/icon/kolvex-%1.png").arg(size);
        if (QFileInfo::exists(path))
            icon.addFile(path, QSize(size, size));
    }
    return icon;
}

void placeCentred(QWidget &window)
{
    QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = window.frameGeometry().size();
    window.move(area.x() + (area.width() - size.width()) / 2,
                area.y() + (area.height() - size.height()) / 2);
}

QString displayText(const QString &text)
{
    QString shown = text;
    // Only the pair is replaced; a lone CR stays in the text.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return shown;
}

} // namespace WindowLook
