// The two workbook layouts, read back with openpyxl and checked by the validator.

#include "base/SharedState.h"
#include "common/RationedThreads.h"
#include "common/RecordingFeedback.h"
#include "common/TestTree.h"
#include "common/Workbook.h"
#include "parallel/Pool.h"
#include "report/ReportError.h"
#include "report/WorkbookWriter.h"
#include "report/XlsReport.h"
#include "scan/FileList.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <atomic>
#include <cerrno>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

namespace {

// In column order A to G, so the x-th heading belongs in column 'A' + x. The same seven texts are
// expected where the writer makes the headings itself and where the shipped template brings them,
// so a change of wording has to reach both.
const QStringList kHeadings = {QStringLiteral("ファイル名"), QStringLiteral("ディレクトリ"),
                               QStringLiteral("サイズ"),     QStringLiteral("日付"),
                               QStringLiteral("時間"),       QStringLiteral("ボリューム"),
                               QStringLiteral("TYPE")};

// The name makeList gives row k unless the caller supplied one, and the name the checks expect
// back. It differs for every k, so a row lost, doubled or out of order shows at once in the column
// of names.
QString nameOf(int k)
{
    return QStringLiteral("file%1.txt").arg(k);
}

// Builds n rows of one folder, with `names` replacing the generated names of the first rows. Rows
// 6, 13, 20 and so on (k % 7 == 6) are folders, so the D type and the missing size get tested from
// seven rows up. It also changes the shared state: folder rows are switched on and the pattern is
// set, which later steps of the same test then see.
FileList makeList(int n, const QStringList &names = {})
{
    FileList list(TestTree::state());
    list.ResetList();
    // The option is inverted: false lists the folder rows. Without this line every seventh entry
    // would be at risk of being left out, and the row counts the tests compare with n would not
    // hold.
    TestTree::state().options.Folder = false;
    TestTree::state().FilePattern = QStringLiteral("*.*");
    const QString folder = QStringLiteral("/data/フォルダ");
    for (int k = 0; k < n; ++k) {
        FindData d;
        d.size = 5000000000LL + k;       // beyond 32 bits: must stay exact
        d.lastWriteTime = 921748500 + k; // 1999-03-18 09:15 UTC
        list.AddEntry(folder, k < names.size() ? names[k] : nameOf(k), d,
                      k % 7 == 6 ? EntryKind::Folder : EntryKind::File);
    }
    return list;
}


// A cell's address as the spreadsheet writes it, the key under which the read-back cells are
// found: ref('C', 12) gives "C12". Rows count from 1 here, while list indexes count from 0.
QString ref(char column, int row)
{
    return QString(QLatin1Char(column)) + QString::number(row);
}

} // namespace

// Tests the workbook writer by making real .xlsx files in a temporary folder and reading them back
// with Python, so what is compared is what another program sees in the file and not the writer's
// own view of it. The tests share one template, made once in initTestCase(), and one global state,
// whose options and label init() puts back before each run. Validation is queued by checkValid()
// and its verdicts are gathered in cleanupTestCase(), so a test can pass although its book is
// rejected at the end.
class tst_WorkbookWriter : public QObject
{
    Q_OBJECT

private:
    // Holds the templates and the books, and is removed with this object. The queued validation is
    // collected in cleanupTestCase(), which runs before that.
    QTemporaryDir m_dir;
    QString m_template; // a template of our own, with marks that must survive

    // Writes `list` in the layout asked for and returns the path of the book, or an empty string
    // if the writer produced none, as for an empty list. Each call has a component and a pool of
    // its own, so nothing carries over from one book to the next. It uses m_template and so works
    // only after initTestCase().
    QString produce(const FileList &list, bool allTitle, const QString &name,
                    RecordingFeedback *feedbackOut = nullptr, int jobs = 1, int level = -1)
    {
        // Declared before the report, which is handed its address: locals are destroyed in reverse
        // order, so the pool outlives the component that points to it.
        parallel::Pool workers(jobs);
        XlsReport report;
        report.setWorkers(&workers);
        report.setCompressionLevel(level);
        RecordingFeedback local;
        // The writer needs a feedback object in any case; the local one takes the reports when the
        // caller doesn't want to look at them.
        RecordingFeedback &feedback = feedbackOut ? *feedbackOut : local;
        WorkbookWriter writer(report, list, TestTree::state(), feedback);
        writer.templatePath = QFile::encodeName(m_template);
        writer.target = QFile::encodeName(m_dir.filePath(name));
        if (allTitle)
            writer.WriteBookAllTitle();
        else
            writer.WriteBookOneTitle();
        return QFile::decodeName(writer.producedPath());
    }

    // The data rows of tests that must hold for both layouts. A test using them fetches `allTitle`
    // and calls WriteBookAllTitle() for true, WriteBookOneTitle() for false.
    static void bothLayouts()
    {
        QTest::addColumn<bool>("allTitle");
        QTest::newRow("every page") << true;
        QTest::newRow("one title") << false;
    }

    // The validator looks at the book while the tests go on; cleanupTestCase tells.
    static void checkValid(const QString &path) { TestWorkbook::validateLater(path); }

private Q_SLOTS:
    // The only place where a rejected book becomes a failure. The messages are joined, one to a
    // line, so that several bad books are told in one run; the test that made them has long been
    // reported as passed.
    void cleanupTestCase()
    {
        const QStringList rejected = TestWorkbook::rejectedLater();
        QVERIFY2(rejected.isEmpty(), qPrintable(rejected.join(QLatin1Char('\n'))));
    }

    // Makes the shared template and checks the tools the tests lean on. If anything here fails, Qt
    // Test runs none of the test functions, so a missing tool is told once and not as a string of
    // odd failures.
    void initTestCase()
    {
        // Sends the writable standard locations to Qt's test folders, so the run neither reads nor
        // changes the settings and data of the user who starts it.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFile::exists(TestWorkbook::validatorPath()),
                 "the validator is missing: run scripts/setup");
        m_template = m_dir.filePath(QStringLiteral("template.xlsx"));
        // The marks are placed to tell the writer's cells from the template's. TPL-A to TPL-G
        // differ from the real headings, so a heading row left alone can be told from one written
        // over; F3 lies in the volume column among the rows; J5 lies outside the seven columns;
        // the width of column A and the second sheet must come through untouched.
        const QString script = QStringLiteral(R"(
import sys, xlsxwriter
book = xlsxwriter.Workbook(sys.argv[1])
sheet = book.add_worksheet("Kolvex")
for col, text in enumerate(["TPL-A", "TPL-B", "TPL-C", "TPL-D", "TPL-E", "TPL-F", "TPL-G"]):
    sheet.write(0, col, text)
sheet.write("F3", "template F3")
sheet.write("J5", "keep me")
sheet.set_column(0, 0, 33)
book.add_worksheet("Other").write("A1", "other sheet")
book.close()
)");
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, m_template});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }

    // Runs before every data row as well as every test, so a page length or a label set by one run
    // doesn't reach the next. The file pattern is not reset here: makeList() and the streaming
    // test set it themselves.
    void init()
    {
        TestTree::state().options = Options();
        TestTree::state().VolumeLabel = QStringLiteral("VOL01");
    }

    // A page of P lines holds one heading and P - 1 entries, and its heading stands in row 1 + P *
    // (page - 1). With P = 51 a page takes 50 entries, so 101 entries need three pages, headed in
    // rows 1, 52 and 103, the last with a single entry. The cases sit on both sides of a page's
    // edge: 59 entries fill one page of 60 lines, the 60th opens another.
    void everyPageLayout_data()
    {
        QTest::addColumn<int>("pageLines");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("headingRows");
        QTest::newRow("P60 N59: one page") << 60 << 59 << QList<int>{1};
        QTest::newRow("P60 N60: last entry alone on page 2") << 60 << 60 << QList<int>{1, 61};
        QTest::newRow("P60 N118: two full pages") << 60 << 118 << QList<int>{1, 61};
        QTest::newRow("P51 N101: three pages") << 51 << 101 << QList<int>{1, 52, 103};
        QTest::newRow("P60 N1") << 60 << 1 << QList<int>{1};
        QTest::newRow("P1 falls back to 60") << 1 << 61 << QList<int>{1, 61};
    }

    // Checks the layout that repeats the heading on every page, cell by cell: first the headings
    // where the data says they stand, then each entry at the row worked out for it, then that
    // nothing follows the last page. The headings are written over the template's TPL texts in row
    // 1, unlike in the one-title layout.
    void everyPageLayout()
    {
        QFETCH(int, pageLines);
        QFETCH(int, rows);
        QFETCH(QList<int>, headingRows);
        TestTree::state().options.PageLN = qint16(pageLines);
        const FileList list = makeList(rows);
        RecordingFeedback feedback;
        const QString path = produce(list, true, QStringLiteral("all.xlsx"), &feedback);
        QCOMPARE(path, m_dir.filePath(QStringLiteral("all.xlsx")));
        // The progress runs over entries only: the heading rows are not counted, so two pages of
        // 60 entries in all still give 60 and not 62.
        QCOMPARE(feedback.maximum, rows);
        QVERIFY(feedback.statuses.contains(QStringLiteral("エクセルシートを作成中です。")));
        // A book of one sheet ends by clearing the status line. A book that went on to further
        // sheets ends with its count of rows and sheets instead, which continuationSheets()
        // checks.
        QCOMPARE(feedback.statuses.last(), QString());
        QCOMPARE(feedback.idle, 1);
        QCOMPARE(feedback.clock, 0);
        checkValid(path);

        const QJsonObject book = TestWorkbook::read(path);
        const QJsonObject cells = book[QStringLiteral("cells")].toObject();
        const QJsonObject heights = book[QStringLiteral("heights")].toObject();
        // Mirrors the writer's fallback for a page with no room for an entry beside its heading.
        // It is also needed for the sums below: with a page length of 1, k / (p - 1) would divide
        // by zero.
        const int p = pageLines >= 2 ? pageLines : 60;
        for (int h : headingRows) {
            for (int x = 0; x < 7; ++x) {
                const QJsonObject c = cells[ref(char('A' + x), h)].toObject();
                QCOMPARE(c[QStringLiteral("v")].toString(), kHeadings[x]);
                QVERIFY(c[QStringLiteral("bold")].toBool());
                QVERIFY(c[QStringLiteral("border")].toBool());
                QCOMPARE(c[QStringLiteral("horizontal")].toString(), QStringLiteral("center"));
                QVERIFY(!c[QStringLiteral("fill")].toString().isEmpty());
            }
            QCOMPARE(heights[QString::number(h)].toObject()[QStringLiteral("ht")].toDouble(), 13.5);
        }
        for (int k = 0; k < rows; ++k) {
            // With p = 60, entry 58 is on page 58 / 59 + 1 = 1 and in row 58 + 1 + 1 = 60, the
            // page's last line. Entry 59 is on page 2 and in row 59 + 2 + 1 = 62, just under the
            // heading in row 61. The page number counts the headings above the entry, and the
            // extra 1 turns the index into a row counted from 1.
            const int page = k / (p - 1) + 1;
            const int row = k + page + 1;
            QCOMPARE(cells[ref('A', row)].toObject()[QStringLiteral("v")].toString(), nameOf(k));
            // The type must be a number, not text that looks like one, or the spreadsheet couldn't
            // add the column up. A folder's cell has to pass this check too; its missing value
            // becomes 0 in the conversion below, which goes by long long because the sizes don't
            // fit in 32 bits.
            const QJsonObject size = cells[ref('C', row)].toObject();
            QCOMPARE(size[QStringLiteral("t")].toString(), QStringLiteral("n"));
            // Folder rows carry no size.
            QCOMPARE(size[QStringLiteral("v")].toVariant().toLongLong(),
                     k % 7 == 6 ? 0 : 5000000000LL + k);
            QCOMPARE(cells[ref('F', row)].toObject()[QStringLiteral("v")].toString(),
                     QStringLiteral("VOL01"));
            QCOMPARE(cells[ref('G', row)].toObject()[QStringLiteral("v")].toString(),
                     k % 7 == 6 ? QStringLiteral("D") : QStringLiteral("F"));
            // The bold of the heading must not spill into the entries, least of all into the one
            // directly beneath a heading.
            QVERIFY(!cells[ref('A', row)].toObject()[QStringLiteral("bold")].toBool());
            const QJsonObject h = heights[QString::number(row)].toObject();
            QCOMPARE(h[QStringLiteral("ht")].toDouble(), 13.5);
            QVERIFY(h[QStringLiteral("custom")].toBool());
        }
        // No heading row beyond the last page.
        const int pages = int(headingRows.size());
        // Looks where the heading of one more page would stand. For 59 entries on pages of 60
        // lines that is G61: the page is exactly full, and a writer that opened the next page too
        // early would leave a heading with nothing under it.
        QVERIFY(!cells.contains(ref('G', pages * p + 1)));
        // The template's own cell J5 stays part of the sheet.
        QCOMPARE(book[QStringLiteral("max_row")].toInt(), qMax(rows + pages, 5));
    }

    void oneTitleLayout_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("labelled") << QStringLiteral("DATA01");
        QTest::newRow("no label leaves column F alone") << QString();
    }

    // Checks the layout that leaves row 1 to the template and puts the entries from row 2 down.
    // The five names stay below the seven at which makeList() inserts its first folder, so all the
    // rows here are files.
    void oneTitleLayout()
    {
        QFETCH(QString, label);
        TestTree::state().VolumeLabel = label;
        // Names that XML or its readers could damage: the signs that need escaping, both kinds of
        // quotes, full-width digits, and spaces at the beginning and the end, which a reader may
        // drop unless the text is marked to preserve them.
        const QStringList names = {QStringLiteral("a&b<c>.txt"), QStringLiteral("\"quoted\" 'x'"),
                                   QStringLiteral("写真 ２０２４.jpg"), QStringLiteral(" lead"),
                                   QStringLiteral("trail ")};
        const FileList list = makeList(int(names.size()), names);
        const QString path = produce(list, false, QStringLiteral("one.xlsx"));
        checkValid(path);

        const QJsonObject book = TestWorkbook::read(path);
        const QJsonObject cells = book[QStringLiteral("cells")].toObject();
        // Row 1 is the template's own heading; its other cells and sheets survive.
        QCOMPARE(cells[QStringLiteral("A1")].toObject()[QStringLiteral("v")].toString(),
                 QStringLiteral("TPL-A"));
        QCOMPARE(cells[QStringLiteral("G1")].toObject()[QStringLiteral("v")].toString(),
                 QStringLiteral("TPL-G"));
        QCOMPARE(cells[QStringLiteral("J5")].toObject()[QStringLiteral("v")].toString(),
                 QStringLiteral("keep me"));
        QCOMPARE(book[QStringLiteral("sheets")].toArray().size(), 2);
        // The template asked for a width of 33. Only a lower bound is tested, since the width
        // stored in the file may differ a little from the one asked for; a lost setting would fall
        // far below 30.
        QCOMPARE(book[QStringLiteral("widths")].toObject()[QStringLiteral("A")].toDouble() > 30,
                 true);
        // The template made in initTestCase() sets no footer, so this one, page number over number
        // of pages, must have been put in by the writer.
        QCOMPARE(book[QStringLiteral("footer")].toObject()[QStringLiteral("right")].toString(),
                 QStringLiteral("&P/&N"));

        // Entry 0 stands in row 2, under the template's heading. Date and time are compared with
        // the list's own texts, so the sheet must show them exactly as the list spells them.
        for (int k = 0; k < names.size(); ++k) {
            const int row = k + 2;
            QCOMPARE(cells[ref('A', row)].toObject()[QStringLiteral("v")].toString(), names[k]);
            QCOMPARE(cells[ref('B', row)].toObject()[QStringLiteral("v")].toString(),
                     QStringLiteral("/data/フォルダ"));
            QCOMPARE(cells[ref('D', row)].toObject()[QStringLiteral("v")].toString(),
                     list.Entries[k].dateText());
            QCOMPARE(cells[ref('E', row)].toObject()[QStringLiteral("v")].toString(),
                     list.Entries[k].timeText());
            QCOMPARE(book[QStringLiteral("heights")]
                         .toObject()[QString::number(row)]
                         .toObject()[QStringLiteral("ht")]
                         .toDouble(),
                     13.5);
        }
        // F3 is the volume cell of the second entry. With a label the template's text there is
        // replaced; without one the writer must not touch column F, so the text stays. F2, which
        // the template leaves empty, shows the other half: without a label no cell may appear
        // there, not even an empty one.
        const QString f3 = cells[QStringLiteral("F3")].toObject()[QStringLiteral("v")].toString();
        QCOMPARE(f3, label.isEmpty() ? QStringLiteral("template F3") : label);
        QVERIFY(!cells.contains(QStringLiteral("F2")) || !label.isEmpty());
    }

    // The one-title layout writes no heading of its own, so the template that ships with the
    // program has to carry the right texts in row 1. The third entry is expected in A4: index 2,
    // plus one heading row, plus one for counting from 1.
    void shippedTemplateKeepsItsHeading()
    {
        const FileList list = makeList(3);
        XlsReport report;
        RecordingFeedback feedback;
        WorkbookWriter writer(report, list, TestTree::state(), feedback);
        writer.templatePath =
            QFile::encodeName(QStringLiteral(KOLVEX_SOURCE_DIR "/res/Kolvex.xl_"));
        writer.target = QFile::encodeName(m_dir.filePath(QStringLiteral("shipped.xlsx")));
        writer.WriteBookOneTitle();
        checkValid(QFile::decodeName(writer.producedPath()));
        const QJsonObject cells =
            TestWorkbook::read(QFile::decodeName(writer.producedPath()))[QStringLiteral("cells")]
                .toObject();
        for (int x = 0; x < 7; ++x)
            QCOMPARE(cells[ref(char('A' + x), 1)].toObject()[QStringLiteral("v")].toString(),
                     kHeadings[x]);
        QCOMPARE(cells[QStringLiteral("A4")].toObject()[QStringLiteral("v")].toString(), nameOf(2));
    }

    void severalThreadsMakeTheSameParts_data()
    {
        QTest::addColumn<bool>("allTitle");
        QTest::addColumn<int>("level");
        QTest::newRow("every page, level 1") << true << 1;
        QTest::newRow("one title, level 1") << false << 1;
        QTest::newRow("every page, level 6") << true << 6;
    }

    void severalThreadsMakeTheSameParts()
    {
        // Enough rows and texts for many pieces of the sheet and of the shared strings, more
        // than there are threads: every part reads back as the one thread made it, byte for
        // byte. A smaller book of several pieces is valid (the validator takes minutes over
        // a big one).
        QFETCH(bool, allTitle);
        QFETCH(int, level);
        TestTree::state().options.PageLN = 60;
        const FileList list = makeList(60000);
        // The book of one job is the measure; the second differs from it only in the number of
        // jobs. The level is the same for both, and all other settings too.
        const QString one =
            produce(list, allTitle, QStringLiteral("jobs1.xlsx"), nullptr, 1, level);
        const QString eight =
            produce(list, allTitle, QStringLiteral("jobs8.xlsx"), nullptr, 8, level);
        const QString differs = TestWorkbook::differingParts(one, eight);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        // Big enough for many pieces.
        QProcess p;
        // Confirms that the test really exercised the division into pieces: the sheet must exceed
        // 16 MiB uncompressed, about 280 bytes for each of the 60000 rows. Were the rows to become
        // much shorter, the comparison above could pass while testing less than it claims.
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1])"
                                ".getinfo('xl/worksheets/sheet1.xml').file_size)"),
                 one});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY(p.readAllStandardOutput().trimmed().toLongLong() > (qint64(16) << 20));
        const FileList small = makeList(4500);
        checkValid(produce(small, allTitle, QStringLiteral("small8.xlsx"), nullptr, 8, level));
    }

    void streamedRowsMakeTheSameBook_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("rowLimit"); // 0: the spreadsheet's
        QTest::addColumn<int>("threads");  // the system gives: -1 as many as asked
        QTest::newRow("rows put in during the walk") << QString() << 0 << -1;
        QTest::newRow("the label changed since") << QStringLiteral("label") << 0 << -1;
        QTest::newRow("another template asked") << QStringLiteral("template") << 0 << -1;
        QTest::newRow("the stream dropped first") << QStringLiteral("drop") << 0 << -1;
        // Pieces of rows made ahead on every sheet.
        QTest::newRow("continuation sheets") << QString() << 20000 << -1;
        // The stream's own thread and no other: it reads the blocks as well as writes them.
        QTest::newRow("no thread to read ahead on") << QString() << 20000 << 1;
        // A thread reads ahead; the blocks' parts and the pieces go without helpers.
        QTest::newRow("no helper") << QString() << 20000 << 2;
    }

    // The book of rows a stream put in while the list grew (its pieces of rows made meanwhile)
    // is the book of one thread, byte for byte as the zip stores it; where its rows are not
    // what would be written now, the writer starts over.
    void streamedRowsMakeTheSameBook()
    {
        // The list is empty when the stream is made and grows under it; then something may change,
        // and only then does the writer run. Its book is compared with one written from the
        // finished list without a stream. Whether the stream's rows were used or thrown away, the
        // two must agree.
        QFETCH(QString, change);
        QFETCH(int, rowLimit);
        QFETCH(int, threads);
        constexpr int kRows = 70000; // blocks of rows, the last one short
        // A copy with the same contents, so that only the path differs from the template the
        // stream was given; even that must make the writer start over. QFile::copy() doesn't
        // overwrite, hence the removal: the data rows share one folder.
        const QString other = m_dir.filePath(QStringLiteral("other template.xlsx"));
        QFile::remove(other);
        QVERIFY(QFile::copy(m_template, other));

        FileList list(TestTree::state());
        list.ResetList();
        TestTree::state().options.Folder = false;
        TestTree::state().FilePattern = QStringLiteral("*.*");
        // Limits how many threads the pool can get, whatever it asks for. The pool below asks for
        // 8 jobs in all cases, so the cases with 1 or 2 threads show that the book doesn't depend
        // on how many of them start.
        RationedThreads starter(threads < 0 ? std::numeric_limits<int>::max() : threads);
        parallel::Pool workers(8, starter);
        XlsReport report;
        if (rowLimit)
            report.setRowLimit(rowLimit);
        // Made before the first row is added, with the template and the label as they are now;
        // these are what a later change is measured against. Declared after the report, the list
        // and the pool it works with, so it is destroyed before them.
        auto stream = std::make_unique<WorkbookStream>(report, list, QFile::encodeName(m_template),
                                                       TestTree::state().VolumeLabel, workers);
        // A finished list to copy the rows from, so that both books come from the same data. The
        // times are worked out again from k, by the same sum as in makeList(), because an entry is
        // read for its date as text and not as seconds.
        const FileList made = makeList(kRows);
        for (int k = 0; k < kRows; ++k) {
            FindData d;
            d.size = made.Entries[size_t(k)].Size;
            d.lastWriteTime = 921748500 + k;
            list.AddEntry(made.Entries[size_t(k)].Directory, made.Entries[size_t(k)].FileName, d,
                          made.Entries[size_t(k)].Type);
        }
        // The change comes when all the rows are in and before the writer is made: the worst
        // moment, since the stream's work is then done on facts that no longer hold. Dropping the
        // stream tests that it can go before the book is written while the report it worked on
        // stays usable.
        QString templatePath = m_template;
        if (change == QLatin1String("label"))
            TestTree::state().VolumeLabel = QStringLiteral("VOL02");
        else if (change == QLatin1String("template"))
            templatePath = other;
        else if (change == QLatin1String("drop"))
            stream.reset();

        RecordingFeedback feedback;
        WorkbookWriter writer(report, list, TestTree::state(), feedback);
        writer.templatePath = QFile::encodeName(templatePath);
        writer.target = QFile::encodeName(m_dir.filePath(QStringLiteral("streamed.xlsx")));
        // Null in the case where the stream was dropped; the writer then has to make the rows
        // itself.
        writer.stream = stream.get();
        writer.WriteBookOneTitle();
        const QString streamed = QFile::decodeName(writer.producedPath());
        QCOMPARE(streamed, m_dir.filePath(QStringLiteral("streamed.xlsx")));

        // A component of its own, so that nothing the stream left in the first one can reach the
        // book used as the measure. It is given no workers.
        XlsReport plainReport;
        if (rowLimit)
            plainReport.setRowLimit(rowLimit);
        WorkbookWriter plain(plainReport, list, TestTree::state(), feedback);
        plain.templatePath = QFile::encodeName(templatePath);
        plain.target = QFile::encodeName(m_dir.filePath(QStringLiteral("plain.xlsx")));
        plain.WriteBookOneTitle();
        const QString differs =
            TestWorkbook::differingStoredParts(streamed, QFile::decodeName(plain.producedPath()));
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        QCOMPARE(feedback.maximum, kRows);
        // On sheets of 20000 rows one goes to the heading, leaving 19999 for entries: three sheets
        // hold 59997 of the 70000, and the remaining 10003 make the fourth.
        QCOMPARE(writer.sheetCount(), rowLimit ? 4 : 1);
        // Tells that the stream's rows were really taken, which equal books alone can't show,
        // since starting over gives the same bytes. A shortage of threads is no reason to start
        // over: those cases have an empty `change` and must be streamed too.
        QCOMPARE(writer.rowsStreamed(), change.isEmpty());
        QVERIFY(!plain.rowsStreamed());
    }

    // A template the stream could not load is not read again by the writer: it tells the same
    // failure, even of a file mended meanwhile, and the component says so as after a load.
    void templateTheStreamCouldNotLoadIsReadOnce()
    {
        const QString path = m_dir.filePath(QStringLiteral("mended meanwhile.xlsx"));
        QFile::remove(path);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Plain text is no zip archive, so loading it as a workbook fails.
            f.write("no workbook yet\n");
        }
        FileList list(TestTree::state());
        list.ResetList();
        parallel::Pool workers(8);
        XlsReport report;
        WorkbookStream stream(report, list, QFile::encodeName(path), TestTree::state().VolumeLabel,
                              workers);
        // The failure is there as soon as the stream is constructed. Code and text are kept now
        // because the calls that follow on the same component may replace them.
        const int code = report.ErrorCode();
        QVERIFY(code != 0);
        const QString text = report.ErrorText();
        const FileList made = makeList(3);
        for (const FileEntry &e : made.Entries) {
            FindData d;
            d.size = e.Size;
            list.AddEntry(e.Directory, e.FileName, d, e.Type);
        }
        report.setWorkers(&workers); // a call that succeeds in between, as the run makes
        // From here on the path holds a good template. A writer that loaded it again would succeed
        // and reach the QFAIL below, so a success is what would give the second reading away.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(m_template, path));

        RecordingFeedback feedback;
        WorkbookWriter writer(report, list, TestTree::state(), feedback);
        writer.templatePath = QFile::encodeName(path);
        writer.target = QFile::encodeName(m_dir.filePath(QStringLiteral("from mended.xlsx")));
        writer.stream = &stream;
        try {
            writer.WriteBookOneTitle();
            QFAIL("the template was loaded again");
        } catch (const ReportError &e) {
            QCOMPARE(e.code(), code);
            QCOMPARE(e.text(), text);
        }
        // The thrown error is not enough: callers may ask the component instead, and it must
        // answer with the stream's failure although a successful call came in between.
        QCOMPARE(report.ErrorCode(), code);
        QCOMPARE(report.ErrorText(), text);
        QVERIFY(writer.producedPath().isEmpty());
    }

    void emptyListWritesNothing_data() { bothLayouts(); }

    // An empty list is no error: nothing is thrown, the returned path is empty, the status line
    // says why, and no file is left. No other test uses this file name, so a book found there
    // could only come from this one.
    void emptyListWritesNothing()
    {
        QFETCH(bool, allTitle);
        const FileList list = makeList(0);
        RecordingFeedback feedback;
        const QString name = QStringLiteral("empty.xlsx");
        QVERIFY(produce(list, allTitle, name, &feedback).isEmpty());
        QCOMPARE(feedback.statuses.last(), QStringLiteral("ファイルはありません。"));
        QVERIFY(!QFile::exists(m_dir.filePath(name)));
    }

    void stopBetweenRowsAbandonsTheBook_data() { bothLayouts(); }

    // Drops the book from inside the writer's own loop, as a user pressing Stop would, and checks
    // three things: the writer ends with an exception and not with half a book, no file is left
    // under the target's name, and the same component can write a whole book afterwards.
    void stopBetweenRowsAbandonsTheBook()
    {
        QFETCH(bool, allTitle);
        const FileList list = makeList(20);
        XlsReport report;
        RecordingFeedback feedback;
        int rows = 0;
        // The window's Stop runs inside the writer's yield: it ends and drops the book.
        auto stop = [&] {
            // Fires once, at the fifth call, with most of the 20 rows still to come. The counter
            // goes on rising, so the book is not dropped a second time. The sheet is ended before
            // its book is abandoned.
            if (++rows == 5) {
                report.EndSheet();
                report.setEndSetting(-2);
                report.AbandonBook();
            }
        };
        const QString target = m_dir.filePath(QStringLiteral("stopped.xlsx"));
        {
            // The block ends the stopped writer's life before the next one starts on the same
            // component, and the check for a leftover file follows only after that.
            WorkbookWriter writer(report, list, TestTree::state(), feedback, stop);
            writer.templatePath = QFile::encodeName(m_template);
            writer.target = QFile::encodeName(target);
            QVERIFY_THROWS_EXCEPTION(ReportError, allTitle ? writer.WriteBookAllTitle()
                                                           : writer.WriteBookOneTitle());
            QVERIFY(report.ErrorCode() != 0);
            QVERIFY(!report.ErrorText().isEmpty());
            QVERIFY(QFile::decodeName(writer.producedPath()).isEmpty());
        }
        QVERIFY(!QFile::exists(target));

        // The next run on the same component works.
        WorkbookWriter again(report, list, TestTree::state(), feedback);
        again.templatePath = QFile::encodeName(m_template);
        again.target = QFile::encodeName(target);
        allTitle ? again.WriteBookAllTitle() : again.WriteBookOneTitle();
        QCOMPARE(QFile::decodeName(again.producedPath()), target);
        // A run that succeeds must clear the failure of the stopped one, or a caller asking the
        // component would take the good book for a bad one.
        QCOMPARE(report.ErrorCode(), 0);
        checkValid(target);
        // The second data row uses the same name and begins by requiring that the stopped run
        // leaves no file there; the book of the first row would make that check fail.
        QFile::remove(target);
    }

    void templatesOwnProperties_data()
    {
        QTest::addColumn<QString>("properties"); // the template's: "own", or "none" at all
        QTest::newRow("a template with its own properties") << QStringLiteral("own");
        QTest::newRow("a template without any") << QStringLiteral("none");
    }

    // The run's facts reach the book; a template's other core properties stay, its custom
    // ones give way to the run's, and a template without properties parts gets them.
    void templatesOwnProperties()
    {
        QFETCH(QString, properties);
        const QString path = m_dir.filePath(QStringLiteral("properties-%1.xlsx").arg(properties));
        // For "none" the finished file is read into memory, closed and written anew without its
        // three properties parts. The content types and relationships that mention them are cut
        // out as well, since a package that refers to parts it doesn't hold is a broken one, and
        // the test wants a good template that merely has no properties.
        const QString script = QStringLiteral(R"(
import sys, xlsxwriter, zipfile
path, kind = sys.argv[1], sys.argv[2]
book = xlsxwriter.Workbook(path)
book.add_worksheet("Kolvex").write(0, 0, "TPL-A")
book.set_properties({"title": "Old title", "subject": "Disks", "author": "Someone",
                     "keywords": "archive, photos", "comments": "Made by hand",
                     "category": "Lists"})
book.set_custom_property("Old", "gone")
book.close()
if kind == "none":
    # Without the properties parts, their content types and relationships.
    src = zipfile.ZipFile(path)
    parts = {n: src.read(n) for n in src.namelist()}
    src.close()
    for n in ("docProps/core.xml", "docProps/custom.xml", "docProps/app.xml"):
        parts.pop(n)
    import re
    for n in ("[Content_Types].xml", "_rels/.rels"):
        parts[n] = re.sub(rb'<(Override|Relationship) [^>]*docProps/[^>]*/>', b"", parts[n])
    with zipfile.ZipFile(path, "w") as out:
        for n, data in parts.items():
            out.writestr(n, data)
)");
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), script, path, properties});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

        const FileList list = makeList(9);
        XlsReport report;
        RecordingFeedback feedback;
        WorkbookWriter writer(report, list, TestTree::state(), feedback);
        writer.templatePath = QFile::encodeName(path);
        writer.target =
            QFile::encodeName(m_dir.filePath(QStringLiteral("with-%1.xlsx").arg(properties)));
        writer.facts.startFolder = QStringLiteral("/data");
        // This second is 2025-07-04 03:33:20 UTC, which is expected twice below: as the book's
        // creation time and as WalkStarted. Giving the zone explicitly keeps the test independent
        // of the machine's own.
        writer.facts.walkStarted = QDateTime::fromSecsSinceEpoch(1751600000, QTimeZone::utc());
        writer.facts.volume.uuid = QStringLiteral("0d1b2c3e-4f50");
        writer.facts.volume.fileSystemType = QStringLiteral("ext4");
        // 2 to the power of 40, expected below as 1099511627776. The shift needs the 64-bit type:
        // on a plain int it would be undefined.
        writer.facts.volume.capacity = quint64(1) << 40;
        writer.facts.volume.available = 0; // known, and nothing free
        // Bytes that are no UTF-8, spelled as the rows spell them.
        writer.facts.volume.mountPoint = QByteArray("/media/disk\xff");
        writer.facts.zone.name = QStringLiteral("Asia/Tokyo");
        writer.facts.zone.offsetSeconds = 9 * 3600;
        writer.WriteBookOneTitle();
        const QString produced = QFile::decodeName(writer.producedPath());
        const QJsonObject props = TestWorkbook::properties(produced);
        checkValid(produced);

        const QJsonObject core = props[QStringLiteral("core")].toObject();
        // The title is the label and the start folder with a space between, in place of the
        // template's "Old title"; the creator likewise replaces the template's author. The four
        // properties checked after the creation time belong to the template and are empty where it
        // had none.
        QCOMPARE(core[QStringLiteral("title")].toString(), QStringLiteral("VOL01 /data"));
        QCOMPARE(core[QStringLiteral("creator")].toString(), QStringLiteral("Kolvex"));
        QCOMPARE(core[QStringLiteral("created")].toString(), QStringLiteral("2025-07-04T03:33:20"));
        const bool own = properties == QLatin1String("own");
        QCOMPARE(core[QStringLiteral("subject")].toString(),
                 own ? QStringLiteral("Disks") : QString());
        QCOMPARE(core[QStringLiteral("keywords")].toString(),
                 own ? QStringLiteral("archive, photos") : QString());
        QCOMPARE(core[QStringLiteral("description")].toString(),
                 own ? QStringLiteral("Made by hand") : QString());
        QCOMPARE(core[QStringLiteral("category")].toString(),
                 own ? QStringLiteral("Lists") : QString());

        QStringList custom;
        for (const auto &v : props[QStringLiteral("custom")].toArray()) {
            const QJsonObject o = v.toObject();
            custom << o[QStringLiteral("name")].toString() + QLatin1Char('=') +
                          o[QStringLiteral("value")].toString();
        }
        // Compared as a whole list, so order counts and nothing may be added: the template's own
        // property "Old" would show up here as an extra entry. The byte 0xFF of the mount point
        // appears as the four characters \xFF, and the offset of 32400 seconds as +09:00.
        QCOMPARE(custom, (QStringList{
                             QStringLiteral("KolvexList=catalogue"),
                             QStringLiteral("KolvexVersion=") + QStringLiteral(KOLVEX_VERSION),
                             QStringLiteral("VolumeLabel=VOL01"),
                             QStringLiteral("VolumeUUID=0d1b2c3e-4f50"),
                             QStringLiteral("FileSystemType=ext4"),
                             QStringLiteral("VolumeCapacity=1099511627776"),
                             QStringLiteral("VolumeFree=0"),
                             QStringLiteral("MountPoint=/media/disk\\xFF"),
                             QStringLiteral("StartFolder=/data"),
                             QStringLiteral("Depth=8"),
                             QStringLiteral("Pattern=*.*"),
                             QStringLiteral("FolderRows=true"), // makeList lists folder rows
                             QStringLiteral("RowCount=9"),
                             QStringLiteral("Sheets=Kolvex"),
                             QStringLiteral("WalkStarted=2025-07-04T03:33:20Z"),
                             QStringLiteral("TimeZone=Asia/Tokyo"),
                             QStringLiteral("TimeZoneOffset=+09:00"),
                         }));
        // What the template had beside the properties is as it was.
        const QJsonArray parts = props[QStringLiteral("parts")].toArray();
        // The writer adds the core and custom parts where the template lacks them, but not the
        // application's part: that one is in the book only if the template had it.
        QCOMPARE(parts.contains(QStringLiteral("docProps/app.xml")), own);
        QVERIFY(parts.contains(QStringLiteral("docProps/core.xml")));
        QVERIFY(parts.contains(QStringLiteral("docProps/custom.xml")));
    }

    void continuationSheets_data()
    {
        QTest::addColumn<bool>("allTitle");
        QTest::addColumn<bool>("streamed"); // the rows put in while the list grows, on 8 jobs
        QTest::addColumn<int>("sheets");
        // 450 rows on sheets of 110: every page of 51 rows, two pages (100 rows) a sheet; one
        // heading, 109 rows a sheet.
        QTest::newRow("every page") << true << false << 5;
        QTest::newRow("one title") << false << false << 5;
        QTest::newRow("one title, streamed") << false << true << 5;
    }

    // Past a sheet's rows the book goes on to further sheets made from the template's: each
    // with its widths, page set-up, frozen heading and footer, beginning with a heading (a
    // page of its own), and every row once, in the list's order. Eight jobs make the same
    // parts as one.
    void continuationSheets()
    {
        QFETCH(bool, allTitle);
        QFETCH(bool, streamed);
        QFETCH(int, sheets);
        // With pages of 51 rows a sheet of 110 takes two whole pages, 102 rows, and leaves 8
        // unused, since a page isn't split between sheets: 100 entries a sheet, 450 / 100 rounded
        // up is 5. With one title 109 entries fit, and 4 * 109 = 436 is less than 450, so it is 5
        // again.
        constexpr int kRows = 450, kLimit = 110, kPage = 51;
        TestTree::state().options.PageLN = kPage;
        const QByteArray shipped =
            QFile::encodeName(QStringLiteral(KOLVEX_SOURCE_DIR "/res/Kolvex.xl_"));
        const FileList made = makeList(kRows);

        // Writes the 450 rows as a book called `name` and returns its path. The list is built
        // afresh on each call, because a stream has to be there while the rows come in; the pool,
        // component and list are new as well, so two calls differ only in jobs, stream and file
        // name.
        auto write = [&](int jobs, bool stream, const QString &name) {
            parallel::Pool workers(jobs);
            XlsReport report;
            report.setRowLimit(kLimit);
            report.setWorkers(&workers);
            FileList list(TestTree::state());
            list.ResetList();
            std::unique_ptr<WorkbookStream> rows;
            if (stream)
                rows = std::make_unique<WorkbookStream>(report, list, shipped,
                                                        TestTree::state().VolumeLabel, workers);
            for (int k = 0; k < kRows; ++k) {
                FindData d;
                d.size = made.Entries[size_t(k)].Size;
                d.lastWriteTime = 921748500 + k;
                list.AddEntry(made.Entries[size_t(k)].Directory, made.Entries[size_t(k)].FileName,
                              d, made.Entries[size_t(k)].Type);
            }
            RecordingFeedback feedback;
            WorkbookWriter writer(report, list, TestTree::state(), feedback);
            writer.templatePath = shipped;
            writer.target = QFile::encodeName(m_dir.filePath(name));
            writer.stream = rows.get();
            if (allTitle)
                writer.WriteBookAllTitle();
            else
                writer.WriteBookOneTitle();
            // QCOMPARE leaves the function it stands in with a bare return, which a lambda
            // returning a QString can't have; the inner lambda returns nothing and takes it. A
            // failure therefore doesn't stop write(), and the caller has to ask for it.
            [&] { QCOMPARE(writer.sheetCount(), sheets); }();
            [&] {
                // For this test the text is "450 行 (5 シート)". value() gives an empty string if
                // there were no statuses at all, where last() would not be allowed.
                QCOMPARE(feedback.statuses.value(feedback.statuses.size() - 1),
                         QStringLiteral("%1 行 (%2 シート)").arg(kRows).arg(sheets));
            }();
            return QFile::decodeName(writer.producedPath());
        };
        const QString book = write(streamed ? 8 : 1, streamed, QStringLiteral("sheets.xlsx"));
        // A failed check inside write() has only been recorded so far; without this the test would
        // go on reading a book already known to be wrong.
        if (QTest::currentTestFailed())
            return;

        QProcess p;
        // Empty cells become "" and all other values text, so that a row compares directly with
        // the headings. Only columns A to G are read, with every sheet's set-up gathered in one
        // list to be compared in one go.
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
out = []
for ws in book.worksheets:
    out.append({
        "name": ws.title,
        "widths": [ws.column_dimensions[c].width for c in "ABCDEFG"],
        "setup": [ws.page_setup.orientation, ws.page_setup.paperSize, ws.freeze_panes,
                  ws.print_title_rows, ws.oddFooter.right.text],
        "rows": [["" if v is None else str(v) for v in r]
                 for r in ws.iter_rows(min_col=1, max_col=7, values_only=True)],
    })
print(json.dumps(out))
)"),
                                                     book});
        QVERIFY(p.waitForFinished(120000));
        const QJsonArray read = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
        // Also catches a script that failed: its output is then no JSON, the array is empty, and
        // the message shows what Python said.
        QVERIFY2(read.size() == sheets, p.readAllStandardError().constData());
        QStringList names;
        for (int i = 0; i < read.size(); ++i) {
            const QJsonObject sheet = read[i].toObject();
            QCOMPARE(sheet[QStringLiteral("name")].toString(),
                     i == 0 ? QStringLiteral("Kolvex") : QStringLiteral("Kolvex (%1)").arg(i + 1));
            // The continuations are held against the first sheet, not against fixed values. That
            // alone would pass if all the sheets had lost their set-up, so the first sheet's own
            // width, orientation and footer are checked after the loop.
            QCOMPARE(sheet[QStringLiteral("widths")], read[0].toObject()[QStringLiteral("widths")]);
            QCOMPARE(sheet[QStringLiteral("setup")], read[0].toObject()[QStringLiteral("setup")]);
            const QJsonArray rows = sheet[QStringLiteral("rows")].toArray();
            QVERIFY(rows.size() <= kLimit);
            for (int r = 0; r < rows.size(); ++r) {
                QStringList cells;
                for (const QJsonValue &v : rows[r].toArray())
                    cells << v.toString();
                // A heading where a page begins; the template's own row 1 in one title.
                if (allTitle ? r % kPage == 0 : r == 0)
                    QCOMPARE(cells, kHeadings);
                else
                    names << cells.value(0);
            }
        }
        QCOMPARE(read[0].toObject()[QStringLiteral("widths")].toArray().at(0).toDouble() > 10,
                 true);
        QCOMPARE(read[0].toObject()[QStringLiteral("setup")].toArray().at(0).toString(),
                 QStringLiteral("landscape"));
        if (!allTitle)
            QCOMPARE(read[0].toObject()[QStringLiteral("setup")].toArray().at(4).toString(),
                     QStringLiteral("&P/&N"));
        // The count rules out rows lost or doubled at the change of sheet, the loop rows out of
        // order.
        QCOMPARE(names.size(), kRows);
        for (int k = 0; k < kRows; ++k)
            QCOMPARE(names[k], nameOf(k));
        checkValid(book);

        // The properties name every sheet: the custom Sheets, and the application's list.
        QStringList sheetNames;
        for (int i = 0; i < sheets; ++i)
            sheetNames << (i == 0 ? QStringLiteral("Kolvex")
                                  : QStringLiteral("Kolvex (%1)").arg(i + 1));
        const QJsonObject properties = TestWorkbook::properties(book);
        QString listed;
        for (const QJsonValue &v : properties[QStringLiteral("custom")].toArray()) {
            if (v.toObject()[QStringLiteral("name")].toString() == QLatin1String("Sheets"))
                listed = v.toObject()[QStringLiteral("value")].toString();
        }
        // The custom property holds all the sheets' names in one text, a line for each, in the
        // order of the sheets.
        QCOMPARE(listed, sheetNames.join(QLatin1Char('\n')));
        QString titles;
        for (const QString &n : sheetNames)
            titles += QStringLiteral("<vt:lpstr>") + n + QStringLiteral("</vt:lpstr>");
        const QString app = properties[QStringLiteral("raw")]
                                .toObject()[QStringLiteral("docProps/app.xml")]
                                .toString();
        QVERIFY2(app.contains(QStringLiteral("<vt:i4>%1</vt:i4>").arg(sheets)), qPrintable(app));
        // The names are sought directly behind the opening of the list and without a gap, so an
        // extra, missing or misplaced name breaks the match, as does a wrong size.
        QVERIFY2(
            app.contains(QStringLiteral("<vt:vector size=\"%1\" baseType=\"lpstr\">").arg(sheets) +
                         titles),
            qPrintable(app));

        // The same parts from one job as from eight.
        const QString other = write(streamed ? 1 : 8, false, QStringLiteral("sheets-other.xlsx"));
        const QString differs = TestWorkbook::differingParts(book, other);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));

        // The streamed book has just been shown to have the same parts as a plain one-title book,
        // and that kind is converted in a data row of its own, so the slow conversion needn't be
        // repeated.
        if (streamed)
            return;
        // LibreOffice reads every sheet: each one's rows, headings included.
        const QString out = m_dir.filePath(QStringLiteral("sheets-csv"));
        QProcess soffice;
        // The profile inside the temporary folder keeps the conversion away from the user's own
        // settings and from an office already running. The loop below relies on getting a file for
        // each sheet, named after the book and the sheet.
        soffice.start(QStringLiteral("soffice"),
                      {QStringLiteral("-env:UserInstallation=file://") +
                           m_dir.filePath(QStringLiteral("lo-profile")),
                       QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                       QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,false,"
                                      "false,false,false,-1"),
                       QStringLiteral("--outdir"), out, book});
        QVERIFY(soffice.waitForFinished(300000));
        int lines = 0;
        for (int i = 0; i < sheets; ++i) {
            QFile csv(
                out + QStringLiteral("/sheets-") +
                (i == 0 ? QStringLiteral("Kolvex") : QStringLiteral("Kolvex (%1)").arg(i + 1)) +
                QStringLiteral(".csv"));
            QVERIFY2(csv.open(QIODevice::ReadOnly), soffice.readAllStandardError().constData());
            const QByteArray text = csv.readAll();
            QVERIFY(text.startsWith("ファイル名,"));
            lines += int(text.count('\n'));
        }
        // The headings are lines too. With one on every page there are 450 / 50 = 9 pages, by the
        // rounding-up sum (450 + 51 - 2) / 50 = 499 / 50 = 9, so 459 lines; with one title there
        // is one heading a sheet, so 455. No entry may hold a line break, or the count would be
        // off.
        QCOMPARE(lines, kRows + (allTitle ? (kRows + kPage - 2) / (kPage - 1) : sheets));
    }

    // A book that fits on its sheet is the book it always was: no sheet more, and the same
    // parts whether the limit is the spreadsheet's or merely more than its rows.
    void fittingBookKeepsItsParts()
    {
        const FileList list = makeList(300);
        const QByteArray shipped =
            QFile::encodeName(QStringLiteral(KOLVEX_SOURCE_DIR "/res/Kolvex.xl_"));
        QStringList books;
        // 1048576 is the number of rows a sheet can have in the spreadsheet. 301 is the tightest
        // limit the book fits: 300 entries and the heading fill the sheet to its last row, and a
        // writer that moved on one row too early would make a second sheet.
        for (const int limit : {1048576, 301}) {
            XlsReport report;
            report.setRowLimit(limit);
            RecordingFeedback feedback;
            WorkbookWriter writer(report, list, TestTree::state(), feedback);
            writer.templatePath = shipped;
            writer.target =
                QFile::encodeName(m_dir.filePath(QStringLiteral("fits%1.xlsx").arg(limit)));
            writer.WriteBookOneTitle();
            QCOMPARE(writer.sheetCount(), 1);
            QCOMPARE(feedback.statuses.last(), QString());
            books << QFile::decodeName(writer.producedPath());
        }
        const QString differs = TestWorkbook::differingParts(books[0], books[1]);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
    }

    // A continuation's name is one no sheet of the book has, case aside, and fits the 31
    // characters a sheet's name may have.
    void continuationNamesAreFree()
    {
        const QString path = m_dir.filePath(QStringLiteral("names template.xlsx"));
        // Exactly 31 characters, the most a sheet's name may have, so there is no room for a
        // number until the name is shortened.
        const QString longName = QStringLiteral("Abcdefghijklmnopqrstuvwxyz01234");
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, xlsxwriter\n"
                                "book = xlsxwriter.Workbook(sys.argv[1])\n"
                                "for name in sys.argv[2:]:\n"
                                "    book.add_worksheet(name).write(0, 0, name)\n"
                                "book.close()\n"),
                 path, QStringLiteral("Kolvex"), QStringLiteral("kolvex (2)"), longName});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

        // Works on the component directly, without the writer: one sheet is begun and continued
        // twice, with a different word on each, so that the words tell later which sheet became
        // which. Cell (0, 1) is column A, row 2, read back as A2; row 1 keeps the name the
        // template wrote there.
        for (const QString &sheet : {QStringLiteral("Kolvex"), longName}) {
            XlsReport report;
            report.setBookPath(QFile::encodeName(path));
            report.LoadBook();
            report.BeginSheet(sheet, QStringLiteral("1-9999"));
            report.CellAt(0, 1).setCellValue(QStringLiteral("one"));
            report.ContinueSheet();
            report.CellAt(0, 1).setCellValue(QStringLiteral("two"));
            report.ContinueSheet();
            report.CellAt(0, 1).setCellValue(QStringLiteral("three"));
            report.EndSheet();
            // " (2)" takes 4 characters, which leaves 27 of the long name's 31. For "Kolvex" the
            // number 2 is passed over, because "kolvex (2)" counts as the same name to a
            // spreadsheet, and the numbering goes on from 3.
            const QStringList expected =
                sheet == longName
                    ? QStringList{longName, QStringLiteral("Abcdefghijklmnopqrstuvwxyz0 (2)"),
                                  QStringLiteral("Abcdefghijklmnopqrstuvwxyz0 (3)")}
                    : QStringList{sheet, QStringLiteral("Kolvex (3)"),
                                  QStringLiteral("Kolvex (4)")};
            QCOMPARE(report.SheetNames(), expected);
            const QString book = QFile::decodeName(report.ProduceBook(
                QFile::encodeName(m_dir.filePath(QStringLiteral("names.xlsx")))));
            checkValid(book);
            QProcess read;
            read.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-c"),
                        QStringLiteral("import sys, openpyxl\n"
                                       "book = openpyxl.load_workbook(sys.argv[1])\n"
                                       "print('|'.join(s.title + '=' + str(s['A2'].value) "
                                       "for s in book.worksheets))\n"),
                        book});
            QVERIFY(read.waitForFinished(60000));
            // The continuations follow their sheet; the others keep their places.
            const QStringList written{expected[0] + QStringLiteral("=one"),
                                      expected[1] + QStringLiteral("=two"),
                                      expected[2] + QStringLiteral("=three")};
            // The long-named sheet is the template's last, so its continuations end the book;
            // those of "Kolvex", the first, come before the two other sheets. A sheet that wasn't
            // begun has nothing in A2, which Python prints as None.
            const QStringList shown =
                sheet == longName ? QStringList{QStringLiteral("Kolvex=None"),
                                                QStringLiteral("kolvex (2)=None")} +
                                        written
                                  : written + QStringList{QStringLiteral("kolvex (2)=None"),
                                                          longName + QStringLiteral("=None")};
            QCOMPARE(QString::fromUtf8(read.readAllStandardOutput()).trimmed(),
                     shown.join(QLatin1Char('|')));
        }
    }
};

// Supplies main() with a QCoreApplication, so the tests need no display. The generated .moc has to
// be included after it because the class with Q_OBJECT is declared in this source and not in a
// header.
QTEST_GUILESS_MAIN(tst_WorkbookWriter)
#include "tst_workbookwriter.moc"
