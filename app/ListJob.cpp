#include "app/ListJob.h"

#include "base/SharedState.h"
#include "base/ProgramPaths.h"
#include "base/ProgramVersion.h"
#include "report/CsvWriter.h"
#include "report/ReportError.h"
#include "report/Viewer.h"
#include "report/WorkbookWriter.h"
#include "report/XlsReport.h"
#include "commands/CreateList.h"
#include "commands/Prompts.h"
#include "scan/FileList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: kolvex list FOLDER [--csv [FILE]] [--xlsx [FILE]] [--depth N] [--pattern TEXT]\n"
    "                   [--folders | --no-folders] [--label TEXT] [--encoding cp932|utf-8]\n"
    "                   [--layout one|all] [--page-lines N] [--open] [--quiet]\n"
    "       kolvex --version\n"
    "\n"
    "  --csv [FILE]      write a CSV file (FILE, or a new name in the Kolvex documents folder)\n"
    "  --xlsx [FILE]     write a workbook (FILE, or a new name in the Kolvex documents folder)\n"
    "                    without either, the stored option decides\n"
    "  --depth N         folder levels to search, the start folder being 1 (stored: Nest)\n"
    "  --pattern TEXT    file-name filter with * ? # [A-Z] [!A-Z] (default *.*)\n"
    "  --folders         list folder rows too; --no-folders leaves them out\n"
    "  --label TEXT      the volume label to write (default: the volume's, else the folder)\n"
    "  --encoding E      CSV in cp932 (default; UTF-8 when a name needs it) or utf-8\n"
    "  --layout L        workbook with the heading on every page (all) or once (one)\n"
    "  --page-lines N    rows per page of the every-page layout (stored: PageLN)\n"
    "  --open            open the result with the desktop's application\n"
    "  --quiet           no progress and no summary\n";

void printErr(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

int usageError(const QString &message)
{
    printErr(QStringLiteral("kolvex: ") + message + QLatin1Char('\n'));
    std::fputs(kUsage, stderr);
    return 2;
}

struct Arguments
{
    QString folder;
    std::optional<QString> csv;  // present: write CSV; empty text: the proposed name
    std::optional<QString> xlsx; // the same for the workbook
    std::optional<int> depth;
    std::optional<QString> pattern;
    std::optional<bool> folders; // list folder rows
    std::optional<QString> label;
    CsvEncoding encoding = CsvEncoding::Cp932;
    std::optional<QString> layout;
    std::optional<int> pageLines;
    bool open = false;
    bool quiet = false;
};

bool parseInt(const QString &text, int &out)
{
    bool ok = false;
    out = text.toInt(&ok, 10);
    return ok && out >= -32768 && out <= 32767;
}

// Progress on the terminal: rows so far and the folder being searched, at most ten times a
// second, overwriting one line.
class TerminalFeedback final : public RunFeedback
{
public:
    TerminalFeedback(const FileList &list, bool live) : m_list(list), m_live(live)
    {
        m_clock.start();
    }

    void setStatusText(const QString &text) override
    {
        m_status = text;
        tick();
    }
    void setProgressMaximum(int value) override { m_maximum = value; }
    void setProgressValue(int value) override
    {
        m_value = value;
        if ((value & 0x3ff) == 0)
            tick();
    }

    void tick()
    {
        if (!m_live || m_clock.elapsed() < 100)
            return;
        m_clock.restart();
        QString line = m_maximum > 0
                           ? QStringLiteral("%1/%2 行").arg(m_value).arg(m_maximum)
                           : QStringLiteral("%1 行").arg(m_list.gypos);
        line += QStringLiteral("  ") + m_status;
        if (line.size() > 100)
            line = line.left(48) + QStringLiteral("…") + line.right(51);
        printErr(QStringLiteral("\r\x1b[K") + line);
        m_dirty = true;
    }
    void clearLine()
    {
        if (m_dirty)
            std::fputs("\r\x1b[K", stderr);
        m_dirty = false;
    }
    const QString &status() const { return m_status; }

private:
    const FileList &m_list;
    bool m_live;
    QElapsedTimer m_clock;
    QString m_status;
    int m_maximum = 0;
    int m_value = 0;
    bool m_dirty = false;
};

int parse(const QStringList &args, Arguments &a)
{
    // args[0] is the program, args[1] the word "list".
    bool haveFolder = false;
    auto takesValue = [&](qsizetype i) { return i + 1 < args.size(); };
    auto optionalValue = [&](qsizetype &i) -> QString {
        if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("--")) &&
            (haveFolder || i + 2 < args.size()))
            return args[++i];
        return QString();
    };
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == QLatin1String("--csv")) {
            a.csv = optionalValue(i);
        } else if (arg == QLatin1String("--xlsx")) {
            a.xlsx = optionalValue(i);
        } else if (arg == QLatin1String("--depth") || arg == QLatin1String("--page-lines")) {
            int n = 0;
            if (!takesValue(i) || !parseInt(args[i + 1], n))
                return usageError(arg + QStringLiteral(" needs a whole number"));
            ++i;
            (arg == QLatin1String("--depth") ? a.depth : a.pageLines) = n;
        } else if (arg == QLatin1String("--pattern")) {
            if (!takesValue(i))
                return usageError(QStringLiteral("--pattern needs a text"));
            a.pattern = args[++i];
        } else if (arg == QLatin1String("--label")) {
            if (!takesValue(i))
                return usageError(QStringLiteral("--label needs a text (\"\" for none)"));
            a.label = args[++i];
        } else if (arg == QLatin1String("--folders")) {
            a.folders = true;
        } else if (arg == QLatin1String("--no-folders")) {
            a.folders = false;
        } else if (arg == QLatin1String("--encoding")) {
            const QString e = takesValue(i) ? args[++i].toLower() : QString();
            if (e == QLatin1String("cp932") || e == QLatin1String("shift_jis"))
                a.encoding = CsvEncoding::Cp932;
            else if (e == QLatin1String("utf-8") || e == QLatin1String("utf8"))
                a.encoding = CsvEncoding::Utf8;
            else
                return usageError(QStringLiteral("--encoding is cp932 or utf-8"));
        } else if (arg == QLatin1String("--layout")) {
            const QString l = takesValue(i) ? args[++i] : QString();
            if (l != QLatin1String("one") && l != QLatin1String("all"))
                return usageError(QStringLiteral("--layout is one or all"));
            a.layout = l;
        } else if (arg == QLatin1String("--open")) {
            a.open = true;
        } else if (arg == QLatin1String("--quiet")) {
            a.quiet = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option ") + arg);
        } else if (!haveFolder) {
            a.folder = arg;
            haveFolder = true;
        } else {
            return usageError(QStringLiteral("more than one folder: ") + arg);
        }
    }
    if (!haveFolder)
        return usageError(QStringLiteral("no folder given"));
    return -1;
}

QString startFolderText(const QString &given)
{
    QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    return path.isEmpty() ? QStringLiteral("/") : path;
}

// The person's answers, given on the command line before the run starts.
class ArgumentPrompts final : public Prompts
{
public:
    QString csvTarget; // empty: a new name in the Kolvex folder

    QString saveFile(const FileDialogSetup &) override
    {
        return csvTarget.isEmpty() ? ProgramPaths::proposedName(QStringLiteral(".csv"))
                                   : csvTarget;
    }
    QString openFile(const FileDialogSetup &) override { return QString(); }
    // The proposal (the start folder) taken as it stands, as OK would.
    void volumeLabel(QString &, const QString &) override {}
    // A file named on the command line is to be replaced.
    bool confirm(const QString &, const QString &) override { return true; }
    void error(const QString &, const QString &text) override
    {
        printErr(QStringLiteral("kolvex: ") + text + QLatin1Char('\n'));
    }
};

} // namespace

namespace ListJob {

int run(const QStringList &args)
{
    if (args.size() == 2 && args[1] == QLatin1String("--version")) {
        std::fputs(("Kolvex " + programVersion().text().toStdString() + '\n').c_str(), stdout);
        return 0;
    }
    if (args.size() == 2 && (args[1] == QLatin1String("--help") || args[1] == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() < 2 || args[1] != QLatin1String("list"))
        return usageError(args.size() < 2 ? QStringLiteral("no command given")
                                          : QStringLiteral("unknown command ") + args[1]);
    Arguments a;
    if (const int rc = parse(args, a); rc >= 0)
        return rc;

    {
        auto store = SettingsStore::open();
        module1::options = SettingsStore::read(*store);
    }
    Options &o = module1::options;
    if (a.depth)
        o.Nest = qint16(*a.depth);
    if (a.folders)
        o.Folder = !*a.folders;
    if (a.pageLines)
        o.PageLN = qint16(*a.pageLines);
    if (a.layout) {
        o.oneTitle = *a.layout == QLatin1String("one");
        o.allTitle = !o.oneTitle;
    }
    if (!a.csv && !a.xlsx) {
        if (o.csv)
            a.csv = QString();
        else
            a.xlsx = QString();
    }
    module1::FilePattern = a.pattern.value_or(QStringLiteral("*.*"));

    const QString folder = startFolderText(a.folder);
    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists()) {
        printErr(QStringLiteral("kolvex: フォルダが見つかりません: %1\n").arg(folder));
        return 1;
    }
    if (!folderInfo.isDir()) {
        printErr(QStringLiteral("kolvex: フォルダではありません: %1\n").arg(folder));
        return 1;
    }

    SharedState &state = module1::state;
    FileList list(state);
    const bool live = !a.quiet && isatty(STDERR_FILENO);
    TerminalFeedback feedback(list, live);
    YieldCallback yield;
    if (live) {
        yield = [&feedback, n = 0u]() mutable {
            if ((++n & 0xfff) == 0)
                feedback.tick();
        };
    }
    DesktopViewer desktop;
    NullViewer none;
    Viewer &viewer = a.open ? static_cast<Viewer &>(desktop) : none;
    ArgumentPrompts prompts;
    if (a.csv && !a.csv->isEmpty())
        prompts.csvTarget = QFileInfo(*a.csv).absoluteFilePath();

    XlsReport report;
    CreateListRun run(state, list, report, prompts, feedback, viewer, yield);
    o.csv = a.csv.has_value();
    run.workbookAfterCsv = a.csv && a.xlsx;
    if (!a.xlsx)
        o.oneTitle = o.allTitle = false;
    else if (!a.xlsx->isEmpty())
        run.workbookTarget = QFileInfo(*a.xlsx).absoluteFilePath();
    run.encoding = a.encoding;
    if (a.label)
        run.givenLabel = *a.label;
    o.label = false;

    CreateListRun::Result result;
    try {
        result = run.run(folder);
    } catch (const ReportError &e) {
        feedback.clearLine();
        printErr(QStringLiteral("kolvex: %1\n").arg(e.text()));
        return 1;
    } catch (const std::exception &e) {
        feedback.clearLine();
        printErr(QStringLiteral("kolvex: %1\n").arg(QString::fromLocal8Bit(e.what())));
        return 1;
    }
    QStringList written;
    if (!result.csvPath.isEmpty())
        written << result.csvPath;
    written << result.workbooks;
    const QString note = result.note;
    const int unreadable = result.unreadable;
    feedback.clearLine();
    if (!a.quiet) {
        QString summary = QStringLiteral("%1 行").arg(list.gypos);
        if (unreadable > 0)
            summary += QStringLiteral("、読めなかったフォルダ %1").arg(unreadable);
        summary += written.isEmpty() ? QStringLiteral("、出力なし")
                                     : QStringLiteral(": ") + written.join(QStringLiteral(", "));
        if (!note.isEmpty())
            summary += QStringLiteral(" (") + note + QLatin1Char(')');
        std::fputs((summary + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    }
    return 0;
}

} // namespace ListJob
