#include "app/ListJob.h"

#include "app/TerminalText.h"
#include "app/Usage.h"
#include "base/NameText.h"
#include "base/OutputFile.h"
#include "base/ProgramPaths.h"
#include "base/SharedState.h"
#include "commands/CreateList.h"
#include "commands/Prompts.h"
#include "parallel/Pool.h"
#include "parallel/ThreadCount.h"
#include "report/CsvWriter.h"
#include "report/ReportError.h"
#include "report/Viewer.h"
#include "report/XlsReport.h"
#include "scan/FileList.h"
#include "scan/NamePattern.h"
#include "scan/ScanError.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every message is Japanese; option names, paths and the system's own reasons stay as they
// are.
const QString kMore = QStringLiteral(" (詳しくは kolvex list --help)");

// False, with errno telling why, when the text could not be written whole.
bool printTo(FILE *stream, const QString &text)
{
    const bool put = std::fputs(text.toLocal8Bit().constData(), stream) >= 0;
    return std::fflush(stream) == 0 && put && !std::ferror(stream);
}

void printErr(const QString &text)
{
    printTo(stderr, text);
}

// A message about the run: one line on standard error, names shown safely.
void message(const QString &text)
{
    printErr(QStringLiteral("kolvex: ") + text + QLatin1Char('\n'));
}

int argumentError(const QString &text)
{
    message(TerminalText::escaped(text) + kMore);
    return 2;
}

QString shown(const QByteArray &path)
{
    return path == "-" ? QStringLiteral("標準出力")
                       : TerminalText::escaped(NameText::fromBytes(path));
}

int terminalColumns()
{
    struct winsize ws
    {
    };
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

// Progress on the terminal: rows so far and the folder being searched, at most ten times a
// second, overwriting one line that always fits the terminal, so "\r" and erase-line clear it.
class TerminalFeedback final : public RunFeedback
{
public:
    TerminalFeedback(const FileList &list, bool live) : m_list(list), m_live(live) {}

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
        if (!m_live || (m_clock.isValid() && m_clock.elapsed() < 100))
            return;
        m_clock.start();
        QString line = m_maximum > 0 ? QStringLiteral("%1/%2 行").arg(m_value).arg(m_maximum)
                                     : QStringLiteral("%1 行").arg(m_list.gypos);
        line += QStringLiteral("  ") + TerminalText::escaped(m_status);
        // One column short of the width: a line that fills it wraps on some terminals.
        printErr(QStringLiteral("\r\x1b[K") + TerminalText::fit(line, terminalColumns() - 1));
        m_dirty = true;
    }
    void clearLine()
    {
        if (m_dirty)
            std::fputs("\r\x1b[K", stderr);
        m_dirty = false;
    }

private:
    const FileList &m_list;
    bool m_live;
    QElapsedTimer m_clock;
    QString m_status;
    int m_maximum = 0;
    int m_value = 0;
    bool m_dirty = false;
};

// The person's answers, given on the command line before the run starts.
class ArgumentPrompts final : public Prompts
{
public:
    QString saveFile(const FileDialogSetup &) override { return QString(); }
    QString openFile(const FileDialogSetup &) override { return QString(); }
    // The proposal (the start folder) taken as it stands, as OK would.
    void volumeLabel(QString &, const QString &) override {}
    bool confirm(const QString &, const QString &) override { return true; }
    void error(const QString &, const QString &text) override { message(text); }
};

struct Arguments
{
    QByteArray folder;                  // as given: the bytes of the path
    std::vector<OutputRequest> outputs; // empty: the stored option decides
    std::optional<qint16> depth;
    QString pattern = QStringLiteral("*.*");
    std::optional<bool> folders; // list folder rows
    std::optional<QString> label;
    CsvEncoding encoding = CsvEncoding::Cp932;
    std::optional<bool> oneTitle; // --layout
    std::optional<qint16> pageLines;
    std::optional<int> jobs;
    bool open = false;
    bool quiet = false;
};

// The spelling the person used for an option Qt names without dashes.
QString spelled(const QStringList &args, const QString &name)
{
    QString longForm = QStringLiteral("--") + name;
    for (const QString &a : args)
        if (a == longForm || a.startsWith(longForm + QLatin1Char('=')))
            return longForm;
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

std::optional<int> wholeNumber(const QString &text, int low, int high)
{
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

std::optional<OutputRequest::Format> formatOf(const QString &path)
{
    if (path == QLatin1String("-"))
        return std::nullopt;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return OutputRequest::Format::Csv;
    if (suffix == QLatin1String("xlsx"))
        return OutputRequest::Format::Workbook;
    return std::nullopt;
}

// -1 when the run is to go on; otherwise the exit status.
int parse(const QStringList &args, Arguments &a)
{
    QCommandLineParser p;
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")}, QString(),
                                    QStringLiteral("FILE"));
    const QCommandLineOption csv(QStringLiteral("csv"));
    const QCommandLineOption xlsx(QStringLiteral("xlsx"));
    const QCommandLineOption depth({QStringLiteral("d"), QStringLiteral("depth")}, QString(),
                                   QStringLiteral("N"));
    const QCommandLineOption pattern({QStringLiteral("p"), QStringLiteral("pattern")}, QString(),
                                     QStringLiteral("TEXT"));
    const QCommandLineOption folders(QStringLiteral("folders"));
    const QCommandLineOption noFolders(QStringLiteral("no-folders"));
    const QCommandLineOption label(QStringLiteral("label"), QString(), QStringLiteral("TEXT"));
    const QCommandLineOption encoding(QStringLiteral("encoding"), QString(), QStringLiteral("E"));
    const QCommandLineOption layout(QStringLiteral("layout"), QString(), QStringLiteral("L"));
    const QCommandLineOption pageLines(QStringLiteral("page-lines"), QString(),
                                       QStringLiteral("N"));
    const QCommandLineOption jobs({QStringLiteral("j"), QStringLiteral("jobs")}, QString(),
                                  QStringLiteral("N"));
    const QCommandLineOption open(QStringLiteral("open"));
    const QCommandLineOption quiet(QStringList{QStringLiteral("q"), QStringLiteral("quiet")});
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    p.addOptions({output, csv, xlsx, depth, pattern, folders, noFolders, label, encoding, layout,
                  pageLines, jobs, open, quiet, help, version});

    // args[0] is the program, args[1] the word "list".
    const QStringList given = args.mid(2);
    if (!p.parse(QStringList{args[0]} + given)) {
        if (!p.unknownOptionNames().isEmpty())
            return argumentError(QStringLiteral("不明なオプションです: ") +
                                 spelled(given, p.unknownOptionNames().first()));
        // Qt's own texts, which it never translates unless told to.
        static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'"));
        static const QRegularExpression unexpected(
            QStringLiteral("^Unexpected value after '(.*)'"));
        if (const auto m = missing.match(p.errorText()); m.hasMatch())
            return argumentError(QStringLiteral("値がありません: ") + m.captured(1));
        if (const auto m = unexpected.match(p.errorText()); m.hasMatch())
            return argumentError(QStringLiteral("値は取りません: ") + m.captured(1));
        return argumentError(p.errorText());
    }
    if (p.isSet(help)) {
        printTo(stdout, QString::fromStdString(Usage::helpText(*Usage::command("list"))));
        return 0;
    }
    if (p.isSet(version)) {
        printTo(stdout, QStringLiteral("kolvex " KOLVEX_VERSION "\n"));
        return 0;
    }

    const QStringList positional = p.positionalArguments();
    if (positional.isEmpty())
        return argumentError(QStringLiteral("フォルダを指定してください"));
    if (positional.size() > 1)
        return argumentError(QStringLiteral("フォルダは 1 つだけ指定できます: ") + positional[1]);
    a.folder = NameText::toBytes(positional[0]);

    if (p.isSet(depth)) {
        const QString v = p.values(depth).last();
        const auto n = wholeNumber(v, 1, 8);
        if (!n)
            return argumentError(QStringLiteral("--depth は 1 から 8 の整数です: ") + v);
        a.depth = qint16(*n);
    }
    if (p.isSet(pageLines)) {
        const QString v = p.values(pageLines).last();
        const auto n = wholeNumber(v, 2, 32767);
        if (!n)
            return argumentError(QStringLiteral("--page-lines は 2 から 32767 の整数です: ") + v);
        a.pageLines = qint16(*n);
    }
    if (p.isSet(jobs)) {
        const QString v = p.values(jobs).last();
        const auto n = wholeNumber(v, 1, 64);
        if (!n)
            return argumentError(QStringLiteral("--jobs は 1 から 64 の整数です: ") + v);
        a.jobs = *n;
    }
    if (p.isSet(encoding)) {
        const QString v = p.values(encoding).last();
        const QString e = v.toLower();
        if (e == QLatin1String("cp932") || e == QLatin1String("shift_jis"))
            a.encoding = CsvEncoding::Cp932;
        else if (e == QLatin1String("utf-8") || e == QLatin1String("utf8"))
            a.encoding = CsvEncoding::Utf8;
        else
            return argumentError(QStringLiteral("--encoding は cp932 か utf-8 です: ") + v);
    }
    if (p.isSet(layout)) {
        const QString v = p.values(layout).last();
        if (v != QLatin1String("one") && v != QLatin1String("all"))
            return argumentError(QStringLiteral("--layout は one か all です: ") + v);
        a.oneTitle = v == QLatin1String("one");
    }
    if (p.isSet(pattern))
        a.pattern = NamePattern::fromTyped(p.values(pattern).last());
    if (p.isSet(label))
        a.label = p.values(label).last();
    // The last of --folders and --no-folders holds.
    for (const QString &name : p.optionNames()) {
        if (name == QLatin1String("folders"))
            a.folders = true;
        else if (name == QLatin1String("no-folders"))
            a.folders = false;
    }
    a.open = p.isSet(open);
    a.quiet = p.isSet(quiet);

    // The outputs: each -o by its extension, or by the one format flag given; a format flag
    // that no -o took up writes a new name in the Kolvex folder.
    const QStringList files = p.values(output);
    std::vector<OutputRequest::Format> flags;
    for (const QString &name : p.optionNames()) {
        const auto f = name == QLatin1String("csv")    ? OutputRequest::Format::Csv
                       : name == QLatin1String("xlsx") ? OutputRequest::Format::Workbook
                                                       : std::optional<OutputRequest::Format>();
        if (f && std::find(flags.begin(), flags.end(), *f) == flags.end())
            flags.push_back(*f);
    }
    for (const QString &file : files) {
        if (file.isEmpty())
            return argumentError(QStringLiteral("ファイル名が空です: -o"));
        std::optional<OutputRequest::Format> f;
        if (files.size() == 1 && flags.size() == 1)
            f = flags.front();
        else
            f = formatOf(file);
        if (!f && flags.size() == 1)
            f = flags.front();
        if (!f)
            return argumentError(QStringLiteral("出力の形式が分かりません (--csv か --xlsx を付けて"
                                                "ください): ") +
                                 file);
        for (const OutputRequest &r : a.outputs)
            if (r.format == *f)
                return argumentError(QStringLiteral("同じ形式の出力が 2 つあります: ") +
                                     NameText::fromBytes(r.path) + QStringLiteral(", ") + file);
        a.outputs.push_back(OutputRequest{*f, NameText::toBytes(file)});
    }
    for (const OutputRequest::Format f : flags) {
        bool taken = false;
        for (const OutputRequest &r : a.outputs)
            taken = taken || r.format == f;
        if (!taken)
            a.outputs.push_back(OutputRequest{f, QByteArray()});
    }
    // The CSV first: it is quick, and a workbook that fails after it leaves it written.
    std::stable_sort(
        a.outputs.begin(), a.outputs.end(), [](const OutputRequest &l, const OutputRequest &r) {
            return l.format == OutputRequest::Format::Csv && r.format != OutputRequest::Format::Csv;
        });
    return -1;
}

// The current folder's path, however long: the system's answer, else the names found on the
// way up to the root.
std::optional<QByteArray> currentFolder(int &error)
{
    if (char *cwd = ::getcwd(nullptr, 0)) {
        QByteArray path(cwd);
        std::free(cwd);
        return path;
    }
    error = errno;
    struct stat here;
    // A folder removed while it was current says "no such file", or whatever the system
    // says for it; it is told as what it is.
    if (::stat(".", &here) == 0 && here.st_nlink == 0) {
        error = ENOENT;
        return std::nullopt;
    }
    if (error != ENAMETOOLONG && error != ERANGE)
        return std::nullopt;
    struct stat root;
    if (::stat("/", &root) != 0) {
        error = errno;
        return std::nullopt;
    }
    // Each folder's name is the entry of its parent that is it: found by its number first,
    // then, for a folder mounted there, by looking at every entry.
    QByteArrayList names;
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    while (!(here.st_dev == root.st_dev && here.st_ino == root.st_ino)) {
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        error = errno;
        ::close(fd);
        if (parent < 0)
            return std::nullopt;
        fd = parent;
        struct stat up;
        const int listing = ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
        DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (::fstat(parent, &up) != 0 || !dir) {
            error = errno;
            if (dir)
                ::closedir(dir);
            else if (listing >= 0)
                ::close(listing);
            ::close(fd);
            return std::nullopt;
        }
        QByteArray found;
        for (const bool byNumber : {true, false}) {
            ::rewinddir(dir);
            while (const dirent *de = ::readdir(dir)) {
                const char *raw = de->d_name;
                if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
                    continue;
                if (byNumber && de->d_ino != here.st_ino)
                    continue;
                struct stat st;
                if (::fstatat(parent, raw, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    st.st_dev == here.st_dev && st.st_ino == here.st_ino) {
                    found = raw;
                    break;
                }
            }
            if (!found.isEmpty())
                break;
        }
        ::closedir(dir);
        if (found.isEmpty()) {
            ::close(fd);
            error = ENOENT;
            return std::nullopt;
        }
        names.prepend(found);
        here = up;
    }
    ::close(fd);
    return '/' + names.join('/');
}

// The start folder as the absolute path the rows carry, as bytes. A relative one needs the
// current folder, which can be gone (deleted under the shell): that is an error, never "/".
std::optional<QByteArray> startFolderPath(const QByteArray &given, QString &error)
{
    // Cleaned as text: the text is the bytes' exact form, and "." and ".." are the same in it.
    auto clean = [](const QByteArray &path) {
        return NameText::toBytes(QDir::cleanPath(NameText::fromBytes(path)));
    };
    if (given.startsWith('/'))
        return clean(given);
    int why = 0;
    const std::optional<QByteArray> base = currentFolder(why);
    if (!base) {
        error = QStringLiteral("開始フォルダが分かりません: ") + NameText::fromBytes(given) +
                QStringLiteral(" (") +
                (why == ENOENT ? QStringLiteral("現在のフォルダはもう存在しません")
                               : systemReason(why)) +
                QLatin1Char(')');
        return std::nullopt;
    }
    return clean(*base + '/' + given);
}

} // namespace

namespace ListJob {

int run(const QStringList &args)
{
    // The release, as the about box names it, without the command too.
    if (args.size() == 2 &&
        (args[1] == QLatin1String("--version") || args[1] == QLatin1String("-V"))) {
        printTo(stdout, QStringLiteral("kolvex " KOLVEX_VERSION "\n"));
        return 0;
    }
    if (args.size() == 2 &&
        (args[1] == QLatin1String("--help") || args[1] == QLatin1String("-h"))) {
        printTo(stdout, QString::fromStdString(Usage::helpText(Usage::commands())));
        return 0;
    }
    if (args.size() < 2)
        return argumentError(QStringLiteral("コマンドを指定してください"));
    if (args[1] != QLatin1String("list"))
        return argumentError(QStringLiteral("不明なコマンドです: ") + args[1]);
    Arguments a;
    if (const int rc = parse(args, a); rc >= 0)
        return rc;

    {
        auto store = SettingsStore::open();
        module1::options = SettingsStore::read(*store);
    }
    // Flags hold for this run only: they change the options in memory, never the store.
    Options &o = module1::options;
    if (a.depth)
        o.Nest = *a.depth;
    if (a.folders)
        o.Folder = !*a.folders;
    if (a.pageLines)
        o.PageLN = *a.pageLines;
    if (a.outputs.empty())
        a.outputs.push_back(OutputRequest{
            o.csv ? OutputRequest::Format::Csv : OutputRequest::Format::Workbook, QByteArray()});
    if (a.oneTitle) {
        o.oneTitle = *a.oneTitle;
        o.allTitle = !*a.oneTitle;
    } else if (!o.oneTitle && !o.allTitle) {
        // The store of a person who chose CSV in the window: a workbook asked for here is
        // still written, in the one-title layout.
        o.oneTitle = true;
    }
    o.label = false; // an unlabelled volume takes the start folder's path; nobody is asked
    module1::FilePattern = a.pattern;

    QString error;
    const std::optional<QByteArray> folder = startFolderPath(a.folder, error);
    if (!folder) {
        message(TerminalText::escaped(error));
        return 1;
    }

    SharedState &state = module1::state;
    // The run's threads, before everything that uses them.
    parallel::Pool workers(parallel::jobsFor(a.jobs.value_or(0)));
    FileList list(state);
    // A long list takes a while to free: on the run's threads too.
    const struct FreeRows
    {
        FileList &list;
        parallel::Pool &workers;
        ~FreeRows() { list.DiscardList(workers); }
    } freeRows{list, workers};
    const bool live = !a.quiet && isatty(STDERR_FILENO);
    TerminalFeedback feedback(list, live);
    YieldCallback yield;
    if (live) {
        yield = [&feedback, n = 0u]() mutable {
            if ((++n & 0xfff) == 0)
                feedback.tick();
        };
    }
    // A little patience for the opener, so that one that cannot show the file is told.
    DesktopViewer desktop(3000);
    NullViewer none;
    Viewer &viewer = a.open ? static_cast<Viewer &>(desktop) : none;
    ArgumentPrompts prompts;

    XlsReport report;
    CreateListRun run(state, list, report, workers, prompts, feedback, viewer, yield);
    run.outputs = a.outputs;
    run.encoding = a.encoding;
    run.failOnUnreadableStart = true;
    if (a.label)
        run.givenLabel = *a.label;

    CreateListRun::Result result;
    try {
        result = run.run(*folder);
    } catch (const ScanError &e) {
        feedback.clearLine();
        message(TerminalText::escaped(e.text()));
        return 1;
    } catch (const ReportError &e) {
        feedback.clearLine();
        message(TerminalText::escaped(e.text()));
        return 1;
    } catch (const std::bad_alloc &) {
        feedback.clearLine();
        throw; // told by main, without taking memory
    } catch (const std::exception &e) {
        feedback.clearLine();
        message(TerminalText::escaped(QString::fromLocal8Bit(e.what())));
        return 1;
    }
    feedback.clearLine();

    QStringList written, failed;
    // A list asked for on standard output keeps it to itself, whether it was written or not:
    // the summary would otherwise become part of what the pipe or the file receives.
    bool toStandardOutput = false;
    for (const OutputResult &r : result.outputs)
        toStandardOutput = toStandardOutput || r.standardOutput ||
                           (!r.requested.isEmpty() && isStandardOutputPath(r.requested));
    for (const OutputResult &r : result.outputs) {
        if (r.error.isEmpty()) {
            written << shown(r.path);
        } else {
            message(TerminalText::escaped(r.error));
            failed << (r.requested.isEmpty() ? QStringLiteral("Kolvex フォルダの新しいファイル")
                                             : shown(r.requested));
        }
    }
    for (const auto &[path, why] : result.notShown)
        message(QStringLiteral("開けません: ") + shown(path) + QStringLiteral(" (") +
                TerminalText::escaped(why) + QLatin1Char(')'));
    if (!failed.isEmpty() && !written.isEmpty() && a.quiet)
        message(QStringLiteral("書き込んだファイル: ") + written.join(QStringLiteral(", ")));
    if (result.unreadable > 0)
        message(QStringLiteral("読めなかったフォルダが %1 個あります").arg(result.unreadable));

    if (!a.quiet) {
        QString summary = QStringLiteral("%1 行").arg(list.gypos);
        if (result.unreadable > 0)
            summary += QStringLiteral("、読めなかったフォルダ %1").arg(result.unreadable);
        summary += written.isEmpty() ? QStringLiteral("、出力なし")
                                     : QStringLiteral(": ") + written.join(QStringLiteral(", "));
        if (!failed.isEmpty())
            summary +=
                QStringLiteral(" (失敗: ") + failed.join(QStringLiteral(", ")) + QLatin1Char(')');
        if (!result.note.isEmpty())
            summary += QStringLiteral(" (") + result.note + QLatin1Char(')');
        // The summary never mixes with a list that goes to standard output.
        FILE *to = toStandardOutput ? stderr : stdout;
        if (!printTo(to, summary + QLatin1Char('\n'))) {
            const int error = errno;
            if (to != stderr)
                message(QStringLiteral("結果を書き込めません: 標準出力 (") + systemReason(error) +
                        QLatin1Char(')'));
            return 1;
        }
    }
    if (!failed.isEmpty())
        return 1;
    return result.unreadable > 0 ? 3 : 0;
}

} // namespace ListJob
