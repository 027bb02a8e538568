#include "base/EraDate.h"
#include "common/CsvText.h"
#include "common/KolvexRun.h"
#include "common/PrivateDevice.h"
#include "common/TestTree.h"
#include "common/Workbook.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using KolvexRun::entries;
using KolvexRun::readAll;
using KolvexRun::Result;
using TestTree::Tree;

namespace {

QString today()
{
    return EraDateText(QDate::currentDate());
}

// The volume label in every record of a CSV file, or in column F of a workbook; empty when the
// file holds no rows.
QString labelIn(const QString &path)
{
    if (path.endsWith(QLatin1String(".xlsx"))) {
        const QJsonObject cells = TestWorkbook::read(path)[QStringLiteral("cells")].toObject();
        return cells[QStringLiteral("F2")].toObject()[QStringLiteral("v")].toString();
    }
    QByteArray bytes = readAll(path);
    const QList<QStringList> records = CsvText::parse(QString::fromLatin1(bytes));
    QSet<QString> labels;
    for (qsizetype i = 1; i < records.size(); ++i)
        labels.insert(records[i].value(5));
    return labels.size() == 1 ? *labels.begin() : QStringLiteral("<mixed>");
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

void writeText(const QString &path, const QByteArray &text)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Whether process `pid` holds a file open in `folder`, other than `target`; with `named`, a
// file that has a name there (not an unnamed one, such as the probe that finds out whether
// unnamed files can be linked into place).
bool holdsFileIn(pid_t pid, const QString &folder, const QString &target, bool named)
{
    const QByteArray fds = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *dir = ::opendir(fds.constData());
    if (!dir)
        return false;
    const QByteArray prefix = QFile::encodeName(folder) + '/';
    const QByteArray other = QFile::encodeName(target);
    bool found = false;
    while (const dirent *e = ::readdir(dir)) {
        char link[4096];
        const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, link, sizeof link);
        const QByteArray file(link, qsizetype(n > 0 ? n : 0));
        if (file.startsWith(prefix) && file != other && !(named && file.endsWith(" (deleted)")))
            found = true;
    }
    ::closedir(dir);
    return found;
}

// The state letter of process `pid` ('R', 'S', 'T' stopped, 'Z' ended), 0 when it is gone.
char stateOf(pid_t pid)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end > 0 && end + 2 < stat.size() ? stat.at(end + 2) : '\0';
}

// Stops the run the moment it writes a file in `folder` (an existing `target` it reads does
// not count), and leaves it stopped there; false when it ended without being caught.
bool stopWhileWriting(pid_t pid, const QString &folder, const QString &target, bool named)
{
    const QDeadlineTimer deadline(240000);
    while (!deadline.hasExpired()) {
        if (!holdsFileIn(pid, folder, target, named)) {
            const char state = stateOf(pid);
            if (state == '\0' || state == 'Z')
                return false;
            continue;
        }
        ::kill(pid, SIGSTOP);
        for (char state = stateOf(pid); state != 'T' && state != 'Z' && state != '\0';
             state = stateOf(pid))
            std::this_thread::yield();
        if (holdsFileIn(pid, folder, target, named))
            return true;
        ::kill(pid, SIGCONT);
        return false;
    }
    return false;
}

// Runs the job where /proc is not mounted, so no unnamed file can be linked into place: its
// outputs go through named temporaries.
QStringList withoutProc()
{
    return {QStringLiteral("unshare"),
            QStringLiteral("--mount"),
            QStringLiteral("--propagation"),
            QStringLiteral("private"),
            QStringLiteral("--"),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            QStringLiteral("umount -l /proc && exec \"$0\" \"$@\"")};
}

} // namespace

class tst_ListJobOutputs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void concurrentProposedNames_data();
    void concurrentProposedNames();
    void concurrentSecondBooks();
    void secondBook_data();
    void secondBook();
    void directTargets_data();
    void directTargets();
    void workbookOnStandardOutput_data();
    void workbookOnStandardOutput();
    void pipeClosedEarly();
    void standardOutputKeptClean_data();
    void standardOutputKeptClean();
    void interruptedWorkbookLeavesNothing_data();
    void interruptedWorkbookLeavesNothing();
    void outputInsideTheTree_data();
    void outputInsideTheTree();
    void readOnlyTargets_data();
    void readOnlyTargets();
    void unwritableKolvexFolder_data();
    void unwritableKolvexFolder();

private:
    std::unique_ptr<KolvexRun::Session> m_session;
    std::unique_ptr<QTemporaryDir> m_out;
    std::unique_ptr<Tree> m_tree;
    std::unique_ptr<Tree> m_bigTree; // made once, for the runs that are interrupted
    int m_bigFolders = 0; // its folders of 1,500 files, grown when a run ends too soon
    QString out(const QString &name) const { return m_out->path() + QLatin1Char('/') + name; }
    void storeBothLayouts() const;
};

void tst_ListJobOutputs::init()
{
    m_session = std::make_unique<KolvexRun::Session>();
    m_out = std::make_unique<QTemporaryDir>();
    m_tree = std::make_unique<Tree>();
    QVERIFY(m_out->isValid());
    m_session->workingDirectory = m_tree->root();
    m_tree->file(QStringLiteral("a.txt"), "aaa");
    m_tree->file(QStringLiteral("sub/b.txt"), "b");
}

void tst_ListJobOutputs::storeBothLayouts() const
{
    writeText(m_session->storeFile(), "[option]\ncsv=False\noneTitle=True\nallTitle=True\n");
}

void tst_ListJobOutputs::concurrentProposedNames_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("CSV") << QStringLiteral("--csv");
    QTest::newRow("workbook") << QStringLiteral("--xlsx");
}

// Runs that end at the same moment each claim a name of their own: no list is lost or
// written over, and a link lying under the proposed name is neither replaced nor followed.
void tst_ListJobOutputs::concurrentProposedNames()
{
    QFETCH(QString, format);
    constexpr int kRuns = 16;
    const QString suffix =
        format == QLatin1String("--csv") ? QStringLiteral(".csv") : QStringLiteral(".xlsx");
    const QString folder = m_session->kolvexFolder();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(out(QStringLiteral("outside"))));
    const QString victim = out(QStringLiteral("outside/victim") + suffix);
    QVERIFY(QFile::link(victim, folder + QLatin1Char('/') + today() + suffix));

    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        m_session->start(*runs.back(), {QStringLiteral("list"), m_tree->root(), format,
                                        QStringLiteral("--label"), QStringLiteral("RUN%1").arg(i)});
    }
    QMap<QString, QString> labelOfFile;
    for (int i = 0; i < kRuns; ++i) {
        const Result r = KolvexRun::Session::finish(*runs[size_t(i)], 300000);
        QCOMPARE(r.code, 0);
        const QString prefix = QStringLiteral("2 行: ");
        QVERIFY2(r.outText().startsWith(prefix), r.out.constData());
        const QString file = r.outText().mid(prefix.size()).trimmed();
        QVERIFY2(!labelOfFile.contains(file), qPrintable(file));
        labelOfFile[file] = QStringLiteral("RUN%1").arg(i);
    }
    QStringList expected{today() + suffix};
    for (int n = 2; n <= kRuns + 1; ++n)
        expected << today() + QStringLiteral("_%1").arg(n) + suffix;
    expected.sort();
    QCOMPARE(entries(folder), expected);
    for (auto it = labelOfFile.cbegin(); it != labelOfFile.cend(); ++it)
        QCOMPARE(labelIn(it.key()), it.value());
    QVERIFY(S_ISLNK(modeOf(folder + QLatin1Char('/') + today() + suffix)));
    QCOMPARE(entries(out(QStringLiteral("outside"))), QStringList());
}

// Runs that write both layouts to one named book at the same moment: the first books replace
// it whole, one after another, and every second book gets a "_N" name of its own.
void tst_ListJobOutputs::concurrentSecondBooks()
{
    constexpr int kRuns = 16;
    storeBothLayouts();
    const QString book = out(QStringLiteral("book.xlsx"));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        m_session->start(*runs.back(),
                         {QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), book,
                          QStringLiteral("--label"), QStringLiteral("RUN%1").arg(i)});
    }
    QMap<QString, QString> labelOfFile;
    for (int i = 0; i < kRuns; ++i) {
        const Result r = KolvexRun::Session::finish(*runs[size_t(i)], 300000);
        QCOMPARE(r.code, 0);
        const QString prefix = QStringLiteral("2 行: ") + book + QStringLiteral(", ");
        QVERIFY2(r.outText().startsWith(prefix), r.out.constData());
        const QString second = r.outText().mid(prefix.size()).trimmed();
        QVERIFY2(!labelOfFile.contains(second), qPrintable(second));
        labelOfFile[second] = QStringLiteral("RUN%1").arg(i);
    }
    QStringList expected{QStringLiteral("book.xlsx")};
    for (int n = 2; n <= kRuns + 1; ++n)
        expected << QStringLiteral("book_%1.xlsx").arg(n);
    expected.sort();
    QCOMPARE(entries(m_out->path()), expected);
    for (auto it = labelOfFile.cbegin(); it != labelOfFile.cend(); ++it)
        QCOMPARE(labelIn(it.key()), it.value());
    QVERIFY(labelIn(book).startsWith(QLatin1String("RUN")));
    QCOMPARE(TestWorkbook::validate(book), QStringLiteral("[]"));
}

void tst_ListJobOutputs::secondBook_data()
{
    QTest::addColumn<QString>("taken");  // what lies under book_2.xlsx: "", "file", "link"
    QTest::addColumn<QString>("target"); // -o
    QTest::addColumn<QString>("second"); // the second book's name; empty: refused
    QTest::newRow("_2 free") << QString() << QStringLiteral("book.xlsx")
                             << QStringLiteral("book_2.xlsx");
    QTest::newRow("_2 taken by a file")
        << QStringLiteral("file") << QStringLiteral("book.xlsx") << QStringLiteral("book_3.xlsx");
    QTest::newRow("_2 a dangling link")
        << QStringLiteral("link") << QStringLiteral("book.xlsx") << QStringLiteral("book_3.xlsx");
    QTest::newRow("standard output takes one book")
        << QString() << QStringLiteral("-") << QString();
}

// Both layouts to one named book: the second goes beside it under the next free "_N" name,
// never over a file and never through a link; a target that is no file takes one book only.
void tst_ListJobOutputs::secondBook()
{
    QFETCH(QString, taken);
    QFETCH(QString, target);
    QFETCH(QString, second);
    storeBothLayouts();
    QVERIFY(QDir().mkpath(out(QStringLiteral("outside"))));
    if (taken == QLatin1String("file"))
        writeText(out(QStringLiteral("book_2.xlsx")), "kept");
    if (taken == QLatin1String("link"))
        QVERIFY(QFile::link(out(QStringLiteral("outside/victim.xlsx")),
                            out(QStringLiteral("book_2.xlsx"))));
    const QString path = target == QLatin1String("-") ? target : out(target);

    const Result r =
        m_session->run({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), path,
                        QStringLiteral("--xlsx"), QStringLiteral("--label"), QStringLiteral("L")});
    if (second.isEmpty()) {
        QCOMPARE(r.code, 1);
        QCOMPARE(r.errText(),
                 QStringLiteral("kolvex: 2 冊目のブックは書けません: 標準出力 (ファイルではありませ"
                                "ん。--layout one か all で 1 冊にできます)\n2 行: 標準出力 (失敗: "
                                "標準出力)\n"));
        // The first book is whole.
        const QString copy = out(QStringLiteral("copy.xlsx"));
        writeText(copy, r.out);
        QCOMPARE(TestWorkbook::validate(copy), QStringLiteral("[]"));
        QCOMPARE(labelIn(copy), QStringLiteral("L"));
        return;
    }
    QCOMPARE(r.code, 0);
    QCOMPARE(r.outText(), QStringLiteral("2 行: ") + path + QStringLiteral(", ") + out(second) +
                              QLatin1Char('\n'));
    // One title first: page numbers in the footer; then every page, with headings of its own.
    // A QJsonValue, not the QJsonValueRef that operator[] gives: the objects it would point
    // into are gone when the lambda returns.
    auto footer = [](const QString &book) -> QJsonValue {
        return TestWorkbook::read(book)[QStringLiteral("footer")]
            .toObject()[QStringLiteral("right")];
    };
    QCOMPARE(footer(path).toString(), QStringLiteral("&P/&N"));
    QVERIFY(footer(out(second)).isNull());
    QCOMPARE(labelIn(out(second)), QStringLiteral("L"));
    if (taken == QLatin1String("file"))
        QCOMPARE(readAll(out(QStringLiteral("book_2.xlsx"))), QByteArray("kept"));
    if (taken == QLatin1String("link"))
        QVERIFY(S_ISLNK(modeOf(out(QStringLiteral("book_2.xlsx")))));
    QCOMPARE(entries(out(QStringLiteral("outside"))), QStringList());
}

void tst_ListJobOutputs::directTargets_data()
{
    QTest::addColumn<QString>("kind"); // null, fifo, stdout, -
    QTest::addColumn<QString>("format");
    for (const QString &format : {QStringLiteral("--csv"), QStringLiteral("--xlsx")}) {
        const char *name = format == QLatin1String("--csv") ? "CSV" : "workbook";
        QTest::addRow("%s into the null device", name) << QStringLiteral("null") << format;
        QTest::addRow("%s into a FIFO", name) << QStringLiteral("fifo") << format;
        QTest::addRow("%s into a link to standard output", name)
            << QStringLiteral("stdout") << format;
        QTest::addRow("%s into -", name) << QStringLiteral("-") << format;
    }
}

// A device, a FIFO or standard output is written into, as a shell redirection does, and
// stays what it was; a workbook is made first and then copied out, so a pipe takes it too.
// The device and the link (as /dev/stdout is) are the test's own (PrivateDevice.h).
void tst_ListJobOutputs::directTargets()
{
    QFETCH(QString, kind);
    QFETCH(QString, format);
    const QString fifo = out(QStringLiteral("pipe"));
    QTemporaryDir devices;
    const QString target =
        kind == QLatin1String("null") ? PrivateDevice::make(devices.path(), QStringLiteral("null"))
        : kind == QLatin1String("stdout") ? PrivateDevice::standardOutput(devices.path())
        : kind == QLatin1String("-")      ? QStringLiteral("-")
                                          : fifo;
    if (target.isEmpty())
        QSKIP("cannot make a device node here");
    if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);

    QProcess p;
    m_session->start(p, {QStringLiteral("list"), m_tree->root(), format, QStringLiteral("-o"),
                         target, QStringLiteral("--label"), QStringLiteral("L")});
    QByteArray got;
    if (kind == QLatin1String("fifo")) {
        // Read as the run writes, without waiting for a writer that may never come.
        const int reader =
            ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        for (bool done = false;;) {
            char buffer[65536];
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
            else if (done)
                break;
            else
                done = p.waitForFinished(10);
        }
        ::close(reader);
    }
    const Result r = KolvexRun::Session::finish(p, 120000);
    QCOMPARE(r.code, 0);
    if (kind == QLatin1String("stdout") || kind == QLatin1String("-"))
        got = r.out;
    const QString shown = kind == QLatin1String("-") ? QStringLiteral("標準出力") : target;
    // The summary never mixes with a list on standard output.
    const bool toStdout = kind == QLatin1String("stdout") || kind == QLatin1String("-");
    QCOMPARE(toStdout ? r.errText() : r.outText(),
             QStringLiteral("2 行: ") + shown + QLatin1Char('\n'));
    if (kind != QLatin1String("null") && format == QLatin1String("--csv")) {
        const QList<QStringList> records = CsvText::parse(QString::fromLatin1(got));
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[1].value(5), QStringLiteral("L"));
    }
    if (kind != QLatin1String("null") && format == QLatin1String("--xlsx")) {
        QTemporaryDir copies;
        const QString copy = copies.filePath(QStringLiteral("copy.xlsx"));
        writeText(copy, got);
        QCOMPARE(TestWorkbook::validate(copy), QStringLiteral("[]"));
        QCOMPARE(labelIn(copy), QStringLiteral("L"));
    }
    if (kind == QLatin1String("null"))
        QVERIFY(S_ISCHR(modeOf(target)));
    if (kind == QLatin1String("fifo"))
        QVERIFY(S_ISFIFO(modeOf(fifo)));
    QCOMPARE(entries(m_out->path()),
             kind == QLatin1String("fifo") ? QStringList{QStringLiteral("pipe")} : QStringList());
}

void tst_ListJobOutputs::workbookOnStandardOutput_data()
{
    QTest::addColumn<QString>("command"); // "$KOLVEX" list . and then this
    QTest::newRow("-o - redirected to a file")
        << QStringLiteral("-o - --xlsx --label L > \"$OUT/book.xlsx\"");
    QTest::newRow("-o - through a pipe")
        << QStringLiteral("-o - --xlsx --label L | cat > \"$OUT/book.xlsx\"");
    QTest::newRow("-o a link to standard output, redirected to a file")
        << QStringLiteral("-o \"$OUT/stdout\" --xlsx --label L > \"$OUT/book.xlsx\"");
}

// `kolvex list T -o - --xlsx > book.xlsx` and its kin give a whole, valid book.
void tst_ListJobOutputs::workbookOnStandardOutput()
{
    QFETCH(QString, command);
    const QString book = out(QStringLiteral("book.xlsx"));
    const QString link = PrivateDevice::standardOutput(m_out->path());
    m_session->environment << QStringLiteral("OUT=") + m_out->path();
    const Result r = m_session->shell(QStringLiteral("\"$KOLVEX\" list . ") + command);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.errText(),
             QStringLiteral("2 行: ") +
                 (command.startsWith(QLatin1String("-o -")) ? QStringLiteral("標準出力") : link) +
                 QLatin1Char('\n'));
    QCOMPARE(TestWorkbook::validate(book), QStringLiteral("[]"));
    QCOMPARE(labelIn(book), QStringLiteral("L"));
    QCOMPARE(entries(m_out->path()),
             (QStringList{QStringLiteral("book.xlsx"), QStringLiteral("stdout")}));
    QVERIFY(S_ISLNK(modeOf(link)));
}

void tst_ListJobOutputs::standardOutputKeptClean_data()
{
    QTest::addColumn<QString>("command"); // a bash line; $OUT, $FULL: the test's own
    QTest::addColumn<QString>("err");     // standard error, $OUT standing for the folder
    QTest::addColumn<bool>("csvWritten"); // $OUT/list.csv is whole afterwards
    const QString noSpool =
        QStringLiteral("一時ファイルのフォルダ $OUT/none を使えません: No such file or directory");
    QTest::newRow("book on - without its spool folder")
        << QStringLiteral("TMPDIR=\"$OUT/none\" \"$KOLVEX\" list . -o - --xlsx > \"$OUT/got\"")
        << QStringLiteral("kolvex: ブック 標準出力 を書き込めません。(") + noSpool +
               QStringLiteral(")\n2 行、出力なし (失敗: 標準出力)\n")
        << false;
    QTest::newRow("book on a link to standard output without its spool folder")
        << QStringLiteral(
               "TMPDIR=\"$OUT/none\" \"$KOLVEX\" list . -o \"$OUT/stdout\" --xlsx > \"$OUT/got\"")
        << QStringLiteral("kolvex: ブック $OUT/stdout を書き込めません。(") + noSpool +
               QStringLiteral(")\n2 行、出力なし (失敗: $OUT/stdout)\n")
        << false;
    QTest::newRow("CSV on - into a full device")
        << QStringLiteral("\"$KOLVEX\" list . -o - --csv > \"$FULL\"")
        << QStringLiteral("kolvex: CSVファイルを書き込めません: 標準出力 (No space left on "
                          "device)\n2 行、出力なし (失敗: 標準出力)\n")
        << false;
    QTest::newRow("summary into a full device")
        << QStringLiteral("\"$KOLVEX\" list . -o \"$OUT/list.csv\" > \"$FULL\"")
        << QStringLiteral("kolvex: 結果を書き込めません: 標準出力 (No space left on device)\n")
        << true;
}

// What standard output receives is the list asked for there and nothing else, written or
// not; a failure names what failed (the spool folder, not standard output, when that is it);
// and a summary that is lost fails the run.
void tst_ListJobOutputs::standardOutputKeptClean()
{
    QFETCH(QString, command);
    QFETCH(QString, err);
    QFETCH(bool, csvWritten);
    QTemporaryDir devices;
    const QString full = PrivateDevice::make(devices.path(), QStringLiteral("full"));
    if (full.isEmpty() && command.contains(QLatin1String("$FULL")))
        QSKIP("cannot make a device node here");
    QVERIFY(!PrivateDevice::standardOutput(m_out->path()).isEmpty());
    m_session->environment << QStringLiteral("OUT=") + m_out->path()
                           << QStringLiteral("FULL=") + full;
    const Result r = m_session->shell(command);
    QCOMPARE(r.code, 1);
    QCOMPARE(r.errText(), QString(err).replace(QStringLiteral("$OUT"), m_out->path()));
    if (QFileInfo::exists(out(QStringLiteral("got"))))
        QCOMPARE(readAll(out(QStringLiteral("got"))), QByteArray());
    QCOMPARE(QFileInfo::exists(out(QStringLiteral("list.csv"))), csvWritten);
    if (csvWritten)
        QCOMPARE(
            CsvText::parse(QString::fromLatin1(readAll(out(QStringLiteral("list.csv"))))).size(),
            3);
}

// `kolvex list T -o - --csv | head`: the reader may stop early; what it read is the list's
// start.
void tst_ListJobOutputs::pipeClosedEarly()
{
    for (int i = 0; i < 3000; ++i) {
        QFile f(m_tree->path(QStringLiteral("many/file%1.txt").arg(i)));
        if (i == 0)
            QVERIFY(QDir().mkpath(m_tree->path(QStringLiteral("many"))));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const Result r = m_session->shell(QStringLiteral(
        "\"$KOLVEX\" list . -o - --csv -q | head -n 3; echo \"${PIPESTATUS[0]}\" >&2"));
    QCOMPARE(r.code, 0);
    const QList<QByteArray> lines = r.out.split('\n');
    QCOMPARE(lines.size(), 4); // three lines and what follows the last line break
    QVERIFY(lines[0].startsWith("\"\x83\x74\x83\x40")); // the heading in code page 932
    QVERIFY(lines[1].endsWith("\"F\"\r"));
    // Ended by the closed pipe, as a filter is, or done before it closed.
    const QByteArray status = r.err.trimmed();
    QVERIFY2(status == "0" || status == "141", r.err.constData());
}

void tst_ListJobOutputs::interruptedWorkbookLeavesNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("existing"); // -o over an existing book; else a new name
    QTest::addColumn<bool>("unnamed");  // unnamed temporaries; else /proc is taken away
    QTest::newRow("SIGINT, new name") << int(SIGINT) << false << true;
    QTest::newRow("SIGTERM, new name") << int(SIGTERM) << false << true;
    QTest::newRow("SIGHUP, existing book") << int(SIGHUP) << true << true;
    QTest::newRow("SIGKILL, new name") << int(SIGKILL) << false << true;
    QTest::newRow("SIGKILL, existing book") << int(SIGKILL) << true << true;
    QTest::newRow("SIGINT, new name, named temporary") << int(SIGINT) << false << false;
    QTest::newRow("SIGTERM, existing book, named temporary") << int(SIGTERM) << true << false;
    QTest::newRow("SIGHUP, new name, named temporary") << int(SIGHUP) << false << false;
}

// A run ended by a signal while it writes a big workbook leaves nothing new beside the
// target, and an existing book as it was. Where no unnamed temporary file can be linked into
// place (no /proc), the named one is removed on SIGINT, SIGTERM and SIGHUP.
void tst_ListJobOutputs::interruptedWorkbookLeavesNothing()
{
    QFETCH(int, signal);
    QFETCH(bool, existing);
    QFETCH(bool, unnamed);
    if (!m_bigTree)
        m_bigTree = std::make_unique<Tree>();
    const QString folder = existing ? m_out->path() : m_session->kolvexFolder();
    QVERIFY(QDir().mkpath(folder));
    const QString book = out(QStringLiteral("old.xlsx"));
    if (existing)
        writeText(book, "the old book");
    const QStringList before = entries(folder);
    if (!unnamed)
        m_session->wrapper = withoutProc();
    QStringList args{QStringLiteral("list"), m_bigTree->root(), QStringLiteral("-q")};
    args << (existing ? QStringList{QStringLiteral("-o"), book}
                      : QStringList{QStringLiteral("--xlsx")});

    // The book is held open only while it is written, which a fast machine does in a few
    // milliseconds: a run that ends before it is caught is run again over a tree twice as big.
    QProcess p;
    for (int attempt = 0;; ++attempt) {
        // 30,000 files at first; twice as many after a run that ended too soon, up to 240,000.
        const int folders = m_bigFolders;
        const int wanted =
            folders == 0 ? 20 : attempt == 0 ? folders : std::min(folders * 2, 160);
        for (int d = folders; d < wanted; ++d) {
            QVERIFY(QDir().mkpath(m_bigTree->path(QStringLiteral("d%1").arg(d))));
            for (int i = 0; i < 1500; ++i) {
                const QByteArray name = QFile::encodeName(m_bigTree->path(
                    QStringLiteral("d%1/a-rather-long-file-name-%2.txt").arg(d).arg(i)));
                const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                QVERIFY(fd >= 0);
                ::close(fd);
            }
            m_bigFolders = d + 1;
        }
        m_session->start(p, args);
        QVERIFY(p.waitForStarted());
        if (stopWhileWriting(pid_t(p.processId()), folder, book, !unnamed))
            break;
        const Result r = KolvexRun::Session::finish(p, 60000);
        if (!unnamed && r.code != 0)
            QSKIP("cannot leave /proc out of a mount namespace here");
        if (attempt == 3)
            QFAIL(qPrintable(QStringLiteral("the run was not caught writing: ") + r.errText()));
        // What the finished run wrote goes, so the next one starts from the same place.
        for (const QString &name : entries(folder)) {
            if (!before.contains(name))
                QVERIFY(QFile::remove(QDir(folder).filePath(name)));
        }
        if (existing)
            writeText(book, "the old book");
    }
    // Caught in the middle: the book being made has no name yet, or a hidden one of its own.
    QCOMPARE(entries(folder).size(), before.size() + (unnamed ? 0 : 1));
    ::kill(pid_t(p.processId()), signal);
    ::kill(pid_t(p.processId()), SIGCONT);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    QCOMPARE(entries(folder), before);
    if (existing)
        QCOMPARE(readAll(book), QByteArray("the old book"));
}

void tst_ListJobOutputs::outputInsideTheTree_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("unnamed temporary") << true;
    QTest::newRow("named temporary (no /proc)") << false;
}

// A CSV file written into the folder being listed, begun while the walk goes on, is not among
// the rows: its temporary has no name, and where it would need one it waits for the walk.
void tst_ListJobOutputs::outputInsideTheTree()
{
    QFETCH(bool, unnamed);
    for (int i = 0; i < 3000; ++i)
        m_tree->file(QStringLiteral("many/f%1.txt").arg(i), "x");
    if (!unnamed)
        m_session->wrapper = withoutProc();
    const QString csv = m_tree->path(QStringLiteral("list.csv"));
    const Result r = m_session->run({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"),
                                     csv, QStringLiteral("--csv"), QStringLiteral("-j"),
                                     QStringLiteral("4"), QStringLiteral("-q")});
    if (!unnamed && r.code != 0)
        QSKIP("cannot leave /proc out of a mount namespace here");
    QCOMPARE(r.code, 0);
    const QByteArray text = readAll(csv);
    QCOMPARE(text.count("\r\n"), qsizetype(1 + 2 + 3000)); // the heading, a.txt, sub/b.txt, many/*
    QVERIFY2(!text.contains(".tmp") && !text.contains("list.csv"), text.right(300).constData());
}

void tst_ListJobOutputs::readOnlyTargets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // readonly, link
    QTest::newRow("read-only CSV") << QStringLiteral("list.csv") << QStringLiteral("readonly");
    QTest::newRow("CSV through a link") << QStringLiteral("list.csv") << QStringLiteral("link");
    QTest::newRow("read-only workbook")
        << QStringLiteral("book.xlsx") << QStringLiteral("readonly");
    QTest::newRow("workbook through a link")
        << QStringLiteral("book.xlsx") << QStringLiteral("link");
}

// As an ordinary user: a file the person may not write is refused and kept; a link is written
// through to the file it names, which keeps its mode.
void tst_ListJobOutputs::readOnlyTargets()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    if (!m_session->canRunAs(QStringLiteral("nobody")))
        QSKIP("cannot run as nobody");
    QVERIFY(::chmod(QFile::encodeName(m_out->path()).constData(), 0777) == 0);
    QVERIFY(::chmod(QFile::encodeName(m_tree->root()).constData(), 0755) == 0);
    const QString real = out(QStringLiteral("real-") + name);
    writeText(real, "old");
    const mode_t mode = kind == QLatin1String("readonly") ? 0444 : 0640;
    QVERIFY(::chmod(QFile::encodeName(real).constData(), mode) == 0);
    QVERIFY(::chown(QFile::encodeName(real).constData(), 65534, 65534) == 0);
    QString target = real;
    if (kind == QLatin1String("link")) {
        target = out(name);
        QVERIFY(QFile::link(real, target));
    }
    const QStringList before = entries(m_out->path());

    m_session->runAs = QStringLiteral("nobody");
    const Result r = m_session->run({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"),
                                     target, QStringLiteral("--label"), QStringLiteral("L")});
    QCOMPARE(entries(m_out->path()), before);
    QCOMPARE(int(modeOf(real) & 07777), int(mode));
    if (kind == QLatin1String("readonly")) {
        QCOMPARE(r.code, 1);
        QVERIFY2(r.errText().contains(target) &&
                     r.errText().contains(QStringLiteral("(Permission denied)")),
                 r.err.constData());
        QCOMPARE(readAll(real), QByteArray("old"));
    } else {
        QCOMPARE(r.code, 0);
        QVERIFY(S_ISLNK(modeOf(target)));
        QCOMPARE(labelIn(real), QStringLiteral("L"));
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(real).constData(), &st) == 0);
        QCOMPARE(int(st.st_uid), 65534);
    }
}

void tst_ListJobOutputs::unwritableKolvexFolder_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("CSV") << QStringLiteral("--csv");
    QTest::newRow("workbook") << QStringLiteral("--xlsx");
}

// A new name in a Kolvex folder the person may not write into: the message names the file
// that was to be made, with the system's reason, never a temporary file.
void tst_ListJobOutputs::unwritableKolvexFolder()
{
    QFETCH(QString, format);
    if (!m_session->canRunAs(QStringLiteral("nobody")))
        QSKIP("cannot run as nobody");
    QVERIFY(::chmod(QFile::encodeName(m_tree->root()).constData(), 0755) == 0);
    const QString folder = m_session->kolvexFolder();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    const QString file =
        folder + QLatin1Char('/') + today() +
        (format == QLatin1String("--csv") ? QStringLiteral(".csv") : QStringLiteral(".xlsx"));
    m_session->runAs = QStringLiteral("nobody");
    const Result r = m_session->run({QStringLiteral("list"), m_tree->root(), format});
    QCOMPARE(r.code, 1);
    const QString message = r.errText().section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(message.contains(file + QStringLiteral(" ")) &&
                 message.endsWith(QStringLiteral("(Permission denied)")),
             r.err.constData());
    QCOMPARE(r.outText(),
             QStringLiteral("2 行、出力なし (失敗: Kolvex フォルダの新しいファイル)\n"));
    QCOMPARE(entries(folder), QStringList());
}

QTEST_GUILESS_MAIN(tst_ListJobOutputs)
#include "tst_listjoboutputs.moc"
