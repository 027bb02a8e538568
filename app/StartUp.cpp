#include "app/StartUp.h"

#include "base/ProgramPaths.h"
#include "base/SharedState.h"
#include "ui/WindowLook.h"
#include "ui/frmKolvex.h"
#include "ui/frmSplash.h"

#include <QApplication>
#include <QPointer>
#include <QSettings>

#include <cstdio>
#include <cstdlib>

namespace {

// In Japanese, as every other message of the program is.
const char kNoDisplay[] = "kolvex: ウィンドウを表示するディスプレイがありません。"
                          "コマンドラインでの使い方は `kolvex list --help` を見てください。\n";

bool displayNamed()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true; // offscreen, vnc, a framebuffer: the person chose where the window goes
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

// While the application is made, a display that cannot be reached ends the program with the
// one line above instead of Qt's own abort; other messages wait and are passed on after.
QtMessageHandler previousHandler = nullptr;
QList<std::pair<QtMsgType, QString>> heldMessages;

void holdMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    Q_UNUSED(context);
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplay, stderr);
        std::_Exit(2);
    }
    heldMessages.append({type, text});
}

} // namespace

namespace StartUp {

void StartUp()
{
    {
        auto store = SettingsStore::open();
        module1::options = SettingsStore::read(*store);
    }
    if (!module1::options.splash) {
        frmKolvex::Show();
        return;
    }
    // The splash shows the main window itself when it is done, and is not shown again.
    static QPointer<frmSplash> splash;
    if (splash)
        return;
    splash = new frmSplash([] { frmKolvex::Show(); });
    splash->show();
}

int runWindow(int &argc, char **argv)
{
    if (!displayNamed()) {
        std::fputs(kNoDisplay, stderr);
        return 2;
    }
    previousHandler = qInstallMessageHandler(holdMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    for (const auto &[type, text] : heldMessages)
        qt_message_output(type, QMessageLogContext(), text);
    heldMessages.clear();

    ProgramPaths::nameApplication();
    // A Wayland desktop finds the window's entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(KOLVEX_APP_ID));
    // The window ends the program itself (EndProgram), also while a run is being wound up.
    QApplication::setQuitOnLastWindowClosed(false);

    WindowLook::installQtTexts();
    WindowLook::applyProgramFont();

    StartUp();
    return QApplication::exec();
}

} // namespace StartUp
