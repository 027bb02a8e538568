#include "common/Immutable.h"
#include "common/ScriptedPrompts.h"
#include "common/Strings.h"
#include "common/TestTree.h"

#include "base/NameText.h"
#include "base/ProgramPaths.h"
#include "base/SharedState.h"
#include "scan/FolderWalker.h"
#include "ui/DriveListBox.h"
#include "ui/FileListBox.h"
#include "ui/FolderListBox.h"
#include "ui/MousePointer.h"
#include "ui/SimpleStatusBar.h"
#include "ui/WindowLook.h"
#include "ui/frmKolvex.h"
#include "xlsx/XlsxWorkbookPackage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMovie>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using TestTree::Tree;

namespace {

// Runs `step` at every turn of the event loop until it says it is done: inside a run's
// yields, its dialogs and the wait for its workbook.
class EveryTurn
{
public:
    explicit EveryTurn(std::function<bool()> step) : m_step(std::move(step))
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_step())
                m_timer.stop();
        });
        m_timer.start();
    }
    bool done() const { return !m_timer.isActive(); }

private:
    std::function<bool()> m_step;
    QTimer m_timer;
};

} // namespace

class tst_frmKolvex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void window();
    void menusAndToolbarInOrder();
    void folderAndFileLists();
    void longNamesHaveTips();
    void namesShownAsText();
    void volumeMountedAtAnOddName();
    void dispatcher_data();
    void dispatcher();
    void helpContents();
    void createList_data();
    void createList();
    void busyPointer();
    void stopBetweenRows();
    void stopRefusedDuringParallelWalk();
    void clock_data();
    void clock();
    void severalSheetsOnStatusLine_data();
    void severalSheetsOnStatusLine();
    void brokenClock_data();
    void brokenClock();
    void driveError();
    void failureOnStatusLine();
    void statusLineKeepsTheReason_data();
    void statusLineKeepsTheReason();
    void productionFailureOnStatusLine();
    void refusedDuringRun();
    void refusalNoteLastsAMoment();
    void endDuringRun_data();
    void endDuringRun();
    void endWhenIdle_data();
    void endWhenIdle();

private:
    void makeWindow();
    template <typename T = QObject> T *child(const QString &name) const
    {
        return m_window->findChild<T *>(name);
    }
    QAction *button(const QString &key) const { return child<QAction>(key); }
    // The toolbar's visible buttons by key, "|" for a separator.
    QStringList visibleButtons() const
    {
        QStringList shown;
        for (QAction *a : child<QToolBar>(QStringLiteral("tbrToolbar1"))->actions()) {
            if (a->isVisible())
                shown << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
        }
        return shown;
    }
    QString kolvexFolder() const { return m_home->path() + QStringLiteral("/Documents/Kolvex"); }
    QStringList outputs() const
    {
        return QDir(kolvexFolder()).entryList(QDir::Files | QDir::Hidden);
    }
    void files(int count);

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<Tree> m_tree;
    std::unique_ptr<frmKolvex> m_window;
    ScriptedPrompts m_prompts;
    RecordingViewer m_viewer;
};

void tst_frmKolvex::initTestCase()
{
    qputenv("TZ", "UTC");
    WindowLook::applyProgramFont();
}

void tst_frmKolvex::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", QFile::encodeName(m_home->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path() + QStringLiteral("/config")));
    qunsetenv("XDG_DOCUMENTS_DIR");
    module1::state = SharedState();
    // Not a labelled volume, and no question about it unless a test asks for one.
    module1::options.label = false;
    MousePointer::setNormal();

    m_tree = std::make_unique<Tree>();
    m_tree->file(QStringLiteral("a.txt"), "aaa");
    m_tree->file(QStringLiteral("b.dat"), "bbbbbbb");
    m_tree->file(QStringLiteral("README"));
    m_tree->file(QStringLiteral(".hidden"));
    m_tree->file(QStringLiteral("sub/c.txt"), "c");
    m_tree->file(QStringLiteral("sub/deeper/d.txt"), "dd");
    m_prompts = ScriptedPrompts();
    m_viewer = RecordingViewer();
    makeWindow();
}

void tst_frmKolvex::cleanup()
{
    m_window.reset();
    // Nothing half-made is left in the folder the runs write to.
    for (const QString &name : outputs())
        QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
}

void tst_frmKolvex::makeWindow()
{
    m_window.reset();
    QVERIFY(QDir::setCurrent(m_tree->root()));
    m_window = std::make_unique<frmKolvex>();
    m_window->setPrompts(&m_prompts);
    m_window->setViewer(&m_viewer);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Files added until the tree holds `count` that the default filter lists.
void tst_frmKolvex::files(int count)
{
    for (int k = 0; k < count - 6; ++k)
        m_tree->file(QStringLiteral("many/f%1.txt").arg(k));
}

void tst_frmKolvex::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QRect>("place"); // in the client area (below the menu bar); null: none

    const QString none;
    QTest::newRow("tbrToolbar1") << "tbrToolbar1" << none << none << true << true
                                 << QRect(0, 0, 320, 44);
    QTest::newRow("drvDrive1") << "drvDrive1" << none << none << true << true
                               << QRect(8, 52, 149, 20);
    QTest::newRow("dir1") << "dir1" << none << none << true << true << QRect(8, 80, 149, 118);
    QTest::newRow("file1") << "file1" << none << none << true << true << QRect(176, 52, 133, 146);
    QTest::newRow("Animation1") << "Animation1" << none << none << true << false
                                << QRect(176, 52, 133, 146);
    QTest::newRow("ProgressBar1") << "ProgressBar1" << none << none << true << false
                                  << QRect(0, 203, 305, 21);
    QTest::newRow("sbrStatusBar1") << "sbrStatusBar1"
                                   << "" << none << true << true << QRect(0, 201, 320, 25);

    QTest::newRow("mnuFile") << "mnuFile"
                             << "ファイル(&F)" << none << true << true << QRect();
    QTest::newRow("mnuFileNew") << "mnuFileNew"
                                << "ｴｸｾﾙﾌｧｲﾙ作成(&N)" << none << true << true << QRect();
    QTest::newRow("mnuFileOpen") << "mnuFileOpen"
                                 << "ｴｸｾﾙﾌｧｲﾙを開く(&O)" << none << true << true << QRect();
    QTest::newRow("mnuFileExit") << "mnuFileExit"
                                 << "終了(&X)" << none << true << true << QRect();
    QTest::newRow("mnuOPT") << "mnuOPT"
                            << "オプション(&S)" << none << true << true << QRect();
    QTest::newRow("mnuHelp") << "mnuHelp"
                             << "ﾍﾙﾌﾟ(&H)" << none << true << true << QRect();
    QTest::newRow("mnuHelpContents") << "mnuHelpContents"
                                     << "目次(&C)" << none << true << true << QRect();
    QTest::newRow("mnuHelpAbout") << "mnuHelpAbout"
                                  << "ﾊﾞｰｼﾞｮﾝ情報(&A)" << none << true << true << QRect();

    QTest::newRow("toExcel") << "toExcel" << none << "エクセルファイル作成" << true << true
                             << QRect();
    QTest::newRow("開く") << "開く" << none << "エクセルファイル表示" << true << true << QRect();
    QTest::newRow("option") << "option" << none << "オプション" << true << true << QRect();
    QTest::newRow("ﾍﾙﾌﾟ") << "ﾍﾙﾌﾟ" << none << "バージョン情報" << true << true << QRect();
    QTest::newRow("bye") << "bye" << none << "終了" << true << true << QRect();
    // Before the first workbook Stop takes no clicks: it is hidden.
    QTest::newRow("stop") << "stop" << none << "中断" << false << false << QRect();
}

void tst_frmKolvex::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    QFETCH(bool, enabled);
    QFETCH(bool, visible);
    QFETCH(QRect, place);

    if (auto *action = child<QAction>(name)) {
        if (!text.isNull())
            QCOMPARE(action->text(), text);
        if (!tip.isNull())
            QCOMPARE(action->toolTip(), tip);
        QCOMPARE(action->isEnabled(), enabled);
        QCOMPARE(action->isVisible(), visible);
        QVERIFY2(action->shortcut().isEmpty(), "no shortcut keys");
        QVERIFY(!action->isCheckable());
        if (!tip.isNull()) { // a toolbar button: a picture and no caption
            QVERIFY(!action->icon().isNull());
            auto *shown = qobject_cast<QToolButton *>(
                child<QToolBar>(QStringLiteral("tbrToolbar1"))->widgetForAction(action));
            QVERIFY(shown);
            QCOMPARE(shown->toolButtonStyle(), Qt::ToolButtonIconOnly);
            QCOMPARE(shown->iconSize(), QSize(32, 32));
        }
        return;
    }
    auto *widget = child<QWidget>(name);
    QVERIFY2(widget, qPrintable(name));
    if (auto *status = qobject_cast<SimpleStatusBar *>(widget))
        QCOMPARE(status->text(), text);
    QCOMPARE(widget->isEnabled(), enabled);
    QCOMPARE(widget->isVisible(), visible);
    const QPoint origin =
        widget->mapTo(m_window.get(), QPoint(0, 0)) - QPoint(0, m_window->menuBar()->height());
    QCOMPARE(QRect(origin, widget->size()), place);
}

void tst_frmKolvex::window()
{
    frmKolvex &w = *m_window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Kolvex for Excel97"));
    QVERIFY(!w.windowIcon().isNull());
    QVERIFY(w.windowIcon().availableSizes().contains(QSize(32, 32)));
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY2(w.minimumSize() != w.maximumSize(), "the frame is sizable");
    // The client area below the menu bar, and the window centred on the screen.
    QCOMPARE(QSize(w.width(), w.height() - w.menuBar()->height()), QSize(320, 226));
    const QRect screen = w.screen()->availableGeometry();
    // Within what the frame adds, which is not known before the window is first shown.
    const QRect outer = w.frameGeometry(), inner = w.geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    QVERIFY(qAbs(w.frameGeometry().center().x() - screen.center().x()) <=
            frame.left() + frame.right());
    QVERIFY(qAbs(w.frameGeometry().center().y() - screen.center().y()) <=
            frame.top() + frame.bottom());

    for (const char *list : {"drvDrive1", "dir1", "file1"})
        QCOMPARE(child<QWidget>(QLatin1String(list))->palette().color(QPalette::Base),
                 QColor(0xE0, 0xE0, 0xE0));
    auto *clock = child<QLabel>(QStringLiteral("Animation1"));
    QCOMPARE(clock->palette().color(QPalette::Window), clock->palette().color(QPalette::Button));
    QCOMPARE(child<QProgressBar>(QStringLiteral("ProgressBar1"))->minimum(), 0);
    QCOMPARE(child<QProgressBar>(QStringLiteral("ProgressBar1"))->maximum(), 100);

    // Tab order: the drive list, where the focus starts, the file list, the folder list.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), child<QWidget>(QStringLiteral("drvDrive1")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), child<QWidget>(QStringLiteral("file1")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), child<QWidget>(QStringLiteral("dir1")));

    // Loading: the filter of the scan, no file chosen, the process's folder on its volume.
    QCOMPARE(module1::FilePattern, QStringLiteral("*.*"));
    QVERIFY(module1::OutputPath.isEmpty());
    QCOMPARE(child<FolderListBox>(QStringLiteral("dir1"))->path(), m_tree->raw(QString()));
    QCOMPARE(child<DriveListBox>(QStringLiteral("drvDrive1"))->drive(),
             QFile::encodeName(QStorageInfo(m_tree->root()).rootPath()));
}

void tst_frmKolvex::menusAndToolbarInOrder()
{
    QStringList bar;
    for (QAction *a : m_window->menuBar()->actions())
        bar << a->objectName();
    QCOMPARE(bar, (strings({"mnuFile", "mnuOPT", "mnuHelp", "mnuHelpAbout"})));
    // Options and version information are commands on the menu bar itself.
    QVERIFY(!child<QAction>(QStringLiteral("mnuOPT"))->menu());
    QVERIFY(!child<QAction>(QStringLiteral("mnuHelpAbout"))->menu());
    QStringList items;
    for (QAction *a : child<QMenu>(QStringLiteral("mnuFile"))->actions())
        items << a->objectName();
    QCOMPARE(items, (strings({"mnuFileNew", "mnuFileOpen", "mnuFileExit"})));
    items.clear();
    for (QAction *a : child<QMenu>(QStringLiteral("mnuHelp"))->actions())
        items << a->objectName();
    QCOMPARE(items, strings({"mnuHelpContents"}));

    // Ten buttons: Exit is the 8th and Stop the 10th.
    QStringList buttons;
    for (QAction *a : child<QToolBar>(QStringLiteral("tbrToolbar1"))->actions())
        buttons << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
    QCOMPARE(buttons,
             (strings({"toExcel", "開く", "|", "option", "|", "ﾍﾙﾌﾟ", "|", "bye", "|", "stop"})));
    auto *toolbar = child<QToolBar>(QStringLiteral("tbrToolbar1"));
    QVERIFY(!toolbar->isMovable());
    QVERIFY(!toolbar->isFloatable());
    // Idle, nothing follows Exit: Stop and the separator before it are hidden together.
    QCOMPARE(visibleButtons().join(QLatin1Char(' ')),
             QStringLiteral("toExcel 開く | option | ﾍﾙﾌﾟ | bye"));
    m_window->setToolbarWriting();
    QCOMPARE(visibleButtons().join(QLatin1Char(' ')),
             QStringLiteral("toExcel 開く | option | ﾍﾙﾌﾟ | bye | stop"));
    QTRY_VERIFY(toolbar->widgetForAction(button(QStringLiteral("stop")))->isVisible());
    m_window->setToolbarIdle();
    QCOMPARE(visibleButtons().last(), QStringLiteral("bye"));
    QTRY_VERIFY(!toolbar->widgetForAction(button(QStringLiteral("stop")))->isVisible());
    for (QAction *a : toolbar->actions()) {
        if (a->isSeparator())
            QCOMPARE(toolbar->widgetForAction(a)->isVisible(), a->isVisible());
    }
    // Each picture at 32 x 32 and at twice that, for a screen scaled above 100 %.
    for (QAction *a : toolbar->actions()) {
        if (a->isSeparator())
            continue;
        const QList<QSize> sizes = a->icon().availableSizes();
        QVERIFY2(sizes.contains(QSize(32, 32)) && sizes.contains(QSize(64, 64)),
                 qPrintable(a->objectName()));
        QCOMPARE(a->icon().pixmap(QSize(32, 32), 2.0).size(), QSize(64, 64));
    }
}

// A name too long for its list ends in "…"; pointing at it shows it whole. A name that fits
// has no tip.
void tst_frmKolvex::longNamesHaveTips()
{
    const QString longName =
        QStringLiteral("とても長い名前のファイル_2024年度_第三四半期_最終版.txt");
    const QString longFolder = QStringLiteral("とても長い名前のフォルダ_2024年度_第三四半期");
    m_tree->file(longName);
    m_tree->file(longFolder + QStringLiteral("/x.txt"));
    auto *file1 = child<FileListBox>(QStringLiteral("file1"));
    auto *dir1 = child<FolderListBox>(QStringLiteral("dir1"));
    file1->setPath(QFile::encodeName(m_tree->root()));
    dir1->setPath(QFile::encodeName(m_tree->root()));
    auto tipAt = [](QListWidget *list, const QString &text) {
        const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
        if (found.size() != 1)
            return QStringLiteral("(no line %1)").arg(text);
        list->scrollToItem(found.first());
        const QRect line = list->visualItemRect(found.first());
        const QPoint at(line.left() + 20, line.center().y());
        QHelpEvent tip(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &tip);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(tipAt(file1, QStringLiteral("a.txt")), QString());
    QCOMPARE(tipAt(file1, longName), longName);
    QCOMPARE(tipAt(dir1, longFolder), longFolder);
    QToolTip::hideText();
}

void tst_frmKolvex::folderAndFileLists()
{
    auto *dir1 = child<FolderListBox>(QStringLiteral("dir1"));
    auto *file1 = child<FileListBox>(QStringLiteral("file1"));
    // The ancestors from the root, the folder itself, then its subfolder.
    QStringList lines;
    for (int i = 0; i < dir1->count(); ++i)
        lines << dir1->item(i)->text();
    QStringList expected{QStringLiteral("/")};
    expected << m_tree->root().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    expected << QStringLiteral("sub");
    QCOMPARE(lines, expected);
    QCOMPARE(dir1->currentRow(), expected.size() - 2);

    // Every file, hidden ones and those the filter leaves out too.
    module1::FilePattern = QStringLiteral("*.xyz");
    file1->setPath(dir1->path());
    QStringList shown;
    for (int i = 0; i < file1->count(); ++i)
        shown << file1->item(i)->text();
    shown.sort();
    QCOMPARE(shown, (strings({".hidden", "README", "a.txt", "b.dat"})));

    // A double click opens a subfolder; the file list follows.
    QSignalSpy changed(dir1, &FolderListBox::pathChanged);
    QListWidgetItem *sub = dir1->item(dir1->count() - 1);
    const QRect at = dir1->visualItemRect(sub);
    // A person's double click: the first click, then the second, which is the double one.
    QTest::mouseClick(dir1->viewport(), Qt::LeftButton, {}, at.center());
    QCOMPARE(dir1->path(), m_tree->raw(QString()));
    QTest::mouseDClick(dir1->viewport(), Qt::LeftButton, {}, at.center());
    QCOMPARE(dir1->path(), m_tree->raw(QStringLiteral("sub")));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(file1->count(), 1);
    QCOMPARE(file1->item(0)->text(), QStringLiteral("c.txt"));
    // A line highlighted is not opened; Enter opens it.
    dir1->setCurrentRow(dir1->count() - 3); // the tree's root, the parent
    QCOMPARE(dir1->path(), m_tree->raw(QStringLiteral("sub")));
    QTest::keyClick(dir1, Qt::Key_Return);
    QCOMPARE(dir1->path(), m_tree->raw(QString()));
    QCOMPARE(file1->count(), 4);
}

// Names that are not UTF-8 show in the lists as the rows carry them (\\xHH for such a byte),
// the folder list opens a folder by its bytes, and a list made from there names it so.
void tst_frmKolvex::namesShownAsText()
{
    const QByteArray odd = m_tree->raw(QString()) + "/sjis\x93\xfa\x96\x7b";
    QVERIFY(::mkdir(odd.constData(), 0755) == 0);
    for (const char *name : {"/x\xff", "/\x82\xa0.txt", "/x\\xff"}) {
        const int fd = ::open((odd + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    auto *dir1 = child<FolderListBox>(QStringLiteral("dir1"));
    auto *file1 = child<FileListBox>(QStringLiteral("file1"));
    dir1->refresh();
    const QString oddText = QStringLiteral("sjis\\x93\\xFA\\x96{");
    QListWidgetItem *line = nullptr;
    for (int i = 0; i < dir1->count(); ++i)
        if (dir1->item(i)->text() == oddText)
            line = dir1->item(i);
    QVERIFY(line);
    dir1->setCurrentItem(line);
    QTest::keyClick(dir1, Qt::Key_Return);
    QCOMPARE(dir1->path(), odd);
    QCOMPARE(dir1->currentItem()->text(), oddText);
    QStringList shown;
    for (int i = 0; i < file1->count(); ++i)
        shown << file1->item(i)->text();
    shown.sort();
    QCOMPARE(shown, (QStringList{QStringLiteral("\\x82\\xA0.txt"), QStringLiteral("x\\x5Cxff"),
                                 QStringLiteral("x\\xFF")}));

    module1::options.csv = true;
    m_prompts.saveAnswer = m_home->path() + QStringLiteral("/list.csv");
    button(QStringLiteral("toExcel"))->trigger();
    QCOMPARE(m_window->fileList().gypos, 3);
    QStringList rows;
    for (qint32 k = 0; k < 3; ++k) {
        const FileEntry &e = m_window->fileList().Entries[size_t(k)];
        QCOMPARE(e.Directory, m_tree->root() + QLatin1Char('/') + oddText);
        rows << e.FileName;
    }
    rows.sort();
    QCOMPARE(rows, shown);
    QCOMPARE(module1::VolumeLabel, m_tree->root() + QLatin1Char('/') + oddText);
}

// A volume mounted at a name that is not UTF-8 is in the drive list under its text, and
// choosing it opens it by its bytes. The mount is made in a namespace of this process's own.
void tst_frmKolvex::volumeMountedAtAnOddName()
{
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        QSKIP("no mount namespace of our own here");
    const QByteArray point = QFile::encodeName(m_home->path()) + "/stick\xff";
    QVERIFY(::mkdir(point.constData(), 0755) == 0);
    if (::mount("kolvex-test", point.constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("cannot mount here");
    struct Unmount
    {
        QByteArray point;
        ~Unmount()
        {
            ::umount(point.constData());
            ::rmdir(point.constData());
        }
    } unmount{point};

    auto *drives = child<DriveListBox>(QStringLiteral("drvDrive1"));
    auto *dir1 = child<FolderListBox>(QStringLiteral("dir1"));
    drives->refresh();
    const int at = drives->findData(point);
    QVERIFY(at >= 0);
    QCOMPARE(drives->itemText(at), NameText::fromBytes(point));
    drives->setCurrentIndex(at);
    QCOMPARE(m_prompts.errors, QStringList());
    QCOMPARE(dir1->path(), point);
    QCOMPARE(DriveListBox::volumeOf(point), point);
}

void tst_frmKolvex::dispatcher_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("asksForFile"); // the create-list run started
    QTest::addColumn<bool>("discards");    // the list was dropped
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QString>("dialog"); // the modal window it opens, closed by the test
    QTest::newRow("toExcel") << "toExcel" << true << false << false << "";
    QTest::newRow("開く") << "開く" << false << true << false << "";
    QTest::newRow("option") << "option" << false << false << false << "frmOPT";
    QTest::newRow("ﾍﾙﾌﾟ") << "ﾍﾙﾌﾟ" << false << false << false << "frmAbout";
    QTest::newRow("bye") << "bye" << false << false << true << "";
    QTest::newRow("stop, idle") << "stop" << false << false << false << "";
    QTest::newRow("separator") << "" << false << false << false << "";
}

void tst_frmKolvex::dispatcher()
{
    QFETCH(QString, key);
    QFETCH(bool, asksForFile);
    QFETCH(bool, discards);
    QFETCH(bool, ends);
    QFETCH(QString, dialog);
    // A list to be dropped, and a CSV run that the save dialog's Cancel ends.
    FileList &list = m_window->fileList();
    list.gypos = 1;
    list.Entries.resize(12);
    module1::options.csv = true;
    QSignalSpy ended(m_window.get(), &frmKolvex::ended);
    QAction *action = nullptr;
    if (key.isEmpty()) {
        for (QAction *a : child<QToolBar>(QStringLiteral("tbrToolbar1"))->actions())
            if (a->isSeparator())
                action = a;
    } else {
        action = button(key);
    }
    QVERIFY(action);
    QString shown;
    const EveryTurn closer([&shown] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return false;
        shown = modal->objectName();
        modal->close();
        return true;
    });
    action->trigger();
    QCOMPARE(shown, dialog);
    QCOMPARE(m_prompts.saveDialogs.size(), asksForFile ? 1 : 0);
    // The open command asks for its workbook; cancelled, it leaves the program running.
    QCOMPARE(m_prompts.openDialogs.size(), key == QStringLiteral("開く") ? 1 : 0);
    QCOMPARE(list.Entries.empty(), discards || asksForFile);
    QCOMPARE(ended.size(), ends ? 1 : 0);
    // The version information button is not the help contents.
    QVERIFY(m_viewer.opened.isEmpty());
    QVERIFY(!MousePointer::isBusy());
    QCOMPARE(m_window->statusText(), QString());
}

void tst_frmKolvex::helpContents()
{
    child<QAction>(QStringLiteral("mnuHelpContents"))->trigger();
    QCOMPARE(m_viewer.opened,
             QStringList{ProgramPaths::resourceDir() + QStringLiteral("/Kolvex.html")});
}

void tst_frmKolvex::createList_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("fromToolbar");
    QTest::newRow("CSV, menu") << "csv" << false;
    QTest::newRow("first-page heading, toolbar") << "one" << true;
    QTest::newRow("every-page heading, menu") << "all" << false;
}

// The whole run from the window: the shown state afterwards, the file handed to the desktop.
void tst_frmKolvex::createList()
{
    QFETCH(QString, output);
    QFETCH(bool, fromToolbar);
    module1::options.csv = output == QLatin1String("csv");
    module1::options.oneTitle = output == QLatin1String("one");
    module1::options.allTitle = output == QLatin1String("all");
    const QString csv = m_home->path() + QStringLiteral("/list.csv");
    m_prompts.saveAnswer = csv;
    if (fromToolbar)
        button(QStringLiteral("toExcel"))->trigger();
    else
        child<QAction>(QStringLiteral("mnuFileNew"))->trigger();

    QCOMPARE(m_window->fileList().gypos, 6);
    QCOMPARE(m_viewer.opened.size(), 1);
    const QString produced = m_viewer.opened.first();
    // The CSV file as text: a spreadsheet's import would evaluate names such as "=1+1".
    QCOMPARE(m_viewer.openedAsText, module1::options.csv ? QStringList{csv} : QStringList());
    if (module1::options.csv)
        QCOMPARE(produced, csv);
    else
        QCOMPARE(QFileInfo(produced).absolutePath(), kolvexFolder());
    QVERIFY(m_prompts.errors.isEmpty());
    QVERIFY(QFileInfo(produced).size() > 0);
    QCOMPARE(m_window->statusText(), QString());
    QVERIFY(button(QStringLiteral("bye"))->isEnabled());
    QVERIFY(!button(QStringLiteral("stop"))->isVisible());
    QVERIFY(!child<QWidget>(QStringLiteral("ProgressBar1"))->isVisible());
    QVERIFY(!child<QWidget>(QStringLiteral("Animation1"))->isVisible());
    QVERIFY(!MousePointer::isBusy());
    QVERIFY(!m_window->commandRunning());
    QCOMPARE(module1::VolumeLabel, m_tree->root());
    // The window's book says what it lists, as the command line's does.
    if (!module1::options.csv) {
        xlsx::WorkbookPackage book;
        QString detail;
        QCOMPARE(book.open(QFile::encodeName(produced), detail), xlsx::WorkbookPackage::Status::Ok);
        std::string custom;
        QVERIFY(book.read(book.customPropertiesPart(), custom));
        for (const QString &property : {QStringLiteral("name=\"KolvexList\"><vt:lpwstr>catalogue<"),
                                        QStringLiteral("name=\"StartFolder\"><vt:lpwstr>") +
                                            m_tree->root() + QLatin1Char('<'),
                                        QStringLiteral("name=\"RowCount\"><vt:lpwstr>6<")})
            QVERIFY2(QString::fromStdString(custom).contains(property), custom.c_str());
    }
}

// From the toolbar the run works under the busy pointer; it ends with the normal one, from
// the menu too after the label dialog left the busy one on.
void tst_frmKolvex::busyPointer()
{
    module1::options.csv = true;
    module1::options.label = true;
    m_prompts.saveAnswer = m_home->path() + QStringLiteral("/list.csv");
    bool busyWhenAsked = false;
    m_prompts.whileAsking = [&] { busyWhenAsked = MousePointer::isBusy(); };
    m_prompts.labelAnswer = [](QString &, const QString &) { MousePointer::setBusy(); };
    button(QStringLiteral("toExcel"))->trigger();
    QVERIFY(busyWhenAsked);
    QVERIFY(!MousePointer::isBusy());

    child<QAction>(QStringLiteral("mnuFileNew"))->trigger();
    QVERIFY(!busyWhenAsked);
    QCOMPARE(m_prompts.labelProposals.size(), 2);
    QVERIFY(!MousePointer::isBusy());
}

// Stop between two rows drops the book: its text stays, the bar goes, Exit is back, no box.
void tst_frmKolvex::stopBetweenRows()
{
    files(40);
    m_window->setYieldSlice(0);
    auto *progress = child<QProgressBar>(QStringLiteral("ProgressBar1"));
    int stoppedAt = -1;
    bool exitOff = false, barShown = false;
    QStringList writingButtons;
    const EveryTurn stopper([&] {
        if (!button(QStringLiteral("stop"))->isEnabled() || progress->value() < 10)
            return false;
        exitOff = !button(QStringLiteral("bye"))->isEnabled();
        barShown = progress->isVisible();
        writingButtons = visibleButtons();
        stoppedAt = progress->value();
        button(QStringLiteral("stop"))->trigger();
        return true;
    });
    button(QStringLiteral("toExcel"))->trigger();
    QVERIFY(stopper.done());
    QVERIFY2(exitOff, "Exit is off while rows are written");
    QVERIFY(barShown);
    QCOMPARE(writingButtons.mid(writingButtons.size() - 3), (strings({"bye", "|", "stop"})));
    QCOMPARE(visibleButtons().last(), QStringLiteral("bye"));
    QVERIFY(stoppedAt >= 10 && stoppedAt < 40);
    QCOMPARE(m_window->statusText(), QStringLiteral("処理が中断されました。"));
    QVERIFY(!progress->isVisible());
    QVERIFY(button(QStringLiteral("bye"))->isEnabled());
    QVERIFY(!button(QStringLiteral("stop"))->isVisible());
    QVERIFY(!button(QStringLiteral("stop"))->isEnabled());
    QVERIFY(m_prompts.errors.isEmpty());
    QVERIFY(!MousePointer::isBusy());
    QVERIFY(m_viewer.opened.isEmpty());
    QVERIFY(outputs().isEmpty());

    // The component works again for the next run.
    button(QStringLiteral("toExcel"))->trigger();
    QCOMPARE(m_viewer.opened.size(), 1);
    QCOMPARE(m_window->statusText(), QString());
}

namespace {
// Threads of this process that read folders for the walk.
int walkThreads()
{
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "kolvex-walk")
            ++n;
    }
    return n;
}
} // namespace

// While the folders are read on several threads, Stop is not offered, and pressing it anyway
// changes nothing: the walk cannot be stopped, and the run goes on to its workbook.
void tst_frmKolvex::stopRefusedDuringParallelWalk()
{
    files(400);
    for (int i = 0; i < 40; ++i)
        m_tree->file(QStringLiteral("more/d%1/f.txt").arg(i));
    m_window->setYieldSlice(0);
    int readers = 0;
    bool offered = true;
    QString afterPress;
    const EveryTurn presser([&] {
        if (!m_window->statusText().endsWith(QStringLiteral("を検索中です。")))
            return false;
        readers = walkThreads();
        QAction *stop = button(QStringLiteral("stop"));
        offered = stop->isVisible() || stop->isEnabled();
        stop->trigger();
        m_window->tbrToolbar1_ButtonClick(stop);
        afterPress = m_window->statusText();
        return true;
    });
    button(QStringLiteral("toExcel"))->trigger();
    QVERIFY(presser.done());
    QVERIFY2(!offered, "Stop is offered during the walk");
    QVERIFY2(afterPress.endsWith(QStringLiteral("を検索中です。")), qPrintable(afterPress));
    if (FolderWalker::defaultJobs() > 1)
        QVERIFY2(readers > 0, "the window's walk ran on one thread");
    QCOMPARE(m_window->fileList().gypos, 440);
    QCOMPARE(m_viewer.opened.size(), 1);
    QCOMPARE(m_window->statusText(), QString());
    QVERIFY(button(QStringLiteral("bye"))->isEnabled());
    QVERIFY(!button(QStringLiteral("stop"))->isVisible());
    QVERIFY(m_prompts.errors.isEmpty());
    QCOMPARE(walkThreads(), 0);
}

void tst_frmKolvex::clock_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("plays");
    QTest::newRow("600 rows") << 600 << false;
    QTest::newRow("601 rows") << 601 << true;
}

// The clock plays over the file list while a book of more than 600 rows is made; then it is
// gone and the status line is empty.
void tst_frmKolvex::clock()
{
    QFETCH(int, rows);
    QFETCH(bool, plays);
    files(rows);
    auto *clock = child<QLabel>(QStringLiteral("Animation1"));
    bool shownWhileMade = false;
    bool running = false;
    QString statusWhileMade;
    m_viewer.onOpen = [&](const QString &) {
        shownWhileMade = clock->isVisible();
        running = clock->movie() && clock->movie()->state() == QMovie::Running;
        statusWhileMade = m_window->statusText();
    };
    button(QStringLiteral("toExcel"))->trigger();
    QCOMPARE(m_window->fileList().gypos, rows);
    QCOMPARE(m_viewer.opened.size(), 1);
    QCOMPARE(shownWhileMade, plays);
    QCOMPARE(running, plays);
    QCOMPARE(statusWhileMade, QStringLiteral("エクセルシートを作成中です。"));
    QVERIFY(!clock->isVisible());
    QCOMPARE(m_window->statusText(), QString());

    // ShowClock(false) hides the clock and empties the line whether or not it played.
    m_window->setStatusText(QStringLiteral("x"));
    m_window->ShowClock(false);
    QCOMPARE(m_window->statusText(), QString());
}

void tst_frmKolvex::severalSheetsOnStatusLine_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("first-page heading") << "one";
    QTest::newRow("every-page heading") << "all";
}

// A list past a sheet's rows goes on to more sheets, and the status line says how many.
void tst_frmKolvex::severalSheetsOnStatusLine()
{
    QFETCH(QString, layout);
    module1::options.csv = false;
    module1::options.oneTitle = layout == QLatin1String("one");
    module1::options.allTitle = layout == QLatin1String("all");
    module1::options.PageLN = 60;
    files(250);
    m_window->XlsRpt1.setRowLimit(100);
    button(QStringLiteral("toExcel"))->trigger();
    m_window->XlsRpt1.setRowLimit(0);
    QCOMPARE(m_window->fileList().gypos, 250);
    QCOMPARE(m_viewer.opened.size(), 1);
    QVERIFY(m_prompts.errors.isEmpty());
    // 99 rows a sheet below the template's heading; one page of 59 a sheet.
    QCOMPARE(m_window->statusText(), layout == QLatin1String("one")
                                         ? QStringLiteral("250 行 (3 シート)")
                                         : QStringLiteral("250 行 (5 シート)"));
    QVERIFY(!m_window->commandRunning());
}

void tst_frmKolvex::brokenClock_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not a picture") << QByteArray("this is no animation");
    QTest::newRow("cut short") << QByteArray("GIF89a\x58\x00\x58\x00\xf7", 11);
}

// A missing or broken clock shows no clock and stops nothing.
void tst_frmKolvex::brokenClock()
{
    QFETCH(QByteArray, content);
    files(601);
    const QString clockFile = m_home->path() + QStringLiteral("/clock.gif");
    if (!content.isEmpty()) {
        QFile f(clockFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    m_window->setClockFile(clockFile);
    auto *clock = child<QLabel>(QStringLiteral("Animation1"));
    bool shown = false;
    m_viewer.onOpen = [&](const QString &) { shown = clock->isVisible(); };
    button(QStringLiteral("toExcel"))->trigger();
    QCOMPARE(m_viewer.opened.size(), 1);
    QVERIFY(!shown);
    QCOMPARE(m_window->statusText(), QString());
}

// A volume that is not there: the message, then the volume of the program's folder.
void tst_frmKolvex::driveError()
{
    auto *drives = child<DriveListBox>(QStringLiteral("drvDrive1"));
    auto *dir1 = child<FolderListBox>(QStringLiteral("dir1"));
    const QString gone = m_home->path() + QStringLiteral("/unplugged");
    drives->addVolume(QFile::encodeName(gone), QStringLiteral("STICK"));
    const int at = drives->findData(QFile::encodeName(gone));
    QVERIFY(at >= 0);
    QCOMPARE(drives->itemText(at), gone + QStringLiteral(" [STICK]"));
    drives->setCurrentIndex(at);
    QCOMPARE(m_prompts.errors,
             QStringList{QStringLiteral("ドライブエラー|正しいドライブを選択してください")});
    const QByteArray own =
        DriveListBox::volumeOf(QFile::encodeName(QCoreApplication::applicationDirPath()));
    QCOMPARE(drives->drive(), own);
    // The folder last opened on that volume in this run.
    QCOMPARE(DriveListBox::volumeOf(dir1->path()), own);
    QCOMPARE(dir1->path(), m_tree->raw(QString()));
}

// A run that fails leaves the failure on the status line, after the state a failure leaves.
void tst_frmKolvex::failureOnStatusLine()
{
    module1::options.csv = true;
    m_prompts.saveAnswer = m_home->path() + QStringLiteral("/no/such/folder/list.csv");
    button(QStringLiteral("toExcel"))->trigger();
    QVERIFY2(m_window->statusText().contains(QStringLiteral("/no/such/folder/list.csv")),
             qPrintable(m_window->statusText()));
    QVERIFY(button(QStringLiteral("bye"))->isEnabled());
    QVERIFY(!child<QWidget>(QStringLiteral("ProgressBar1"))->isVisible());
    QVERIFY(!MousePointer::isBusy());
    QVERIFY(m_viewer.opened.isEmpty());
    QVERIFY(m_prompts.errors.isEmpty());
}

void tst_frmKolvex::statusLineKeepsTheReason_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("end"); // what the shortened text still ends with
    const QString deep =
        QStringLiteral("/home/someone") + QStringLiteral("/とても長いフォルダの名前").repeated(6);
    QTest::newRow("CSV file, reason after the path")
        << QStringLiteral("CSVファイルを書き込めません: ") + deep +
               QStringLiteral("/一覧.csv (No such file or directory)")
        << QStringLiteral("/一覧.csv (No such file or directory)");
    QTest::newRow("book, text between path and reason")
        << QStringLiteral("ブック ") + deep +
               QStringLiteral("/R060305.xlsx を書き込めません。(Input/output error)")
        << QStringLiteral("書き込めません。(Input/output error)");
    QTest::newRow("folder searched") << deep + QStringLiteral(" を検索中です。")
                                     << QStringLiteral("/とても長いフォルダの名前 を検索中です。");
    QTest::newRow("brackets in the path")
        << QStringLiteral("CSVファイルを書き込めません: ") + deep +
               QStringLiteral(" (古い)/a.csv (Permission denied)")
        << QStringLiteral("/a.csv (Permission denied)");
    QTest::newRow("a long name alone")
        << QStringLiteral("CSVファイルを書き込めません: /") + QStringLiteral("名前").repeated(60) +
               QStringLiteral(".csv (File name too long)")
        << QStringLiteral("(File name too long)");
    QTest::newRow("no path") << QStringLiteral("とても長い説明").repeated(12) +
                                    QStringLiteral("(理由)")
                             << QStringLiteral("(理由)");
}

// A text too long for the bar gives way in its path: the reason stays whole, and the whole
// text is the bar's tool tip.
void tst_frmKolvex::statusLineKeepsTheReason()
{
    QFETCH(QString, text);
    QFETCH(QString, end);
    auto *bar = child<SimpleStatusBar>(QStringLiteral("sbrStatusBar1"));
    m_window->setStatusText(text);
    const QString shown = bar->shownText();
    QVERIFY2(shown.endsWith(end), qPrintable(shown));
    QVERIFY2(shown.startsWith(text.at(0)), qPrintable(shown));
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY2(bar->fontMetrics().horizontalAdvance(shown) <= bar->width() - 8, qPrintable(shown));
    QCOMPARE(bar->toolTip(), text);
    QCOMPARE(m_window->statusText(), text);

    // A text that fits is drawn whole; an empty line has no tool tip.
    m_window->setStatusText(QStringLiteral("ディレクトリ検索が終了しました。"));
    QCOMPARE(bar->shownText(), QStringLiteral("ディレクトリ検索が終了しました。"));
    m_window->setStatusText(QString());
    QVERIFY(bar->toolTip().isEmpty());
}

// The book cannot be written where it goes: the failure comes back from the worker thread.
void tst_frmKolvex::productionFailureOnStatusLine()
{
    files(601);
    QVERIFY(QDir().mkpath(kolvexFolder()));
    Immutable locked{kolvexFolder()};
    if (!locked.apply())
        QSKIP("chattr +i does not work here");
    button(QStringLiteral("toExcel"))->trigger();
    QVERIFY2(m_window->statusText().contains(QStringLiteral("書き込めません")),
             qPrintable(m_window->statusText()));
    QVERIFY(!child<QWidget>(QStringLiteral("Animation1"))->isVisible());
    QVERIFY(button(QStringLiteral("bye"))->isEnabled());
    QVERIFY(!MousePointer::isBusy());
    QVERIFY(m_viewer.opened.isEmpty());
}

// Inside a run's yields a second run and the open-workbook command are refused: the list
// is neither reset nor dropped under the run.
void tst_frmKolvex::refusedDuringRun()
{
    module1::options.csv = true;
    const QString csv = m_home->path() + QStringLiteral("/list.csv");
    m_prompts.saveAnswer = csv;
    m_window->setYieldSlice(0);
    bool running = false;
    // An options dialog that came up would switch CSV off under the run, which has asked for
    // its CSV file already.
    QStringList dialogs;
    const EveryTurn person([&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return false;
        dialogs << modal->objectName();
        if (auto *csvBox = modal->findChild<QAbstractButton *>(QStringLiteral("chkCheck3")))
            csvBox->setChecked(false);
        if (auto *ok = modal->findChild<QAbstractButton *>(QStringLiteral("cmdOK1")))
            ok->click();
        modal->close();
        return false;
    });
    // Each refusal says why on the status line for a moment, over the run's own text.
    auto *bar = child<SimpleStatusBar>(QStringLiteral("sbrStatusBar1"));
    QStringList notes;
    const EveryTurn meddler([&] {
        const QString walking = m_window->statusText();
        if (!walking.endsWith(QStringLiteral("を検索中です。")))
            return false;
        running = m_window->commandRunning();
        const std::function<void()> commands[] = {
            [&] { button(QStringLiteral("toExcel"))->trigger(); },
            [&] { child<QAction>(QStringLiteral("mnuFileNew"))->trigger(); },
            [&] { button(QStringLiteral("開く"))->trigger(); },
            [&] { child<QAction>(QStringLiteral("mnuFileOpen"))->trigger(); },
            [&] { button(QStringLiteral("option"))->trigger(); },
            [&] { child<QAction>(QStringLiteral("mnuOPT"))->trigger(); }};
        for (const auto &command : commands) {
            bar->clearMessage();
            command();
            notes << bar->currentMessage();
        }
        return m_window->statusText() == walking;
    });
    child<QAction>(QStringLiteral("mnuFileNew"))->trigger();
    QVERIFY(meddler.done());
    QVERIFY(running);
    QCOMPARE(notes, QStringList(6, frmKolvex::refusedText()));
    QVERIFY(!frmKolvex::refusedText().isEmpty());
    // The note goes with the run it told of: the line shows what the run left there.
    QVERIFY(bar->currentMessage().isEmpty());
    QCOMPARE(bar->shownText(), m_window->statusText());
    QCOMPARE(dialogs, QStringList());
    QVERIFY(module1::options.csv);
    QCOMPARE(m_prompts.saveDialogs.size(), 1);
    QCOMPARE(m_window->fileList().gypos, 6);
    QCOMPARE(m_window->fileList().Entries.size() >= 4, true);
    QCOMPARE(m_viewer.opened, QStringList{csv});
}

// Told of a refusal while the run waits (here for the label), the line shows the run's own
// text again after a moment, with the run still under way.
void tst_frmKolvex::refusalNoteLastsAMoment()
{
    module1::options.label = true;
    auto *bar = child<SimpleStatusBar>(QStringLiteral("sbrStatusBar1"));
    QString note, after;
    bool stillRunning = false;
    m_prompts.labelAnswer = [&](QString &, const QString &) {
        child<QAction>(QStringLiteral("mnuOPT"))->trigger();
        note = bar->currentMessage();
        QTRY_VERIFY_WITH_TIMEOUT(bar->currentMessage().isEmpty(), 10000);
        after = bar->shownText();
        stillRunning = m_window->commandRunning();
    };
    child<QAction>(QStringLiteral("mnuFileNew"))->trigger();
    QCOMPARE(m_prompts.labelProposals.size(), 1);
    QCOMPARE(note, frmKolvex::refusedText());
    QCOMPARE(after, QStringLiteral("ファイルリストを作成中です。"));
    QVERIFY(stillRunning);
}

void tst_frmKolvex::endDuringRun_data()
{
    QTest::addColumn<QString>("phase"); // walk, rows, book
    QTest::addColumn<bool>("closeBox"); // else 終了(&X)
    QTest::addColumn<bool>("csv");
    QTest::newRow("walk, CSV, close box") << "walk" << true << true;
    QTest::newRow("walk, workbook, 終了") << "walk" << false << false;
    QTest::newRow("rows, close box") << "rows" << true << false;
    QTest::newRow("rows, 終了") << "rows" << false << false;
    QTest::newRow("book being made, close box") << "book" << true << false;
}

// Ending the program during a run: the window goes at once, the run is given up, and it
// leaves nothing behind: no output, nothing half-written, no temporary file.
void tst_frmKolvex::endDuringRun()
{
    QFETCH(QString, phase);
    QFETCH(bool, closeBox);
    QFETCH(bool, csv);
    files(phase == QLatin1String("book") ? 3000 : 40);
    module1::options.csv = csv;
    const QString csvFile = m_home->path() + QStringLiteral("/list.csv");
    m_prompts.saveAnswer = csvFile;
    m_window->setYieldSlice(0);
    QSignalSpy ended(m_window.get(), &frmKolvex::ended);
    bool hiddenAtOnce = false, endedBefore = false;
    const EveryTurn ender([&] {
        const QString status = m_window->statusText();
        const bool now = phase == QLatin1String("walk")
                             ? status.endsWith(QStringLiteral("を検索中です。"))
                         : phase == QLatin1String("rows")
                             ? button(QStringLiteral("stop"))->isEnabled()
                             : status == QStringLiteral("エクセルシートを作成中です。");
        if (!now)
            return false;
        if (closeBox)
            m_window->close();
        else
            child<QAction>(QStringLiteral("mnuFileExit"))->trigger();
        hiddenAtOnce = !m_window->isVisible();
        endedBefore = ended.size() > 0;
        return true;
    });
    child<QAction>(QStringLiteral("mnuFileNew"))->trigger();
    QVERIFY(ender.done());
    QVERIFY(hiddenAtOnce);
    QVERIFY2(!endedBefore, "the program ends after the run is wound up");
    QCOMPARE(ended.size(), 1);
    QVERIFY(!m_window->commandRunning());
    QVERIFY(m_viewer.opened.isEmpty());
    QVERIFY(!QFileInfo::exists(csvFile));
    // Whatever the run was doing, a book being compressed too, nothing of it stays.
    const QStringList kept = outputs();
    QVERIFY2(kept.isEmpty(), qPrintable(kept.join(QLatin1Char(','))));
}

void tst_frmKolvex::endWhenIdle_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close box") << "close";
    QTest::newRow("終了(&X)") << "mnuFileExit";
    QTest::newRow("toolbar Exit") << "bye";
}

void tst_frmKolvex::endWhenIdle()
{
    QFETCH(QString, how);
    QSignalSpy ended(m_window.get(), &frmKolvex::ended);
    if (how == QLatin1String("close"))
        m_window->close();
    else
        child<QAction>(how)->trigger();
    QCOMPARE(ended.size(), 1);
    QVERIFY(!m_window->isVisible());
}

QTEST_MAIN(tst_frmKolvex)
#include "tst_frmkolvex.moc"
