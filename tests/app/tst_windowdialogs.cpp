/*
 * Drives the real main window and splash through their menu items, toolbar and timer, and checks
 * the dialogs, message boxes and files that result. Modal dialogs block the command that opens
 * them, so a test first arms a polling timer that will answer the next one, then triggers the
 * command, then looks at what the answer recorded. File choices and the desktop's viewer are
 * replaced by test objects handed to the window, while errors still appear in real message boxes.
 * The options and the window are shared by the whole program, so each test starts from reset
 * options and closes the window behind it.
 */
#include "common/RecordingViewer.h"

#include "app/StartUp.h"
#include "base/SharedState.h"
#include "commands/Prompts.h"
#include "report/Viewer.h"
#include "report/XlsReport.h"
#include "ui/DialogPrompts.h"
#include "ui/frmKolvex.h"
#include "ui/frmSplash.h"
#include "ui/xNum.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Holds the answers still waiting; a test that fails leaves none behind for the next one.
QObject *waiting = nullptr;

// Runs `answer` on the next modal window that opens, then forgets it.
void onNextModal(const std::function<void(QWidget *)> &answer)
{
    // Being a child of the waiting object, the timer dies with it, which is how cleanup()
    // withdraws an answer that was never used.
    auto *poll = new QTimer(waiting);
    poll->setInterval(10);
    // The answer is copied into the lambda, since the caller's function object is gone by the time
    // the timer fires. The timer runs inside the dialog's own event loop, so this must be armed
    // before the command is triggered.
    QObject::connect(poll, &QTimer::timeout, poll, [answer, poll] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // Stopped before answering: the answer may turn the event loop again, and a second
            // tick would then answer twice. deleteLater() is needed because the timer is still
            // emitting its signal here.
            poll->stop();
            poll->deleteLater();
            answer(modal);
        }
    });
    poll->start();
}

// The file dialogs answered by the test; the error shown in the window's own message box.
class OpenAnswer final : public Prompts
{
public:
    // The window is the one error boxes are shown over, so it must be alive whenever error() is
    // called.
    explicit OpenAnswer(QWidget &window) : m_dialogs(window) {}
    // The open dialog's answer; left empty it stands for Cancel.
    QString chosen;
    QString saved; // the save dialog's answer; empty: Cancel
    // How often the open dialog was asked for, so a test can tell that a command asked exactly
    // once.
    int opened = 0;

    QString saveFile(const FileDialogSetup &) override { return saved; }
    QString openFile(const FileDialogSetup &) override
    {
        ++opened;
        return chosen;
    }
    // Leaves the label as it was passed in. Like the refusal in confirm(), it answers without
    // showing anything that could block the test.
    void volumeLabel(QString &, const QString &) override {}
    bool confirm(const QString &, const QString &) override { return false; }
    // Passed on to the real dialogs, so that a QMessageBox opens and onNextModal() can read its
    // text.
    void error(const QString &title, const QString &text) override { m_dialogs.error(title, text); }

private:
    DialogPrompts m_dialogs;
};

// The reason the viewer is told to fail with. The expected messages are built from the same
// constant, so they check that the reason reaches the user unchanged.
const QString kNotShown = QStringLiteral("xdg-open がファイルを開けませんでした (終了状態 3)");

} // namespace

class tst_WindowDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void commandsOpenTheirDialogs_data();
    void commandsOpenTheirDialogs();
    void optionsHoldAtOnce();
    void openWorkbook_data();
    void openWorkbook();
    void notShownIsTold_data();
    void notShownIsTold();
    void startUp_data();
    void startUp();

private:
    // Where the settings land given the XDG_CONFIG_HOME set in initTestCase(); the two must be
    // changed together.
    QString storePath() const
    {
        return m_home.path() + QStringLiteral("/.config/Kolvex/Kolvex.ini");
    }
    static void closeWindow();

    QTemporaryDir m_home;
    QTemporaryDir m_files;
};

void tst_WindowDialogs::initTestCase()
{
    QVERIFY(m_home.isValid() && m_files.isValid());
    // Set before the first window is made, so that settings are read and written below the
    // temporary home and not the user's own.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/.config")));
    qunsetenv("XDG_DOCUMENTS_DIR");
    // The tests close the last window again and again, and the application must not take that as a
    // request to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    waiting = new QObject;
}

void tst_WindowDialogs::init()
{
    // These are globals that one test would otherwise hand on to the next. The settings file on
    // disk is not touched here, so what a test stored stays until something removes it.
    module1::options = Options();
    module1::FilePattern.clear();
    module1::OutputPath.clear();
}

void tst_WindowDialogs::cleanup()
{
    // First of all, because an unused answer may hold references to locals of the test that has
    // just ended. Closing the window below turns the event loop, where such an answer could still
    // fire.
    delete waiting;
    waiting = new QObject;
    closeWindow();
    // A startUp() that failed half way leaves its splash open. The loop runs over a copy of the
    // list, so deleting a widget does not disturb it.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<frmSplash *>(w))
            delete w;
    }
}

// Ends the program's window if there is one and waits until it is really gone, so the next Show()
// starts with a new one.
void tst_WindowDialogs::closeWindow()
{
    if (frmKolvex *window = frmKolvex::Instance())
        window->EndProgram();
    // Objects given to deleteLater() may otherwise wait for an event loop the test never returns
    // to, so their deletion is carried out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(!frmKolvex::Instance());
}

void tst_WindowDialogs::commandsOpenTheirDialogs_data()
{
    QTest::addColumn<QString>("action"); // the menu item or the toolbar button's key
    QTest::addColumn<QString>("dialog");
    QTest::newRow("menu オプション") << "mnuOPT"
                                     << "frmOPT";
    QTest::newRow("menu ﾊﾞｰｼﾞｮﾝ情報") << "mnuHelpAbout"
                                      << "frmAbout";
}

void tst_WindowDialogs::commandsOpenTheirDialogs()
{
    QFETCH(QString, action);
    QFETCH(QString, dialog);

    frmKolvex *window = frmKolvex::Show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *command = window->findChild<QAction *>(action);
    QVERIFY2(command, qPrintable(action));

    // The lambda may refer to these locals because trigger() does not return before the dialog is
    // closed.
    QString shown;
    QWidget *owner = nullptr;
    onNextModal([&](QWidget *modal) {
        shown = modal->objectName();
        owner = modal->parentWidget();
        // Closing the dialog ends its event loop and lets trigger() return.
        static_cast<QDialog *>(modal)->reject();
    });
    // Runs the command to its end. If no dialog opened, the name stays empty and the comparison
    // below fails.
    command->trigger();
    // A modal dialog over the main window, gone when it is closed.
    QCOMPARE(shown, dialog);
    QCOMPARE(owner, window);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(frmKolvex::Instance(), window);
}

void tst_WindowDialogs::optionsHoldAtOnce()
{
    frmKolvex *window = frmKolvex::Show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // init() cleared the pattern, so this value was set while the window was being shown.
    QCOMPARE(module1::FilePattern, QStringLiteral("*.*"));
    onNextModal([](QWidget *modal) {
        // The spaces around the pattern are deliberate: the check below expects them to be
        // trimmed.
        modal->findChild<QLineEdit *>(QStringLiteral("txtText1"))
            ->setText(QStringLiteral(" *.txt "));
        modal->findChild<xNum *>(QStringLiteral("xNum2"))->spinBox()->setValue(3);
        // click() toggles, so the later check for csv counts on the box having opened unchecked.
        modal->findChild<QCheckBox *>(QStringLiteral("chkCheck3"))->click();
        modal->findChild<QPushButton *>(QStringLiteral("cmdOK1"))->click();
    });
    window->findChild<QAction *>(QStringLiteral("mnuOPT"))->trigger();
    QCOMPARE(module1::FilePattern, QStringLiteral("*.txt"));
    QCOMPARE(module1::options.Nest, qint16(3));
    QVERIFY(module1::options.csv);
    // Read straight from disk while the window is still open, which shows that the options are
    // stored by OK and not only when the program ends.
    QFile store(storePath());
    QVERIFY(store.open(QIODevice::ReadOnly));
    const QByteArray text = store.readAll();
    QVERIFY(text.contains("Nest=3"));
    QVERIFY(text.contains("csv=True"));
    // The file pattern holds for this run alone and is not written to the settings.
    QVERIFY(!text.contains("txt"));
}

void tst_WindowDialogs::openWorkbook_data()
{
    QTest::addColumn<bool>("fromToolbar");
    QTest::addColumn<QString>("kind"); // cancel, made, broken, unshown (made, the desktop fails)
    // Two ways in and four outcomes make eight rows, named like "menu, cancel".
    for (const bool toolbar : {false, true}) {
        const char *from = toolbar ? "toolbar" : "menu";
        for (const char *kind : {"cancel", "made", "broken", "unshown"})
            QTest::addRow("%s, %s", from, kind) << toolbar << QString::fromLatin1(kind);
    }
}

void tst_WindowDialogs::openWorkbook()
{
    QFETCH(bool, fromToolbar);
    QFETCH(QString, kind);

    QString chosen;
    if (kind == QLatin1String("made") || kind == QLatin1String("unshown")) {
        chosen = m_files.filePath(QStringLiteral("made.xlsx"));
        // The folder lasts for the whole class, so the workbook is made for the first row that
        // needs it and reused by the others.
        if (!QFileInfo::exists(chosen)) {
            XlsReport report;
            report.setBookPath(KOLVEX_SOURCE_DIR "/res/Kolvex.xl_");
            report.LoadBook();
            report.BeginSheet(QStringLiteral("Kolvex"), QStringLiteral("1-9999"));
            report.CellAt(0, 1).setCellValue(QStringLiteral("a.txt"));
            report.EndSheet();
            report.setEndSetting(-2);
            report.ProduceBook(QFile::encodeName(chosen));
        }
    } else if (kind == QLatin1String("broken")) {
        // Plain text under a workbook's name: the file exists and can be read, but it is no
        // workbook, so opening it has to fail.
        chosen = m_files.filePath(QStringLiteral("broken.xlsx"));
        QFile f(chosen);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("no workbook");
    }

    // The program's end deletes the window, and the QPointer then turns null instead of dangling.
    QPointer<frmKolvex> window = frmKolvex::Show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    OpenAnswer prompts(*window);
    prompts.chosen = chosen;
    RecordingViewer viewer;
    if (kind == QLatin1String("unshown"))
        viewer.failWith = kNotShown;
    window->setPrompts(&prompts);
    window->setViewer(&viewer);
    // Known values in the status line and the file list, so that the cancel rows can tell what was
    // left alone and what was dropped.
    window->setStatusText(QStringLiteral("before"));
    window->fileList().gypos = 2;
    window->fileList().Entries.resize(2);
    QSignalSpy ended(window.data(), &frmKolvex::ended);

    QString message;
    // Only these two outcomes are expected to open a message box, so only they arm an answer.
    if (kind == QLatin1String("broken") || kind == QLatin1String("unshown")) {
        onNextModal([&message](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            QVERIFY(box);
            message = box->text();
            QCOMPARE(box->windowTitle(), QStringLiteral("Kolvex"));
            QCOMPARE(box->icon(), QMessageBox::Critical);
            box->button(QMessageBox::Ok)->click();
        });
    }
    // The toolbar row calls the button's handler directly with the button's action; the menu row
    // goes through the action's own signal.
    if (fromToolbar)
        window->tbrToolbar1_ButtonClick(window->findChild<QAction *>(QStringLiteral("開く")));
    else
        window->findChild<QAction *>(QStringLiteral("mnuFileOpen"))->trigger();

    QCOMPARE(prompts.opened, 1);
    if (kind == QLatin1String("cancel")) {
        // Nothing happens, and the program goes on; the toolbar's button dropped the list.
        QVERIFY(!window.isNull());
        QVERIFY(window->isVisible());
        QCOMPARE(ended.count(), 0);
        QCOMPARE(window->statusText(), QStringLiteral("before"));
        QCOMPARE(window->fileList().Entries.empty(), fromToolbar);
        QCOMPARE(window->fileList().gypos, 2);
        QCOMPARE(viewer.opened, QStringList());
        // The window lives on until cleanup(), but the prompts and the viewer are locals of this
        // test, so the window must let go of them first.
        window->setPrompts(nullptr);
        window->setViewer(nullptr);
        return;
    }
    // The program ends, after a workbook that opened as after one that did not.
    QTRY_COMPARE(ended.count(), 1);
    if (kind == QLatin1String("made")) {
        QCOMPARE(viewer.opened, QStringList{chosen});
        QVERIFY(message.isEmpty());
    } else if (kind == QLatin1String("unshown")) {
        // Handed over, but not shown: told, with the book and the reason, before the end.
        QCOMPARE(viewer.opened, QStringList{chosen});
        // The file, then the reason in brackets, then a second line saying that the program is
        // being ended.
        QCOMPARE(message, QStringLiteral("開けません: ") + chosen + QStringLiteral(" (") +
                              kNotShown + QStringLiteral(")\nプログラムを強制終了します。"));
    } else {
        // The failure came before the hand-over, so the viewer was never asked.
        QCOMPARE(viewer.opened, QStringList());
        QVERIFY2(message.startsWith(QStringLiteral("Err")), qPrintable(message));
        QVERIFY2(message.endsWith(QStringLiteral("\nプログラムを強制終了します。")),
                 qPrintable(message));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(window.isNull());
}

void tst_WindowDialogs::notShownIsTold_data()
{
    QTest::addColumn<QString>("command"); // csv, book, help
    QTest::newRow("create-list, CSV") << "csv";
    QTest::newRow("create-list, workbook") << "book";
    QTest::newRow("help contents") << "help";
}

// A file the desktop cannot show is told in a message box over the window, with the file and
// the reason; the file stays written and the program goes on.
void tst_WindowDialogs::notShownIsTold()
{
    QFETCH(QString, command);
    module1::options.csv = command == QLatin1String("csv");
    module1::options.label = false;
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    QFile one(tree.filePath(QStringLiteral("a.txt")));
    QVERIFY(one.open(QIODevice::WriteOnly));
    one.close();
    // The current directory is the small tree only while Show() runs, and is put back before the
    // tree can be removed.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tree.path()));
    QPointer<frmKolvex> window = frmKolvex::Show();
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    OpenAnswer prompts(*window);
    // Offered in each row, but only the CSV row must write to exactly this path; the other two are
    // checked by the ending of their file's name.
    prompts.saved = m_files.filePath(QStringLiteral("list.csv"));
    RecordingViewer viewer;
    viewer.failWith = kNotShown;
    window->setPrompts(&prompts);
    window->setViewer(&viewer);

    QString message;
    QWidget *owner = nullptr;
    onNextModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        message = box->text();
        owner = box->parentWidget();
        QCOMPARE(box->windowTitle(), QStringLiteral("Kolvex"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        box->button(QMessageBox::Ok)->click();
    });
    window
        ->findChild<QAction *>(command == QLatin1String("help") ? QStringLiteral("mnuHelpContents")
                                                                : QStringLiteral("mnuFileNew"))
        ->trigger();

    // Checked first, because first() on an empty list is not allowed.
    QCOMPARE(viewer.opened.size(), 1);
    const QString file = viewer.opened.first();
    if (command == QLatin1String("csv"))
        QCOMPARE(file, prompts.saved);
    if (command == QLatin1String("book"))
        QVERIFY2(file.endsWith(QStringLiteral(".xlsx")), qPrintable(file));
    if (command == QLatin1String("help"))
        QVERIFY2(file.endsWith(QStringLiteral("/Kolvex.html")), qPrintable(file));
    QVERIFY(QFileInfo(file).size() > 0);
    // Unlike in openWorkbook(), no line about ending the program follows the reason, as here it
    // goes on.
    QCOMPARE(message,
             QStringLiteral("開けません: ") + file + QStringLiteral(" (") + kNotShown + u')');
    QCOMPARE(owner, window.data());
    QVERIFY(!window.isNull());
    QVERIFY(window->isVisible());
    // A command left marked as running after the failure would show here.
    QVERIFY(!window->commandRunning());
    // The folder is shared by the rows, so the list is removed; for a row that did not write it
    // this does nothing.
    QFile::remove(prompts.saved);
    window->setPrompts(nullptr);
    window->setViewer(nullptr);
}

// An empty store means that no settings file is written at all, which is the state of a first
// start.
void tst_WindowDialogs::startUp_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<bool>("splash");
    QTest::newRow("first start") << QByteArray() << true;
    QTest::newRow("splash stored True") << QByteArray("[option]\nsplash=True\n") << true;
    QTest::newRow("splash stored False") << QByteArray("[option]\nsplash=False\n") << false;
}

void tst_WindowDialogs::startUp()
{
    QFETCH(QByteArray, store);
    QFETCH(bool, splash);
    // An earlier test or row may have left its settings here, and they would decide whether the
    // splash is shown.
    QFile::remove(storePath());
    if (!store.isEmpty()) {
        // The settings folder may not exist yet if nothing has been stored so far.
        QVERIFY(QDir().mkpath(QFileInfo(storePath()).absolutePath()));
        QFile f(storePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(store);
    }

    StartUp::StartUp();
    frmSplash *shown = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *s = qobject_cast<frmSplash *>(w))
            shown = s;
    }
    if (!splash) {
        // The main window at once; the splash is never made.
        QVERIFY(!shown);
        QVERIFY(frmKolvex::Instance());
        QVERIFY(frmKolvex::Instance()->isVisible());
        return;
    }
    QVERIFY(shown);
    QVERIFY(shown->isVisible());
    QVERIFY(!frmKolvex::Instance());
    // Watches the splash, since the plain pointer cannot tell whether the object still exists.
    QPointer<frmSplash> guard = shown;
    // Its timer may have ticked already where showing it turned the event loop; from here the
    // test drives it.
    shown->timer()->stop();
    // Plays the animation without waiting for real time. Ticks that the timer made before it was
    // stopped are part of the count, so the total is 51 either way.
    while (shown->animation().SplashDone() != -1)
        shown->tmrTimer1_Timer();
    QCOMPARE(shown->animation().TickCount(), 51);
    QVERIFY(!frmKolvex::Instance()); // the logo is held for a second first
    // This one tick, after the animation is done, stands for the end of the hold: it opens the
    // main window and gives up the splash.
    shown->tmrTimer1_Timer();
    QVERIFY(frmKolvex::Instance());
    QVERIFY(frmKolvex::Instance()->isVisible());
    // The splash is deleted later rather than at once, so its deletion is carried out before the
    // guard is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard.isNull());
}

QTEST_MAIN(tst_WindowDialogs)
#include "tst_windowdialogs.moc"
