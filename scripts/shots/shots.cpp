// Takes the pictures of the main window and its dialogs for people: run by scripts/pictures
// under Xvfb with a window manager and the Japanese font, it drives the real window through
// its own dialogs and grabs the screen at each step.
//
//   kolvex-shots OUTPUT-FOLDER
//
// HOME and XDG_CONFIG_HOME are the script's temporary folders, so nothing of the user's is
// read or written.

#include "base/ProgramPaths.h"
#include "base/SharedState.h"
#include "report/Viewer.h"
#include "ui/DialogPrompts.h"
#include "ui/DriveListBox.h"
#include "ui/WindowLook.h"
#include "ui/frmKolvex.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <utility>

namespace {

QString outDir;
int failures = 0;

void say(const QString &text)
{
    std::fprintf(stderr, "shots: %s\n", qPrintable(text));
}

// Lets the window manager map, frame and paint what was just shown.
void settle(int ms = 600)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The window with its frame, as it is on the screen.
void shoot(QWidget &window, const QString &name, const QMargins &more = {})
{
    QScreen *screen = window.screen();
    const QRect frame = window.frameGeometry().marginsAdded(more);
    const QPixmap picture =
        screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString path = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (picture.isNull() || !picture.save(path)) {
        say(QStringLiteral("could not save ") + path);
        ++failures;
        return;
    }
    say(path);
}

void file(const QString &path, qint64 size = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.resize(size);
}

// A folder such as a person keeps, and a larger archive under it so a run takes a while.
void makeTree(const QString &root)
{
    const char16_t *const folders[] = {u"2024年度 経理", u"写真",      u"プロジェクト",
                                       u"議事録",        u"Documents", u"アーカイブ"};
    for (const char16_t *f : folders)
        QDir(root).mkpath(QString::fromUtf16(f));
    const char16_t *const files[] = {u"予算案.xlsx",    u"見積書_第2版.pdf", u"readme.txt",
                                     u"会議メモ.txt",   u"名簿.csv",         u"設計書.docx",
                                     u"Kolvex.ini.bak", u".hidden"};
    qint64 size = 1234;
    for (const char16_t *f : files)
        file(root + QLatin1Char('/') + QString::fromUtf16(f), size *= 3);
    const QString archive = root + QStringLiteral("/アーカイブ");
    for (int year = 2015; year <= 2024; ++year) {
        for (int month = 1; month <= 12; ++month) {
            const QString folder =
                archive +
                QStringLiteral("/%1年/%2月").arg(year).arg(month, 2, 10, QLatin1Char('0'));
            for (int n = 1; n <= 800; ++n)
                file(folder + QStringLiteral("/記録_%1.txt").arg(n, 4, 10, QLatin1Char('0')));
        }
    }
}

// Runs `step` once the modal dialog it expects is up; the run that asked waits meanwhile.
void whenModal(const std::function<void(QWidget &)> &step, int waitMs = 700)
{
    QTimer::singleShot(waitMs, [step] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            say(QStringLiteral("no dialog came up"));
            ++failures;
            return;
        }
        step(*modal);
    });
}

QAbstractButton *buttonOf(QMessageBox &box, QMessageBox::StandardButton which)
{
    return box.button(which);
}

// The window's own dialogs, but the save dialog answered with a file in a folder that is not
// there, so the run fails with a long path and the system's reason on the status line; the
// question for a label, asked in the middle of the run, runs `whileAsked` and keeps the label.
class MissingFolderPrompts final : public Prompts
{
public:
    MissingFolderPrompts(QWidget &window, QString file, std::function<void()> whileAsked)
        : m_dialogs(window), m_file(std::move(file)), m_whileAsked(std::move(whileAsked))
    {
    }
    QString saveFile(const FileDialogSetup &) override { return m_file; }
    QString openFile(const FileDialogSetup &setup) override { return m_dialogs.openFile(setup); }
    void volumeLabel(QString &, const QString &) override { m_whileAsked(); }
    bool confirm(const QString &title, const QString &text) override
    {
        return m_dialogs.confirm(title, text);
    }
    void error(const QString &title, const QString &text) override { m_dialogs.error(title, text); }

private:
    DialogPrompts m_dialogs;
    QString m_file;
    std::function<void()> m_whileAsked;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ProgramPaths::nameApplication();
    WindowLook::installQtTexts();
    WindowLook::applyProgramFont();
    if (argc < 2) {
        say(QStringLiteral("usage: kolvex-shots OUTPUT-FOLDER"));
        return 2;
    }
    outDir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(outDir);

    QTemporaryDir work;
    const QString tree = work.path() + QStringLiteral("/資料");
    makeTree(tree);
    QDir::setCurrent(tree);

    NullViewer noViewer; // nothing is opened on the screen
    // Sheets of 40,000 rows (the window's component takes the limit as it is made), so the
    // workbook run's book goes on in continuation sheets and its status line at the end says
    // how many it took.
    qputenv("KOLVEX_SHEET_ROWS", "40000");
    frmKolvex window;
    window.setViewer(&noViewer);
    window.show();
    settle(1200);
    shoot(window, QStringLiteral("main"));

    // The File menu dropped down.
    auto *fileMenu = window.findChild<QMenu *>(QStringLiteral("mnuFile"));
    window.menuBar()->setActiveAction(fileMenu->menuAction());
    settle();
    shoot(window, QStringLiteral("menu-file"));
    fileMenu->hide();
    settle(200);

    // A CSV run: the save dialog, the question about an existing file, the label dialog.
    module1::options.csv = true;
    const QString existing = QDir::homePath() + QStringLiteral("/Documents/Kolvex/一覧.csv");
    file(existing, 10);
    whenModal([&](QWidget &dialog) {
        shoot(dialog, QStringLiteral("save-dialog"));
        auto *files = qobject_cast<QFileDialog *>(&dialog);
        // As the person would: the name typed over the proposal.
        files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
            ->setText(QFileInfo(existing).fileName());
        whenModal([&](QWidget &question) {
            shoot(question, QStringLiteral("overwrite-question"));
            buttonOf(*qobject_cast<QMessageBox *>(&question), QMessageBox::Ok)->click();
            whenModal([&](QWidget &label) {
                shoot(label, QStringLiteral("volume-label"));
                label.findChild<QAbstractButton *>(QStringLiteral("cmdOK"))->click();
            });
        });
        static_cast<QDialog *>(files)->accept(); // as the Save button does
    });
    window.mnuFileNew_Click();
    settle();

    // A workbook run, photographed while it walks, while it writes rows, while it is made. In
    // the every-page layout: a book of one heading has its rows written during the walk, and
    // on a fast machine the bar then only flashes.
    module1::options.csv = false;
    module1::options.label = false;
    module1::options.oneTitle = false;
    module1::options.allTitle = true;
    bool walking = false, writing = false, producing = false;
    QElapsedTimer clockSeen;
    auto *progress = window.findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    auto *clock = window.findChild<QWidget *>(QStringLiteral("Animation1"));
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!walking && window.statusText().endsWith(QStringLiteral("を検索中です。"))) {
            walking = true;
            shoot(window, QStringLiteral("run-walking"));
        } else if (!writing && progress->isVisible() && progress->value() > 0 &&
                   progress->value() < progress->maximum()) {
            writing = true;
            // The toolbar lays its new state out at the next turn; the run waits meanwhile.
            settle(100);
            shoot(window, QStringLiteral("run-writing"));
        } else if (!producing && clock->isVisible()) {
            // A moment for the clock's first frames to be painted.
            if (!clockSeen.isValid())
                clockSeen.start();
            else if (clockSeen.elapsed() >= 10) {
                producing = true;
                shoot(window, QStringLiteral("run-producing"));
            }
        }
    });
    watch.start();
    window.mnuFileNew_Click();
    watch.stop();
    settle(300);
    shoot(window, QStringLiteral("run-sheets"));
    for (const auto &[done, what] : {std::pair{walking, "the walk"}, std::pair{writing, "the rows"},
                                     std::pair{producing, "the production"}}) {
        if (!done) {
            say(QStringLiteral("missed ") + QLatin1String(what));
            ++failures;
        }
    }

    // A CSV run: the options asked for while it runs are refused, and the status line says
    // why for a moment; the file cannot be written, and the reason stays whole at the end of
    // the line.
    {
        module1::options.csv = true;
        module1::options.label = true;
        bool refused = false;
        MissingFolderPrompts missing(window,
                                     QDir::homePath() +
                                         QStringLiteral("/Documents/Kolvex/2024年度 経理/"
                                                        "第3四半期/見積もり/一覧.csv"),
                                     [&] {
                                         window.mnuOPT_Click();
                                         settle(300);
                                         shoot(window, QStringLiteral("run-refused"));
                                         refused = true;
                                     });
        window.setPrompts(&missing);
        window.mnuFileNew_Click();
        settle();
        shoot(window, QStringLiteral("run-failed"));
        window.setPrompts(nullptr);
        module1::options.csv = false;
        module1::options.label = false;
        if (!refused) {
            say(QStringLiteral("missed the refusal"));
            ++failures;
        }
    }

    // A volume that is not ready.
    auto *drives = window.findChild<DriveListBox *>(QStringLiteral("drvDrive1"));
    drives->addVolume("/media/floppy", QString());
    whenModal([&](QWidget &box) {
        shoot(box, QStringLiteral("drive-error"));
        buttonOf(*qobject_cast<QMessageBox *>(&box), QMessageBox::Ok)->click();
    });
    drives->setCurrentIndex(drives->findText(QStringLiteral("/media/floppy")));
    settle();

    return failures == 0 ? 0 : 1;
}
