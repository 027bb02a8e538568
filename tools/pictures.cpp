// Shows each dialog as the program does and saves what is on the screen as PNG files:
//   kolvex_pictures OUTPUT_FOLDER
// options.png, about.png, splash-first.png, splash-middle.png, splash-last.png.

#include "base/SharedState.h"
#include "ui/frmAbout.h"
#include "ui/frmOPT.h"
#include "ui/frmSplash.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QPixmap>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

bool save(QWidget &window, const QString &path)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    QTest::qWait(200); // let the first frames settle
    const bool ok = window.grab().save(path);
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: kolvex_pictures OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    if (QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP"))) {
        QFont font(QStringLiteral("Noto Sans CJK JP"));
        font.setPointSize(9);
        QApplication::setFont(font);
    }

    bool ok = true;
    SharedState state;
    state.FilePattern = QStringLiteral("*.*");
    {
        frmOPT options(state);
        ok = save(options, out + QStringLiteral("/options.png")) && ok;
    }
    {
        frmAbout about;
        ok = save(about, out + QStringLiteral("/about.png")) && ok;
    }
    {
        // A fixed scatter, so the pictures stay the same from one run to the next.
        auto seed = std::make_shared<QRandomGenerator>(20240305);
        frmSplash splash({}, [seed] { return seed->generateDouble(); });
        splash.timer()->stop();
        struct Shot
        {
            int tick;
            const char *name;
        };
        int done = 0;
        for (const Shot &shot : {Shot{1, "splash-first"}, Shot{20, "splash-middle"},
                                 Shot{SplashAnimation::LastStep + 1, "splash-last"}}) {
            while (done < shot.tick) {
                splash.tmrTimer1_Timer();
                ++done;
            }
            ok = save(splash,
                      out + QLatin1Char('/') + QLatin1String(shot.name) + QStringLiteral(".png")) &&
                 ok;
        }
    }
    return ok ? 0 : 1;
}
