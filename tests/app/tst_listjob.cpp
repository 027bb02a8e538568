/*
 * Runs the kolvex command line program end to end and checks exit status, standard output,
 * standard error and the files left behind. Each test builds a small folder tree, starts the
 * program through a session with its own home folder, and then reads the CSV file back as records
 * or the workbook back as JSON cells. A fresh session, output folder and tree are made before each
 * data row, so rows share nothing on disk. Settings such as environment, user or wrapper are put
 * on the session before the run that needs them. Exit status 0 stands for success, 1 for failure,
 * 2 for wrong arguments and 3 for a list with unreadable folders left out.
 */
#include "base/EraDate.h"
#include "base/NameText.h"
#include "common/CsvText.h"
#include "common/KolvexRun.h"
#include "common/PrivateDevice.h"
#include "common/Strings.h"
#include "common/TestTree.h"
#include "common/WalkTrees.h"
#include "common/Workbook.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using KolvexRun::entries;
using KolvexRun::readAll;
using KolvexRun::Result;
using TestTree::Tree;

namespace {

// The records after the heading, read as the UTF-8 or ASCII the fixtures' names are made of.
QList<QStringList> records(const QString &csvPath)
{
    // Reads the file as bytes first, because the byte order mark has to be looked for before
    // anything is decoded.
    QByteArray bytes = readAll(csvPath);
    // The mark is three bytes long and stands before the opening quote of the first heading.
    // Taking it off lets the parser meet that quote as the first character, as in a file without a
    // mark.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // A file in code page 932 goes through the same UTF-8 decoding. Its Japanese heading comes out
    // garbled, which does no harm since the heading is dropped below, but a record field must be
    // ASCII or UTF-8 for a test to compare it.
    QList<QStringList> all = CsvText::parse(QString::fromUtf8(bytes));
    // removeFirst needs an element, so a result without even a heading stays an empty list and the
    // caller's comparison fails with a message instead of the test program stopping.
    if (!all.isEmpty())
        all.removeFirst();
    return all;
}

// "F:sub/name" for each record, relative to `root`, sorted.
QStringList rowNames(const QList<QStringList> &recs, const QString &root)
{
    // A record is name, folder, size, date, time, label and type, in fields 0 to 6. With root /t,
    // the record for c.txt in /t/sub becomes "F:sub/c.txt", and a.txt in /t itself becomes
    // "F:a.txt". The folder is cut by length alone; nothing here checks that it begins with root.
    QStringList rows;
    for (const QStringList &r : recs) {
        // A record with another number of fields replaces the whole result with one line showing
        // it, so the comparison that follows fails and prints the bad record instead of reading
        // past the end of the list.
        if (r.size() != 7)
            return {QStringLiteral("bad record: ") + r.join(QLatin1Char('|'))};
        QString dir = r[1].mid(root.size());
        // Cutting /t off /t/sub leaves "/sub", so the slash in front goes too. A root that already
        // ends in a slash leaves nothing to strip and gives the same text.
        while (dir.startsWith(QLatin1Char('/')))
            dir.remove(0, 1);
        rows << r[6] + QLatin1Char(':') + (dir.isEmpty() ? r[0] : dir + QLatin1Char('/') + r[0]);
    }
    // Sorted, so that tests compare which rows are present and say nothing about the order in
    // which the program wrote them.
    rows.sort();
    return rows;
}

// Reads the file first and then works as the overload above. Use the other one when the records
// are already at hand.
QStringList rowNames(const QString &csvPath, const QString &root)
{
    return rowNames(records(csvPath), root);
}

// Takes its list by value and returns the sorted copy, so expected rows can be written in reading
// order and still match the sorted result of rowNames.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The file name, without its ending, that Kolvex proposes for a list made today. The tests put the
// Kolvex folder before it and ".csv" or ".xlsx" after it.
QString today()
{
    return EraDateText(QDate::currentDate());
}

// Creates the folders above the file as needed and replaces what the file held. The QVERIFY checks
// return from this helper alone: a failure is recorded, yet the calling test goes on to its next
// line. The file is closed, and so flushed, when f goes out of scope.
void writeText(const QString &path, const QByteArray &text)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Column values of the workbook's entry rows below the template's heading, in row order.
QStringList column(const QJsonObject &book, char col, int rows)
{
    // Row 1 is the heading, so three rows of column A are A2, A3 and A4. A cell that does not
    // exist gives an empty string, because looking up a missing JSON key yields an empty object.
    // Going through QVariant lets a cell holding a number come out as text as well. Headings
    // repeated further down would be taken for entries, so this suits books with a single heading.
    const QJsonObject cells = book[QStringLiteral("cells")].toObject();
    QStringList values;
    for (int r = 2; r < rows + 2; ++r)
        values << cells[QStringLiteral("%1%2").arg(QLatin1Char(col)).arg(r)]
                      .toObject()[QStringLiteral("v")]
                      .toVariant()
                      .toString();
    return values;
}

} // namespace

// Qt Test runs each private slot as a test and takes the rows for a test from the slot of the same
// name with "_data" added. The two must agree on column names and types, because QFETCH looks a
// column up by its name while the test runs.
class tst_ListJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void badArguments_data();
    void badArguments();
    void helpAndVersion_data();
    void helpAndVersion();
    void conventionalForms_data();
    void conventionalForms();
    void listsTree();
    void proposedNameInDocuments();
    void flagsOverrideStoreAndAreNotStored();
    void storeThatIsNoFile();
    void explicitWorkbookAlwaysWritten_data();
    void explicitWorkbookAlwaysWritten();
    void volumeLabel();
    void encodings();
    void namesCarriedExactly();
    void namesAsBytes_data();
    void namesAsBytes();
    void datesOfAnyYear();
    void unwritableOutput_data();
    void unwritableOutput();
    void kolvexFolderNotMade_data();
    void kolvexFolderNotMade();
    void startFolderUnresolvable_data();
    void startFolderUnresolvable();
    void deepFolders_data();
    void deepFolders();
    void fewDescriptors_data();
    void fewDescriptors();
    void unreadableStartFolderFails();
    void unreadableSubfolderExitsThree();
    void openWithoutViewer_data();
    void openWithoutViewer();
    void shownWith_data();
    void shownWith();
    void everyOutputReported_data();
    void everyOutputReported();
    void controlCharactersEscaped();
    void progressFitsTheTerminal();
    void workbook_data();
    void workbook();
    void workbookOfEmptyFolder_data();
    void workbookOfEmptyFolder();
    void jobsGiveTheSameOutputs_data();
    void jobsGiveTheSameOutputs();
    void noThreadGivesTheSameOutputs();
    void continuationSheets_data();
    void continuationSheets();

private:
    // Runs the program directly with these arguments, with no shell to split or expand them, so
    // names with spaces or control characters arrive whole. Tests that need a pipe, a resource
    // limit or another current folder go through m_session->shell instead.
    Result kolvex(const QStringList &args) { return m_session->run(args); }
    void makeTree();
    // Gives a path in the output folder without creating anything there. In namesAsBytes and
    // everyOutputReported a local variable of the same name hides this method, so those two build
    // their paths from m_out directly.
    QString out(const QString &name) const { return m_out->path() + QLatin1Char('/') + name; }
    QString expand(QString text) const;
    QStringList expand(QStringList args) const;

    // These three own the session and the temporary folders of the current row. init() assigns new
    // ones, which destroys those of the row before, and a test must not keep a path from one row
    // to the next.
    std::unique_ptr<KolvexRun::Session> m_session;
    std::unique_ptr<QTemporaryDir> m_out;
    std::unique_ptr<Tree> m_tree;
};

// Qt Test calls this before each data row, not just once for each test function. A check that
// fails here keeps the test function itself from running.
void tst_ListJob::init()
{
    m_session = std::make_unique<KolvexRun::Session>();
    m_out = std::make_unique<QTemporaryDir>();
    m_tree = std::make_unique<Tree>();
    QVERIFY(m_out->isValid());
    // Running inside the tree lets tests name the start folder in relative form, such as ".",
    // "d10" or "-d".
    m_session->workingDirectory = m_tree->root();
    // Checked up front so that a missing or unbuilt program is reported by its path, rather than
    // as a string of odd failures in the tests.
    QVERIFY2(QFileInfo(QStringLiteral(KOLVEX_BINARY)).isExecutable(), KOLVEX_BINARY);
}

// Three levels below the start folder, one file each, plus a second file at the top.
void tst_ListJob::makeTree()
{
    // The contents give the sizes, so b.dat is 7 bytes long, which listsTree checks. There are
    // five files and three folders: a depth of 1 reaches a.txt and b.dat, a depth of 3 also
    // reaches c.txt and d.txt, and e.txt lies on the fourth level. The row counts expected in many
    // tests rest on this.
    m_tree->file(QStringLiteral("a.txt"), "aaa");
    m_tree->file(QStringLiteral("b.dat"), "bbbbbbb");
    m_tree->file(QStringLiteral("sub/c.txt"), "c");
    m_tree->file(QStringLiteral("sub/deeper/d.txt"), "dd");
    m_tree->file(QStringLiteral("sub/deeper/deepest/e.txt"), "eeeee");
}

// @ROOT@ the tree, @OUT@ the output folder, @KOLVEX@ the Kolvex folder, @DAY@ today's name.
QString tst_ListJob::expand(QString text) const
{
    // Works on a copy, so the text in the data table stays as it was. The data tables need these
    // markers because the temporary paths are known only once init() has run for the row. @FULL@
    // and @BOOKERROR@ are not known here; the tests that use them replace them on their own.
    return text.replace(QStringLiteral("@ROOT@"), m_tree->root())
        .replace(QStringLiteral("@OUT@"), m_out->path())
        .replace(QStringLiteral("@KOLVEX@"), m_session->kolvexFolder())
        .replace(QStringLiteral("@DAY@"), today());
}

// Expands each argument separately, so an argument stays one argument whatever the replaced path
// contains.
QStringList tst_ListJob::expand(QStringList args) const
{
    for (QString &a : args)
        a = expand(a);
    return args;
}

void tst_ListJob::badArguments_data()
{
    // Rows with code 2 are refused for the command line itself; the two rows at the end have a
    // well-formed command line and fail with code 1 on the folder it names.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // a part of what standard error says

    const QString list = QStringLiteral("list"), root = QStringLiteral("@ROOT@");
    const QString o = QStringLiteral("-o"), csvOut = QStringLiteral("@OUT@/list.csv");
    QTest::newRow("unknown command")
        << QStringList{QStringLiteral("lst"), root} << 2 << QStringLiteral("lst");
    QTest::newRow("no folder") << QStringList{list, o, csvOut} << 2 << QStringLiteral("フォルダ");
    QTest::newRow("unknown option")
        << QStringList{list, root, QStringLiteral("--bogus")} << 2 << QStringLiteral("--bogus");
    QTest::newRow("unknown short option")
        << QStringList{list, root, QStringLiteral("-x")} << 2 << QStringLiteral("-x");
    QTest::newRow("two folders") << QStringList{list, root, root, o, csvOut} << 2
                                 << QStringLiteral("フォルダ");
    // 0 and 65 are whole numbers refused for their size, while x and 2.5 are refused for their
    // form. All four must be answered with the option's name.
    for (const char *jobs : {"0", "65", "x", "2.5"})
        QTest::addRow("jobs %s", jobs)
            << QStringList{list, root,  QStringLiteral("--jobs"), QString::fromLatin1(jobs),
                           o,    csvOut}
            << 2 << QStringLiteral("--jobs");
    QTest::newRow("depth not a number")
        << QStringList{list, root, QStringLiteral("--depth"), QStringLiteral("x"), o, csvOut} << 2
        << QStringLiteral("--depth");
    // The short form is typed here, yet the message is expected to name the long form --depth. The
    // same holds for the row "depth 9".
    QTest::newRow("depth not whole")
        << QStringList{list, root, QStringLiteral("-d"), QStringLiteral("2.5"), o, csvOut} << 2
        << QStringLiteral("--depth");
    QTest::newRow("depth 0") << QStringList{list, root, QStringLiteral("--depth=0"), o, csvOut} << 2
                             << QStringLiteral("--depth");
    QTest::newRow("depth 9") << QStringList{list, root, QStringLiteral("-d"), QStringLiteral("9")}
                             << 2 << QStringLiteral("--depth");
    QTest::newRow("depth without value")
        << QStringList{list, root, o, csvOut, QStringLiteral("--depth")} << 2
        << QStringLiteral("--depth");
    // A page's line count includes its heading, as the workbook test shows with headings at rows
    // 1, 4 and 7 for three lines. A page of one line would have no room for an entry.
    QTest::newRow("one line per page")
        << QStringList{list, root, QStringLiteral("--page-lines"), QStringLiteral("1")} << 2
        << QStringLiteral("--page-lines");
    QTest::newRow("bad encoding") << QStringList{list, root, QStringLiteral("--encoding"),
                                                 QStringLiteral("latin1")}
                                  << 2 << QStringLiteral("--encoding");
    QTest::newRow("bad layout") << QStringList{list, root, QStringLiteral("--layout"),
                                               QStringLiteral("some")}
                                << 2 << QStringLiteral("--layout");
    // Without a format flag the ending of the file name decides the format, and .dat belongs to
    // neither of the two.
    QTest::newRow("output of no known format")
        << QStringList{list, root, o, QStringLiteral("@OUT@/list.dat")} << 2
        << QStringLiteral("list.dat");
    // Standard output has no name whose ending could tell the format, so the message points to a
    // flag that does. The encodings test uses the accepted form, "-o -" together with --csv.
    QTest::newRow("standard output of no format")
        << QStringList{list, root, o, QStringLiteral("-")} << 2 << QStringLiteral("--csv");
    // One run writes at most one file of each format. The message names the second file, the one
    // that cannot be taken.
    QTest::newRow("two outputs of one format")
        << QStringList{list, root, o, csvOut, o, QStringLiteral("@OUT@/b.csv")} << 2
        << QStringLiteral("b.csv");
    QTest::newRow("value given to a flag")
        << QStringList{list, root, QStringLiteral("--quiet=yes"), o, csvOut} << 2
        << QStringLiteral("--quiet");
    // From here on the reason in brackets is the system's own text for the error, so these rows
    // also check that it is passed through next to the path.
    QTest::newRow("folder missing")
        << QStringList{list, QStringLiteral("@ROOT@/nowhere"), o, csvOut} << 1
        << QStringLiteral("@ROOT@/nowhere (No such file or directory)");
    QTest::newRow("folder is a file")
        << QStringList{list, QStringLiteral("@ROOT@/a.txt"), o, csvOut} << 1
        << QStringLiteral("@ROOT@/a.txt (Not a directory)");
}

// A refused run says why in one line, names the argument and the way to more, prints no
// summary and writes nothing.
void tst_ListJob::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);

    // The tree is built for the refused command lines too, so that the folder they name does exist
    // and the bad argument is the only thing left to complain about.
    makeTree();
    const Result r = kolvex(expand(args));
    QCOMPARE(r.code, code);
    QVERIFY2(r.errText().contains(expand(message)), r.err.constData());
    // Exactly one line break means one message on one line, with no usage text after it.
    QCOMPARE(r.errText().count(QLatin1Char('\n')), 1);
    QVERIFY2(r.errText().startsWith(QStringLiteral("kolvex: ")), r.err.constData());
    // Only a wrong command line sends the user to the help; a missing folder would not be cured by
    // reading it.
    if (code == 2)
        QVERIFY2(r.errText().contains(QStringLiteral("kolvex list --help")), r.err.constData());
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(entries(m_out->path()), QStringList());
    // The folder for proposed names lies under Documents. Its absence shows that the run was
    // refused before it prepared a place for a list, which matters for rows that give no output
    // file.
    QVERIFY(!QFileInfo::exists(m_session->home() + QStringLiteral("/Documents")));
}

void tst_ListJob::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected"); // a part of standard output
    QTest::newRow("--help") << QStringList{QStringLiteral("list"), QStringLiteral("--help")}
                            << QStringLiteral("kolvex list [オプション] フォルダ");
    // The folder x does not exist in the empty tree, and still the status is 0: asking for help
    // wins over the other arguments, which are not acted on.
    QTest::newRow("-h with other arguments")
        << QStringList{QStringLiteral("list"), QStringLiteral("x"), QStringLiteral("-h")}
        << QStringLiteral("終了状態: 0 完了、1 失敗、2 引数の誤り、3 ");
    QTest::newRow("kolvex --help")
        << QStringList{QStringLiteral("--help")} << QStringLiteral("-o, --output FILE");
    // KOLVEX_VERSION is a string literal set by the build and joined to its neighbours by the
    // compiler. The line break in the expected text makes sure nothing follows the version on its
    // line.
    QTest::newRow("--version") << QStringList{QStringLiteral("list"), QStringLiteral("--version")}
                               << QStringLiteral("kolvex " KOLVEX_VERSION "\n");
    QTest::newRow("-V") << QStringList{QStringLiteral("list"), QStringLiteral("-V")}
                        << QStringLiteral("kolvex " KOLVEX_VERSION "\n");
}

void tst_ListJob::helpAndVersion()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    const Result r = kolvex(args);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.outText().contains(expected), r.out.constData());
    // Help that was asked for is a result and belongs on standard output, so standard error has to
    // stay empty.
    QCOMPARE(r.err, QByteArray());
}

void tst_ListJob::conventionalForms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file"); // where the CSV must be
    QTest::addColumn<QStringList>("rows");

    // The rows expected without a filter: d10 is listed through its file, but gets no row of its
    // own unless --folders is given.
    const QString list = QStringLiteral("list");
    const QStringList all{QStringLiteral("F:a.txt"), QStringLiteral("F:d10/in.txt")};
    QTest::newRow("-o FILE") << QStringList{list, QStringLiteral("@ROOT@"), QStringLiteral("-o"),
                                            QStringLiteral("@OUT@/x.csv")}
                             << QStringLiteral("@OUT@/x.csv") << all;
    QTest::newRow("--output=FILE")
        << QStringList{list, QStringLiteral("@ROOT@"), QStringLiteral("--output=@OUT@/x.csv")}
        << QStringLiteral("@OUT@/x.csv") << all;
    QTest::newRow("-oFILE") << QStringList{list, QStringLiteral("-o@OUT@/x.csv"),
                                           QStringLiteral("@ROOT@")}
                            << QStringLiteral("@OUT@/x.csv") << all;
    // The tree holds d10/in.txt on the second level, so a depth of 1 leaves just a.txt. This shows
    // that the options after the folder took effect and were not merely accepted.
    QTest::newRow("options after the folder")
        << QStringList{list,
                       QStringLiteral("@ROOT@"),
                       QStringLiteral("-d"),
                       QStringLiteral("1"),
                       QStringLiteral("-o"),
                       QStringLiteral("@OUT@/x.csv")}
        << QStringLiteral("@OUT@/x.csv") << QStringList{QStringLiteral("F:a.txt")};
    // "-qd1" has to be read as -q followed by -d with the value 1. The missing d10/in.txt proves
    // that the digit reached -d.
    QTest::newRow("compacted short options")
        << QStringList{list, QStringLiteral("-qd1"), QStringLiteral("-o"),
                       QStringLiteral("@OUT@/x.csv"), QStringLiteral("@ROOT@")}
        << QStringLiteral("@OUT@/x.csv") << QStringList{QStringLiteral("F:a.txt")};
    // --csv takes no value, so the word after it is the start folder. With no file named, the list
    // goes to the Kolvex folder, and the rows are relative to d10, hence "F:in.txt" and not
    // "F:d10/in.txt".
    QTest::newRow("--csv before a folder is no file name")
        << QStringList{list, QStringLiteral("--csv"), QStringLiteral("d10"), QStringLiteral("-d"),
                       QStringLiteral("1")}
        << QStringLiteral("@KOLVEX@/@DAY@.csv") << QStringList{QStringLiteral("F:in.txt")};
    // The ending .txt alone would be refused as no known format; the flag settles it, and the name
    // is used as given.
    QTest::newRow("the flag gives the format")
        << QStringList{list, QStringLiteral("@ROOT@"), QStringLiteral("--csv"),
                       QStringLiteral("-o"), QStringLiteral("@OUT@/list.txt")}
        << QStringLiteral("@OUT@/list.txt") << all;
    // Everything after "--" is an operand, so "-d" names the folder and is not the depth option
    // waiting for a value.
    QTest::newRow("-- before a folder named like an option")
        << QStringList{list, QStringLiteral("-o"), QStringLiteral("@OUT@/x.csv"),
                       QStringLiteral("--"), QStringLiteral("-d")}
        << QStringLiteral("@OUT@/x.csv") << QStringList{QStringLiteral("F:dash.txt")};
    // Two things are checked at once: the blanks around the pattern are dropped, and upper and
    // lower case count as equal, since IN.* has to find in.txt while a.txt stays out.
    QTest::newRow("pattern trimmed")
        << QStringList{list,
                       QStringLiteral("@ROOT@"),
                       QStringLiteral("-p"),
                       QStringLiteral("  IN.*  "),
                       QStringLiteral("-o"),
                       QStringLiteral("@OUT@/x.csv")}
        << QStringLiteral("@OUT@/x.csv") << QStringList{QStringLiteral("F:d10/in.txt")};
    QTest::newRow("blank pattern is every file") << QStringList{list,
                                                                QStringLiteral("@ROOT@"),
                                                                QStringLiteral("--pattern"),
                                                                QStringLiteral("   "),
                                                                QStringLiteral("-o"),
                                                                QStringLiteral("@OUT@/x.csv")}
                                                 << QStringLiteral("@OUT@/x.csv") << all;
    QTest::newRow("last of --folders and --no-folders holds")
        << QStringList{list,
                       QStringLiteral("@ROOT@"),
                       QStringLiteral("--no-folders"),
                       QStringLiteral("--folders"),
                       QStringLiteral("-o"),
                       QStringLiteral("@OUT@/x.csv")}
        << QStringLiteral("@OUT@/x.csv")
        << QStringList{QStringLiteral("D:d10"), QStringLiteral("F:a.txt"),
                       QStringLiteral("F:d10/in.txt")};
}

// The forms people know from find, fd and du.
void tst_ListJob::conventionalForms()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QFETCH(QStringList, rows);

    m_tree->file(QStringLiteral("a.txt"), "a");
    m_tree->file(QStringLiteral("d10/in.txt"), "i");
    m_tree->file(QStringLiteral("-d/dash.txt"), "d");
    // Makes sure the folder with the awkward name was really created, since the row for "--" would
    // otherwise test nothing.
    QVERIFY(QDir(m_tree->path(QStringLiteral("-d"))).exists());
    // "-d" holds files of its own; leave it out of the other rows by giving it no match.
    const bool dashFolder = args.contains(QStringLiteral("--"));
    // The start folder of most rows is the whole tree, where -d/dash.txt would show up as an extra
    // row. It is removed before the run for each row that does not list it.
    if (!dashFolder)
        QVERIFY(QDir(m_tree->path(QStringLiteral("-d"))).removeRecursively());

    const Result r = kolvex(expand(args));
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray());
    // The rows are relative to the folder the run was started on, which is found from the
    // arguments. The test for "d10" compares whole arguments, so a path that merely contains those
    // letters does not count.
    const QString root = dashFolder ? m_tree->path(QStringLiteral("-d"))
                         : args.contains(QStringLiteral("d10"))
                             ? m_tree->path(QStringLiteral("d10"))
                             : m_tree->root();
    QCOMPARE(rowNames(expand(file), root), sorted(rows));
}

void tst_ListJob::listsTree()
{
    makeTree();
    const QString csv = out(QStringLiteral("list.csv"));
    const Result r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv,
                             QStringLiteral("--label"), QStringLiteral("VOL1")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray());

    // One summary line naming the rows and the file.
    const QStringList lines = r.outText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The count is taken before lines[0] is read, so empty output fails here and does not index
    // into an empty list.
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0], QStringLiteral("5 行: ") + csv);

    // No --folders was given, so sub, deeper and deepest appear within the paths of their files
    // and have no rows of their own. The default depth reaches the fourth level, where e.txt lies.
    QCOMPARE(rowNames(csv, m_tree->root()),
             sorted({QStringLiteral("F:a.txt"), QStringLiteral("F:b.dat"),
                     QStringLiteral("F:sub/c.txt"), QStringLiteral("F:sub/deeper/d.txt"),
                     QStringLiteral("F:sub/deeper/deepest/e.txt")}));
    for (const QStringList &rec : records(csv)) {
        // makeTree gives no times, so this date and time rest on what the Tree helper sets on its
        // files. The label in field 5 is the one given on the command line.
        QCOMPARE(rec[3], QStringLiteral("2024/03/05"));
        QCOMPARE(rec[4], QStringLiteral("09:05:00"));
        QCOMPARE(rec[5], QStringLiteral("VOL1"));
        if (rec[0] == QLatin1String("b.dat"))
            QCOMPARE(rec[2], QStringLiteral("7"));
    }

    // The second run writes to the same path. Five records afterwards, not ten, show that the file
    // was replaced and not added to, and that --quiet silences the summary without skipping the
    // output.
    const Result quiet = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv,
                                 QStringLiteral("--quiet")});
    QCOMPARE(quiet.code, 0);
    QCOMPARE(quiet.out, QByteArray());
    QCOMPARE(quiet.err, QByteArray());
    QCOMPARE(records(csv).size(), 5);
}

// Without a file name the list goes to the user's Kolvex folder, named after today's era date,
// and never over an earlier list.
void tst_ListJob::proposedNameInDocuments()
{
    // The second run asks for a depth of 1 so that its list has 2 rows against 5 in the first. The
    // two files can then be told apart, and the last check shows that the first list still has its
    // own rows.
    makeTree();
    const QString folder = m_session->kolvexFolder() + QLatin1Char('/');

    const Result first = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv")});
    QCOMPARE(first.code, 0);
    const QString firstPath = folder + today() + QStringLiteral(".csv");
    QCOMPARE(first.outText(), QStringLiteral("5 行: ") + firstPath + QLatin1Char('\n'));
    QCOMPARE(records(firstPath).size(), 5);

    const Result second = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"),
                                  QStringLiteral("--depth"), QStringLiteral("1")});
    QCOMPARE(second.code, 0);
    // When today's name is taken, "_2" goes between the date and the ending.
    const QString secondPath = folder + today() + QStringLiteral("_2.csv");
    QCOMPARE(second.outText(), QStringLiteral("2 行: ") + secondPath + QLatin1Char('\n'));
    QCOMPARE(records(secondPath).size(), 2);
    QCOMPARE(records(firstPath).size(), 5);
}

void tst_ListJob::flagsOverrideStoreAndAreNotStored()
{
    makeTree();
    // Nest is the stored depth, and csv chooses the format when the command line names no output.
    // The runs below without --folders are expected to give no folder rows although Folder=True is
    // stored.
    const QByteArray store = "[option]\nsplash=False\ncsv=True\nNest=1\nFolder=True\n";
    writeText(m_session->storeFile(), store);
    const QString csv = out(QStringLiteral("list.csv"));

    // The stored depth holds when no flag says otherwise.
    Result r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv});
    QCOMPARE(r.code, 0);
    QCOMPARE(rowNames(csv, m_tree->root()),
             sorted({QStringLiteral("F:a.txt"), QStringLiteral("F:b.dat")}));

    // The depth of 3 given here overrides the stored 1. The folder deepest lies on level 3 and so
    // gets its row, but e.txt inside it lies on level 4 and does not.
    r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv,
                QStringLiteral("--depth"), QStringLiteral("3"), QStringLiteral("--folders")});
    QCOMPARE(r.code, 0);
    QCOMPARE(
        rowNames(csv, m_tree->root()),
        sorted({QStringLiteral("F:a.txt"), QStringLiteral("F:b.dat"), QStringLiteral("D:sub"),
                QStringLiteral("F:sub/c.txt"), QStringLiteral("D:sub/deeper"),
                QStringLiteral("F:sub/deeper/d.txt"), QStringLiteral("D:sub/deeper/deepest")}));
    // Compared byte for byte, so even rewriting the same settings in another order or form would
    // be noticed.
    QCOMPARE(readAll(m_session->storeFile()), store);

    // The stored csv option picks the CSV writer when neither output is named.
    r = kolvex({QStringLiteral("list"), m_tree->root()});
    QCOMPARE(r.code, 0);
    const QString proposed =
        m_session->kolvexFolder() + QLatin1Char('/') + today() + QStringLiteral(".csv");
    QVERIFY2(r.outText().contains(proposed), r.out.constData());
    // Two records show that the stored depth of 1 is back in force, so the flags of the run before
    // were not kept.
    QCOMPARE(records(proposed).size(), 2);
    QCOMPARE(readAll(m_session->storeFile()), store);
}

// A store that is a FIFO gives the defaults at once, and stays a FIFO.
void tst_ListJob::storeThatIsNoFile()
{
    makeTree();
    QVERIFY(QDir().mkpath(QFileInfo(m_session->storeFile()).absolutePath()));
    // Opening a FIFO for reading in the ordinary way waits until somebody opens it for writing,
    // which nobody does here. A program that read its settings that way would hang, so finishing
    // at all is part of the check.
    QVERIFY(::mkfifo(QFile::encodeName(m_session->storeFile()).constData(), 0600) == 0);
    const QString csv = out(QStringLiteral("list.csv"));
    const Result r =
        m_session->run({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv}, 30000);
    QCOMPARE(r.code, 0);
    QCOMPARE(records(csv).size(), 5); // the default depth
    struct stat st;
    // lstat looks at the path itself. Had the program replaced the store by writing a new file and
    // renaming it into place, this would now be a regular file.
    QVERIFY(::lstat(QFile::encodeName(m_session->storeFile()).constData(), &st) == 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

void tst_ListJob::explicitWorkbookAlwaysWritten_data()
{
    QTest::addColumn<QByteArray>("store");
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<bool>("everyPage"); // the layout expected

    // What the options dialog stores when CSV is chosen: neither workbook layout.
    const QByteArray csvChosen = "[option]\ncsv=True\noneTitle=False\nallTitle=False\n";
    // The store picks no workbook layout at all, so the program needs one of its own to fall back
    // on. The row expects the layout with a single title.
    QTest::newRow("-o FILE.xlsx, CSV chosen in the store")
        << csvChosen << QStringList{QStringLiteral("-o"), QStringLiteral("@OUT@/b.xlsx")} << false;
    QTest::newRow("--xlsx -o FILE, CSV chosen in the store")
        << csvChosen
        << QStringList{QStringLiteral("--xlsx"), QStringLiteral("-o"),
                       QStringLiteral("@OUT@/b.xlsx")}
        << false;
    QTest::newRow("--layout all, CSV chosen in the store")
        << csvChosen
        << QStringList{QStringLiteral("-o"), QStringLiteral("@OUT@/b.xlsx"),
                       QStringLiteral("--layout"), QStringLiteral("all")}
        << true;
    // With no --layout on the command line the stored choice holds, here the heading on every
    // page.
    QTest::newRow("the store's layout")
        << QByteArray("[option]\noneTitle=False\nallTitle=True\n")
        << QStringList{QStringLiteral("-o"), QStringLiteral("@OUT@/b.xlsx")} << true;
}

void tst_ListJob::explicitWorkbookAlwaysWritten()
{
    QFETCH(QByteArray, store);
    QFETCH(QStringList, flags);
    QFETCH(bool, everyPage);

    makeTree();
    writeText(m_session->storeFile(), store);
    const QString book = out(QStringLiteral("b.xlsx"));
    const Result r = kolvex(QStringList{QStringLiteral("list"), m_tree->root()} + expand(flags));
    QCOMPARE(r.code, 0);
    // The summary names the workbook alone: the CSV choice in the store must not add a second file
    // or take the place of the one asked for.
    QCOMPARE(r.outText(), QStringLiteral("5 行: ") + book + QLatin1Char('\n'));
    const QJsonObject read = TestWorkbook::read(book);
    const QJsonObject cells = read[QStringLiteral("cells")].toObject();
    QCOMPARE(cells[QStringLiteral("A1")].toObject()[QStringLiteral("v")].toString(),
             QStringLiteral("ファイル名"));
    // The one-title layout numbers its pages in the footer; the every-page one does not.
    QCOMPARE(read[QStringLiteral("footer")].toObject()[QStringLiteral("right")].toString() ==
                 QLatin1String("&P/&N"),
             !everyPage);
    // Naming an output on the command line must leave the user's stored choice of CSV as it was.
    QCOMPARE(readAll(m_session->storeFile()), store);
}

void tst_ListJob::volumeLabel()
{
    makeTree();
    const QString csv = out(QStringLiteral("list.csv"));

    // The empty QString reaches the program as an argument of its own with no characters in it.
    // That differs from leaving --label out, which is the case checked further down.
    Result r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv,
                       QStringLiteral("--label"), QString()});
    QCOMPARE(r.code, 0);
    const QList<QStringList> unlabelled = records(csv);
    QCOMPARE(unlabelled.size(), 5);
    for (const QStringList &rec : unlabelled)
        QCOMPARE(rec.value(5), QString());
    // An empty label is still a field of its own: two quotes with nothing between.
    QVERIFY(readAll(csv).contains(",\"\",\"F\"\r\n"));

    // Without --label: the volume's own label, or the start folder when it has none.
    QString expected = QStorageInfo(m_tree->root()).name();
    if (expected.isEmpty())
        expected = m_tree->root();
    r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv});
    QCOMPARE(r.code, 0);
    for (const QStringList &rec : records(csv))
        QCOMPARE(rec.value(5), expected);
}

void tst_ListJob::encodings()
{
    makeTree();
    const QString csv = out(QStringLiteral("list.csv"));

    // No --encoding: the names are ASCII and the heading has a form in code page 932, so that
    // encoding is used. The bytes compared are the opening quote and the first two characters of
    // ファイル名.
    Result r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv});
    QCOMPARE(r.code, 0);
    QVERIFY(readAll(csv).startsWith("\"\x83\x74\x83\x40"));
    QVERIFY2(!r.outText().contains(QStringLiteral("UTF-8")), r.out.constData());

    // UTF-8 that was asked for is no surprise, so the summary does not mention it. It does so
    // further down, where the program had to leave code page 932 by itself.
    r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv,
                QStringLiteral("--encoding"), QStringLiteral("utf-8")});
    QCOMPARE(r.code, 0);
    QVERIFY(readAll(csv).startsWith("\xEF\xBB\xBF\"ファイル名\""));
    QVERIFY2(!r.outText().contains(QStringLiteral("UTF-8")), r.out.constData());

    // A name with no code page 932 form: the whole file in UTF-8, and the summary says so.
    m_tree->file(QStringLiteral("한.txt"));
    r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv});
    QCOMPARE(r.code, 0);
    const QByteArray bytes = readAll(csv);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF\"ファイル名\""));
    QVERIFY(bytes.contains(QStringLiteral("\"한.txt\"").toUtf8()));
    QVERIFY2(r.outText().contains(QStringLiteral("UTF-8")), r.out.constData());
    // The note about the encoding is part of the summary line and must not become a second line.
    QCOMPARE(r.outText().count(QLatin1Char('\n')), 1);

    // Into a pipe, where nothing can be taken back, the encoding is settled before the first
    // byte: the whole list in UTF-8 there too.
    r = m_session->shell(QStringLiteral("\"$KOLVEX\" list . -o - --csv | cat"));
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.startsWith("\xEF\xBB\xBF\"ファイル名\""));
    QVERIFY(r.out.contains(QStringLiteral("\"한.txt\"").toUtf8()));
    QCOMPARE(r.out.count("\r\n"), 7);
}

// A decomposed name (カ and a combining voiced mark) names a file that exists as it is: UTF-8
// output and the workbook carry it exactly; only code page 932, which lacks the mark, gets it
// composed.
void tst_ListJob::namesCarriedExactly()
{
    // カ followed by U+3099 looks like the single letter ガ but is a different name to the file
    // system. Composing it in the UTF-8 list would give a path that leads to no file, which the
    // existence check below would catch.
    const QString decomposed = QStringLiteral("カ\u3099.txt");
    m_tree->file(decomposed, "x");
    const QString utf8 = out(QStringLiteral("u.csv")), cp932 = out(QStringLiteral("c.csv"));
    const QString book = out(QStringLiteral("b.xlsx"));

    // Both outputs come from one run, so the CSV file and the workbook are compared with the same
    // walk of the tree.
    Result r =
        kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), utf8,
                QStringLiteral("--encoding"), QStringLiteral("utf-8"), QStringLiteral("-o"), book});
    QCOMPARE(r.code, 0);
    QCOMPARE(records(utf8).value(0).value(0), decomposed);
    QVERIFY(QFileInfo::exists(m_tree->root() + QLatin1Char('/') + records(utf8).value(0).value(0)));
    QCOMPARE(column(TestWorkbook::read(book), 'A', 1), QStringList{decomposed});

    r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), cp932});
    QCOMPARE(r.code, 0);
    // The bytes 83 4B are the single letter ガ in code page 932. The CR LF and quote before them
    // tie the match to the start of the first record, and on failure the whole file is shown in
    // hex because it is not readable as UTF-8.
    QVERIFY2(readAll(cp932).contains("\r\n\"\x83\x4b.txt\""), readAll(cp932).toHex().constData());
}

void tst_ListJob::namesAsBytes_data()
{
    QTest::addColumn<QByteArray>("setup");  // bash lines run in the tree before kolvex
    QTest::addColumn<QByteArray>("folder"); // the start folder as a bash word
    QTest::addColumn<QByteArray>("csv");    // the CSV file's name in the output folder, a bash word
    QTest::addColumn<QByteArray>("csvName"); // and the bytes it names
    // "type/folder below the tree|name", sorted as bytes.
    QTest::addColumn<QByteArrayList>("rows");

    // The doubled backslashes leave $'sjis\x93...' for bash, which turns it into the bytes. The
    // last byte, 7B, is the ASCII character {, so the expected row shows it as such while the
    // three bytes before it are written \x93, \xFA and \x96.
    const QByteArray sjis = "$'sjis\\x93\\xfa\\x96\\x7b'"; // 日本 in code page 932
    QTest::newRow("start folder") << "mkdir " + sjis + " && touch " + sjis + "/a.txt"
                                  << "\"$PWD\"/" + sjis << QByteArray("list.csv")
                                  << QByteArray("list.csv")
                                  << QByteArrayList{"F/sjis\\x93\\xFA\\x96{|a.txt"};
    // Here the path of the start folder is not on the command line; the program has to get it from
    // the system and still show it as in the row above.
    QTest::newRow("current folder")
        << "mkdir " + sjis + " && touch " + sjis + "/a.txt && cd " + sjis << QByteArray(".")
        << QByteArray("list.csv") << QByteArray("list.csv")
        << QByteArrayList{"F/sjis\\x93\\xFA\\x96{|a.txt"};
    // A decoder that puts one replacement character for each bad byte would give both files the
    // same name. Written as \xFE and \xFF they stay apart.
    QTest::newRow("two names one byte apart")
        << QByteArray("touch $'x\\xff' $'x\\xfe'") << QByteArray(".") << QByteArray("list.csv")
        << QByteArray("list.csv") << QByteArrayList{"F|x\\xFE", "F|x\\xFF"};
    // Plain ASCII in the row, so the file stays in code page 932.
    QTest::newRow("code page 932 file name")
        << QByteArray("touch $'\\x82\\xa0.txt'") << QByteArray(".") << QByteArray("list.csv")
        << QByteArray("list.csv") << QByteArrayList{"F|\\x82\\xA0.txt"};
    QTest::newRow("a name that spells an escape")
        << QByteArray("touch $'x\\xff' 'x\\xff' 'x\\x5c' 'y\\'") << QByteArray(".")
        << QByteArray("list.csv") << QByteArray("list.csv")
        << QByteArrayList{"F|x\\x5Cx5c", "F|x\\x5Cxff", "F|x\\xFF", "F|y\\"};
    // In these rows the text between the type and the bar is the folder below the tree.
    // "D/d\xE9|\xFF" is the folder FF inside dE9, and "D|d\xE9" is dE9 itself, directly in the
    // tree. The slash sorts before the bar, hence the order.
    QTest::newRow("folder names")
        << QByteArray("mkdir -p $'d\\xe9/\\xff' && touch $'d\\xe9/\\xff/f.txt' $'d\\xe9/g\\xe9'")
        << QByteArray(".") << QByteArray("list.csv") << QByteArray("list.csv")
        << QByteArrayList{"D/d\\xE9|\\xFF", "D|d\\xE9", "F/d\\xE9/\\xFF|f.txt", "F/d\\xE9|g\\xE9"};
    // The name is given twice because the test needs both forms: the bash word goes into the
    // command, and the bytes are used to find the file afterwards.
    QTest::newRow("output file") << QByteArray("touch a.txt") << QByteArray(".")
                                 << QByteArray("$'out\\xff.csv'") << QByteArray("out\xff.csv")
                                 << QByteArrayList{"F|a.txt"};
}

// Names and paths that are not UTF-8 reach the file system as the bytes they are, and the
// rows as their texts (\xHH for a byte that is not UTF-8): in the CSV file, which stays in code
// page 932, in the workbook, and in the summary.
void tst_ListJob::namesAsBytes()
{
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, csv);
    QFETCH(QByteArray, csvName);
    QFETCH(QByteArrayList, rows);
    // This local hides the method out(); here the output folder is needed as bytes, to be joined
    // with a file name that QString could not carry.
    const QByteArray out = QFile::encodeName(m_out->path());
    const QByteArray root = m_tree->raw(QString());
    // The opener is handed each file as its bytes.
    QTemporaryDir bin;
    // Stands in for the desktop's opener and appends its first argument to a file next to itself.
    // Appending matters because --open starts it once for each of the two outputs.
    writeText(bin.path() + QStringLiteral("/xdg-open"), "#!/bin/sh\necho \"$1\" >> \"$0.seen\"\n");
    QVERIFY(::chmod(QFile::encodeName(bin.path() + QStringLiteral("/xdg-open")).constData(),
                    0755) == 0);
    m_session->environment << QStringLiteral("PATH=") + bin.path() +
                                  QStringLiteral(":/usr/bin:/bin");
    // The odd bytes are still spelled as bash escapes in this text, so it passes through QString
    // unharmed and bash alone turns them into bytes. The setup runs in the same shell, so a cd in
    // it decides the current folder of the program.
    const Result r = m_session->shell(
        QString::fromUtf8(setup + " && exec \"$KOLVEX\" list --open --folders " + folder +
                          " -o \"" + out + "\"/" + csv + " -o \"" + out + "\"/book.xlsx"));
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray());
    // The CSV file is handed over before the workbook, each with its real bytes and not with the
    // \xHH text that the summary shows.
    QCOMPARE(readAll(bin.path() + QStringLiteral("/xdg-open.seen")),
             out + '/' + csvName + '\n' + out + "/book.xlsx\n");

    // The file is the very name asked for, and the summary names it by its text.
    struct stat st;
    // Looked up by its raw bytes; a file created under the escaped text instead would not be
    // found.
    QVERIFY2(::stat((out + '/' + csvName).constData(), &st) == 0, csvName.constData());
    QCOMPARE(r.out, QByteArray::number(rows.size()) + " 行: " + out + '/' +
                        NameText::fromBytes(csvName).toUtf8() + ", " + out + "/book.xlsx\n");

    QFile file;
    // Opened through a descriptor because QFile takes its name as a QString, which cannot hold a
    // byte such as FF. AutoCloseHandle hands the descriptor to the QFile, so close() below
    // releases it.
    const int fd = ::open((out + '/' + csvName).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const QByteArray bytes = file.readAll();
    file.close();
    if (csvName != "list.csv")
        ::unlink((out + '/' + csvName).constData()); // a name the temporary folder cannot remove
    QVERIFY2(bytes.startsWith("\"\x83\x74\x83\x40"), "not code page 932");
    // The file ends in a line break, so splitting leaves one empty piece at the end, which is
    // checked and taken off. After the heading is removed as well, one line is left for each
    // record, still ending in a CR.
    QList<QByteArray> lines = bytes.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    lines.removeFirst();
    QByteArrayList got, names, folders;
    for (QByteArray line : lines) {
        QVERIFY(line.endsWith("\"\r"));
        // Drops the opening quote at the front and the closing quote and CR at the end. What is
        // left has ten quotes and so gives eleven pieces: the name is piece 0, the folder 2, the
        // date 4, the time 6, the label 8 and the type 10. The size has no quotes and sits with
        // its commas in piece 3.
        const QList<QByteArray> fields = line.mid(1, line.size() - 3).split('"');
        // name "," folder ",size,"...: the name and the folder are the texts between quotes.
        QVERIFY2(fields.size() == 11, line.constData());
        QVERIFY2(fields[2].startsWith(root), line.constData());
        // Builds the form used in the table: type, folder below the tree with its slash, a bar,
        // name. names and folders keep the order of the file, since the workbook is compared row
        // by row below.
        got << fields[10] + fields[2].mid(root.size()) + '|' + fields[0];
        names << fields[0];
        folders << fields[2];
    }
    // Sorted as bytes, like the expected rows, so the order does not depend on a locale.
    std::sort(got.begin(), got.end());
    QCOMPARE(got, rows);

    // The workbook holds the same texts, row by row as the CSV file.
    const QJsonObject book = TestWorkbook::read(m_out->path() + QStringLiteral("/book.xlsx"));
    QCOMPARE(column(book, 'A', int(names.size())).join(QLatin1Char('|')).toUtf8(), names.join('|'));
    QCOMPARE(column(book, 'B', int(folders.size())).join(QLatin1Char('|')).toUtf8(),
             folders.join('|'));
}

// File systems hold times far outside four-digit years; the CSV and the workbook give the
// true year alike.
void tst_ListJob::datesOfAnyYear()
{
    // tmpfs keeps 64-bit times as they are set.
    QTemporaryDir shm(QStringLiteral("/dev/shm/kolvex-dates-XXXXXX"));
    // A skip and not a failure, because not every machine has this folder and the temporary
    // folder's own file system may not hold such times.
    if (!shm.isValid())
        QSKIP("no tmpfs at /dev/shm");
    struct Case
    {
        const char *name;
        qint64 seconds;
        const char *date;
        const char *time;
    };
    // The dates are those of the seconds in UTC, so the run must work in that zone. 253402300800
    // is the first second after the year 9999. The letters in front of the names give an
    // alphabetical order equal to the order of this table, which the comparison by index below
    // relies on.
    const Case cases[] = {
        {"a-year-10000", 253402300800, "10000/01/01", "00:00:00"},
        {"b-2p40", qint64(1) << 40, "36812/02/20", "00:36:16"},
        {"c-minus-2p40", -(qint64(1) << 40), "-32873/11/12", "23:23:44"},
        {"d-year-1999", 921747900, "1999/03/18", "09:05:00"},
    };
    for (const Case &c : cases) {
        const QByteArray path = QFile::encodeName(shm.path()) + '/' + c.name;
        QFile f(QFile::decodeName(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Sets access and modification time together, with no fraction of a second.
        struct timespec times[2] = {{time_t(c.seconds), 0}, {time_t(c.seconds), 0}};
        QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
        struct stat st;
        QVERIFY(::stat(path.constData(), &st) == 0);
        // The call can succeed and the file system still store a time it has cut to its own range.
        // Reading it back tells whether the test means anything here.
        if (st.st_mtim.tv_sec != c.seconds)
            QSKIP("this tmpfs does not keep such times");
    }
    const QString csv = out(QStringLiteral("d.csv")), book = out(QStringLiteral("d.xlsx"));
    const Result r = kolvex({QStringLiteral("list"), shm.path(), QStringLiteral("-o"), csv,
                             QStringLiteral("-o"), book});
    QCOMPARE(r.code, 0);
    QList<QStringList> recs = records(csv);
    // Brings the records into the order of the table without relying on the order in which the
    // program lists files.
    std::sort(recs.begin(), recs.end(),
              [](const QStringList &a, const QStringList &b) { return a.value(0) < b.value(0); });
    const QJsonObject read = TestWorkbook::read(book);
    // Maps each name to its date and time in the workbook, so the two outputs are matched by name
    // and not by row.
    QMap<QString, QPair<QString, QString>> inBook;
    const QStringList names = column(read, 'A', 4), dates = column(read, 'D', 4),
                      times = column(read, 'E', 4);
    for (int i = 0; i < 4; ++i)
        inBook[names[i]] = {dates[i], times[i]};
    QCOMPARE(recs.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(recs[i][0], QString::fromLatin1(cases[i].name));
        QCOMPARE(recs[i][3], QString::fromLatin1(cases[i].date));
        QCOMPARE(recs[i][4], QString::fromLatin1(cases[i].time));
        // The CSV value was compared with the table just above, so agreement with it means the
        // workbook is right as well.
        QCOMPARE(inBook.value(recs[i][0]), qMakePair(recs[i][3], recs[i][4]));
    }
}

void tst_ListJob::unwritableOutput_data()
{
    // The format is given by a flag in each row because a device or a folder has no ending to tell
    // it by. CSV files and workbooks word their message differently, so the table holds the full
    // text of both.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");
    const QString csv = QStringLiteral("--csv"), book = QStringLiteral("--xlsx");
    QTest::newRow("missing folder, CSV")
        << csv << QStringLiteral("@OUT@/no/such/list.csv")
        << QStringLiteral(
               "CSVファイルを書き込めません: @OUT@/no/such/list.csv (No such file or directory)");
    QTest::newRow("full device, CSV")
        << csv << QStringLiteral("@FULL@")
        << QStringLiteral("CSVファイルを書き込めません: @FULL@ (No space left on device)");
    // A folder as target gets the program's own wording in place of the system's reason.
    QTest::newRow("a folder, CSV")
        << csv << QStringLiteral("@OUT@/folder")
        << QStringLiteral("CSVファイルを書き込めません: @OUT@/folder (フォルダには書き込めません)");
    QTest::newRow("missing folder, workbook")
        << book << QStringLiteral("@OUT@/no/such/book.xlsx")
        << QStringLiteral(
               "ブック @OUT@/no/such/book.xlsx を書き込めません。(No such file or directory)");
    QTest::newRow("full device, workbook")
        << book << QStringLiteral("@FULL@")
        << QStringLiteral("ブック @FULL@ を書き込めません。(No space left on device)");
    QTest::newRow("a folder, workbook")
        << book << QStringLiteral("@OUT@/folder")
        << QStringLiteral("ブック @OUT@/folder を書き込めません。(フォルダには書き込めません)");
}

// A file that cannot be written fails the run with its name and the system's reason, and
// leaves no file and no change behind: a device stays a device (@FULL@ is /dev/full, under a
// name of the test's own).
void tst_ListJob::unwritableOutput()
{
    QFETCH(QString, format);
    QFETCH(QString, target);
    QFETCH(QString, message);
    QTemporaryDir devices;
    // make() may give an empty path where device nodes are not allowed. Only the rows that mention
    // @FULL@ are skipped then; the rest need no device.
    const QString full = PrivateDevice::make(devices.path(), QStringLiteral("full"));
    if (full.isEmpty() && target.contains(QLatin1String("@FULL@")))
        QSKIP("cannot make a device node here");
    // Done before expand(), which does not know this marker and would leave it in the text.
    target.replace(QStringLiteral("@FULL@"), full);
    message.replace(QStringLiteral("@FULL@"), full);
    makeTree();
    // The target for the rows that write to a folder. It is made for each row, so the check on the
    // output folder below can be the same for all of them.
    QVERIFY(QDir().mkpath(out(QStringLiteral("folder"))));

    const Result r = kolvex(
        {QStringLiteral("list"), m_tree->root(), format, QStringLiteral("-o"), expand(target)});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.errText(), QStringLiteral("kolvex: ") + expand(message) + QLatin1Char('\n'));
    // The walk itself succeeded, so the summary still gives the number of rows and then says that
    // no output came of it.
    QCOMPARE(r.outText(),
             QStringLiteral("5 行、出力なし (失敗: ") + expand(target) + QStringLiteral(")\n"));
    // Just the folder made above may be left: no partial list, no temporary file and no newly
    // created no/such.
    QCOMPARE(entries(m_out->path()), QStringList{QStringLiteral("folder")});
    QCOMPARE(entries(out(QStringLiteral("folder"))), QStringList());
    struct stat st;
    // lstat shows whether the device node is still there; a program that writes a new file and
    // renames it over the target would have turned it into a regular file.
    if (!full.isEmpty())
        QVERIFY(::lstat(QFile::encodeName(full).constData(), &st) == 0 && S_ISCHR(st.st_mode));
}

void tst_ListJob::kolvexFolderNotMade_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("CSV") << QStringLiteral("--csv");
    QTest::newRow("workbook") << QStringLiteral("--xlsx");
}

// A new name needs the Kolvex folder; one that cannot be made is named, with the reason.
void tst_ListJob::kolvexFolderNotMade()
{
    QFETCH(QString, format);
    makeTree();
    // With a plain file where the Documents folder belongs, the Kolvex folder below it cannot be
    // made, and the system answers "Not a directory".
    writeText(m_session->home() + QStringLiteral("/Documents"), "a file, not a folder");
    const Result r = kolvex({QStringLiteral("list"), m_tree->root(), format});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.errText(), QStringLiteral("kolvex: Kolvex フォルダを作れません: ") +
                              m_session->kolvexFolder() + QStringLiteral(" (Not a directory)\n"));
    // The file in the way belongs to the user, so it must keep its contents and not be replaced by
    // a folder.
    QCOMPARE(readAll(m_session->home() + QStringLiteral("/Documents")),
             QByteArray("a file, not a folder"));
}

void tst_ListJob::startFolderUnresolvable_data()
{
    QTest::addColumn<QString>("setup");  // bash lines run before kolvex, in the tree
    QTest::addColumn<QString>("folder"); // the folder argument
    QTest::addColumn<QString>("message");
    // Said as what it is, whatever reason the system gives for a folder it no longer has.
    QTest::newRow("current folder deleted")
        << QStringLiteral("mkdir gone && cd gone && rmdir ../gone") << QStringLiteral(".")
        << QStringLiteral(
               "kolvex: 開始フォルダが分かりません: . (現在のフォルダはもう存在しません)\n");
    QTest::newRow("relative folder under a deleted one")
        << QStringLiteral("mkdir gone && cd gone && rmdir ../gone") << QStringLiteral("sub")
        << QStringLiteral(
               "kolvex: 開始フォルダが分かりません: sub (現在のフォルダはもう存在しません)\n");
}

// A start folder that cannot be resolved is an error naming it, never the whole machine.
void tst_ListJob::startFolderUnresolvable()
{
    QFETCH(QString, setup);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    makeTree();
    const QString csv = out(QStringLiteral("list.csv"));
    // The setup has to run in the same shell as the program, since the deleted folder is the
    // current folder of that process and has no path to go back to.
    const Result r = m_session->shell(setup + QStringLiteral(" && exec \"$KOLVEX\" list ") +
                                      folder + QStringLiteral(" -o ") + csv);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.errText().endsWith(message), r.err.constData());
    QCOMPARE(r.errText().count(QLatin1Char('\n')), 1);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(entries(m_out->path()), QStringList());
    QVERIFY(!QFileInfo::exists(m_session->home() + QStringLiteral("/Documents")));
}

void tst_ListJob::deepFolders_data()
{
    QTest::addColumn<QString>("folder"); // the start folder, a bash word; $deep is the path
    QTest::addColumn<QString>("jobs");
    // One job and eight are both tried, each with the long path on the command line and with ".",
    // where no long path is passed at all.
    for (const char *jobs : {"1", "8"}) {
        QTest::addRow("absolute path, %s job(s)", jobs)
            << QStringLiteral("\"$deep\"") << QString::fromLatin1(jobs);
        QTest::addRow("current folder, %s job(s)", jobs)
            << QStringLiteral(".") << QString::fromLatin1(jobs);
    }
}

// A start folder deeper than a path may be (4,096 bytes) is listed, and so is every folder
// below it, whose paths are longer still.
void tst_ListJob::deepFolders()
{
    QFETCH(QString, folder);
    QFETCH(QString, jobs);
    const QString csv = out(QStringLiteral("deep.csv"));
    // Each round adds a name of 200 characters and a slash, so 25 rounds give 25 x 201 = 5,025
    // bytes on top of the tree's own path. The folders are entered one at a time because the whole
    // path would be refused by the system. If a step fails the shell ends with status 9, which the
    // check of r.code reports.
    const Result r = m_session->shell(
        QStringLiteral("n=$(printf 'd%.0s' {1..200}); deep=$PWD; for i in {1..25}; do "
                       "mkdir $n && cd $n && deep=$deep/$n || exit 9; done; "
                       "mkdir below && touch top.txt below/low.txt && "
                       "echo -n \"$deep\" > ") +
        out(QStringLiteral("deep.path")) + QStringLiteral(" && exec \"$KOLVEX\" list --folders ") +
        folder + QStringLiteral(" --jobs ") + jobs + QStringLiteral(" -o ") + csv);
    // Removed from the inside: a path that long is more than rm is given at once.
    struct Remove
    {
        KolvexRun::Session &session;
        // Runs when the test leaves the function, also after a failed check. It names the top
        // folder relative to the tree, so the command itself stays short, and it runs while the
        // session and tree of this row still exist.
        ~Remove() { session.shell(QStringLiteral("rm -rf $(printf 'd%.0s' {1..200})")); }
    } remove{*m_session};
    QVERIFY2(r.code == 0, r.err.constData());
    // The shell noted the path while it was building the folders, so the test compares with what
    // was really made and need not put the name together a second time.
    const QString deep = QString::fromUtf8(readAll(out(QStringLiteral("deep.path"))));
    QVERIFY(deep.size() > 5000);
    const QList<QStringList> recs = records(csv);
    QCOMPARE(recs.size(), 3);
    QStringList rows;
    // The folder is cut to what lies below the start folder: an entry directly in it has an empty
    // part there, as in "F:|top.txt".
    for (const QStringList &rec : recs)
        rows << rec.value(6) + QLatin1Char(':') + rec.value(1).mid(deep.size()) + QLatin1Char('|') +
                    rec.value(0);
    rows.sort();
    QCOMPARE(rows, (QStringList{QStringLiteral("D:|below"), QStringLiteral("F:/below|low.txt"),
                                QStringLiteral("F:|top.txt")}));
    // The rows above cut the path by length alone. This makes sure that what was cut off really
    // was the start folder.
    for (const QStringList &rec : recs)
        QVERIFY(rec.value(1).startsWith(deep));
}

void tst_ListJob::fewDescriptors_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::newRow("1 job") << QStringLiteral("1");
    QTest::newRow("8 jobs") << QStringLiteral("8");
}

// With few descriptors to be had, the walk holds no more folders open than it may and waits
// instead of passing any over: every row, and nothing counted as unreadable.
void tst_ListJob::fewDescriptors()
{
    QFETCH(QString, jobs);
    // 1,000 folders of four files, in 110 folders above them.
    const Result made = m_session->shell(QStringLiteral(
        "mkdir -p {0..9}/{0..9}/{0..9} && touch {0..9}/{0..9}/{0..9}/{a,b,c,d}.txt"));
    QCOMPARE(made.code, 0);
    const QString csv = out(QStringLiteral("few.csv"));
    // The limit is lowered in the shell and exec passes it on to the program. Twenty descriptors
    // have to cover the standard streams and the output as well as the folders held open by up to
    // eight jobs.
    const Result r = m_session->shell(QStringLiteral("ulimit -n 20 && exec \"$KOLVEX\" list . "
                                                     "--folders --jobs ") +
                                      jobs + QStringLiteral(" -o ") + csv);
    // Checked before the count, so that a folder passed over for want of a descriptor shows up
    // with its message.
    QCOMPARE(r.errText(), QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.outText(), QStringLiteral("5110 行: ") + csv + QLatin1Char('\n'));
    QCOMPARE(records(csv).size(), 5110);
}

// Root reads every folder whatever its bits, so these run as an ordinary user.
void tst_ListJob::unreadableStartFolderFails()
{
    if (!m_session->canRunAs(QStringLiteral("nobody")))
        QSKIP("cannot run as nobody");
    m_tree->file(QStringLiteral("locked/secret.txt"));
    // The tree and the output folder are opened to the other user first. Otherwise the run could
    // fail on one of them, and the error would not be about the locked folder, which keeps its
    // rights for its owner alone.
    QVERIFY(::chmod(m_tree->raw(QString()).constData(), 0755) == 0);
    QVERIFY(::chmod(m_tree->raw(QStringLiteral("locked")).constData(), 0700) == 0);
    QVERIFY(::chmod(QFile::encodeName(m_out->path()).constData(), 0777) == 0);
    // Set once the tree is finished: the test builds it as itself, and the program alone runs as
    // the other user.
    m_session->runAs = QStringLiteral("nobody");
    const QString locked = m_tree->path(QStringLiteral("locked"));

    // A named CSV file, a proposed name and a workbook: in each case the unreadable start folder
    // must be found before anything is created, so the output folder and the Kolvex folder both
    // stay empty.
    for (const QStringList &output :
         {QStringList{QStringLiteral("-o"), out(QStringLiteral("l.csv"))},
          QStringList{QStringLiteral("--csv")},
          QStringList{QStringLiteral("-o"), out(QStringLiteral("l.xlsx"))}}) {
        const Result r = kolvex(QStringList{QStringLiteral("list"), locked} + output);
        QCOMPARE(r.code, 1);
        QCOMPARE(r.errText(), QStringLiteral("kolvex: フォルダを読めません: ") + locked +
                                  QStringLiteral(" (Permission denied)\n"));
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(entries(m_out->path()), QStringList());
        QCOMPARE(entries(m_session->kolvexFolder()), QStringList());
    }
}

void tst_ListJob::unreadableSubfolderExitsThree()
{
    if (!m_session->canRunAs(QStringLiteral("nobody")))
        QSKIP("cannot run as nobody");
    makeTree();
    // Two levels lie inside the locked folder, yet the count is 1: inner is never seen, because
    // the folder that holds it cannot be read.
    m_tree->file(QStringLiteral("locked/secret.txt"));
    m_tree->file(QStringLiteral("locked/inner/deep.txt"));
    QVERIFY(::chmod(m_tree->raw(QString()).constData(), 0755) == 0);
    QVERIFY(::chmod(m_tree->raw(QStringLiteral("locked")).constData(), 0700) == 0);
    QVERIFY(::chmod(QFile::encodeName(m_out->path()).constData(), 0777) == 0);
    m_session->runAs = QStringLiteral("nobody");
    const QString csv = out(QStringLiteral("list.csv"));

    // The list keeps every folder it could read; the count reaches standard error even when
    // the run is quiet.
    for (const bool quiet : {false, true}) {
        // --folders makes the locked folder visible. Its name is read from the folder above, so it
        // has a row although its contents are missing.
        QStringList args{QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv,
                         QStringLiteral("--folders")};
        if (quiet)
            args << QStringLiteral("-q");
        const Result r = kolvex(args);
        // Status 3 tells a script that a list was written but is incomplete, which neither 0 nor 1
        // would say.
        QCOMPARE(r.code, 3);
        QCOMPARE(r.errText(), QStringLiteral("kolvex: 読めなかったフォルダが 1 個あります\n"));
        // Nine rows: the five files of makeTree and the four folders locked, sub, deeper and
        // deepest. The quiet run leaves out this line but not the one on standard error.
        QCOMPARE(r.outText(), quiet ? QString()
                                    : QStringLiteral("9 行、読めなかったフォルダ 1: ") + csv +
                                          QLatin1Char('\n'));
        QCOMPARE(
            rowNames(csv, m_tree->root()),
            sorted({QStringLiteral("F:a.txt"), QStringLiteral("F:b.dat"),
                    QStringLiteral("D:locked"), QStringLiteral("D:sub"),
                    QStringLiteral("F:sub/c.txt"), QStringLiteral("D:sub/deeper"),
                    QStringLiteral("F:sub/deeper/d.txt"), QStringLiteral("D:sub/deeper/deepest"),
                    QStringLiteral("F:sub/deeper/deepest/e.txt")}));
    }
}

void tst_ListJob::openWithoutViewer_data()
{
    QTest::addColumn<QString>("opener");  // the script that stands for xdg-open; empty: none
    QTest::addColumn<QString>("message"); // empty: none
    // An empty script text means that none is installed. Since the path then consists of an empty
    // folder, starting xdg-open fails and the system's reason stands inside the message.
    QTest::newRow("no opener on the path")
        << QString()
        << QStringLiteral("kolvex: 開けません: @OUT@/list.csv (xdg-open を起動できません (No such "
                          "file or directory))\n");
    QTest::newRow("opener finds no application")
        << QStringLiteral("#!/bin/sh\nexit 3\n")
        << QStringLiteral("kolvex: 開けません: @OUT@/list.csv (xdg-open がファイルを開けません"
                          "でした (終了状態 3))\n");
    // Records the path it was given, so this row proves that the opener was started with the right
    // file, not just that no error was reported.
    QTest::newRow("opener shows the file")
        << QStringLiteral("#!/bin/sh\necho \"$1\" > \"$0.seen\"\n") << QString();
}

// A file that cannot be shown is said so; it stays written and the run still succeeds.
void tst_ListJob::openWithoutViewer()
{
    QFETCH(QString, opener);
    QFETCH(QString, message);
    makeTree();
    QTemporaryDir bin;
    if (!opener.isEmpty()) {
        writeText(bin.path() + QStringLiteral("/xdg-open"), opener.toUtf8());
        QVERIFY(::chmod(QFile::encodeName(bin.path() + QStringLiteral("/xdg-open")).constData(),
                        0755) == 0);
    }
    // The path holds this folder and nothing else, so an xdg-open installed on the machine cannot
    // be found. The scripts still work: they name /bin/sh in full and use commands built into the
    // shell.
    m_session->environment << QStringLiteral("PATH=") + bin.path();
    const QString csv = out(QStringLiteral("list.csv"));
    const Result r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv,
                             QStringLiteral("--open")});
    // The list is what was asked for, and it was written. Failing to show it is reported but does
    // not change the status.
    QCOMPARE(r.code, 0);
    QCOMPARE(r.errText(), expand(message));
    QCOMPARE(records(csv).size(), 5);
    if (message.isEmpty())
        QCOMPARE(readAll(bin.path() + QStringLiteral("/xdg-open.seen")),
                 (csv + QLatin1Char('\n')).toUtf8());
}

void tst_ListJob::shownWith_data()
{
    QTest::addColumn<QString>("name");      // the file written
    QTest::addColumn<bool>("textEditor");   // the desktop has a default application for plain text
    QTest::addColumn<QString>("shownWith"); // editor, opener
    // The file names contain a space on purpose. If the path were split at it, the script would
    // note two arguments and the comparison would fail.
    QTest::newRow("CSV: the text editor") << "a list.csv" << true << "editor";
    QTest::newRow("CSV, no text editor: the opener") << "a list.csv" << false << "opener";
    QTest::newRow("workbook: the opener, a text editor or not")
        << "a list.xlsx" << true << "opener";
}

// A CSV file goes to the desktop's application for plain text, never to what the opener would
// pick (a spreadsheet, whose import evaluates a name such as "=1+1"); only where there is none
// does the opener show it. Each gets the path as one argument.
void tst_ListJob::shownWith()
{
    QFETCH(QString, name);
    QFETCH(bool, textEditor);
    QFETCH(QString, shownWith);
    makeTree();
    QTemporaryDir bin;
    const QString editor = bin.path() + QStringLiteral("/editor");
    const QString opener = bin.path() + QStringLiteral("/xdg-open");
    // Both programs exist in each row, so the test can tell which one was chosen. printf repeats
    // its format for each argument, which puts every argument on a line of its own.
    for (const QString &script : {editor, opener}) {
        writeText(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.seen\"\n");
        QVERIFY(::chmod(QFile::encodeName(script).constData(), 0755) == 0);
    }
    // An application becomes the default for plain text through two files: the desktop entry that
    // says how to start it, and the list that ties the type to the entry. %f stands for the file's
    // path. Without them the desktop has no such application, which is the fallback case.
    if (textEditor) {
        writeText(
            m_session->dataHome() + QStringLiteral("/applications/kolvex-test-editor.desktop"),
            "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + QFile::encodeName(editor) +
                " %f\nMimeType=text/plain;\n");
        writeText(m_session->config() + QStringLiteral("/mimeapps.list"),
                  "[Default Applications]\ntext/plain=kolvex-test-editor.desktop\n");
    }
    m_session->environment << QStringLiteral("PATH=") + bin.path();
    const QString file = out(name);
    const Result r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), file,
                             QStringLiteral("--open")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.errText(), QString());
    const bool byEditor = shownWith == QLatin1String("editor");
    const QString seen = (byEditor ? editor : opener) + QStringLiteral(".seen");
    // The editor is started on its own and may write a moment after the run has ended.
    QTRY_COMPARE(readAll(seen), QFile::encodeName(file) + '\n');
    // The other program must not have been started as well, or the file would be shown twice.
    QVERIFY(!QFileInfo::exists((byEditor ? opener : editor) + QStringLiteral(".seen")));
}

void tst_ListJob::everyOutputReported_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString o = QStringLiteral("-o");
    const QString badBook = QStringLiteral("@OUT@/no/x.xlsx"),
                  badCsv = QStringLiteral("@OUT@/no/x.csv");
    const QString csv = QStringLiteral("@OUT@/a.csv"), book = QStringLiteral("@OUT@/a.xlsx");
    // @BOOKERROR@ stands for the workbook's message, whose wording this table leaves open; the
    // test fills in what the program really said.
    QTest::newRow("workbook fails after the CSV")
        << QStringList{o, csv, o, badBook} << false
        << QStringLiteral("5 行: @OUT@/a.csv (失敗: @OUT@/no/x.xlsx)\n")
        << QStringLiteral("kolvex: @BOOKERROR@\n");
    QTest::newRow("CSV fails, workbook written")
        << QStringList{o, badCsv, o, book} << false
        << QStringLiteral("5 行: @OUT@/a.xlsx (失敗: @OUT@/no/x.csv)\n")
        << QStringLiteral("kolvex: CSVファイルを書き込めません: @OUT@/no/x.csv (No such file or "
                          "directory)\n");
    // A quiet run prints no summary, so after a failure the user could not tell which files exist.
    // A second line on standard error names them.
    QTest::newRow("quiet: standard error names what was written")
        << QStringList{o, csv, o, badBook} << true << QString()
        << QStringLiteral("kolvex: @BOOKERROR@\nkolvex: 書き込んだファイル: @OUT@/a.csv\n");
    QTest::newRow("both written") << QStringList{o, csv, o, book} << false
                                  << QStringLiteral("5 行: @OUT@/a.csv, @OUT@/a.xlsx\n")
                                  << QString();
}

// Asked for a CSV file and a workbook, the run writes each it can and names every file written
// and every one that failed.
void tst_ListJob::everyOutputReported()
{
    QFETCH(QStringList, args);
    QFETCH(bool, quiet);
    QFETCH(QString, out);
    QFETCH(QString, err);
    makeTree();
    if (quiet)
        args << QStringLiteral("--quiet");
    const Result r = kolvex(QStringList{QStringLiteral("list"), m_tree->root()} + expand(args));
    // A single failed output is enough for status 1, even when the other one was written.
    QCOMPARE(r.code, err.isEmpty() ? 0 : 1);
    QCOMPARE(r.outText(), expand(out));
    // The workbook's own message for a missing folder.
    const QString bookError = r.errText().section(QLatin1Char('\n'), 0, 0).mid(8);
    // The text taken from the output is put into the expectation below and would match itself, so
    // it is first held to naming the failed file. Rows that expect no workbook error pass by this
    // check.
    QVERIFY2(bookError.contains(expand(QStringLiteral("@OUT@/no/x.xlsx"))) || err.isEmpty() ||
                 !err.contains(QStringLiteral("@BOOKERROR@")),
             r.err.constData());
    QCOMPARE(r.errText(), expand(err).replace(QStringLiteral("@BOOKERROR@"), bookError));
    // The files that could be written are picked from the arguments: they lie in the output
    // folder, and their path has no /no/ in it. Each must have some content, not merely exist.
    for (const QString &arg : expand(args))
        if (arg.startsWith(m_out->path()) && !arg.contains(QStringLiteral("/no/")))
            QVERIFY2(QFileInfo(arg).size() > 0, qPrintable(arg));
}

// Names reach the terminal with their control characters escaped: in messages, in the summary
// and on the progress line.
void tst_ListJob::controlCharactersEscaped()
{
    // One sequence would change the terminal's title and the other clear its screen if they were
    // printed as they are. Expected in their place are \e for the escape character and \x07 for
    // the bell.
    const QString evil = QStringLiteral("e\x1b]0;PWNED\x07\x1b[2J");
    m_tree->file(evil + QStringLiteral("/x.txt"));
    const QString escaped = QStringLiteral("e\\e]0;PWNED\\x07\\e[2J");

    // The summary names the file, the message the folder that cannot be read.
    const QString csv = out(evil + QStringLiteral(".csv"));
    // The file on disk gets the name with its real control characters; just the text shown to the
    // user is escaped.
    Result r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), csv});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.outText(), QStringLiteral("1 行: ") + m_out->path() + QLatin1Char('/') + escaped +
                              QStringLiteral(".csv\n"));
    // The missing folder inside the oddly named one forces an error message, so the escaping is
    // seen on standard error as well as in the summary.
    r = kolvex({QStringLiteral("list"), m_tree->path(evil + QStringLiteral("/gone")),
                QStringLiteral("-o"), out(QStringLiteral("x.csv"))});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.errText().contains(escaped + QStringLiteral("/gone")), r.err.constData());
    QVERIFY(!r.err.contains('\x1b') && !r.err.contains('\x07'));
}

// On a terminal the progress line shows each folder being searched, escaped, and never takes
// more than the terminal's width, wide characters counting two columns.
void tst_ListJob::progressFitsTheTerminal()
{
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        QSKIP("script(1) is not installed");
    // The progress line is drawn at most every 100 ms, so a folder's line shows only in a walk
    // that lasts longer than that. How long a walk of a given tree lasts depends on the machine,
    // so the tree grows until the walk (on one thread) outlasts the first tick.
    const QString wide = QStringLiteral("表示用の長いフォルダの名前");
    const QString evil = QStringLiteral("\x1b]0;PWNED\x07\x1b[2J");
    const QString log = out(QStringLiteral("typescript"));
    const QString folderShown = QStringLiteral("\\e[2Jを検索中です。");
    QString typed;
    // folders lives on from round to round, so each round adds to the tree: 400 folders, then 800
    // more, then 1,600 more, with 100 files in each. The loop ends as soon as a folder has been
    // shown, so a slow machine stops early, and six rounds are the limit.
    for (int round = 0, folders = 0; round < 6 && !typed.contains(folderShown); ++round) {
        for (const int end = folders + (400 << round); folders < end; ++folders) {
            const QString folder = QStringLiteral("%1%2 %3").arg(wide).arg(folders).arg(evil);
            QVERIFY(QDir().mkpath(m_tree->path(folder)));
            for (int j = 0; j < 100; ++j) {
                QFile f(m_tree->path(folder + QStringLiteral("/f%1.txt").arg(j)));
                QVERIFY(f.open(QIODevice::WriteOnly));
            }
        }
        // script gives the program a terminal, without which there is no progress line to test,
        // and records what is printed. With -e it returns the program's own status. stty sets the
        // width to 50 columns, and a single job makes the walk last longer.
        const Result r = m_session->shell(
            QStringLiteral("script -qefc 'stty cols 50 rows 20; \"$KOLVEX\" list . --jobs 1 -o ") +
            out(QStringLiteral("p.csv")) + QStringLiteral("' ") + log);
        QCOMPARE(r.code, 0);
        typed = QString::fromUtf8(readAll(log));
    }
    // Every escape sequence on the line is our own erase-line.
    QString rest = typed;
    // The program clears its line with a carriage return and ESC [K. Once these are taken out, any
    // escape or bell character left must have come from a folder name.
    rest.remove(QStringLiteral("\r\x1b[K"));
    QVERIFY2(!rest.contains(QChar(0x1b)) && !rest.contains(QChar(0x07)),
             qPrintable(rest.left(400)));
    // Cut at each clearing of the line, the record falls into the texts that stood on the line one
    // after another. They are what has to fit the width, not the record as a whole.
    const QStringList lines = typed.split(QStringLiteral("\r\x1b[K"), Qt::SkipEmptyParts);
    int progress = 0;
    for (const QString &line : lines) {
        // Picks out the progress texts by the two spaces after 行; the summary has no such spacing
        // and may be as long as it needs to be.
        if (!line.contains(QStringLiteral("行  ")))
            continue;
        ++progress;
        int columns = 0;
        // Han characters and kana count as two columns and everything else as one. The name in
        // wide has 13 such characters, so it takes 26 columns before the number, the escaped
        // sequences and the words after them, and the full text would be wider than the terminal.
        for (const char32_t c : line.toUcs4())
            columns += (c >= 0x1100 && QChar::script(c) == QChar::Script_Han) ||
                               (c >= 0x3040 && c <= 0x30ff)
                           ? 2
                           : 1;
        // One column less than the 50 set with stty.
        QVERIFY2(columns <= 49, qPrintable(line));
    }
    // Without this, a run that showed no progress at all would pass the loop above untested.
    QVERIFY(progress > 0);
    QVERIFY2(typed.contains(folderShown), qPrintable(typed.left(400)));
}

void tst_ListJob::workbook_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QString>("expected");       // empty: a new name in the Kolvex documents folder
    QTest::addColumn<QList<int>>("headingRows"); // rows the writer headed; empty: template's
    const QString file = QStringLiteral("@OUT@/list.xlsx");
    QTest::newRow("-o FILE, one title")
        << QStringList{QStringLiteral("-o"), file, QStringLiteral("--layout"),
                       QStringLiteral("one")}
        << file << QList<int>{};
    // Three lines a page are one heading and two entries, so the headings stand at rows 1, 4 and 7
    // and the five entries at rows 2, 3, 5, 6 and 8.
    QTest::newRow("-o FILE, every page of three lines")
        << QStringList{QStringLiteral("-o"),           file,
                       QStringLiteral("--layout"),     QStringLiteral("all"),
                       QStringLiteral("--page-lines"), QStringLiteral("3")}
        << file << QList<int>{1, 4, 7};
    QTest::newRow("--xlsx alone") << QStringList{QStringLiteral("--xlsx")} << QString()
                                  << QList<int>{};
    // Neither a flag nor a stored setting names a format here, and a workbook under a proposed
    // name is the default.
    QTest::newRow("stored option: no CSV") << QStringList{} << QString() << QList<int>{};
    QTest::newRow("empty label leaves column F alone")
        << QStringList{QStringLiteral("-o"), file, QStringLiteral("--label"), QString()} << file
        << QList<int>{};
}

void tst_ListJob::workbook()
{
    QFETCH(QStringList, flags);
    QFETCH(QString, expected);
    QFETCH(QList<int>, headingRows);
    makeTree();
    const QString path = expected.isEmpty() ? m_session->kolvexFolder() + QLatin1Char('/') +
                                                  today() + QStringLiteral(".xlsx")
                                            : expand(expected);
    // Follows the same rule as the CSV file: the volume's label, else the start folder. It stays
    // empty for the row that passes an empty --label, where column F must then have no text.
    QString label;
    if (!flags.contains(QStringLiteral("--label"))) {
        label = QStorageInfo(m_tree->root()).name();
        if (label.isEmpty())
            label = m_tree->root();
    }

    const Result r = kolvex(QStringList{QStringLiteral("list"), m_tree->root()} + expand(flags));
    QCOMPARE(r.code, 0);
    QCOMPARE(r.outText(), QStringLiteral("5 行: ") + path + QLatin1Char('\n'));
    // An empty JSON list means that the validator found nothing to complain about. It comes before
    // the cells are read, so a malformed book is reported as such.
    QCOMPARE(TestWorkbook::validate(path), QStringLiteral("[]"));

    const QJsonObject cells = TestWorkbook::read(path)[QStringLiteral("cells")].toObject();
    auto value = [&](const QString &ref) {
        return cells[ref].toObject()[QStringLiteral("v")].toVariant().toString();
    };
    QCOMPARE(value(QStringLiteral("A1")), QStringLiteral("ファイル名"));
    QStringList names;
    int row = 2;
    // k counts the entries and row the sheet's rows, which run ahead of each other at repeated
    // headings. With headings at 4 and 7, the entries are read from 2, 3, 5, 6 and 8, and row ends
    // at 9. The search starts at 2, because the heading in row 1 was checked above.
    for (int k = 0; k < 5; ++k, ++row) {
        while (headingRows.contains(row)) {
            QCOMPARE(value(QStringLiteral("G%1").arg(row)), QStringLiteral("TYPE"));
            ++row;
        }
        names << value(QStringLiteral("A%1").arg(row));
        QCOMPARE(value(QStringLiteral("G%1").arg(row)), QStringLiteral("F"));
        QCOMPARE(value(QStringLiteral("F%1").arg(row)), label);
    }
    QCOMPARE(sorted(names),
             (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.dat"), QStringLiteral("c.txt"),
                          QStringLiteral("d.txt"), QStringLiteral("e.txt")}));
    // row now stands just below the last entry, so an empty cell here shows that the list ends
    // where it should.
    QVERIFY(value(QStringLiteral("A%1").arg(row)).isEmpty());
}

void tst_ListJob::workbookOfEmptyFolder_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("older"); // a book of an earlier run is there, with its rows
    QTest::newRow("new file, one title") << "one" << false;
    QTest::newRow("over an older book, one title") << "one" << true;
    QTest::newRow("over an older book, every page") << "all" << true;
}

// A workbook asked for gets the heading alone, as the CSV file of the same run does: an older
// book of that name never stays with its rows while the run says it wrote the file.
void tst_ListJob::workbookOfEmptyFolder()
{
    QFETCH(QString, layout);
    QFETCH(bool, older);
    m_tree->folder(QStringLiteral("empty"));
    const QString book = out(QStringLiteral("stale.xlsx"));
    const QString csv = out(QStringLiteral("stale.csv"));
    // Fills both files with twenty rows first. The run on the empty folder then has something to
    // replace, and rows left over from before would show.
    if (older) {
        for (int k = 0; k < 20; ++k)
            m_tree->file(QStringLiteral("full/f%1.txt").arg(k));
        const Result r = kolvex({QStringLiteral("list"), m_tree->path(QStringLiteral("full")),
                                 QStringLiteral("-o"), book, QStringLiteral("-o"), csv});
        QCOMPARE(r.code, 0);
        QCOMPARE(records(csv).size(), 20);
    }
    const Result r =
        kolvex({QStringLiteral("list"), m_tree->path(QStringLiteral("empty")), QStringLiteral("-o"),
                book, QStringLiteral("-o"), csv, QStringLiteral("--layout"), layout});
    QCOMPARE(r.code, 0);
    // The CSV file comes first in the summary although the workbook was named first on the command
    // line.
    QCOMPARE(r.outText(),
             QStringLiteral("0 行: ") + csv + QStringLiteral(", ") + book + QLatin1Char('\n'));
    QVERIFY(readAll(csv).endsWith("\"TYPE\"\r\n"));
    QCOMPARE(records(csv).size(), 0);
    QCOMPARE(TestWorkbook::validate(book), QStringLiteral("[]"));
    const QJsonObject cells = TestWorkbook::read(book)[QStringLiteral("cells")].toObject();
    QStringList refs = cells.keys();
    refs.sort();
    // The keys are the cells that exist in the book, so just the seven headings may be there.
    // Reading column A alone would miss a leftover in another column.
    QCOMPARE(refs, (strings({"A1", "B1", "C1", "D1", "E1", "F1", "G1"})));
    QCOMPARE(cells[QStringLiteral("A1")].toObject()[QStringLiteral("v")].toString(),
             QStringLiteral("ファイル名"));
    QCOMPARE(cells[QStringLiteral("G1")].toObject()[QStringLiteral("v")].toString(),
             QStringLiteral("TYPE"));
}

void tst_ListJob::jobsGiveTheSameOutputs_data()
{
    QTest::addColumn<QString>("tree");  // torture, generated
    QTest::addColumn<QString>("runAs"); // empty: root
    QTest::newRow("torture tree, as nobody")
        << QStringLiteral("torture") << QStringLiteral("nobody");
    QTest::newRow("torture tree, as root") << QStringLiteral("torture") << QString();
    QTest::newRow("50,000 files") << QStringLiteral("generated") << QString();
}

// The CSV file and the workbook are the same bytes (the workbook's parts uncompressed) with
// one job and with eight, and so are the exit status and the summary.
void tst_ListJob::jobsGiveTheSameOutputs()
{
    QFETCH(QString, tree);
    QFETCH(QString, runAs);
    // The torture tree includes folders that an ordinary user cannot read, which is why it is
    // listed both as nobody and as root. The generated tree is there for its size.
    if (tree == QLatin1String("torture"))
        WalkTrees::buildTorture(*m_tree);
    else
        WalkTrees::buildGenerated(*m_tree, 50000);
    struct Unlock
    {
        Tree &tree;
        // Gives the locked folders their rights back, so that the temporary tree can be removed.
        // As a destructor it also runs when a check fails or the row is skipped.
        ~Unlock() { WalkTrees::unlockTorture(tree); }
    } unlock{*m_tree};
    if (!runAs.isEmpty()) {
        if (!m_session->canRunAs(runAs))
            QSKIP("cannot run as another user here");
        m_session->runAs = runAs;
        ::chmod(QFile::encodeName(m_out->path()).constData(), 0777);
    }

    QList<KolvexRun::Result> runs;
    for (const char *jobs : {"1", "8"}) {
        const QString csv = out(QStringLiteral("jobs%1.csv").arg(QLatin1String(jobs)));
        const QString book = out(QStringLiteral("jobs%1.xlsx").arg(QLatin1String(jobs)));
        const KolvexRun::Result r =
            kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--folders"),
                    QStringLiteral("--label"), QStringLiteral("VOL"), QStringLiteral("--jobs"),
                    QLatin1String(jobs), QStringLiteral("-o"), csv, QStringLiteral("-o"), book});
        // 3 is accepted because a torture tree may have folders the user cannot read. Whether the
        // two runs agree on the status is checked below.
        QVERIFY2(r.code == 0 || r.code == 3, qPrintable(r.errText()));
        runs << r;
    }
    QCOMPARE(runs[1].code, runs[0].code);
    // The output files are named after the number of jobs, so the names are made equal before the
    // summaries are compared.
    QCOMPARE(runs[1].outText().replace(QStringLiteral("jobs8"), QStringLiteral("jobs1")),
             runs[0].outText());
    if (!runAs.isEmpty())
        QCOMPARE(runs[0].code, 3); // the locked folders
    const QByteArray one = KolvexRun::readAll(out(QStringLiteral("jobs1.csv")));
    // Two empty or cut-off lists would be equal too. The floor for the number of lines makes sure
    // that the tree was really listed.
    QVERIFY(one.count("\r\n") > (tree == QLatin1String("torture") ? 2000 : 45000));
    QVERIFY2(KolvexRun::readAll(out(QStringLiteral("jobs8.csv"))) == one, "the CSV files differ");

    const QString differs = TestWorkbook::differingParts(out(QStringLiteral("jobs1.xlsx")),
                                                         out(QStringLiteral("jobs8.xlsx")));
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
}

// Where the system gives no thread (an ordinary user at the process limit; root is not held
// to it), eight jobs write the CSV file and the workbook on the one thread there is, the same
// as one job writes them.
void tst_ListJob::noThreadGivesTheSameOutputs()
{
    if (!m_session->canRunAs(QStringLiteral("nobody")))
        QSKIP("cannot run as another user here");
    WalkTrees::buildGenerated(*m_tree, 3000);
    QVERIFY(::chmod(m_tree->raw(QString()).constData(), 0755) == 0);
    ::chmod(QFile::encodeName(m_out->path()).constData(), 0777);
    // The leak checker stops the world on a thread of its own, which the limit refuses.
    m_session->environment << QStringLiteral("ASAN_OPTIONS=detect_leaks=0");
    // The user is changed by this wrapper and not through runAs, so that prlimit can be placed
    // after the change. HOME is set again because the program has to find the session's home
    // folder, not that of nobody.
    const QStringList asNobody{
        QStringLiteral("runuser"), QStringLiteral("-u"),
        QStringLiteral("nobody"),  QStringLiteral("--"),
        QStringLiteral("env"),     QStringLiteral("HOME=") + m_session->home()};
    QList<KolvexRun::Result> runs;
    for (const char *jobs : {"1", "8"}) {
        // Set anew in each round, so the limit belongs to the run with eight jobs alone. prlimit
        // is started as nobody and sets the limit for itself and for the program it then becomes.
        // That process already uses up the one allowed, so starting a thread fails.
        m_session->wrapper = asNobody;
        if (QByteArray(jobs) == "8")
            m_session->wrapper << QStringLiteral("prlimit") << QStringLiteral("--nproc=1");
        const QString csv = out(QStringLiteral("jobs%1.csv").arg(QLatin1String(jobs)));
        const QString book = out(QStringLiteral("jobs%1.xlsx").arg(QLatin1String(jobs)));
        runs << kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--folders"),
                        QStringLiteral("--label"), QStringLiteral("VOL"), QStringLiteral("--jobs"),
                        QLatin1String(jobs), QStringLiteral("-o"), csv, QStringLiteral("-o"),
                        book});
        QVERIFY2(runs.last().code == 0, qPrintable(runs.last().errText()));
    }
    // Falling back to one thread is not an error and must not be announced.
    QCOMPARE(runs[1].errText(), QString());
    QCOMPARE(runs[1].outText().replace(QStringLiteral("jobs8"), QStringLiteral("jobs1")),
             runs[0].outText());
    QVERIFY2(KolvexRun::readAll(out(QStringLiteral("jobs8.csv"))) ==
                 KolvexRun::readAll(out(QStringLiteral("jobs1.csv"))),
             "the CSV files differ");
    const QString differs = TestWorkbook::differingParts(out(QStringLiteral("jobs1.xlsx")),
                                                         out(QStringLiteral("jobs8.xlsx")));
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
}

void tst_ListJob::continuationSheets_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("sheets");
    // 640 rows on sheets of 100: 99 under the template's heading; one page of 60 a sheet.
    QTest::newRow("heading once") << QStringLiteral("one") << QStringLiteral("7");
    // With 60 lines a page, a sheet of 100 rows has room for one full page, as two would need 120.
    // That is 59 entries a sheet, and 640 / 59 rounded up gives 11. With one heading a sheet holds
    // 99 entries, and 640 / 99 rounded up gives 7.
    QTest::newRow("heading on every page") << QStringLiteral("all") << QStringLiteral("11");
}

// With sheets of a hundred rows, the list goes on over several: the summary says how many,
// and one job and eight write the same parts.
void tst_ListJob::continuationSheets()
{
    QFETCH(QString, layout);
    QFETCH(QString, sheets);
    // Spreads the files over nine folders, d0 to d8, so that eight jobs have separate folders to
    // work on and the sheets do not end where folders do.
    for (int i = 0; i < 640; ++i)
        m_tree->file(QStringLiteral("d%1/f%2.txt").arg(i % 9).arg(i));
    // Lowers the number of rows a sheet may hold, so that a list of 640 rows already needs several
    // sheets.
    m_session->environment << QStringLiteral("KOLVEX_SHEET_ROWS=100");
    for (const char *jobs : {"1", "8"}) {
        const QString book = out(QStringLiteral("jobs%1.xlsx").arg(QLatin1String(jobs)));
        const Result r =
            kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--layout"), layout,
                    QStringLiteral("--page-lines"), QStringLiteral("60"), QStringLiteral("--jobs"),
                    QLatin1String(jobs), QStringLiteral("-o"), book});
        QVERIFY2(r.code == 0, r.err.constData());
        QCOMPARE(r.outText(),
                 QStringLiteral("640 行 (%1 シート): ").arg(sheets) + book + QLatin1Char('\n'));
    }
    // Compares the contents of the two books part by part, so each continuation sheet has to be
    // the same as well, not just the number of sheets in the summary.
    const QString differs = TestWorkbook::differingParts(out(QStringLiteral("jobs1.xlsx")),
                                                         out(QStringLiteral("jobs8.xlsx")));
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
}

// Runs the tests with an application object that needs no display. The include after it brings in
// the code that moc generates for the class, which is needed here because the class is declared in
// a source file and not in a header.
QTEST_GUILESS_MAIN(tst_ListJob)
#include "tst_listjob.moc"
