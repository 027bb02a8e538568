/*
 * Runs whole list-making runs against a small real folder tree and checks what they leave behind:
 * CSV files, workbooks, the shared state and the calls made to the user interface. Before each
 * test a fresh home folder, tree, list and report are set up, along with prompts that give
 * scripted answers and feedback and viewer objects that record what they are told. A test sets
 * options in the shared state, starts a run, then reads the output back and compares the recorded
 * marks and status texts in order. Runs that are cancelled, fail or run out of memory are held to
 * the same kind of check, including what must not be left on disk.
 */
#include "common/CsvText.h"
#include "common/RecordingFeedback.h"
#include "common/ScriptedPrompts.h"
#include "common/Strings.h"
#include "common/TestTree.h"
#include "common/Workbook.h"

#include "base/EraDate.h"
#include "base/ProgramPaths.h"
#include "commands/CreateList.h"
#include "commands/VolumeName.h"
#include "parallel/Pool.h"
#include "parallel/ThreadCount.h"
#include "report/ReportError.h"
#include "report/XlsReport.h"

#include <QDir>
#include <QJsonObject>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestTree::Tree;

namespace {

// A file that cannot be opened reads as empty, the same as a file of no bytes, so a missing output
// shows up in the caller's record count and not as an error here.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The records of a CSV file: code page 932, or UTF-8 after its byte-order mark.
QList<QStringList> csvRecords(const QString &path)
{
    const QByteArray bytes = readAll(path);
    // The mark is looked for first because code page 932 text carries no sign of its own; whatever
    // lacks the mark is decoded as that code page.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return CsvText::parse(QString::fromUtf8(bytes.mid(3)));
    // The decoder is looked up by name and a Qt build may lack it. Stopping the whole program is
    // deliberate: without the decoder no comparison of a CSV file would mean anything.
    QStringDecoder cp932("Shift_JIS");
    if (!cp932.isValid())
        qFatal("no Shift_JIS decoder");
    return CsvText::parse(cp932.decode(bytes));
}

} // namespace

// The fixture shared by all tests. Qt Test finds the private slots by name: initTestCase runs
// once, init and cleanup run around each test and each data row, and a slot ending in _data
// supplies the rows for the slot it is named after.
class tst_CreateList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void csvRun();
    void csvCancelled();
    void csvUnwritable();
    void workbook_data();
    void workbook();
    void bothLayoutsStored();
    void workbookFailure();
    void emptyFolder_data();
    void emptyFolder();
    void volumeLabel_data();
    void volumeLabel();
    void outOfMemoryNamesWhatFailed_data();
    void outOfMemoryNamesWhatFailed();
    void filesAfterAFailure_data();
    void filesAfterAFailure();

private:
    CreateListRun::Result run(YieldCallback yield = {});
    QString kolvexFolder() const { return m_home->path() + QStringLiteral("/Documents/Kolvex"); }
    // Hidden files are listed too, since cleanup looks for names that begin with a dot. A folder
    // that was never made gives an empty list.
    QStringList outputs() const
    {
        return QDir(kolvexFolder()).entryList(QDir::Files | QDir::Hidden);
    }

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<Tree> m_tree;
    // Members are destroyed in reverse order of declaration, so the pool placed here outlives the
    // list and the report. Moving it below them would reverse that.
    parallel::Pool m_workers{parallel::defaultJobs()}; // before the list and the component
    std::unique_ptr<FileList> m_list;
    std::unique_ptr<XlsReport> m_report;
    ScriptedPrompts m_prompts;
    RecordingFeedback m_feedback;
    RecordingViewer m_viewer;
    // Takes the place of the system's volume label lookup; run() hands it to each run it builds,
    // so a test changes the label by assigning this before calling run().
    std::function<QString(const QByteArray &)> m_volume;
};

void tst_CreateList::initTestCase()
{
    // Fixes the time zone before any date is taken, so that results do not depend on the zone of
    // the machine.
    qputenv("TZ", "UTC");
}

void tst_CreateList::init()
{
    // The documents folder the runs write into is the test's own.
    m_home = std::make_unique<QTemporaryDir>();
    // On Linux, Qt reads the documents folder from user-dirs.dirs in the configuration folder and
    // falls back to Documents under HOME. Pointing both variables into the temporary folder, where
    // no such file exists, gives the path that kolvexFolder() expects.
    qputenv("HOME", QFile::encodeName(m_home->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path() + QStringLiteral("/config")));
    qunsetenv("XDG_DOCUMENTS_DIR");

    // The shared state outlives a test, so options, pattern and label set by the previous one are
    // cleared before the new list is built on it. Tests can then set just the options they are
    // about.
    TestTree::resetShared();
    m_tree = std::make_unique<Tree>();
    // The sizes matter: csvRun expects 3, 7, 35, 1 and 2 bytes for these five files, and other
    // tests count five entries or six records. A change here has to be carried through to them.
    m_tree->file(QStringLiteral("a.txt"), "aaa");
    m_tree->file(QStringLiteral("b.dat"), "bbbbbbb");
    m_tree->file(QStringLiteral("README"), "no dot: \"*.*\" takes it all the same");
    m_tree->file(QStringLiteral("sub/c.txt"), "c");
    m_tree->file(QStringLiteral("sub/deeper/d.txt"), "dd");
    m_list = std::make_unique<FileList>(TestTree::state());
    m_report = std::make_unique<XlsReport>();
    m_prompts = ScriptedPrompts();
    m_feedback = RecordingFeedback();
    m_viewer = RecordingViewer();
    m_volume = [](const QByteArray &) { return QStringLiteral("VOL1"); };
}

// Runs after failed tests as well, so it also checks the runs that end in an exception.
void tst_CreateList::cleanup()
{
    // A run leaves nothing half-made in the folder it writes to.
    for (const QString &name : outputs())
        QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
}

// The run object lives for this call alone; what tests inspect afterwards is the returned result,
// the shared state and the fixture's members. Tests that need a template path or a list of outputs
// build their own CreateListRun, because those must be set before it starts.
CreateListRun::Result tst_CreateList::run(YieldCallback yield)
{
    CreateListRun r(TestTree::state(), *m_list, *m_report, m_workers, m_prompts, m_feedback,
                    m_viewer, std::move(yield));
    r.volumeLabelOf = m_volume;
    return r.run(m_tree->raw(QString()));
}

void tst_CreateList::csvRun()
{
    TestTree::state().options.csv = true;
    const QString target = m_home->path() + QStringLiteral("/list.csv");
    m_prompts.saveAnswer = target;
    const CreateListRun::Result result = run();
    QVERIFY(!result.cancelled);
    QCOMPARE(QFile::decodeName(result.csvPath), target);

    // The proposal: today's era date in the Kolvex folder, as a CSV file.
    QCOMPARE(m_prompts.saveDialogs.size(), 1);
    // The proposed folder ends in a slash, which kolvexFolder() does not supply.
    QCOMPARE(m_prompts.saveDialogs[0].folder, kolvexFolder() + QLatin1Char('/'));
    QCOMPARE(m_prompts.saveDialogs[0].fileName,
             EraDateText(QDate::currentDate()) + QStringLiteral(".csv"));

    const QString root = m_tree->root();
    // The start folder gets no search message of its own, only the two folders below it do. The
    // empty string at the end clears the status line.
    QCOMPARE(m_feedback.statuses,
             (QStringList{QStringLiteral("ファイルリストを作成中です。"),
                          root + QStringLiteral("/subを検索中です。"),
                          root + QStringLiteral("/sub/deeperを検索中です。"),
                          QStringLiteral("ディレクトリ検索が終了しました。"),
                          QStringLiteral("CSV形式のファイルを保存中"), QString()}));
    // The toolbar never shows a workbook being written.
    QVERIFY2(!m_feedback.marks().contains(QStringLiteral("writing")),
             qPrintable(m_feedback.marks().join(QLatin1Char(','))));
    QCOMPARE(m_feedback.marks().last(), QStringLiteral("arrow"));

    QList<QStringList> records = csvRecords(target);
    // One heading record and five files.
    QCOMPARE(records.size(), 6);
    records.removeFirst();
    QStringList rows;
    for (const QStringList &r : records) {
        QCOMPARE(r.size(), 7);
        QCOMPARE(r[5], QStringLiteral("VOL1"));
        // Rebuilds a path relative to the tree from the folder, name and size fields. A folder of
        // root + "/sub" with "c.txt" and "1" gives "/sub/c.txt:1", and a file directly in the root
        // gives "/README:35".
        rows << r[1].mid(root.size()) + QLatin1Char('/') + r[0] + QLatin1Char(':') + r[2];
    }
    // Sorted so that the check does not depend on the order in which the folders are read.
    rows.sort();
    QCOMPARE(rows, (strings({"/README:35", "/a.txt:3", "/b.dat:7", "/sub/c.txt:1",
                             "/sub/deeper/d.txt:2"})));
    QCOMPARE(m_viewer.opened, QStringList{target});
    // A finished run clears the chosen path; csvUnwritable shows that a failed one keeps it.
    QVERIFY(TestTree::state().OutputPath.isEmpty());
    QCOMPARE(m_list->gypos, 5);
}

// Cancel in the save dialog: nothing is shown, the previous list is gone.
void tst_CreateList::csvCancelled()
{
    // The options are still at their reset values, so this first run writes a workbook and fills
    // the list. Without entries in it, the later check for an empty list would prove nothing.
    run();
    QVERIFY(m_list->gypos > 0);
    m_feedback = RecordingFeedback();
    TestTree::state().options.csv = true;
    // A path planted as if left over from an earlier run, to show that cancelling clears it.
    TestTree::state().OutputPath = "/left/from/before.csv";
    // No save answer has been scripted in this test, and the prompts treat that as Cancel.
    const CreateListRun::Result result = run();
    QVERIFY(result.cancelled);
    QCOMPARE(m_feedback.statuses, QStringList());
    QCOMPARE(m_list->gypos, 0);
    QVERIFY(TestTree::state().VolumeLabel.isEmpty());
    QVERIFY(TestTree::state().OutputPath.isEmpty());
    QCOMPARE(m_viewer.opened.size(), 1); // the first run's workbook only
}

// A CSV file that cannot be written ends the run with the failure; the path stays chosen.
void tst_CreateList::csvUnwritable()
{
    TestTree::state().options.csv = true;
    // The parent folders do not exist, so the file cannot be created.
    m_prompts.saveAnswer = m_home->path() + QStringLiteral("/no/such/folder/list.csv");
    QVERIFY_THROWS_EXCEPTION(ReportError, run());
    QCOMPARE(TestTree::state().OutputPath, QFile::encodeName(m_prompts.saveAnswer));
    // Only the last two marks are compared: whatever came before, the run has to finish idle and
    // with the normal pointer.
    QCOMPARE(m_feedback.marks().mid(m_feedback.marks().size() - 2),
             (QStringList{QStringLiteral("idle"), QStringLiteral("arrow")}));
    QVERIFY(m_viewer.opened.isEmpty());
}

void tst_CreateList::workbook_data()
{
    QTest::addColumn<bool>("allTitle");
    QTest::newRow("heading on the first page") << false;
    QTest::newRow("heading on every page") << true;
}

void tst_CreateList::workbook()
{
    QFETCH(bool, allTitle);
    Options &o = TestTree::state().options;
    // Exactly one layout is switched on. With both on, the run writes two books, as
    // bothLayoutsStored checks.
    o.oneTitle = !allTitle;
    o.allTitle = allTitle;
    o.PageLN = 3; // pages of a heading and two entries
    const CreateListRun::Result result = run();
    QCOMPARE(result.workbooks.size(), 1);
    const QString book = QFile::decodeName(result.workbooks.first());
    QCOMPARE(QFileInfo(book).absolutePath(), kolvexFolder());
    QCOMPARE(m_viewer.opened, QStringList{book});
    QVERIFY(m_prompts.saveDialogs.isEmpty());

    // Writing state before the rows, idle before the book is made (the writer) and after
    // it (the run); the book is made where the window can keep turning.
    QStringList expected{QStringLiteral("writing")};
    if (!allTitle)
        expected << QStringLiteral("arrow"); // the one-title writer puts the normal pointer
    expected << QStringLiteral("progress hidden") << QStringLiteral("progress shown")
             << QStringLiteral("progress hidden") << QStringLiteral("clock on")
             << QStringLiteral("idle") << QStringLiteral("unyielding")
             << QStringLiteral("unyielding done") << QStringLiteral("clock off")
             << QStringLiteral("idle") << QStringLiteral("arrow");
    QCOMPARE(m_feedback.marks(), expected);
    QCOMPARE(m_feedback.statuses.last(), QString());

    const QJsonObject read = TestWorkbook::read(book);
    const QJsonObject cells = read[QStringLiteral("cells")].toObject();
    QStringList names;
    // With a heading on every page of three rows, the headings fall on rows 1, 4 and 7 and the
    // five entries on 2, 3, 5, 6 and 8. With one heading on row 1, the entries follow on rows 2 to
    // 6.
    const QList<int> entryRows = allTitle ? QList<int>{2, 3, 5, 6, 8} : QList<int>{2, 3, 4, 5, 6};
    for (int row : entryRows) {
        const QString n = QString::number(row);
        names << cells[QStringLiteral("A") + n].toObject()[QStringLiteral("v")].toString();
        QCOMPARE(cells[QStringLiteral("F") + n].toObject()[QStringLiteral("v")].toString(),
                 QStringLiteral("VOL1"));
        QCOMPARE(cells[QStringLiteral("G") + n].toObject()[QStringLiteral("v")].toString(),
                 QStringLiteral("F"));
    }
    names.sort();
    QCOMPARE(names, (strings({"README", "a.txt", "b.dat", "c.txt", "d.txt"})));
    if (allTitle) {
        for (int heading : {1, 4, 7})
            QCOMPARE(cells[QStringLiteral("A%1").arg(heading)]
                         .toObject()[QStringLiteral("v")]
                         .toString(),
                     QStringLiteral("ファイル名"));
    } else {
        // Excel's footer codes for the page number and the number of pages. The footer is checked
        // for the single-heading layout only.
        QCOMPARE(read[QStringLiteral("footer")].toObject()[QStringLiteral("right")].toString(),
                 QStringLiteral("&P/&N"));
    }
    QCOMPARE(TestWorkbook::validate(book), QStringLiteral("[]"));
}

// A store holding both layouts writes both books, the first-page one first.
void tst_CreateList::bothLayoutsStored()
{
    TestTree::state().options.oneTitle = true;
    TestTree::state().options.allTitle = true;
    const CreateListRun::Result result = run();
    QCOMPARE(result.workbooks.size(), 2);
    // The two books need different names, or the second would replace the first.
    QVERIFY(result.workbooks[0] != result.workbooks[1]);
    QCOMPARE(m_viewer.opened, (QStringList{QFile::decodeName(result.workbooks[0]),
                                           QFile::decodeName(result.workbooks[1])}));
    // Each book is made in its own unyielding section, so two books give two marks.
    QCOMPARE(m_feedback.marks().count(QStringLiteral("unyielding")), 2);
}

// The component fails (no template): the run ends at once with the progress hidden, the
// toolbar idle and the normal pointer, and passes the failure on.
void tst_CreateList::workbookFailure()
{
    // Built directly and not through run(), since the template path has to be changed before the
    // run starts.
    CreateListRun r(TestTree::state(), *m_list, *m_report, m_workers, m_prompts, m_feedback,
                    m_viewer);
    r.volumeLabelOf = m_volume;
    // Nothing creates this file, so the component fails when it needs its template.
    r.templatePath = QFile::encodeName(m_home->path() + QStringLiteral("/no-template.xl_"));
    try {
        r.run(m_tree->raw(QString()));
        QFAIL("the run did not fail");
    } catch (const ReportError &e) {
        QVERIFY2(e.text().contains(QStringLiteral("no-template.xl_")), qPrintable(e.text()));
    }
    // The error code stays readable on the report after the exception has passed through.
    QVERIFY(m_report->ErrorCode() != 0);
    // The marks stop short of the "progress shown" that a successful workbook run gives, so the
    // failure comes before any rows are written.
    QCOMPARE(m_feedback.marks(),
             (QStringList{QStringLiteral("writing"), QStringLiteral("progress hidden"),
                          QStringLiteral("idle"), QStringLiteral("arrow")}));
    QVERIFY(m_viewer.opened.isEmpty());
    QVERIFY(outputs().isEmpty());
}

void tst_CreateList::emptyFolder_data()
{
    QTest::addColumn<bool>("csv");
    QTest::newRow("csv") << true;
    QTest::newRow("workbook") << false;
}

// Nothing matches: the workbook writer says so and writes no book; the CSV file has its
// heading alone.
void tst_CreateList::emptyFolder()
{
    QFETCH(bool, csv);
    TestTree::state().options.csv = csv;
    // No file in the tree has this extension, so the walk finishes normally with an empty list.
    TestTree::state().FilePattern = QStringLiteral("*.none");
    const QString target = m_home->path() + QStringLiteral("/empty.csv");
    m_prompts.saveAnswer = target;
    const CreateListRun::Result result = run();
    QCOMPARE(m_list->gypos, 0);
    if (csv) {
        // The one record is the heading.
        QCOMPARE(csvRecords(target).size(), 1);
        QCOMPARE(m_viewer.opened, QStringList{target});
    } else {
        QVERIFY(result.workbooks.isEmpty());
        // In the workbook case this message stays as the last status, where a run that writes a
        // book ends by clearing the line.
        QCOMPARE(m_feedback.statuses.last(), QStringLiteral("ファイルはありません。"));
        QVERIFY(m_viewer.opened.isEmpty());
        QVERIFY(outputs().isEmpty());
    }
}

void tst_CreateList::volumeLabel_data()
{
    QTest::addColumn<bool>("ask");         // Options.label
    QTest::addColumn<QString>("reported"); // the label as the system reports it
    QTest::addColumn<QString>("answer");   // "=" OK as proposed, "!" Cancel, else typed then OK
    QTest::addColumn<QString>("label");    // @ROOT@ the start folder
    QTest::addColumn<bool>("dialog");

    QTest::newRow("drive label") << true << "DATA01"
                                 << ""
                                 << "DATA01" << false;
    // Each \x takes exactly two hex digits, so the f after \x83 is an ordinary letter, byte 66.
    // The bytes 83 66, 81 5B and 83 5E are then three two-byte characters in code page 932, which
    // make up the expected label.
    QTest::newRow("escaped label") << true << "\\x83f\\x81\\x5b\\x83\\x5e"
                                   << ""
                                   << "データ" << false;
    // With the option off nobody is asked, and the start folder itself serves as the label.
    QTest::newRow("option off") << false << ""
                                << ""
                                << "@ROOT@" << false;
    QTest::newRow("dialog OK unchanged") << true << ""
                                         << "="
                                         << "@ROOT@" << true;
    QTest::newRow("dialog edited") << true << ""
                                   << "写真 2024"
                                   << "写真 2024" << true;
    QTest::newRow("dialog blanks kept") << true << ""
                                        << "  DISK  "
                                        << "  DISK  " << true;
    // An empty answer is neither "=" nor "!", so it is typed in as it stands and gives an empty
    // label. The Cancel row reaches the same label another way, by putting back the text from
    // before the dialog.
    QTest::newRow("dialog cleared") << true << ""
                                    << ""
                                    << "" << true;
    QTest::newRow("dialog Cancel") << true << ""
                                   << "!"
                                   << "" << true;
}

void tst_CreateList::volumeLabel()
{
    QFETCH(bool, ask);
    QFETCH(QString, reported);
    QFETCH(QString, answer);
    QFETCH(QString, label);
    QFETCH(bool, dialog);
    // The data function runs before init has made the tree for this row, so the root cannot be
    // known there and is filled in here.
    label.replace(QStringLiteral("@ROOT@"), m_tree->root());

    TestTree::state().options.label = ask;
    TestTree::state().options.csv = true;
    const QString target = m_home->path() + QStringLiteral("/label.csv");
    m_prompts.saveAnswer = target;
    // The reported text goes through decodeEscapedLabel, so the escaped row tests the decoding as
    // well as the way the label is carried on.
    m_volume = [reported](const QByteArray &) { return decodeEscapedLabel(reported); };
    // Plays the user in the label dialog. For "=" the proposed text is left untouched, which
    // amounts to pressing OK straight away.
    m_prompts.labelAnswer = [answer](QString &text, const QString &before) {
        if (answer == QLatin1String("!"))
            text = before;
        else if (answer != QLatin1String("="))
            text = answer;
    };
    run();
    // The dialog appears once at most, and proposes the start folder.
    QCOMPARE(m_prompts.labelProposals, dialog ? QStringList{m_tree->root()} : QStringList());
    QCOMPARE(TestTree::state().VolumeLabel, label);

    // Every record carries it.
    const QList<QStringList> records = csvRecords(target);
    QCOMPARE(records.size(), 6);
    // value() gives an empty string when a record has fewer than six fields, where indexing would
    // stop the program.
    for (const QStringList &r : records.mid(1))
        QCOMPARE(r.value(5), label);
    // The rows keep the label they were scanned with.
    for (int k = 0; k < m_list->gypos; ++k)
        QCOMPARE(m_list->Entries[k].Volume, label);
}

void tst_CreateList::outOfMemoryNamesWhatFailed_data()
{
    // Chooses where memory runs out. The test turns it into a yield callback that throws for the
    // walk, or a switch on the feedback object for the two writers.
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("text"); // %1 the start folder, %2 the CSV file
    QTest::newRow("the walk") << QStringLiteral("walk")
                              << QStringLiteral(
                                     "メモリが足りないため、フォルダ %1 の一覧を作れません。");
    QTest::newRow("the CSV file") << QStringLiteral("csv")
                                  << QStringLiteral("メモリが足りないため、%2 を書き込めません。");
    QTest::newRow("the workbook")
        << QStringLiteral("book")
        << QStringLiteral("メモリが足りないため、Kolvex フォルダの新しいブック を書き込めません。");
}

// Running out of memory ends the run as any failure does, with a text that says what failed.
void tst_CreateList::outOfMemoryNamesWhatFailed()
{
    QFETCH(QString, where);
    QFETCH(QString, text);
    const QString csv = m_home->path() + QStringLiteral("/list.csv");
    TestTree::state().options.csv = where == QLatin1String("csv");
    m_prompts.saveAnswer = csv;
    // For the CSV file and the workbook the feedback object raises the error. The walk is left
    // out, or the failure could come from somewhere other than the callback below.
    m_feedback.outOfMemory = where != QLatin1String("walk");
    YieldCallback yield;
    if (where == QLatin1String("walk"))
        yield = [n = 0]() mutable {
            if (++n == 3)
                throw std::bad_alloc();
        };
    try {
        run(yield);
        QFAIL("the run did not fail");
    } catch (const Failure &e) {
        // Works on a copy of the text. A row without one of the placeholders passes through that
        // replacement unchanged.
        QCOMPARE(e.text(), QString(text)
                               .replace(QLatin1String("%1"), m_tree->root())
                               .replace(QLatin1String("%2"), csv));
    }
    QCOMPARE(m_feedback.marks().mid(m_feedback.marks().size() - 2),
             (QStringList{QStringLiteral("idle"), QStringLiteral("arrow")}));
    // Neither the named CSV file nor a workbook may remain after the failure.
    QVERIFY(!QFileInfo::exists(csv));
    QVERIFY(outputs().isEmpty());
}

void tst_CreateList::filesAfterAFailure_data()
{
    QTest::addColumn<bool>("eachFileTried");
    QTest::newRow("each file tried") << true;
    QTest::newRow("the first failure ends the run") << false;
}

// Files named by the front end are written in their order; one that fails either is told in
// the result while the next is still written, or ends the run with its failure.
void tst_CreateList::filesAfterAFailure()
{
    QFETCH(bool, eachFileTried);
    // The folder "no" does not exist, so writing this file fails in both rows.
    const QByteArray badCsv = QFile::encodeName(m_home->path() + QStringLiteral("/no/x.csv"));
    OutputRequest csv;
    csv.path = badCsv;
    // No path is given for the workbook, so the run names it and puts it in the Kolvex folder.
    OutputRequest book;
    book.format = OutputRequest::Format::Workbook;
    CreateListRun r(TestTree::state(), *m_list, *m_report, m_workers, m_prompts, m_feedback,
                    m_viewer);
    r.volumeLabelOf = m_volume;
    // The failing request comes first on purpose: the test is about what happens to the one after
    // it.
    r.outputs = {csv, book};
    r.eachFileTried = eachFileTried;
    if (!eachFileTried) {
        try {
            r.run(m_tree->raw(QString()));
            QFAIL("the run did not fail");
        } catch (const ReportError &e) {
            QVERIFY2(e.text().contains(QFile::decodeName(badCsv)), qPrintable(e.text()));
        }
        QVERIFY(outputs().isEmpty());
        QVERIFY(m_viewer.opened.isEmpty());
        // The "writing" mark belongs to workbooks, so its absence shows that the second request
        // was never begun.
        QVERIFY(!m_feedback.marks().contains(QStringLiteral("writing")));
        return;
    }
    const CreateListRun::Result result = r.run(m_tree->raw(QString()));
    // A failed request keeps its place in the result, so entries match the requests by index. The
    // failed one has an error text and an empty path, and the written one the reverse.
    QCOMPARE(result.outputs.size(), std::size_t(2));
    QCOMPARE(result.outputs[0].requested, badCsv);
    QVERIFY(result.outputs[0].path.isEmpty());
    QVERIFY2(result.outputs[0].error.contains(QFile::decodeName(badCsv)),
             qPrintable(result.outputs[0].error));
    QCOMPARE(result.outputs[1].format, OutputRequest::Format::Workbook);
    QCOMPARE(result.outputs[1].error, QString());
    const QString written = QFile::decodeName(result.outputs[1].path);
    QCOMPARE(QFileInfo(written).absolutePath(), kolvexFolder());
    // The folder holds the workbook and nothing else.
    QCOMPARE(outputs(), QStringList{QFileInfo(written).fileName()});
    QCOMPARE(m_viewer.opened, QStringList{written});
    QCOMPARE(m_feedback.marks().last(), QStringLiteral("arrow"));
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc file included after
// it is required because the class with Q_OBJECT is defined in a source file, not a header.
QTEST_GUILESS_MAIN(tst_CreateList)
#include "tst_createlist.moc"
