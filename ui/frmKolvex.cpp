#include "ui/frmKolvex.h"

#include "base/Failure.h"
#include "base/NameText.h"
#include "base/ProgramPaths.h"
#include "base/SharedState.h"
#include "commands/CreateList.h"
#include "commands/OpenWorkbook.h"
#include "report/Viewer.h"
#include "ui/DialogPrompts.h"
#include "ui/DriveListBox.h"
#include "ui/ElidedItemTips.h"
#include "ui/EventLoopYield.h"
#include "ui/FileListBox.h"
#include "ui/FolderListBox.h"
#include "ui/MousePointer.h"
#include "ui/RunViewer.h"
#include "ui/SimpleStatusBar.h"
#include "ui/WindowFeedback.h"
#include "ui/WindowLook.h"
#include "ui/frmAbout.h"
#include "ui/frmOPT.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QMenuBar>
#include <QMovie>
#include <QPointer>
#include <QProgressBar>
#include <QToolBar>

#include <cstdlib>
#include <unistd.h>

namespace {
// Places in pixels of the client area, the space below the menu bar (96 dots per inch).
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 226;
constexpr int kToolbarHeight = 44;
constexpr int kStatusTop = 201;
constexpr int kStatusHeight = 25;
constexpr QRect kDrive(8, 52, 149, 20);
constexpr QRect kFolders(8, 80, 149, 118);
constexpr QRect kFiles(176, 52, 133, 146);
// The clock covers the file list whole, its bottom edge too.
constexpr QRect kClock(176, 52, 133, 146);
// Two pixels into the status bar, so it is whole above the window's bottom edge.
constexpr QRect kProgress(0, 203, 305, 21);

// Lists and the clock hang below the toolbar; their places count from the client's top.
QRect belowToolbar(const QRect &r)
{
    return r.translated(0, -kToolbarHeight);
}

// The list boxes' light grey; the drive list, drawn like a button, gets it as its face too.
void paintListGrey(QWidget &list)
{
    QPalette palette = list.palette();
    palette.setColor(QPalette::Base, QColor(0xE0, 0xE0, 0xE0));
    if (qobject_cast<QComboBox *>(&list))
        palette.setColor(QPalette::Button, QColor(0xE0, 0xE0, 0xE0));
    list.setPalette(palette);
}

// How long the status line says why a command was refused.
constexpr int kRefusedNoteMs = 3000;

// How long the desktop's opener is given to say it cannot show a file. Meanwhile the window
// repaints; what the person clicks waits for the end of it.
constexpr int kOpenerWaitMs = 2000;

// Rows above which a finished list plays the clock while its workbook is made.
constexpr qint32 kClockRows = 600;

QPointer<frmKolvex> theWindow;

// Holds the command flag for the length of a command, whichever way it ends.
class CommandFlag
{
public:
    CommandFlag(bool &running, bool &creatingList, bool creating)
        : m_running(running), m_creatingList(creatingList)
    {
        m_running = true;
        m_creatingList = creating;
    }
    ~CommandFlag()
    {
        m_running = false;
        m_creatingList = false;
    }
    CommandFlag(const CommandFlag &) = delete;
    CommandFlag &operator=(const CommandFlag &) = delete;

private:
    bool &m_running;
    bool &m_creatingList;
};
} // namespace

frmKolvex::frmKolvex(QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      m_list(module1::state),
      m_clockFile(ProgramPaths::resourceDir() + QStringLiteral("/clock.gif")),
      m_dialogs(std::make_unique<DialogPrompts>(*this)),
      m_desktop(std::make_unique<DesktopViewer>(
          kOpenerWaitMs,
          [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); })),
      m_runViewer(std::make_unique<RunViewer>(
          [this](const QByteArray &path, bool text) { return showFile(path, text); })),
      m_feedback(std::make_unique<WindowFeedback>(*this))
{
    setObjectName(QStringLiteral("frmKolvex"));
    setWindowTitle(QStringLiteral("Kolvex for Excel97"));
    setWindowIcon(WindowLook::programIcon());
    // No menu of toolbars to switch off: the toolbar is always there.
    setContextMenuPolicy(Qt::NoContextMenu);

    // A workbook the component finishes on the worker thread is shown once the work is back.
    XlsRpt1.setViewer(m_runViewer.get());

    makeMenus();
    makeToolbar();
    makeControls();
    Form_Load();

    resize(kClientWidth, menuBar()->sizeHint().height() + kClientHeight);
    WindowLook::placeCentred(*this);
}

frmKolvex::~frmKolvex() = default;

QString frmKolvex::refusedText()
{
    return QStringLiteral("処理中のため実行できません。");
}

frmKolvex *frmKolvex::Show()
{
    if (!theWindow) {
        theWindow = new frmKolvex;
        theWindow->setAttribute(Qt::WA_DeleteOnClose);
        connect(theWindow, &frmKolvex::ended, QCoreApplication::instance(), &QCoreApplication::quit,
                Qt::QueuedConnection);
    }
    theWindow->show();
    return theWindow;
}

frmKolvex *frmKolvex::Instance()
{
    return theWindow;
}

void frmKolvex::makeMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    mnuFile = bar->addMenu(QStringLiteral("ファイル(&F)"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFile->menuAction()->setObjectName(QStringLiteral("mnuFile"));
    mnuFileNew = mnuFile->addAction(QStringLiteral("ｴｸｾﾙﾌｧｲﾙ作成(&N)"));
    mnuFileNew->setObjectName(QStringLiteral("mnuFileNew"));
    mnuFileOpen = mnuFile->addAction(QStringLiteral("ｴｸｾﾙﾌｧｲﾙを開く(&O)"));
    mnuFileOpen->setObjectName(QStringLiteral("mnuFileOpen"));
    mnuFileExit = mnuFile->addAction(QStringLiteral("終了(&X)"));
    mnuFileExit->setObjectName(QStringLiteral("mnuFileExit"));

    mnuOPT = bar->addAction(QStringLiteral("オプション(&S)"));
    mnuOPT->setObjectName(QStringLiteral("mnuOPT"));

    mnuHelp = bar->addMenu(QStringLiteral("ﾍﾙﾌﾟ(&H)"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelp->menuAction()->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelpContents = mnuHelp->addAction(QStringLiteral("目次(&C)"));
    mnuHelpContents->setObjectName(QStringLiteral("mnuHelpContents"));

    mnuHelpAbout = bar->addAction(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報(&A)"));
    mnuHelpAbout->setObjectName(QStringLiteral("mnuHelpAbout"));

    connect(mnuFileNew, &QAction::triggered, this, &frmKolvex::mnuFileNew_Click);
    connect(mnuFileOpen, &QAction::triggered, this, [this] { openWorkbookCommand(false); });
    connect(mnuFileExit, &QAction::triggered, this, &frmKolvex::mnuFileExit_Click);
    connect(mnuOPT, &QAction::triggered, this, &frmKolvex::mnuOPT_Click);
    connect(mnuHelpContents, &QAction::triggered, this, &frmKolvex::mnuHelpContents_Click);
    connect(mnuHelpAbout, &QAction::triggered, this, &frmKolvex::mnuHelpAbout_Click);
}

void frmKolvex::makeToolbar()
{
    tbrToolbar1 = new QToolBar(this);
    tbrToolbar1->setObjectName(QStringLiteral("tbrToolbar1"));
    tbrToolbar1->setMovable(false);
    tbrToolbar1->setFloatable(false);
    tbrToolbar1->setIconSize(QSize(32, 32));
    tbrToolbar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tbrToolbar1->setFixedHeight(kToolbarHeight);
    addToolBar(Qt::TopToolBarArea, tbrToolbar1);

    // The order is fixed: Exit and Stop are addressed as the 8th and the 10th button.
    auto button = [this](const char16_t *key, const char16_t *tip, const char *picture) {
        QAction *action = tbrToolbar1->addAction(WindowLook::picture(QStringLiteral("toolbar/") +
                                                                     QLatin1String(picture) +
                                                                     QStringLiteral(".png")),
                                                 QString::fromUtf16(tip));
        action->setObjectName(QString::fromUtf16(key));
        action->setToolTip(QString::fromUtf16(tip));
        return action;
    };
    button(u"toExcel", u"エクセルファイル作成", "create");
    button(u"開く", u"エクセルファイル表示", "open");
    tbrToolbar1->addSeparator();
    button(u"option", u"オプション", "options");
    tbrToolbar1->addSeparator();
    button(u"ﾍﾙﾌﾟ", u"バージョン情報", "about");
    tbrToolbar1->addSeparator();
    m_exitButton = button(u"bye", u"終了", "exit");
    // Shown and hidden with Stop: alone after Exit it would divide nothing.
    m_stopSeparator = tbrToolbar1->addSeparator();
    m_stopButton = button(u"stop", u"中断", "stop");

    connect(tbrToolbar1, &QToolBar::actionTriggered, this, &frmKolvex::tbrToolbar1_ButtonClick);
}

void frmKolvex::makeControls()
{
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    setCentralWidget(m_client);

    drvDrive1 = new DriveListBox(m_client);
    drvDrive1->setObjectName(QStringLiteral("drvDrive1"));
    drvDrive1->setGeometry(belowToolbar(kDrive));
    paintListGrey(*drvDrive1);

    dir1 = new FolderListBox(m_client);
    dir1->setObjectName(QStringLiteral("dir1"));
    dir1->setGeometry(belowToolbar(kFolders));
    paintListGrey(*dir1);

    file1 = new FileListBox(m_client);
    file1->setObjectName(QStringLiteral("file1"));
    file1->setGeometry(belowToolbar(kFiles));
    paintListGrey(*file1);
    // Both lists are narrow: a long name ends in "…", and pointing at it shows it whole.
    new ElidedItemTips(*dir1);
    new ElidedItemTips(*file1);

    Animation1 = new QLabel(m_client);
    Animation1->setObjectName(QStringLiteral("Animation1"));
    Animation1->setGeometry(belowToolbar(kClock));
    Animation1->setAlignment(Qt::AlignCenter);
    Animation1->setAutoFillBackground(true);
    QPalette face = Animation1->palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    Animation1->setPalette(face);
    Animation1->hide();

    sbrStatusBar1 = new SimpleStatusBar(this);
    sbrStatusBar1->setObjectName(QStringLiteral("sbrStatusBar1"));
    sbrStatusBar1->setFixedHeight(kStatusHeight);
    setStatusBar(sbrStatusBar1);

    // Over the status bar, and moving with it when the window is resized.
    ProgressBar1 = new QProgressBar(sbrStatusBar1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(kProgress.translated(0, -kStatusTop));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();

    setTabOrder(drvDrive1, file1);
    setTabOrder(file1, dir1);
    drvDrive1->setFocus();

    connect(drvDrive1, &DriveListBox::driveChanged, this, &frmKolvex::drvDrive1_Change);
    connect(dir1, &FolderListBox::pathChanged, this, &frmKolvex::dir1_Change);
}

void frmKolvex::Form_Load()
{
    module1::OutputPath.clear();
    module1::FilePattern = QStringLiteral("*.*");
    sbrStatusBar1->setText(QString());
    setToolbarIdle();

    // The process's current folder, on its volume.
    char *cwd = ::getcwd(nullptr, 0);
    const QByteArray current = cwd ? QByteArray(cwd) : QByteArray();
    std::free(cwd);
    for (const QByteArray &start : {current, qgetenv("HOME"), QByteArray("/")}) {
        if (!start.isEmpty() && dir1->setPath(start) == FolderListBox::Opened::Done)
            break;
    }
    drvDrive1->setDrive(dir1->path());
}

// --- feedback ---------------------------------------------------------------------------

RunFeedback &frmKolvex::feedback()
{
    return *m_feedback;
}

QString frmKolvex::statusText() const
{
    return sbrStatusBar1->text();
}

void frmKolvex::setStatusText(const QString &text)
{
    sbrStatusBar1->setText(text);
}

void frmKolvex::setToolbarIdle()
{
    m_exitButton->setEnabled(true);
    m_stopSeparator->setVisible(false);
    m_stopButton->setVisible(false);
    m_stopButton->setEnabled(false);
}

void frmKolvex::setToolbarWriting()
{
    m_exitButton->setEnabled(false);
    m_stopSeparator->setVisible(true);
    m_stopButton->setVisible(true);
    m_stopButton->setEnabled(true);
}

void frmKolvex::ShowClock(bool on)
{
    if (on) {
        if (m_list.gypos <= kClockRows)
            return;
        // A missing or broken animation shows no clock and stops nothing.
        auto movie = std::make_unique<QMovie>(m_clockFile);
        if (!movie->isValid() || !movie->jumpToFrame(0))
            return;
        connect(movie.get(), &QMovie::error, Animation1, &QWidget::hide);
        Animation1->setMovie(movie.get());
        m_clock = std::move(movie);
        Animation1->show();
        Animation1->raise();
        m_clock->start();
        repaint();
        return;
    }
    if (m_clock)
        m_clock->stop();
    Animation1->hide();
    Animation1->setMovie(nullptr);
    m_clock.reset();
    setStatusText(QString());
}

// --- questions and viewers -----------------------------------------------------------------

void frmKolvex::setPrompts(Prompts *prompts)
{
    m_prompts = prompts;
}

void frmKolvex::setViewer(Viewer *viewer)
{
    m_viewer = viewer;
}

Prompts &frmKolvex::prompts()
{
    return m_prompts ? *m_prompts : *m_dialogs;
}

Viewer &frmKolvex::viewer()
{
    return m_viewer ? *m_viewer : *m_desktop;
}

Viewer &frmKolvex::runViewer()
{
    return *m_runViewer;
}

void frmKolvex::handOverFinishedFiles()
{
    const std::vector<RunViewer::Held> finished = m_runViewer->takeHeld();
    // Nothing is opened once the person has ended the program. A file held here then was put
    // in place before the end came (the gate stops any later one): it is whole, and stays.
    if (m_quitRequested)
        return;
    for (const RunViewer::Held &file : finished)
        showFile(file.path, file.text);
}

QString frmKolvex::showFile(const QByteArray &path, bool text)
{
    Viewer &shown = viewer();
    if (text)
        shown.openText(path);
    else
        shown.open(path);
    QString reason = shown.failure();
    // A file silently not shown would be a failure reported as success. Once the person has
    // ended the program, nothing more is asked of them.
    if (!reason.isEmpty() && !m_quitRequested && !m_ending)
        prompts().error(QStringLiteral("Kolvex"), NotShownText(NameText::fromBytes(path), reason));
    return reason;
}

// --- commands ------------------------------------------------------------------------------

bool frmKolvex::refuseDuringCommand()
{
    if (!m_commandRunning)
        return false;
    // A second command inside the yields of the first would work on the same list and the
    // same workbook. Most desktops do not sound the beep: the status line says why for a
    // moment, and the run's own text comes back after it.
    QApplication::beep();
    sbrStatusBar1->showMessage(refusedText(), kRefusedNoteMs);
    return true;
}

void frmKolvex::mnuFileNew_Click()
{
    if (refuseDuringCommand())
        return;
    {
        const CommandFlag flag(m_commandRunning, m_creatingList, true);
        m_stopped = false;
        EventLoopYield slice(m_yieldSlice);
        CreateListRun run(module1::state, m_list, XlsRpt1, m_workers, prompts(), *m_feedback,
                          *m_runViewer, [this, &slice] {
                              slice();
                              if (m_quitRequested)
                                  throw RunAbandoned();
                          });
        // A CSV file named in the save dialog, or the books of the stored layouts.
        run.outputs = CreateListRun::outputsFromOptions(module1::options);
        QString failure;
        bool abandoned = false;
        try {
            const CreateListRun::Result result = run.run(dir1->path());
            if (!result.csvPath.isEmpty() && !result.note.isEmpty())
                setStatusText(result.note);
        } catch (const RunAbandoned &) {
            abandoned = true;
        } catch (const Failure &e) {
            failure = e.text();
        } catch (const std::bad_alloc &) {
            failure = QStringLiteral("メモリが足りないため、処理を続けられません。");
        } catch (const std::exception &e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        if (abandoned) {
            // Drop the half-written book; nothing of it was written to a file yet.
            XlsRpt1.AbandonBook();
        } else if (!failure.isEmpty()) {
            if (m_clock) {
                m_clock->stop();
                Animation1->hide();
            }
            ProgressBar1->hide();
            // After a stop the run ends on the stopped book; the stop's text stays.
            if (!m_stopped)
                setStatusText(failure);
        }
    }
    finishCommand();
}

void frmKolvex::openWorkbookCommand(bool fromToolbar)
{
    if (refuseDuringCommand())
        return;
    {
        const CommandFlag flag(m_commandRunning, m_creatingList, false);
        if (fromToolbar)
            m_list.DiscardList();
        mnuFileOpen_Click();
    }
    finishCommand();
}

void frmKolvex::mnuFileOpen_Click()
{
    OpenWorkbookRun run(module1::state, XlsRpt1, prompts(), *m_feedback, viewer());
    // The command is the program's last, whether the workbook opened or not; only a
    // cancelled choice leaves it running.
    if (OpenWorkbookRun::endsProgram(run.run()))
        EndProgram();
}

void frmKolvex::mnuFileExit_Click()
{
    close();
}

void frmKolvex::mnuOPT_Click()
{
    // A run reads the options at several of its steps: changed under it, a run that asked for
    // a CSV file would write a workbook instead.
    if (refuseDuringCommand())
        return;
    // Made afresh each time, so it opens with the values as they are now.
    frmOPT dialog(module1::state, this);
    dialog.exec();
}

void frmKolvex::mnuHelpAbout_Click()
{
    frmAbout box(this);
    box.exec();
}

void frmKolvex::mnuHelpContents_Click()
{
    // A page that cannot be shown is told, as any file the window hands to the desktop.
    showFile(ProgramPaths::resourceFolder() + "/Kolvex.html", false);
}

void frmKolvex::tbrToolbar1_ButtonClick(QAction *Button)
{
    const QString key = Button ? Button->objectName() : QString();
    try {
        if (key == QLatin1String("toExcel")) {
            if (refuseDuringCommand())
                return;
            MousePointer::setBusy();
            mnuFileNew_Click();
            MousePointer::setNormal();
        } else if (key == QStringLiteral("開く")) {
            openWorkbookCommand(true);
        } else if (key == QLatin1String("option")) {
            mnuOPT_Click();
        } else if (key == QStringLiteral("ﾍﾙﾌﾟ")) {
            mnuHelpAbout_Click();
        } else if (key == QLatin1String("bye")) {
            MousePointer::setNormal();
            EndProgram();
        } else if (key == QLatin1String("stop")) {
            stopCommand();
        }
    } catch (...) {
        // The toolbar's commands end quietly; what they showed stays on the screen.
        if (XlsRpt1.ErrorCode() != 0)
            ProgressBar1->hide();
        if (key == QLatin1String("toExcel"))
            MousePointer::setNormal();
    }
}

void frmKolvex::stopCommand()
{
    // Only rows being written can be stopped; the walk, the CSV file and the book being
    // compressed cannot, whatever calls this while Stop is not offered.
    if (m_producing || !m_stopButton->isEnabled())
        return;
    // Each step is tried on its own: a failing one does not keep the next from running.
    try {
        XlsRpt1.EndSheet();
    } catch (...) {
    }
    try {
        XlsRpt1.setEndSetting(-2);
    } catch (...) {
    }
    try {
        XlsRpt1.AbandonBook();
    } catch (...) {
    }
    m_stopped = true;
    setStatusText(QStringLiteral("処理が中断されました。"));
    setToolbarIdle();
    ProgressBar1->hide();
}

// --- the folder lists ------------------------------------------------------------------------

void frmKolvex::drvDrive1_Change()
{
    // The folder last opened on the volume in this run, else its mount point.
    const QByteArray root = drvDrive1->drive();
    const QByteArray last = m_lastFolderOf.value(root);
    if (!last.isEmpty() && dir1->setPath(last) == FolderListBox::Opened::Done)
        return;
    // A volume that is there but cannot be read leaves the folder list on its folder; only
    // one that is not ready falls back to the program's own.
    if (dir1->setPath(root) != FolderListBox::Opened::NotReady)
        return;
    prompts().error(QStringLiteral("ドライブエラー"),
                    QStringLiteral("正しいドライブを選択してください"));
    const QByteArray own = DriveListBox::volumeOf(ProgramPaths::programFolder());
    drvDrive1->setDrive(own);
    const QByteArray ownLast = m_lastFolderOf.value(own);
    if (ownLast.isEmpty() || dir1->setPath(ownLast) != FolderListBox::Opened::Done)
        dir1->setPath(own);
}

void frmKolvex::dir1_Change()
{
    const QByteArray folder = dir1->path();
    file1->setPath(folder);
    // The drive list follows the folder onto the volume that holds it.
    const QByteArray root = DriveListBox::volumeOf(folder);
    m_lastFolderOf.insert(root, folder);
    drvDrive1->setDrive(folder);
}

// --- the end ------------------------------------------------------------------------------

void frmKolvex::requestQuit()
{
    m_quitRequested = true;
    m_givenUp = true;
    hide();
}

void frmKolvex::finishCommand()
{
    // A refusal told of the command now ended: what the run left on the line is shown at once.
    sbrStatusBar1->clearMessage();
    if (m_quitRequested)
        EndProgram();
}

void frmKolvex::EndProgram()
{
    if (m_commandRunning) {
        requestQuit();
        return;
    }
    if (m_ending)
        return;
    m_ending = true;
    close();
    Q_EMIT ended();
}

void frmKolvex::closeEvent(QCloseEvent *event)
{
    if (m_commandRunning) {
        event->ignore();
        requestQuit();
        return;
    }
    event->accept();
    if (!m_ending) {
        m_ending = true;
        Q_EMIT ended();
    }
}
