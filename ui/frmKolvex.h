#pragma once
// The program's main window. The person picks a volume and a folder in it and starts every
// command from its menus and toolbar; it shows a run on its status line, progress bar and
// clock, and owns the list of the last scan and the workbook component. Closing it ends the
// program.

#include "parallel/Pool.h"
#include "parallel/ThreadCount.h"
#include "report/XlsReport.h"
#include "scan/FileList.h"

#include <QHash>
#include <QMainWindow>
#include <QString>

#include <atomic>
#include <memory>

class DriveListBox;
class FileListBox;
class FolderListBox;
class Prompts;
class QAction;
class QLabel;
class QMenu;
class QMovie;
class QProgressBar;
class QToolBar;
class RunFeedback;
class RunViewer;
class SimpleStatusBar;
class Viewer;
class WindowFeedback;

class frmKolvex final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(frmKolvex)

    // The runs' threads, started by the first run that needs them and kept for the window's
    // life: before the component and the list, which use them until they go.
    parallel::Pool m_workers{parallel::defaultJobs()};

public:
    explicit frmKolvex(QWidget *parent = nullptr);
    ~frmKolvex() override;

    // The one main window: made and shown on first use, deleted when it closes; its end
    // ends the application's event loop.
    static frmKolvex *Show();
    static frmKolvex *Instance(); // null when there is none

    // --- what the commands use ----------------------------------------------------------
    FileList &fileList() { return m_list; }
    XlsReport XlsRpt1;
    RunFeedback &feedback();
    QString statusText() const;
    void setStatusText(const QString &text);
    void ShowClock(bool on);
    void setToolbarIdle();
    void setToolbarWriting();
    // Unloads the window and ends the program. Asked for during a command, it ends the
    // command first (see closeEvent) and then the program.
    void EndProgram();

    // A command is under way (a create-list run, or the open-workbook command). Another
    // one started inside its yields is refused, and so is the options dialog.
    bool commandRunning() const { return m_commandRunning; }
    // What the status line says for a moment when such a command is refused.
    static QString refusedText();

    // Where questions go and finished files are shown: dialogs and the desktop's
    // application, unless a test or the benchmark puts its own (not owned).
    void setPrompts(Prompts *prompts);
    void setViewer(Viewer *viewer);
    Prompts &prompts();
    Viewer &viewer();
    // The viewer for work run through feedback().runUnyielding: what it is handed on the
    // worker thread is shown by viewer() once the work is back (and not at all when the
    // program is ending). The workbook component has it from the start.
    Viewer &runViewer();
    // The clock animation's file; res/clock.gif unless a test puts another.
    void setClockFile(const QString &path) { m_clockFile = path; }
    // How long a run works between two turns of the event loop (15 ms); 0 turns it at every
    // entry and row, so a test can act between any two.
    void setYieldSlice(int ms) { m_yieldSlice = ms; }

public Q_SLOTS:
    void mnuFileNew_Click();
    void mnuFileOpen_Click();
    void mnuFileExit_Click();
    void mnuOPT_Click();
    void mnuHelpAbout_Click();
    void mnuHelpContents_Click();
    void tbrToolbar1_ButtonClick(QAction *Button);
    void drvDrive1_Change();
    void dir1_Change();

Q_SIGNALS:
    // The program is to end now.
    void ended();

protected:
    // The close box, and "終了(&X)" through it. During a command the window goes away at
    // once and the run is given up, whatever it is doing: the walk and the row writing stop
    // at their next yield, an unfinished workbook is dropped, and a file being finished on
    // the worker thread (a workbook being compressed, a CSV file) is never put in place, so a
    // file it was to replace stays as it was. Then the program ends. The run leaves nothing:
    // no output, nothing half-written, no temporary file.
    void closeEvent(QCloseEvent *event) override;

private:
    friend class WindowFeedback;

    void Form_Load();
    void makeMenus();
    void makeToolbar();
    void makeControls();
    void stopCommand();
    void openWorkbookCommand(bool fromToolbar);
    bool refuseDuringCommand();
    void requestQuit();
    void finishCommand();
    void handOverFinishedFiles();
    // Shows a finished file (`text`: as plain text) with viewer(); one that cannot be shown is
    // told in a message box, with the reason. Returns the reason, empty when it was shown.
    QString showFile(const QByteArray &path, bool text);

    FileList m_list;

    QMenu *mnuFile = nullptr;
    QAction *mnuFileNew = nullptr;
    QAction *mnuFileOpen = nullptr;
    QAction *mnuFileExit = nullptr;
    QAction *mnuOPT = nullptr;
    QMenu *mnuHelp = nullptr;
    QAction *mnuHelpContents = nullptr;
    QAction *mnuHelpAbout = nullptr;

    QToolBar *tbrToolbar1 = nullptr;
    QAction *m_exitButton = nullptr;    // index 8, "bye"
    QAction *m_stopSeparator = nullptr; // index 9
    QAction *m_stopButton = nullptr;    // index 10, "stop"

    QWidget *m_client = nullptr;
    DriveListBox *drvDrive1 = nullptr;
    FolderListBox *dir1 = nullptr;
    FileListBox *file1 = nullptr;
    QLabel *Animation1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    SimpleStatusBar *sbrStatusBar1 = nullptr;

    std::unique_ptr<QMovie> m_clock;
    QString m_clockFile;
    int m_yieldSlice = 15;
    QHash<QByteArray, QByteArray> m_lastFolderOf; // volume root -> folder last opened on it

    std::unique_ptr<Prompts> m_dialogs;
    std::unique_ptr<Viewer> m_desktop;
    Prompts *m_prompts = nullptr;
    Viewer *m_viewer = nullptr;
    std::unique_ptr<RunViewer> m_runViewer;
    std::unique_ptr<WindowFeedback> m_feedback;

    bool m_commandRunning = false;
    bool m_creatingList = false; // the running command is a create-list run
    bool m_quitRequested = false;
    bool m_stopped = false;   // the running create-list run was stopped
    bool m_producing = false; // a workbook is being made on the worker thread
    bool m_ending = false;
    // Set with m_quitRequested; read by the worker thread as it finishes a file.
    std::atomic<bool> m_givenUp = false;
};
