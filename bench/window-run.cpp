// The create-list command run in the main window, for the benchmark (bench/window): the real
// window on the offscreen platform, its toolbar button pressed, the dialogs answered at once.
// While the run works a 10 ms timer notes the longest time the event loop went without
// turning.
//
//   window-run TREE csv|xlsx OUTPUT
//
// prints "RUN-SECONDS LONGEST-GAP-MS ROWS". The workbook is made where the window makes it
// (the documents folder under HOME) and then moved to OUTPUT.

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
    QString path;
    void open(const QString &p) override { path = p; }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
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
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });

    QAction *create = window.findChild<QAction *>(QStringLiteral("toExcel"));
    QElapsedTimer run;
    ticker.start();
    sinceTick.start();
    run.start();
    create->trigger();
    const double seconds = double(run.nsecsElapsed()) / 1e9;
    // The gap that was still open when the run ended counts too.
    longestGap = std::max(longestGap, sinceTick.elapsed());
    ticker.stop();

    if (!window.statusText().isEmpty())
        std::fprintf(stderr, "window-run: %s\n", qPrintable(window.statusText()));
    if (!csv) {
        QFile::remove(output);
        if (kept.path.isEmpty() || !QFile::rename(kept.path, output)) {
            std::fputs("window-run: no workbook was made\n", stderr);
            return 1;
        }
    }
    std::printf("%.3f %lld %d\n", seconds, static_cast<long long>(longestGap),
                int(window.fileList().gypos));
    return 0;
}
