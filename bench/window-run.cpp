// The create-list command run in the main window, for the benchmark (bench/window): the real
// window on the offscreen platform, its toolbar button pressed, the dialogs answered at once.
// While the run works a 10 ms timer notes the longest time the event loop went without
// turning.
//
//   window-run TREE csv|xlsx OUTPUT
//
// prints "RUN-SECONDS LONGEST-GAP-MS ROWS", and on the error stream how long the walk, the rows
// and the output took and where in the run the longest gap fell. The workbook is made where the
// window makes it (the documents folder under HOME) and then moved to OUTPUT.

#include "base/ProgramPaths.h"
#include "base/SharedState.h"
#include "commands/Prompts.h"
#include "report/Viewer.h"
#include "ui/frmKolvex.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

class Answers final : public Prompts
{
public:
    QString csv;
    QString saveFile(const FileDialogSetup &) override { return csv; }
    QString openFile(const FileDialogSetup &) override { return QString(); }
    void volumeLabel(QString &, const QString &) override {}
    bool confirm(const QString &, const QString &) override { return true; }
    void error(const QString &, const QString &) override {}
};

class Keep final : public Viewer
{
public:
    QByteArray path;
    void open(const QByteArray &p) override { path = p; }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ProgramPaths::nameApplication();
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4 || (args[2] != QLatin1String("csv") && args[2] != QLatin1String("xlsx"))) {
        std::fputs("usage: window-run TREE csv|xlsx OUTPUT\n", stderr);
        return 2;
    }
    const QString tree = QDir(args[1]).absolutePath();
    const bool csv = args[2] == QLatin1String("csv");
    const QString output = QDir::current().absoluteFilePath(args[3]);

    // As the command-line job is run beside it: the stored defaults, one layout, no folder
    // rows, and a label given (the start folder, which the job is given too).
    module1::options = Options();
    module1::options.csv = csv;
    module1::options.oneTitle = true;
    module1::options.allTitle = false;
    module1::options.label = false;

    Answers answers;
    answers.csv = output;
    Keep kept;
    if (!QDir::setCurrent(tree)) {
        std::fprintf(stderr, "window-run: no folder %s\n", qPrintable(tree));
        return 1;
    }
    frmKolvex window;
    window.setPrompts(&answers);
    window.setViewer(&kept);
    window.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents();

    QElapsedTimer sinceTick;
    QElapsedTimer run;
    qint64 longestGap = 0;
    qint64 longestEnd = 0; // when the longest gap ended, from the start of the run
    QString longestPhase;  // and what the status line said then
    // When the run passed from one step to the next, as the window shows it: the walk names
    // the folder it searches, the rows are written while the bar is up, and the output is
    // made after them (a CSV file right after the walk).
    bool walking = false;
    qint64 walkEnd = -1, rowsStart = -1, rowsEnd = -1;
    auto *bar = window.findChild<QWidget *>(QStringLiteral("ProgressBar1"));
    QTimer ticker;
    ticker.setInterval(10);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        const qint64 now = run.elapsed();
        if (window.statusText().endsWith(QStringLiteral("を検索中です。")))
            walking = true;
        else if (walking && walkEnd < 0)
            walkEnd = now;
        if (rowsStart < 0 && bar->isVisible())
            rowsStart = now;
        if (rowsStart >= 0 && rowsEnd < 0 && !bar->isVisible())
            rowsEnd = now;
        if (gap > longestGap) {
            longestGap = gap;
            longestEnd = now;
            longestPhase = window.statusText();
        }
    });

    QAction *create = window.findChild<QAction *>(QStringLiteral("toExcel"));
    ticker.start();
    sinceTick.start();
    run.start();
    create->trigger();
    const double seconds = double(run.nsecsElapsed()) / 1e9;
    // The gap that was still open when the run ended counts too.
    if (sinceTick.elapsed() > longestGap) {
        longestGap = sinceTick.elapsed();
        longestEnd = run.elapsed();
        longestPhase = QStringLiteral("(the end of the run)");
    }
    ticker.stop();
    const qint64 end = run.elapsed();
    const qint64 outputFrom = rowsEnd >= 0 ? rowsEnd : walkEnd;
    std::fprintf(stderr, "window-run: walk %.2f s, rows %.2f s, output %.2f s\n",
                 double(walkEnd) / 1e3, rowsStart < 0 ? 0.0 : double(rowsEnd - rowsStart) / 1e3,
                 double(end - outputFrom) / 1e3);
    std::fprintf(stderr, "window-run: longest gap %lld ms, ended %.3f s into the run: %s\n",
                 static_cast<long long>(longestGap), double(longestEnd) / 1e3,
                 qPrintable(longestPhase));

    if (!window.statusText().isEmpty())
        std::fprintf(stderr, "window-run: %s\n", qPrintable(window.statusText()));
    if (!csv) {
        QFile::remove(output);
        if (kept.path.isEmpty() || !QFile::rename(QFile::decodeName(kept.path), output)) {
            std::fputs("window-run: no workbook was made\n", stderr);
            return 1;
        }
    }
    std::printf("%.3f %lld %d\n", seconds, static_cast<long long>(longestGap),
                int(window.fileList().gypos));
    return 0;
}
