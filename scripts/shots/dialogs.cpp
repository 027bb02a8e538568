// Takes the pictures of the options dialog, the about box and the splash screen for people:
// run by scripts/pictures under Xvfb with a window manager and the Japanese font, it shows
// each window as the program does and grabs it from the screen with its frame. HOME and
// XDG_CONFIG_HOME are the script's temporary folders.
//
//   kolvex-dialog-shots OUTPUT-FOLDER
//
// options.png, about.png, splash-first.png, splash-middle.png, splash-last.png.

#include "base/ProgramPaths.h"
#include "report/Viewer.h"
#include "ui/WindowLook.h"
#include "ui/frmKolvex.h"
#include "ui/frmSplash.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

QString outDir;

// Lets the window manager map, frame and paint what was just shown.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool shoot(QWidget &window, const QString &name)
{
    window.show();
    settle(700);
    // The window manager may frame a window later than it maps it (more so on a scaled
    // screen): a picture without the title bar is not taken.
    const bool framed = !(window.windowFlags() & Qt::FramelessWindowHint);
    for (int wait = 0; framed && window.frameGeometry() == window.geometry() && wait < 30; ++wait)
        settle(100);
    const QRect frame = window.frameGeometry();
    const QPixmap picture =
        window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString path = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
    const bool ok = !picture.isNull() && picture.save(path);
    std::fprintf(stderr, "dialog shots: %s %s\n", ok ? "wrote" : "could not write",
                 qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ProgramPaths::nameApplication();
    WindowLook::installQtTexts();
    WindowLook::applyProgramFont();
    if (argc != 2) {
        std::fputs("usage: kolvex-dialog-shots OUTPUT-FOLDER\n", stderr);
        return 2;
    }
    outDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(outDir);

    bool ok = true;
    {
        // Opened by the main window's own commands, so the window manager sees them as the
        // program's dialogs; each is photographed once it is up, then closed.
        NullViewer noViewer;
        frmKolvex window;
        window.setViewer(&noViewer);
        window.show();
        settle(1000);
        const std::pair<void (frmKolvex::*)(), const char *> commands[] = {
            {&frmKolvex::mnuOPT_Click, "options"}, {&frmKolvex::mnuHelpAbout_Click, "about"}};
        for (const auto &[command, name] : commands) {
            bool shown = false;
            QTimer::singleShot(0, [&shown, name = name] {
                QWidget *dialog = QApplication::activeModalWidget();
                if (!dialog)
                    return;
                shown = shoot(*dialog, QLatin1String(name));
                dialog->close();
            });
            (window.*command)();
            ok = shown && ok;
        }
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
            ok = shoot(splash, QLatin1String(shot.name)) && ok;
        }
    }
    return ok ? 0 : 1;
}
