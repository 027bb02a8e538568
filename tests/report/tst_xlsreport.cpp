// The workbook component on its own: books made from small templates, read back by the
// package's XML and openpyxl (tests/report/data/read_book.py) and by LibreOffice, and every
// produced book checked by the Open XML validator.

#include "common/RecordingViewer.h"
#include "common/Workbook.h"
#include "parallel/Pool.h"
#include "report/ReportError.h"
#include "report/Viewer.h"
#include "report/XlsReport.h"
#include "report/XlsxError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <thread>

namespace {

// QStringLiteral needs a string literal, so the build has to pass KOLVEX_SOURCE_DIR with its
// quotes. The Python helpers and the shipped template are found from here and not from the working
// directory. kShipped is built from this constant at start-up, in order of definition, so it has
// to stay below it.
const QString kSource = QStringLiteral(KOLVEX_SOURCE_DIR);
const QString kShipped = kSource + QStringLiteral("/res/Kolvex.xl_");
const QString kPython = QStringLiteral("/usr/bin/python3");
// Compared whole with ErrorText() in beyondTheSheet and rangeBeyondTheSheet. A change to the
// component's wording of this message has to be made here as well, down to the blanks around the
// parentheses.
const QString kRowLimitText =
    QStringLiteral("行数がExcelの上限 (1,048,576行) を超えるため、ブックを作成できません。");

// One character between U+3040 and U+9FFF is enough: hiragana, katakana and the common ideographs
// lie there. A message may therefore also hold Latin text, digits or a path. Half-width katakana
// and full-width punctuation lie above the range and do not count by themselves.
bool isJapanese(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x3040 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

// Records of a comma-separated text, fields unquoted.
QList<QStringList> csvRecords(const QString &text)
{
    // A small state machine over the characters: fields gathers the record being read, field the
    // text since the last comma, and quoted tells whether commas and line ends are data or
    // separators.
    QList<QStringList> records;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // A doubled quotation mark inside quotes is one mark of the text. In "say ""hi""" the
            // scan gives say "hi": each inner pair adds one mark and skips its second half, and
            // the single mark at the end closes the field. This test has to come before the one
            // for a closing mark.
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields << field;
            field.clear();
        } else if (c == u'\n' || c == u'\r') {
            // Outside quotes a carriage return is dropped and the line feed alone ends the record,
            // so lines ending in CR LF and in LF split alike. Inside quotes both characters stay
            // in the field.
            if (c == u'\n') {
                fields << field;
                records << fields;
                fields.clear();
                field.clear();
            }
        } else {
            field += c;
        }
    }
    // Adds a last record that has no line end. After a text that ends in a line feed both field
    // and fields are empty and nothing is added, so the number of records equals the number of
    // lines, which libreOfficeReadsTheValues counts on.
    if (!field.isEmpty() || !fields.isEmpty())
        records << (fields << field);
    return records;
}

// The length counts UTF-16 units, the same units in which the text limits in texts_data are given.
QString repeated(char16_t c, int n)
{
    return QString(n, QChar(c));
}

// The operations a test can run on a component whose book is gone.
enum class Op {
    CellByRef,
    CellAt,
    RangeAt,
    // The three Earlier operations act on an XlsRange taken while the book was still open. They
    // show that a range held by the caller is refused just as a newly requested one is.
    EarlierRangeValue,
    EarlierRangeHeight,
    EarlierRangeHeading,
    PageText,
    BeginSheet,
    EndSheet,
    ProduceBook
};

// Rows made up from their number: texts that repeat the row above as the same string or as an
// equal copy, Latin-1 texts, texts that need escaping, numbers of every size, empty cells.
class MadeRows final : public XlsRowSource
{
public:
    // The first row number shifts the whole sequence: row 0 of MadeRows(8192, c) holds the same
    // cells as row 8192 of MadeRows(0, c). Blocks cut from one list therefore continue each other,
    // and the cells do not depend on where the cuts fall.
    MadeRows(qint32 first, std::vector<int> columns) : m_first(first), m_columns(std::move(columns))
    {
        // Each text strains another part of the writer: plain Japanese, a blank that must be kept,
        // markup, a literal that looks like an escape, half a surrogate pair, and tabs inside and
        // at the end.
        const QString texts[] = {QStringLiteral("ファイル名"),
                                 QStringLiteral(" blank at the start"),
                                 QStringLiteral("a&b<c>"),
                                 QStringLiteral("_x0041_"),
                                 QString(QChar(0xD800)) + QStringLiteral("half"),
                                 QStringLiteral("tab\tend\t")};
        for (const QString &t : texts)
            m_texts << t;
        // There are 4,096 strings but 1,500 different texts: entries 0, 1500 and 3000 are equal
        // yet built separately. A writer that recognised repeated texts by their address alone
        // would number them as three.
        for (qint32 r = 0; r < 4096; ++r)
            m_names << QStringLiteral("名前 %1.txt").arg(r % 1500);
    }
    const std::vector<int> &columns() const override { return m_columns; }
    // The one-by-one side of rowsAtOnceAsOneByOne sets this same height on each row itself, so a
    // block write has to apply it too for the two books to agree.
    double rowHeight() const override { return 13.5; }
    // The column number modulo 6 picks the kind of content, not the index: with columns {5, 0, 1,
    // 3}, index 0 gives column 5 and so the default case, and column 6 behaves as column 0. The
    // method reads members and changes none, so several threads may call it on one source at the
    // same time.
    Value value(qint32 row, int index) const override
    {
        const qint32 r = m_first + row;
        Value v;
        switch (m_columns[size_t(index)] % 6) {
        case 0: // a folder: the same string for runs of rows
            v.kind = Value::Text;
            // The text changes every 37 rows: with a first row of 0, rows 0 to 36 hold the first
            // text and rows 37 to 73 the second. After 6 x 37 = 222 rows the cycle starts again.
            v.text = m_texts[(r / 37) % m_texts.size()];
            break;
        case 1: // names, each an equal copy of others
            v.kind = Value::Text;
            v.text = m_names[r % m_names.size()];
            break;
        case 2:
            v.kind = Value::Number;
            // Multiples of three turn negative, the others are shifted by up to 39 bits: 39 gives
            // -39, 41 gives 41 << 1 = 82, and 79 gives 79 << 39, about 4.3e13. Row numbers here
            // stay below 2^17, so the result stays below 2^56 and cannot overflow.
            v.number = r % 3 == 0 ? -qint64(r) : (qint64(r) << (r % 40));
            break;
        case 3:
            v.kind = Value::Latin1Text;
            // The two dates alternate in runs of five rows, which gives the writer Latin-1 texts
            // that repeat the row above and others that do not.
            v.latin1 =
                (r / 5) % 2 ? QLatin1StringView("2024/01/02") : QLatin1StringView("1999/12/31");
            break;
        case 4:
            // Three rows in four return a Value whose kind was not set, and that is an empty cell:
            // the one-by-one writer in rowsAtOnceAsOneByOne writes nothing for it. In the fourth,
            // r % 3 chooses the time: 4 gives "23:59:59", 8 gives "12:00:00", 12 gives "00:00:01".
            if (r % 4)
                break; // empty
            v.kind = Value::Latin1Text;
            v.latin1 = QLatin1StringView(kTimes[r % 3]);
            break;
        default:
            v.kind = Value::Text;
            // The same six texts as in the folder case, but a different one on each row. An equal
            // text comes back after six rows and is not the one directly above.
            v.text = m_texts[r % m_texts.size()];
            break;
        }
        return v;
    }

private:
    static constexpr const char *kTimes[3] = {"00:00:01", "23:59:59", "12:00:00"};
    qint32 m_first;
    std::vector<int> m_columns;
    QStringList m_texts, m_names;
};

// Rows whose reading runs out of memory.
class FailingRows final : public XlsRowSource
{
public:
    explicit FailingRows(std::vector<int> columns) : m_columns(std::move(columns)) {}
    const std::vector<int> &columns() const override { return m_columns; }
    // The columns can be asked for without trouble; the failure comes with the first cell.
    // rowsAtOnceRefused expects it to be held back while rows are read ahead and reported when
    // they are written.
    Value value(qint32, int) const override { throw std::bad_alloc(); }

private:
    std::vector<int> m_columns;
};

} // namespace

// The test tables carry both types as columns, read back with QFETCH. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace and before the first use in the
// class.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(std::vector<int>)

class tst_XlsReport : public QObject
{
    Q_OBJECT

private:
    // Holds the fixtures, the produced books and the substitute home folder, and is deleted with
    // the test object. No test has to clean up after itself, but files from earlier tests are
    // still present when a later one lists a folder.
    QTemporaryDir m_dir;
    // Paths of the templates that make_fixture.py writes, set once by initTestCase. Tests read
    // them and write their books elsewhere, since a changed fixture would spoil the tests after
    // it.
    QString m_rich, m_picture, m_noSheet, m_noStrings, m_noWorkbook;
    // Counts over the whole run, not per test, so that two data rows of the same test get
    // different file names.
    int m_books = 0;

    // Gives a name and creates no file: the third call of a run with "text" gives text-3.xlsx.
    // Tests of refused books rely on that when they check afterwards that nothing exists at the
    // target.
    QString newTarget(const char *stem)
    {
        return m_dir.filePath(QStringLiteral("%1-%2.xlsx").arg(QLatin1String(stem)).arg(++m_books));
    }

    QString produce(XlsReport &report, const QString &target)
    {
        // The component takes and returns encoded file names, hence the conversion both ways. The
        // returned path is the one to use: with an empty target the component chooses the name
        // itself. When ProduceBook throws, the line below is not reached and no book is handed to
        // the validator.
        QString path = QFile::decodeName(report.ProduceBook(QFile::encodeName(target)));
        // The verdict is collected in cleanupTestCase, so a book the validator rejects shows up
        // there and not as a failure of the test that made it.
        TestWorkbook::validateLater(path);
        return path;
    }

    static QJsonObject read(const QString &path, const QString &sheet = QStringLiteral("Kolvex"))
    {
        const auto r = TestWorkbook::runPython(
            kSource + QStringLiteral("/tests/report/data/read_book.py"), {path, sheet});
        // A reader that fails yields a warning and an empty object, not a failed test. Lookups in
        // it then give empty strings and zeros, which is why many callers first check that the
        // book is not empty.
        if (!r.ok) {
            qWarning("reading %s failed: %s", qPrintable(path), qPrintable(r.err));
            return {};
        }
        return QJsonDocument::fromJson(r.out).object();
    }

    static QJsonObject cell(const QJsonObject &book, const char *ref)
    {
        // A cell that is not in the sheet gives an empty object, and its "v" then reads as an
        // empty text or 0. Where the difference between absent and empty matters, callers ask
        // isEmpty() or contains().
        return book[QStringLiteral("cells")].toObject()[QLatin1String(ref)].toObject();
    }

    static void open(XlsReport &report, const QString &templatePath)
    {
        // The path has to be set before LoadBook reads the template, and the book loaded before a
        // sheet can be begun. Afterwards the sheet is open for writing. The second argument of
        // BeginSheet does not bound the rows: lastRowAndColumn writes row 1048576 after this same
        // call.
        report.setBookPath(QFile::encodeName(templatePath));
        report.LoadBook();
        report.BeginSheet(QStringLiteral("Kolvex"), QStringLiteral("1-9999"));
    }

    static bool runFixture(const char *kind, const QString &out)
    {
        QProcess p;
        p.start(kPython, {kSource + QStringLiteral("/tests/report/data/make_fixture.py"),
                          QLatin1String(kind), out});
        // An interpreter that does not start, one that runs longer than 60 seconds and a script
        // that ends with an error are all reported as false. initTestCase turns that into a
        // failure, so no test runs against a template that was not made.
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            qWarning("fixture %s: %s", kind, p.readAllStandardError().constData());
            return false;
        }
        return true;
    }

    // Rows, and cells within each row, strictly increasing; each reference once.
    static void checkOrder(const QJsonObject &book)
    {
        // Rows count from 1, so starting at 0 also rejects a row numbered 0. A failed check leaves
        // this function only; the calling test goes on but is marked as failed.
        int lastRow = 0;
        QSet<QString> seen;
        for (const QJsonValue r : book[QStringLiteral("rows")].toArray()) {
            const int row = r[QStringLiteral("r")].toInt();
            QVERIFY2(row > lastRow,
                     qPrintable(QStringLiteral("row %1 after %2").arg(row).arg(lastRow)));
            lastRow = row;
            int lastColumn = -1;
            for (const QJsonValue c : r[QStringLiteral("cells")].toArray()) {
                const QString ref = c.toString();
                QVERIFY2(!seen.contains(ref), qPrintable(ref));
                // The set spans all rows, so a reference that turns up again under another row is
                // caught as well as one repeated within its own row.
                seen.insert(ref);
                const QString letters =
                    ref.left(ref.indexOf(QRegularExpression(QStringLiteral("[0-9]"))));
                // Reads the letters as a number in base 26 with A as 1: "Z" is 26 and "AB" is 1 x
                // 26 + 2 = 28. Comparing the letters as text would put AB before Z and call a
                // correct row wrong.
                int column = 0;
                for (QChar ch : letters)
                    column = column * 26 + (ch.unicode() - 'A' + 1);
                QVERIFY2(column > lastColumn, qPrintable(ref));
                // The digits of the reference have to name the row the cell stands in; a cell
                // moved between rows without a new reference would fail here.
                QCOMPARE(ref.mid(letters.size()).toInt(), row);
                lastColumn = column;
            }
        }
    }

    // One operation of the component, by name, as the order tests use them.
    void step(XlsReport &report, const QString &s)
    {
        // One word stands for one call, so the order tests can be written as lines of text.
        // Whatever the component throws passes through to the caller, which decides whether that
        // step was meant to fail. A few words depend on earlier ones: "cell" needs "load" and
        // "begin" before it.
        if (s == QStringLiteral("load")) {
            report.LoadBook();
        } else if (s == QStringLiteral("path")) {
            report.setBookPath(QFile::encodeName(m_rich));
        } else if (s == QStringLiteral("missing")) {
            // Nothing creates this file, so a later "load" fails, while setting the path does not
            // touch the disk and has to succeed.
            report.setBookPath(
                QFile::encodeName(m_dir.filePath(QStringLiteral("no-such-template.xlsx"))));
        } else if (s == QStringLiteral("start")) {
            report.setStartSetting(0);
        } else if (s == QStringLiteral("begin")) {
            report.BeginSheet(QStringLiteral("Kolvex"), QStringLiteral("1-9999"));
        } else if (s == QStringLiteral("other")) {
            report.BeginSheet(QStringLiteral("Other"), QStringLiteral("1-9999"));
        } else if (s == QStringLiteral("cell")) {
            report.CellByRef(u"A2").setCellValue(QStringLiteral("x"));
        } else if (s == QStringLiteral("badref")) {
            // Rows count from 1 in references, so A0 is malformed. The call fails before there is
            // a cell to write to.
            report.CellByRef(u"A0");
        } else if (s == QStringLiteral("at")) {
            report.CellAt(1, 1);
        } else if (s == QStringLiteral("range")) {
            report.RangeAt(0, 2, 6, 2);
        } else if (s == QStringLiteral("number")) {
            report.CellAt(2, 1).setCellValue(qint64(42));
        } else if (s == QStringLiteral("height")) {
            report.CellAt(0, 1).setRowHeight(13.5);
        } else if (s == QStringLiteral("badheight")) {
            // Row heights cannot be negative. The position itself is valid, so the refusal can
            // come from the height alone.
            report.CellAt(0, 1).setRowHeight(-1);
        } else if (s == QStringLiteral("heading")) {
            report.RangeAt(0, 2, 6, 2).setHeadingFormat(kHeadingBold);
        } else if (s == QStringLiteral("page")) {
            report.PageText(QString(), QString(), QStringLiteral("&P/&N"));
        } else if (s == QStringLiteral("end")) {
            report.EndSheet();
        } else if (s == QStringLiteral("endset")) {
            report.setEndSetting(-2);
        } else if (s == QStringLiteral("produce")) {
            produce(report, newTarget("order"));
        } else if (s == QStringLiteral("badtarget")) {
            // A path below a plain file cannot be created whatever rights the user has, so this
            // also fails for root, where a folder without write permission would not. The plain
            // file is made the first time and reused after that.
            const QString plainFile = m_dir.filePath(QStringLiteral("plain-file"));
            QFile f(plainFile);
            if (!f.exists() && f.open(QIODevice::WriteOnly))
                f.close();
            report.ProduceBook(QFile::encodeName(plainFile + QStringLiteral("/book.xlsx")));
        } else if (s == QStringLiteral("abandon")) {
            report.AbandonBook();
        } else if (s == QStringLiteral("viewer")) {
            report.setViewer(nullptr);
        } else if (s == QStringLiteral("level")) {
            report.setCompressionLevel(1);
        } else {
            // A misspelt word in a table would otherwise pass as a step that did nothing and
            // succeeded.
            QFAIL(qPrintable(QStringLiteral("no step ") + s));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The produced books go to the documents folder: keep them out of the real one.
        QVERIFY(m_dir.isValid());
        // The new home has to be in place before the first look-up of a standard folder, and
        // programs started later, such as soffice and the Python scripts, inherit it.
        const QString home = m_dir.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/config")));
        qputenv("HOME", QFile::encodeName(home));
        // On Linux the documents folder can be redirected by a user-dirs.dirs file in the
        // configuration folder. This one is new and empty, so the folder is derived from HOME.
        // producesIntoTheUserFolder checks that before it writes anything.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
        QStandardPaths::setTestModeEnabled(true);

        // Checked first because validation results are read at the very end of the run. When
        // initTestCase fails, Qt Test runs none of the test functions.
        if (!QFileInfo(TestWorkbook::validatorPath()).isExecutable())
            QFAIL("the workbook validator is missing: run scripts/setup");
        m_rich = m_dir.filePath(QStringLiteral("rich.xlsx"));
        m_picture = m_dir.filePath(QStringLiteral("picture.xlsx"));
        m_noSheet = m_dir.filePath(QStringLiteral("nosheet.xlsx"));
        m_noStrings = m_dir.filePath(QStringLiteral("nostrings.xlsx"));
        m_noWorkbook = m_dir.filePath(QStringLiteral("noworkbook.xlsx"));
        QVERIFY(runFixture("rich", m_rich));
        QVERIFY(runFixture("picture", m_picture));
        QVERIFY(runFixture("nosheet", m_noSheet));
        QVERIFY(runFixture("nostrings", m_noStrings));
        QVERIFY(runFixture("noworkbook", m_noWorkbook));
    }

    void cleanupTestCase()
    {
        // Has to come after all tests: it gathers the verdicts on the books that were queued
        // during the run. One rejected book fails this function even if the test that made it
        // passed.
        const QStringList rejected = TestWorkbook::rejectedLater();
        QVERIFY2(rejected.isEmpty(), qPrintable(rejected.join(QLatin1Char('\n'))));
    }

    void shippedTemplate()
    {
        // Queued like a produced book although nothing here made it: a fault in the shipped file
        // would otherwise be carried into the books built from it.
        TestWorkbook::validateLater(kShipped);

        // openpyxl insists on the .xlsx extension.
        const QString copy = m_dir.filePath(QStringLiteral("shipped-copy.xlsx"));
        // QFile::copy does not overwrite, so the name must be new in the temporary folder. The
        // copy is needed for reading the template directly; the component itself is given the
        // shipped file under its own extension.
        QVERIFY(QFile::copy(kShipped, copy));
        const QJsonObject shipped = read(copy);
        QVERIFY(!shipped.isEmpty());
        QCOMPARE(shipped[QStringLiteral("sheets")].toArray().first().toString(),
                 QStringLiteral("Kolvex"));
        const char *refs[] = {"A1", "B1", "C1", "D1", "E1", "F1", "G1"};
        const QStringList headings = {QStringLiteral("ファイル名"), QStringLiteral("ディレクトリ"),
                                      QStringLiteral("サイズ"),     QStringLiteral("日付"),
                                      QStringLiteral("時間"),       QStringLiteral("ボリューム"),
                                      QStringLiteral("TYPE")};
        const double widths[] = {40, 60, 14, 11, 9, 16, 6};
        for (int x = 0; x < 7; ++x) {
            const QJsonObject c = cell(shipped, refs[x]);
            QCOMPARE(c[QStringLiteral("v")].toString(), headings[x]);
            QVERIFY(c[QStringLiteral("bold")].toBool());
            QCOMPARE(c[QStringLiteral("horizontal")].toString(), QStringLiteral("center"));
            QCOMPARE(c[QStringLiteral("font")].toString(), QStringLiteral("Noto Sans CJK JP"));
            // Stored column widths usually carry a fraction for the padding of the cell, as the
            // 33.7109375 in the rich fixture does, so a difference of less than one character is
            // accepted.
            const double w =
                shipped[QStringLiteral("widths")].toObject()[QString(QChar(u'A' + x))].toDouble();
            QVERIFY2(std::abs(w - widths[x]) < 1, qPrintable(QString::number(w)));
        }
        const QJsonObject page = shipped[QStringLiteral("page")].toObject();
        QCOMPARE(page[QStringLiteral("paper")].toInt(), 9); // A4
        QVERIFY(page[QStringLiteral("fit_to_page")].toBool());

        // A book from it keeps row 1 as it is when nothing is written there.
        XlsReport report;
        open(report, kShipped);
        report.CellByRef(u"A2").setCellValue(QStringLiteral("a.txt"));
        report.CellByRef(u"C2").setCellValue(qint64(1234567));
        report.EndSheet();
        const QJsonObject book = read(produce(report, newTarget("shipped")));
        for (int x = 0; x < 7; ++x) {
            const QJsonObject c = cell(book, refs[x]);
            QCOMPARE(c[QStringLiteral("v")].toString(), headings[x]);
            QVERIFY(c[QStringLiteral("bold")].toBool());
        }
        QCOMPARE(cell(book, "A2")[QStringLiteral("v")].toString(), QStringLiteral("a.txt"));
        // A2 lies directly below the bold headings, so this shows that the heading style is not
        // handed down to a new row.
        QVERIFY(!cell(book, "A2")[QStringLiteral("bold")].toBool());
        // The size column's own format reaches the written sizes.
        QCOMPARE(cell(book, "C2")[QStringLiteral("number_format")].toString(),
                 QStringLiteral("#,##0"));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // For texts that have to come back unchanged the input serves as the expected value as
        // well. The rows that add both values by hand are those where the writer must alter the
        // text.
        auto same = [](const char *tag, const QString &t) { QTest::newRow(tag) << t << t; };
        same("plain", QStringLiteral("report.txt"));
        same("ampersand and angle brackets", QStringLiteral("a&b <c> d>e &amp;"));
        same("quotes", QStringLiteral("say \"hi\" 'there'"));
        // XML 1.0 cannot hold these characters, not even as character references. A workbook
        // carries them as _xHHHH_ escapes, and reading the cell has to give the original
        // characters back.
        same("control characters", QStringLiteral("a") + QChar(1) + QStringLiteral("b") +
                                       QChar(0x1f) + QChar(0x0b) + QChar(0));
        // An XML parser turns a raw CR LF or CR into a single LF, so a carriage return written as
        // it is would be lost on reading.
        same("carriage return", QStringLiteral("line1\r\nline2\r"));
        same("tab and line feed inside", QStringLiteral("a\tb\nc"));
        // A reader would take a literal _x0041_ for the letter A, so the writer has to escape the
        // text's own underscore. The next row holds texts that merely resemble an escape and have
        // to survive as well.
        same("literal escape sequence", QStringLiteral("_x0041_ and _x00e9_ and _X0042_"));
        same("underscores that escape nothing", QStringLiteral("a_b _x12 _x_ _x12345"));
        same("leading blank", QStringLiteral(" lead"));
        same("trailing blank", QStringLiteral("trail "));
        same("blanks only", QStringLiteral("   "));
        same("leading tab", QStringLiteral("\tx"));
        same("trailing line feed", QStringLiteral("x\n"));
        same("Japanese", QStringLiteral("日本語のファイル名・ｶﾀｶﾅ.txt"));
        same("outside the basic plane", QStringLiteral("😀 and 𠮷"));
        // U+FFFE and U+FFFF are valid QChar values but not permitted in XML, so they need the same
        // escape as the control characters.
        same("noncharacters", QString(QChar(0xFFFE)) + QChar(0xFFFF));
        same("empty", QString());
        // Half of a surrogate pair has no UTF-8 form. It is replaced by U+FFFD, so this text
        // cannot come back as it was; the next row has the half at the very end, where nothing
        // follows to be examined.
        QTest::newRow("lone high surrogate")
            << (QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"))
            << QStringLiteral("a\uFFFDb");
        QTest::newRow("lone low surrogate at the end")
            << (QStringLiteral("a") + QChar(0xDC00)) << QStringLiteral("a\uFFFD");
        // A cell holds at most 32,767 characters. This row sits exactly on the limit and must not
        // be cut; the next ones go beyond it.
        same("32767 characters", repeated(u'x', 32767));
        QTest::newRow("longer texts are cut") << repeated(u'y', 40000) << repeated(u'y', 32767);
        // 32,766 letters and a surrogate pair make 32,768 units before the tail. A plain cut at
        // 32,767 would leave half the pair, so the whole character goes and 32,766 remain.
        QTest::newRow("the cut keeps a surrogate pair whole")
            << (repeated(u'z', 32766) + QStringLiteral("😀tail")) << repeated(u'z', 32766);
        // Written as _x000D_, each carriage return takes seven characters in the file. The limit
        // applies to the text before escaping: all 32,767 stay and the exclamation mark alone is
        // cut.
        QTest::newRow("escapes count as one character")
            << (repeated(u'\r', 32767) + QStringLiteral("!")) << repeated(u'\r', 32767);
    }

    void texts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        XlsReport report;
        open(report, kShipped);
        // A2 is in a text column and C3 in the size column with its number format; a text has to
        // arrive as a text in both.
        report.CellByRef(u"A2").setCellValue(text);
        report.CellByRef(u"C3").setCellValue(text); // the same text twice shares one item
        report.EndSheet();
        const QJsonObject book = read(produce(report, newTarget("text")));
        QVERIFY(!book.isEmpty());
        for (const char *ref : {"A2", "C3"}) {
            const QJsonObject c = cell(book, ref);
            // Type s marks a shared string. This holds for the empty text too: writing it makes a
            // text cell and does not leave the cell out.
            QCOMPARE(c[QStringLiteral("t")].toString(), QStringLiteral("s"));
            QCOMPARE(c[QStringLiteral("v")].toString(), expected);
            // A spreadsheet drops blanks at either end of a text not marked to keep them.
            const bool blankEnd =
                !expected.isEmpty() && (expected.front().isSpace() || expected.back().isSpace());
            // The ends are judged on the expected text, since a cut may have removed the blank.
            // isSpace() also covers tab, line feed and carriage return, so "x\n" needs the mark
            // just as "trail " does.
            QCOMPARE(c[QStringLiteral("preserve")].toBool(), blankEnd);
        }
    }

    void numbers_data()
    {
        QTest::addColumn<qint64>("number");
        // The rows sit on both sides of the 32-bit limits, signed and unsigned, and end at 2^53,
        // up to which a double holds every whole number exactly. A value that passed through a
        // 32-bit integer on its way would show from 2^32-1 on.
        QTest::newRow("0") << qint64(0);
        QTest::newRow("7") << qint64(7);
        QTest::newRow("-1") << qint64(-1);
        QTest::newRow("2^31-1") << qint64(2147483647);
        QTest::newRow("-2^31") << qint64(-2147483648LL);
        QTest::newRow("2^32-1") << qint64(4294967295LL);
        QTest::newRow("2^32") << qint64(4294967296LL);
        QTest::newRow("5000000000") << qint64(5000000000LL);
        QTest::newRow("-5000000000") << qint64(-5000000000LL);
        QTest::newRow("2^53") << qint64(9007199254740992LL);
    }

    void numbers()
    {
        QFETCH(qint64, number);
        XlsReport report;
        open(report, kShipped);
        report.CellByRef(u"C2").setCellValue(number);
        // H9 lies outside the seven columns with headings, so the number is tried once in a
        // prepared column and once in one without.
        report.CellByRef(u"H9").setCellValue(number);
        report.EndSheet();
        const QJsonObject book = read(produce(report, newTarget("number")));
        for (const char *ref : {"C2", "H9"}) {
            const QJsonObject c = cell(book, ref);
            QCOMPARE(c[QStringLiteral("t")].toString(), QStringLiteral("n"));
            // Read as integer digits by the XML reader, and as the same number by openpyxl.
            QCOMPARE(c[QStringLiteral("v")].toInteger(), number);
            // toInteger() is needed here: toInt() gives its default of 0 for a number outside the
            // 32-bit range, such as 5000000000.
            QCOMPARE(c[QStringLiteral("ov")].toInteger(), number);
        }
    }

    void templateContentSurvives()
    {
        XlsReport report;
        // The writes below are chosen to meet the template's own content in different ways: over a
        // styled heading, over a text, in a row that has a cell further right, in a styled row,
        // and where there is nothing.
        open(report, m_rich);
        report.PageText(QString(), QString(), QStringLiteral("&P/&N"));
        report.CellByRef(u"A1").setCellValue(QStringLiteral("written A1")); // over a heading
        report.CellByRef(u"A2").setCellValue(QStringLiteral("plain"));
        report.CellByRef(u"B3").setCellValue(QStringLiteral("written B3")); // over "template B3"
        // The new cell has to be placed before J5 in the same row element. Appended after it, the
        // cells would no longer be in column order, which checkOrder looks for.
        report.CellByRef(u"C5").setCellValue(qint64(5));                    // beside J5
        report.CellByRef(u"A7").setCellValue(QStringLiteral("in a styled row"));
        report.EndSheet();
        const QJsonObject book = read(produce(report, newTarget("rich")));
        QVERIFY(!book.isEmpty());

        // Written cells win but keep the template's format there.
        QCOMPARE(cell(book, "A1")[QStringLiteral("v")].toString(), QStringLiteral("written A1"));
        QVERIFY(cell(book, "A1")[QStringLiteral("bold")].toBool());
        QCOMPARE(cell(book, "A1")[QStringLiteral("fill_rgb")].toString(),
                 QStringLiteral("FFC0C0C0"));
        QCOMPARE(cell(book, "B3")[QStringLiteral("v")].toString(), QStringLiteral("written B3"));
        QVERIFY(cell(book, "B3")[QStringLiteral("italic")].toBool());
        QCOMPARE(cell(book, "A7")[QStringLiteral("fill_rgb")].toString(),
                 QStringLiteral("FFFFFF00"));
        QVERIFY(!cell(book, "A2")[QStringLiteral("bold")].toBool());
        // Template cells nobody wrote stay as they were.
        QCOMPARE(cell(book, "B1")[QStringLiteral("v")].toString(), QStringLiteral("TPL-B"));
        QVERIFY(cell(book, "B1")[QStringLiteral("bold")].toBool());
        QCOMPARE(cell(book, "J5")[QStringLiteral("v")].toString(), QStringLiteral("keep me"));
        QCOMPARE(cell(book, "K1")[QStringLiteral("v")].toInt(), 3);
        // The range covers template cells and written ones together: column K comes from the
        // template's K1, while row 7 is where A7 was written.
        QCOMPARE(book[QStringLiteral("dimension")].toString(), QStringLiteral("A1:K7"));
        checkOrder(book);

        // The rest of the package.
        const QJsonObject others = book[QStringLiteral("others")].toObject();
        QCOMPARE(others[QStringLiteral("Other")].toObject()[QStringLiteral("A1")].toString(),
                 QStringLiteral("other sheet"));
        QCOMPARE(others[QStringLiteral("Other")].toObject()[QStringLiteral("A2")].toInt(), 42);
        // The print area is not enlarged or dropped although cells were written; it belongs to the
        // workbook part, which has to stay as it is.
        QCOMPARE(book[QStringLiteral("defined_names")]
                     .toObject()[QStringLiteral("_xlnm.Print_Area")]
                     .toString(),
                 QStringLiteral("Kolvex!$A$1:$G$100"));
        const QJsonObject widths = book[QStringLiteral("widths")].toObject();
        QCOMPARE(widths[QStringLiteral("A")].toDouble(), 33.7109375);
        QCOMPARE(widths[QStringLiteral("B")].toDouble(), 52.7109375);
        const QJsonArray parts = book[QStringLiteral("parts")].toArray();
        QVERIFY(parts.contains(QStringLiteral("xl/media/image1.png")));
        QVERIFY(parts.contains(QStringLiteral("xl/drawings/drawing1.xml")));
        // The media and drawing parts alone would not show a picture: the sheet also has to keep
        // the element that refers to them.
        QVERIFY(book[QStringLiteral("children")].toArray().contains(QStringLiteral("drawing")));

        // Parts nobody writes into are the template's own.
        const QJsonObject before = read(m_rich)[QStringLiteral("digests")].toObject();
        const QJsonObject after = book[QStringLiteral("digests")].toObject();
        // The part of the written sheet, the content types and the workbook's relationships are
        // not in this list, because writing cells and removing the calculation chain change them.
        // A part added here has to be one the component copies without a change.
        for (const char *part : {"xl/workbook.xml", "xl/worksheets/sheet2.xml",
                                 "xl/theme/theme1.xml", "xl/drawings/drawing1.xml",
                                 "xl/media/image1.png", "xl/worksheets/_rels/sheet1.xml.rels",
                                 "docProps/app.xml", "docProps/core.xml", "_rels/.rels"})
            QVERIFY2(after[QLatin1String(part)] == before[QLatin1String(part)], part);

        // No stale calculation chain, nor anything pointing at it.
        QVERIFY(!parts.contains(QStringLiteral("xl/calcChain.xml")));
        QVERIFY(!book[QStringLiteral("overrides")].toArray().contains(
            QStringLiteral("/xl/calcChain.xml")));
        QVERIFY(
            !book[QStringLiteral("relationships")].toArray().contains(QStringLiteral("calcChain")));

        // The footer joins the template's page header.
        QCOMPARE(book[QStringLiteral("header")].toString(), QStringLiteral("&CKolvex header"));
        // The right section is marked by &R in the stored footer; the two empty sections leave no
        // marks.
        QCOMPARE(book[QStringLiteral("footer")].toString(), QStringLiteral("&R&P/&N"));
    }

    void sharedStringsAreAddedWhenMissing()
    {
        XlsReport report;
        // This template has no shared strings part. The first text then needs three things: the
        // part itself, its content type and a relationship from the workbook. With either of the
        // last two absent, a reader would not find the text.
        open(report, m_noStrings);
        report.CellByRef(u"B2").setCellValue(QStringLiteral("first text"));
        report.EndSheet();
        const QJsonObject book = read(produce(report, newTarget("nostrings")));
        QCOMPARE(cell(book, "B2")[QStringLiteral("v")].toString(), QStringLiteral("first text"));
        // The template's own number in A1 must not be disturbed by the new part.
        QCOMPARE(cell(book, "A1")[QStringLiteral("v")].toInt(), 1);
        QVERIFY(book[QStringLiteral("overrides")].toArray().contains(
            QStringLiteral("/xl/sharedStrings.xml")));
        QVERIFY(book[QStringLiteral("relationships")].toArray().contains(
            QStringLiteral("sharedStrings")));
    }

    void headingFormat_data()
    {
        QTest::addColumn<QList<int>>("attributes");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("centred");
        QTest::addColumn<bool>("boxed");
        // Each attribute is tried alone first: 12 makes bold, 9 centres, 22 adds fill and borders.
        // The combined rows then show that they add up in any order and that repeating one does no
        // harm.
        QTest::newRow("12 bold") << QList<int>{12} << true << false << false;
        QTest::newRow("9 centred") << QList<int>{9} << false << true << false;
        QTest::newRow("22 fill and borders") << QList<int>{22} << false << false << true;
        QTest::newRow("12 9 22: the heading style")
            << QList<int>{12, 9, 22} << true << true << true;
        QTest::newRow("any order, repeated") << QList<int>{22, 9, 12, 9} << true << true << true;
        // Unknown values are ignored and not refused: the call must neither throw nor leave a
        // format behind.
        QTest::newRow("other values change nothing")
            << QList<int>{5, 0, -2} << false << false << false;
    }

    void headingFormat()
    {
        QFETCH(QList<int>, attributes);
        QFETCH(bool, bold);
        QFETCH(bool, centred);
        QFETCH(bool, boxed);
        XlsReport report;
        report.setBookPath(QFile::encodeName(m_rich));
        report.LoadBook();
        report.setStartSetting(0);
        report.BeginSheet(QStringLiteral("Kolvex"), QStringLiteral("1-99999"));
        // As the list writer does: format the row, then write its texts; row 1 keeps the
        // template's texts, row 61 gets its own, and G61 gets no text at all.
        for (int y : {0, 60}) {
            for (int a : attributes)
                report.RangeAt(0, y, 6, y).setHeadingFormat(a);
        }
        // Stops before x = 6, which leaves G61 with a format but no text. The texts come after the
        // format and must not reset it.
        for (int x = 0; x < 6; ++x)
            report.RangeAt(x, 60, x, 60).setCellValue(QStringLiteral("H%1").arg(x));
        report.CellAt(0, 60).setRowHeight(13.5);
        report.CellByRef(u"A62").setCellValue(QStringLiteral("entry"));
        report.EndSheet();
        report.setEndSetting(-2);
        const QJsonObject book = read(produce(report, newTarget("heading")));
        QVERIFY(!book.isEmpty());

        const char *row1[] = {"A1", "B1", "C1", "D1", "E1", "F1", "G1"};
        const char *row61[] = {"A61", "B61", "C61", "D61", "E61", "F61", "G61"};
        for (int x = 0; x < 7; ++x) {
            // Over the template's heading (bold, grey fill) the format adds to what is there.
            const QJsonObject t = cell(book, row1[x]);
            QCOMPARE(t[QStringLiteral("v")].toString(),
                     QStringLiteral("TPL-%1").arg(QChar(u'A' + x)));
            // Bold is expected here whatever the attributes are, because the template's heading is
            // bold and the format may add to it but not take away.
            QVERIFY(t[QStringLiteral("bold")].toBool());
            QCOMPARE(t[QStringLiteral("horizontal")].toString() == QStringLiteral("center"),
                     centred);
            // The fill is the exception to adding: a cell has one fill, so the boxed format
            // replaces the template's C0C0C0 with D9D9D9. Without attribute 22 the grey of the
            // template stays.
            QCOMPARE(t[QStringLiteral("fill_rgb")].toString(),
                     boxed ? QStringLiteral("FFD9D9D9") : QStringLiteral("FFC0C0C0"));
            QCOMPARE(t[QStringLiteral("borders")].toArray().contains(QStringLiteral("thin")),
                     boxed);

            const QJsonObject c = cell(book, row61[x]);
            // G61 got no text, and with none of the three attributes in effect it got no format
            // either. A cell element there would mean that an ignored attribute had still created
            // one.
            if (x == 6 && !bold && !centred && !boxed) {
                QVERIFY(c.isEmpty()); // nothing was set there
                continue;
            }
            QVERIFY2(!c.isEmpty(), row61[x]);
            if (x < 6)
                QCOMPARE(c[QStringLiteral("v")].toString(), QStringLiteral("H%1").arg(x));
            QCOMPARE(c[QStringLiteral("bold")].toBool(), bold);
            QCOMPARE(c[QStringLiteral("horizontal")].toString() == QStringLiteral("center"),
                     centred);
            QCOMPARE(c[QStringLiteral("fill")].toString() == QStringLiteral("solid"), boxed);
            if (boxed)
                QCOMPARE(c[QStringLiteral("fill_rgb")].toString(), QStringLiteral("FFD9D9D9"));
            const QJsonArray borders = c[QStringLiteral("borders")].toArray();
            // All sides the reader reports have to agree: each is thin when boxed, and none is
            // when not.
            for (const QJsonValue side : borders)
                QCOMPARE(side.toString() == QStringLiteral("thin"), boxed);
        }
        // Row 62 follows directly below the heading, so a format that spilled one row too far
        // would show here.
        QVERIFY(!cell(book, "A62")[QStringLiteral("bold")].toBool());
        QVERIFY(cell(book, "A62")[QStringLiteral("fill")].isNull());
    }

    void footer_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("centre");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("expected"); // the footer as stored; empty: none
        // In a stored footer &L, &C and &R open the left, centre and right sections, and an empty
        // section leaves no mark. &P is the page number, &N the number of pages and && one
        // ampersand, so the writer passes the ampersands of the text through as they are.
        QTest::newRow("page numbers on the right")
            << QString() << QString() << QStringLiteral("&P/&N") << QStringLiteral("&R&P/&N");
        QTest::newRow("all three")
            << QStringLiteral("Kolvex") << QStringLiteral("一覧") << QStringLiteral("&P/&N")
            << QStringLiteral("&LKolvex&C一覧&R&P/&N");
        QTest::newRow("centre only")
            << QString() << QStringLiteral("&D") << QString() << QStringLiteral("&C&D");
        QTest::newRow("markup characters") << QStringLiteral("a<b>&&\"c\"") << QString()
                                           << QString() << QStringLiteral("&La<b>&&\"c\"");
        // Here control characters are dropped, unlike in cells, where they are escaped: the
        // expected text is the input without them.
        QTest::newRow("control characters dropped")
            << (QStringLiteral("x") + QChar(1) + QStringLiteral("y")) << QString() << QString()
            << QStringLiteral("&Lxy");
        QTest::newRow("nothing") << QString() << QString() << QString() << QString();
    }

    void footer()
    {
        QFETCH(QString, left);
        QFETCH(QString, centre);
        QFETCH(QString, right);
        QFETCH(QString, expected);
        XlsReport report;
        // The picture fixture has a drawing after the page setup, so there are neighbours on both
        // sides against which the place of the footer can be checked.
        open(report, m_picture);
        report.PageText(left, centre, right);
        report.CellByRef(u"A2").setCellValue(QStringLiteral("x"));
        report.EndSheet();
        const QJsonObject book = read(produce(report, newTarget("footer")));
        QCOMPARE(book[QStringLiteral("footer")].toString(), expected);
        const QJsonObject sections = book[QStringLiteral("footer_sections")].toObject();
        QCOMPARE(sections[QStringLiteral("right")].toString(), right);
        // Between the page setup and the picture, where the schema wants it.
        const QVariantList children = book[QStringLiteral("children")].toArray().toVariantList();
        const qsizetype at = children.indexOf(QStringLiteral("headerFooter"));
        // indexOf() gives -1 when there is no headerFooter element. That must be so exactly when
        // no text was given: an empty element is as wrong here as an absent one.
        QCOMPARE(at < 0, expected.isEmpty());
        if (at >= 0) {
            QVERIFY(at > children.indexOf(QStringLiteral("pageSetup")));
            QVERIFY(at < children.indexOf(QStringLiteral("drawing")));
        }
    }

    void rowsAtOnceAsOneByOne_data()
    {
        // Each row makes the same book twice with the same number of jobs, once cell by cell and
        // once as a block. The block sizes vary so that both a single thread and several sharing
        // the rows are tried.
        QTest::addColumn<int>("jobs");
        QTest::addColumn<int>("rows");
        QTest::addColumn<std::vector<int>>("columns");
        QTest::addColumn<bool>("around"); // cells written before and after, in and past the block
        QTest::addColumn<bool>("ahead");  // the rows read on another thread before the write
        QTest::newRow("one thread")
            << 1 << 300 << std::vector<int>{0, 1, 2, 3, 4, 5} << false << false;
        QTest::newRow("eight threads")
            << 8 << 40000 << std::vector<int>{0, 1, 2, 3, 4, 6, 5} << false << false;
        QTest::newRow("into rows written before")
            << 8 << 20000 << std::vector<int>{5, 0, 1, 3} << true << false;
        // Column 1 is listed at index 0 and index 3. MadeRows derives a value from the column, so
        // both give the same text, and the second write has to replace the first without leaving
        // two cells.
        QTest::newRow("a column twice")
            << 4 << 12000 << std::vector<int>{1, 0, 2, 1} << false << false;
        QTest::newRow("read ahead, into rows written before")
            << 8 << 20000 << std::vector<int>{5, 0, 1, 3} << true << true;
    }

    // A block of rows handed over at once makes the very parts that writing its cells one by
    // one makes, texts numbered alike, whatever the threads.
    void rowsAtOnceAsOneByOne()
    {
        QFETCH(int, jobs);
        QFETCH(int, rows);
        QFETCH(std::vector<int>, columns);
        QFETCH(bool, around);
        QFETCH(bool, ahead);
        constexpr int kFirst = 3; // 0-based row of the block's first row
        // Starting at 7 keeps the source's numbering apart from the sheet's: the block's first row
        // is sheet row 4, while its contents are those of made-up row 7. Code that confused the
        // two would show.
        const MadeRows source(7, columns);
        auto surround = [&](XlsReport &report, bool after) {
            if (!around)
                return;
            if (!after) {
                // Column 1 is among the columns of the data rows that use these surroundings, so
                // the block has to replace this text. It still takes its number among the shared
                // texts, and that has to happen alike in both books.
                report.CellAt(1, kFirst + 10).setCellValue(QStringLiteral("before, overwritten"));
                // The block ends at row kFirst + rows - 1, so this cell is three rows below it.
                // With 20,000 rows the block covers rows 3 to 20002 and the cell is in row 20005,
                // counted from 0. The block is thus inserted above an existing row.
                report.CellAt(9, kFirst + rows + 2).setCellValue(QStringLiteral("past the block"));
            } else {
                // Column 9 is in the range but not among the source's columns, so it joins a row
                // of the block on the right after that row was written. The heading format below
                // then changes cells the block made.
                report.CellAt(9, kFirst + 5).setCellValue(QStringLiteral("after, in the block"));
                report.RangeAt(0, kFirst, 6, kFirst).setHeadingFormat(kHeadingBoxed);
            }
        };
        auto make = [&](bool atOnce) {
            // Declared before the report, so it is destroyed after it: the report uses the pool
            // through a pointer and must not outlive it.
            parallel::Pool workers(jobs);
            XlsReport report;
            report.setWorkers(&workers);
            open(report, kShipped);
            // When rows are read ahead, these writes are made further down, while the reader is at
            // work, and must not be made twice.
            if (!(atOnce && ahead))
                surround(report, false);
            if (atOnce && ahead) {
                // Read while the cells around are written.
                std::optional<XlsPreparedRows> read;
                // The thread constructs the prepared rows in place from the source and the pool,
                // all captured by reference, so they have to stay alive until the join. The main
                // thread touches the report in the meantime, but neither the source nor the
                // result.
                std::thread reader([&] { read.emplace(source, rows, workers); });
                surround(report, false);
                // The join has to come before the result is used: without it the main thread could
                // move from rows still being read, or from an optional that is still empty.
                reader.join();
                report.RangeAt(0, kFirst, 9, kFirst + rows - 1).setCellValues(std::move(*read));
            } else if (atOnce) {
                report.RangeAt(0, kFirst, 9, kFirst + rows - 1).setCellValues(source);
            } else {
                // Rows go down and columns follow the order of the list, not the order in the
                // sheet. This sets the order in which new texts first appear, and the block write
                // has to number them the same way.
                for (int r = 0; r < rows; ++r) {
                    for (size_t k = 0; k < columns.size(); ++k) {
                        const XlsRowSource::Value v = source.value(r, int(k));
                        XlsRange cell = report.CellAt(columns[k], kFirst + r);
                        // toString() makes a new string for each cell, so here the repeated texts
                        // come as equal copies. An empty value matches none of the three kinds and
                        // writes nothing.
                        if (v.kind == XlsRowSource::Value::Text)
                            cell.setCellValue(v.text.toString());
                        else if (v.kind == XlsRowSource::Value::Latin1Text)
                            cell.setCellValue(QString(v.latin1));
                        else if (v.kind == XlsRowSource::Value::Number)
                            cell.setCellValue(v.number);
                    }
                    report.CellAt(0, kFirst + r).setRowHeight(source.rowHeight());
                }
            }
            surround(report, true);
            report.EndSheet();
            // Calls the component directly and not through produce(), so these books do not go to
            // the validator.
            return QFile::decodeName(report.ProduceBook(
                QFile::encodeName(newTarget(atOnce ? "at-once" : "one-by-one"))));
        };
        // Byte for byte the book of single writes, whose validity the other cases show.
        const QString one = make(false);
        const QString all = make(true);
        const QString differs = TestWorkbook::differingParts(one, all);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
    }

    void piecesMadeAhead_data()
    {
        QTest::addColumn<int>("rowLimit"); // 0: the spreadsheet's
        QTest::addColumn<QString>("after"); // a write once the pieces are made: "kind row"
        QTest::addColumn<int>("made");      // pieces the book takes compressed ahead
        // 70,000 rows from row 2, in pieces of 4,096: the first is compressed after the head and
        // the one the rows end in after the last row, both with the book; 16 between.
        QTest::newRow("one sheet") << 0 << QString() << 16;
        QTest::newRow("a cell below the last piece") << 0 << QStringLiteral("cell 69990") << 16;
        // Row 12300, counted from 0, is in piece 12300 / 4096 = 3, the fourth. That piece and
        // those after it no longer count; of the ones made ahead the second and third remain,
        // hence 2. In the same way 4100 falls in the second piece and 50 in the first, which leave
        // none.
        QTest::newRow("a cell into the fourth piece") << 0 << QStringLiteral("cell 12300") << 2;
        QTest::newRow("a heading format into the second piece")
            << 0 << QStringLiteral("heading 4100") << 0;
        QTest::newRow("a row height into the first piece") << 0 << QStringLiteral("height 50") << 0;
        // Sheets of 19,999 rows below the heading: three pieces ahead on each, one on the last
        // (10,003 rows).
        QTest::newRow("continuation sheets") << 20000 << QString() << 10;
        QTest::newRow("continuation sheets, a cell into the last one's second piece")
            << 20000 << QStringLiteral("cell 4200") << 9;
        QTest::newRow("stopped") << 0 << QStringLiteral("stop") << 0;
    }

    // Pieces of rows made and compressed while the rows still come give the very bytes of the
    // book made without them, also where a later write drops some; one job starts no thread
    // for them, and a book given up leaves none running.
    void piecesMadeAhead()
    {
        QFETCH(int, rowLimit);
        QFETCH(QString, after);
        QFETCH(int, made);
        // A block of 8,192 rows is two pieces long, but the heading shifts the rows by one, so
        // blocks and pieces do not end together and a piece may have to wait for the next block.
        constexpr int kRows = 70000, kBlock = 8192;
        const std::vector<int> columns{0, 1, 2, 3, 4, 6, 5};
        // Counts this process's threads by name through /proc, so it works on Linux. The kernel
        // keeps 15 characters of a thread's name, which "kolvex-ahead" fits, and ends it with a
        // line feed, hence the trim. A thread that ends between the listing and the opening of its
        // file is simply not counted.
        auto aheadThreads = [] {
            int n = 0;
            const QDir tasks(QStringLiteral("/proc/self/task"));
            for (const QString &t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile comm(tasks.filePath(t + QStringLiteral("/comm")));
                n += comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "kolvex-ahead";
            }
            return n;
        };
        // Makes the whole book with the given number of jobs and returns its path, or an empty
        // text when the book was given up. threadsSeen receives the count taken once the pieces
        // are finished, or after the stop.
        auto make = [&](int jobs, int &threadsSeen) -> QString {
            parallel::Pool workers(jobs);
            XlsReport report;
            report.setWorkers(&workers);
            if (rowLimit)
                report.setRowLimit(rowLimit);
            open(report, kShipped);
            report.PageText(QString(), QString(), QStringLiteral("&P/&N"));
            // As the list's stream puts them: blocks below the heading, sheet after sheet.
            const int perSheet = report.RowLimit() - 1;
            int sheets = 1;
            for (int k = 0; k < kRows;) {
                const int sheet = k / perSheet;
                // Continuation sheets are opened just before their first block. sheets counts
                // those begun so far, so a sheet that takes several blocks is opened once.
                for (; sheets <= sheet; ++sheets)
                    report.ContinueSheet();
                // A block ends at the last row, at its full length or at the end of the sheet,
                // whichever comes first. With 19,999 rows per sheet, k = 16384 gives the least of
                // 70000, 24576 and 19999, so it has 3,615 rows and the next one begins the second
                // sheet.
                const int stop = std::min({kRows, k + kBlock, (sheet + 1) * perSheet});
                const MadeRows source(k, columns);
                // Row 0 of each sheet is the heading, so the first data row goes to 1. k = 19999
                // gives 19999 % 19999 + 1 = 1, the top of the second sheet.
                const int y = k % perSheet + 1;
                report.RangeAt(0, y, 6, y + stop - k - 1).setCellValues(source);
                report.makeRowsAhead();
                k = stop;
            }
            // Makes the result repeatable: without the wait, the writes below might come before
            // some pieces were made, and the number taken by the book would vary from run to run.
            report.waitForRowsAhead();
            threadsSeen = aheadThreads();
            // Splitting an empty text gives a list with one empty word, so words[0] exists in each
            // case, and value(1) gives an empty text and row 0 when there is no number.
            const QStringList words = after.split(QLatin1Char(' '));
            const int row = words.value(1).toInt();
            // These writes go to the sheet that was filled last. They come after the pieces of
            // that row were made, so a piece used unchanged would lack them and the two books
            // would differ.
            if (words[0] == QLatin1String("cell"))
                report.CellAt(2, row).setCellValue(QStringLiteral("written again"));
            else if (words[0] == QLatin1String("heading"))
                report.RangeAt(0, row, 6, row).setHeadingFormat(kHeadingBold);
            else if (words[0] == QLatin1String("height"))
                report.CellAt(0, row).setRowHeight(30);
            report.EndSheet();
            if (words[0] == QLatin1String("stop")) {
                report.AbandonBook();
                // Counted again straight after AbandonBook, which therefore has to have ended its
                // threads by the time it returns.
                threadsSeen = aheadThreads();
                return QString();
            }
            const QString book = QFile::decodeName(
                report.ProduceBook(QFile::encodeName(newTarget(jobs > 1 ? "ahead" : "plain"))));
            // QCOMPARE returns without a value when it fails, which a function returning QString
            // does not allow, so it is wrapped in a lambda. A failure does not stop make(); the
            // caller asks currentTestFailed() instead.
            [&] { QCOMPARE(report.piecesMadeAhead(), jobs > 1 ? made : 0); }();
            if (jobs == 1)
                [&] { QCOMPARE(workers.helpers(), 0); }();
            return book;
        };
        int plainThreads = -1, aheadSeen = -1;
        const QString plain = make(1, plainThreads);
        // One job must start no thread for the pieces. This plain book is then the measure for the
        // other.
        QCOMPARE(plainThreads, 0);
        const QString ahead = make(8, aheadSeen);
        if (QTest::currentTestFailed())
            return;
        if (after == QLatin1String("stop")) {
            QCOMPARE(aheadSeen, 0); // none left running
            return;
        }
        // Asks for the presence of such threads and not for a number, so the component may choose
        // how many it uses.
        QVERIFY(aheadSeen > 0);
        // Byte for byte the book of one thread, whose validity the other cases show.
        const QString differs = TestWorkbook::differingStoredParts(plain, ahead, true);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
    }

    void rowsAtOnceRefused_data()
    {
        QTest::addColumn<std::vector<int>>("columns");
        QTest::addColumn<QString>("ahead"); // rows read before: "" none, "short", "no memory"
        QTest::addColumn<int>("error");
        // The range covers columns 0 to 2, so -1 and 3 are the nearest positions outside on either
        // side.
        QTest::newRow("left of the range")
            << std::vector<int>{-1} << QString() << int(XlsxError::BadPosition);
        QTest::newRow("right of the range")
            << std::vector<int>{0, 3} << QString() << int(XlsxError::BadPosition);
        // Any word other than the two special ones reads all five rows, so here the column alone
        // is at fault.
        QTest::newRow("read ahead, right of the range")
            << std::vector<int>{0, 3} << QStringLiteral("rows") << int(XlsxError::BadPosition);
        QTest::newRow("read ahead, fewer rows than the range")
            << std::vector<int>{0, 1} << QStringLiteral("short") << int(XlsxError::BadPosition);
        QTest::newRow("read ahead, out of memory")
            << std::vector<int>{0, 1} << QStringLiteral("no memory") << int(XlsxError::OutOfMemory);
    }

    // A source that reaches outside its range refuses the book, as a bad write does; so do rows
    // read ahead for another range, or whose reading failed, when they are written.
    void rowsAtOnceRefused()
    {
        QFETCH(std::vector<int>, columns);
        QFETCH(QString, ahead);
        QFETCH(int, error);
        XlsReport report;
        open(report, kShipped);
        const MadeRows source(0, columns);
        const FailingRows failing(columns);
        // Rows 1 to 5 and columns 0 to 2: five rows, against which the four of the "short" case
        // are too few.
        XlsRange range = report.RangeAt(0, 1, 2, 5);
        if (ahead.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(ReportError, range.setCellValues(source));
        } else {
            // The two sources have different types, so one is cast to the common base to let the
            // conditional expression pick a reference to either.
            const XlsRowSource &from =
                ahead == QLatin1String("no memory") ? static_cast<const XlsRowSource &>(failing)
                                                    : source;
            // Built outside the check for an exception on purpose: a source that runs out of
            // memory must not throw here. The failure is kept with the rows and comes out when
            // they are written to the range.
            XlsPreparedRows rows(from, ahead == QLatin1String("short") ? 4 : 5,
                                 parallel::Pool::callerOnly());
            QVERIFY_THROWS_EXCEPTION(ReportError, range.setCellValues(std::move(rows)));
        }
        QCOMPARE(report.ErrorCode(), error);
        // Ending the sheet still succeeds after the refused write. It is needed so that
        // ProduceBook is refused because of that write and not because a sheet is open.
        report.EndSheet();
        QVERIFY_THROWS_EXCEPTION(ReportError,
                                 report.ProduceBook(QFile::encodeName(newTarget("refused"))));
    }

    void rowHeights()
    {
        XlsReport report;
        open(report, kShipped);
        // Rows 2 to 4 get a text, but row 4 no height, so that the check below can tell a height
        // set for one row from one that leaked into the next.
        for (int row = 2; row <= 4; ++row) {
            report.CellAt(0, row - 1).setCellValue(QStringLiteral("r%1").arg(row));
            if (row != 4)
                report.CellAt(0, row - 1).setRowHeight(13.5);
        }
        // Position 9 is row 10. The row has to be written for its height alone, although it holds
        // no cell.
        report.CellAt(2, 9).setRowHeight(20.25);       // a row with no cells
        report.RangeAt(0, 11, 3, 13).setRowHeight(30); // rows 12 to 14
        report.CellAt(0, 1).setRowHeight(15.75);       // row 2 again, after later rows
        report.EndSheet();
        const QJsonObject book = read(produce(report, newTarget("heights")));
        const QJsonObject heights = book[QStringLiteral("heights")].toObject();
        // Gives -1 for a row without a custom height, a value no real height can have, so that an
        // absent height and a wrong one are told apart.
        auto height = [&](int row) {
            const QJsonObject h = heights[QString::number(row)].toObject();
            return h[QStringLiteral("custom")].toBool() ? h[QStringLiteral("ht")].toDouble() : -1.0;
        };
        QCOMPARE(height(2), 15.75);
        QCOMPARE(height(3), 13.5);
        QCOMPARE(height(4), -1.0);
        QCOMPARE(height(10), 20.25);
        for (int row = 12; row <= 14; ++row)
            QCOMPARE(height(row), 30.0);
        QCOMPARE(cell(book, "A4")[QStringLiteral("v")].toString(), QStringLiteral("r4"));
        checkOrder(book);
    }

    void badRowHeight_data()
    {
        QTest::addColumn<double>("points");
        QTest::newRow("negative") << -1.0;
        QTest::newRow("above 409") << 409.5;
        // Comparisons with NaN are false, so a check that merely asked whether the value is below
        // 0 or above the maximum would let it through.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    }

    void badRowHeight()
    {
        QFETCH(double, points);
        XlsReport report;
        open(report, kShipped);
        QVERIFY_THROWS_EXCEPTION(ReportError, report.CellAt(0, 1).setRowHeight(points));
        // The code and the Japanese message have to be in place after the exception as well, since
        // callers may ask the component later.
        QCOMPARE(report.ErrorCode(), int(XlsxError::BadRowHeight));
        QVERIFY(isJapanese(report.ErrorText()));
    }

    void writesInAnyOrder()
    {
        XlsReport report;
        open(report, kShipped);
        // The writes go backwards within a row, back to rows already passed, and twice into the
        // same cell with a change of type. The last write to a cell has to win, and the file has
        // to come out in order all the same.
        report.CellByRef(u"D5").setCellValue(QStringLiteral("d5"));
        report.CellByRef(u"B5").setCellValue(QStringLiteral("b5"));
        report.CellByRef(u"A5").setCellValue(QStringLiteral("first a5"));
        report.CellByRef(u"C3").setCellValue(qint64(3)); // a row already passed
        report.CellByRef(u"A5").setCellValue(QStringLiteral("a5"));
        report.CellByRef(u"C3").setCellValue(QStringLiteral("c3 now text"));
        report.CellByRef(u"a9").setCellValue(QStringLiteral("lower case reference"));
        report.CellByRef(u"B5").setCellValue(qint64(-5)); // from text to number, late
        report.RangeAt(2, 10, 1, 9)
            .setCellValue(QStringLiteral("block")); // B10:C11, corners swapped
        // AB is the 28th column. With A2 written after it, the row tells whether cells are ordered
        // by column number, since by letters alone AB would come before B.
        report.CellByRef(u"AB2").setCellValue(QStringLiteral("ab2"));
        report.CellByRef(u"A2").setCellValue(QStringLiteral("a2"));
        report.EndSheet();
        const QJsonObject book = read(produce(report, newTarget("order")));
        checkOrder(book);
        QCOMPARE(cell(book, "A5")[QStringLiteral("v")].toString(), QStringLiteral("a5"));
        QCOMPARE(cell(book, "B5")[QStringLiteral("v")].toInt(), -5);
        QCOMPARE(cell(book, "D5")[QStringLiteral("v")].toString(), QStringLiteral("d5"));
        QCOMPARE(cell(book, "C3")[QStringLiteral("v")].toString(), QStringLiteral("c3 now text"));
        QCOMPARE(cell(book, "A9")[QStringLiteral("v")].toString(),
                 QStringLiteral("lower case reference"));
        QCOMPARE(cell(book, "AB2")[QStringLiteral("v")].toString(), QStringLiteral("ab2"));
        QCOMPARE(cell(book, "A2")[QStringLiteral("v")].toString(), QStringLiteral("a2"));
        for (const char *ref : {"B10", "C10", "B11", "C11"})
            QCOMPARE(cell(book, ref)[QStringLiteral("v")].toString(), QStringLiteral("block"));
        // A1 comes from the template's headings, AB from the cell AB2 and 11 from the lower edge
        // of the block.
        QCOMPARE(book[QStringLiteral("dimension")].toString(), QStringLiteral("A1:AB11"));
    }

    void lastRowAndColumn()
    {
        XlsReport report;
        open(report, kShipped);
        // Row 1048576 and column XFD are the last of a sheet, and XFD is 24 x 676 + 6 x 26 + 4 =
        // 16384. Positions count from 0, so CellAt(16383, 1048575) below is the cell XFD1048576.
        report.CellByRef(u"A1048576").setCellValue(QStringLiteral("last row"));
        report.CellByRef(u"XFD2").setCellValue(QStringLiteral("last column"));
        report.CellAt(16383, 1048575).setCellValue(qint64(1));
        report.CellAt(0, 1048575).setRowHeight(13.5);
        report.EndSheet();
        const QJsonObject book = read(produce(report, newTarget("limits")));
        QCOMPARE(cell(book, "A1048576")[QStringLiteral("v")].toString(),
                 QStringLiteral("last row"));
        QCOMPARE(cell(book, "XFD2")[QStringLiteral("v")].toString(), QStringLiteral("last column"));
        QCOMPARE(cell(book, "XFD1048576")[QStringLiteral("v")].toInt(), 1);
        QCOMPARE(book[QStringLiteral("dimension")].toString(), QStringLiteral("A1:XFD1048576"));
    }

    void beyondTheSheet_data()
    {
        QTest::addColumn<QString>("ref"); // for CellByRef; empty: use the position
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("code");
        const int rows = int(XlsxError::RowLimit), columns = int(XlsxError::ColumnLimit);
        QTest::newRow("row 1048577 by reference") << QStringLiteral("A1048577") << 0 << 0 << rows;
        // The digits exceed a 32-bit number by far. The reference has to be reported as past the
        // last row; a count that wrapped around could land on a valid row or give another error.
        QTest::newRow("a reference too long to count")
            << QStringLiteral("B99999999999999999999") << 0 << 0 << rows;
        QTest::newRow("row 1048577 by position") << QString() << 0 << 1048576 << rows;
        QTest::newRow("column XFE by reference") << QStringLiteral("XFE1") << 0 << 0 << columns;
        QTest::newRow("column XFE by position") << QString() << 16384 << 0 << columns;
        // A negative position is no matter of the sheet's size, so it has a code of its own and
        // not that of a limit.
        QTest::newRow("negative position") << QString() << -1 << 3 << int(XlsxError::BadPosition);
    }

    void beyondTheSheet()
    {
        QFETCH(QString, ref);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, code);
        XlsReport report;
        open(report, kShipped);
        report.CellByRef(u"A2").setCellValue(QStringLiteral("before"));
        // Caught by hand and not with QVERIFY_THROWS_EXCEPTION because the exception itself is
        // examined: its code and text have to match what the component reports afterwards.
        try {
            if (!ref.isEmpty())
                report.CellByRef(ref).setCellValue(QStringLiteral("lost"));
            else
                report.CellAt(x, y).setCellValue(QStringLiteral("lost"));
            QFAIL("the write beyond the sheet was taken");
        } catch (const ReportError &e) {
            QCOMPARE(e.code(), code);
            QCOMPARE(report.ErrorCode(), code);
            QCOMPARE(e.text(), report.ErrorText());
        }
        QVERIFY(isJapanese(report.ErrorText()));
        if (code == int(XlsxError::RowLimit))
            QCOMPARE(report.ErrorText(), kRowLimitText);

        // Such a book would lack a row: it is never produced.
        report.EndSheet();
        // The sheet was ended just before: with it still open, ProduceBook would be refused for
        // that and not for the lost write. The code then changes from the limit to IncompleteBook.
        const QString target = newTarget("beyond");
        QVERIFY_THROWS_EXCEPTION(ReportError, report.ProduceBook(QFile::encodeName(target)));
        QCOMPARE(report.ErrorCode(), int(XlsxError::IncompleteBook));
        QVERIFY(!QFile::exists(target));
    }

    void rangeBeyondTheSheet()
    {
        XlsReport report;
        open(report, kShipped);
        // The first corner is inside the sheet and the last row, 1048576 counted from 0, is one
        // too far. RangeAt itself refuses, before any value is written.
        QVERIFY_THROWS_EXCEPTION(ReportError, report.RangeAt(0, 1048570, 6, 1048576));
        QCOMPARE(report.ErrorText(), kRowLimitText);
    }

    void badReferences_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::newRow("empty") << QString();
        QTest::newRow("letters only") << QStringLiteral("A");
        QTest::newRow("digits only") << QStringLiteral("12");
        QTest::newRow("row 0") << QStringLiteral("A0");
        QTest::newRow("leading zero") << QStringLiteral("A012");
        QTest::newRow("absolute") << QStringLiteral("$A$1");
        QTest::newRow("trailing letter") << QStringLiteral("A1B");
        QTest::newRow("blank") << QStringLiteral(" A1");
        // U+FF21 counts as a letter in Unicode, so a check by isLetter() would accept it.
        // References take the ASCII letters alone, in either case: writesInAnyOrder uses "a9".
        QTest::newRow("full-width letter") << QStringLiteral("Ａ1");
    }

    void badReferences()
    {
        QFETCH(QString, ref);
        XlsReport report;
        open(report, kShipped);
        QVERIFY_THROWS_EXCEPTION(ReportError, report.CellByRef(ref));
        QCOMPARE(report.ErrorCode(), int(XlsxError::BadReference));
        // The message names the reference that was refused. For the empty one this check holds in
        // any event.
        QVERIFY(report.ErrorText().contains(ref));
    }

    void templateFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        // Tells which call has to fail: a template that cannot be opened fails in LoadBook, while
        // a missing sheet is noticed when BeginSheet asks for it.
        QTest::addColumn<bool>("atBeginSheet");
        QTest::newRow("missing") << QStringLiteral("missing") << int(XlsxError::TemplateMissing)
                                 << false;
        QTest::newRow("no path") << QStringLiteral("none") << int(XlsxError::TemplateMissing)
                                 << false;
        QTest::newRow("not a zip")
            << QStringLiteral("text") << int(XlsxError::TemplateNotBook) << false;
        QTest::newRow("empty file")
            << QStringLiteral("empty") << int(XlsxError::TemplateNotBook) << false;
        QTest::newRow("a folder") << QStringLiteral("folder") << int(XlsxError::TemplateNotBook)
                                  << false;
        QTest::newRow("a zip that is no workbook")
            << QStringLiteral("noworkbook") << int(XlsxError::TemplateNotBook) << false;
        QTest::newRow("no sheet Kolvex")
            << QStringLiteral("nosheet") << int(XlsxError::SheetMissing) << true;
    }

    void templateFailures()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(bool, atBeginSheet);
        // The default path belongs to no file, which is all the "missing" case needs; the branches
        // below create something there or choose another path.
        QString path = m_dir.filePath(QStringLiteral("bad-") + kind + QStringLiteral(".xlsx"));
        if (kind == QStringLiteral("text")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is no workbook\n");
        } else if (kind == QStringLiteral("empty")) {
            // Opening a file for writing creates it with no content, and leaving the block closes
            // it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QStringLiteral("noworkbook")) {
            path = m_noWorkbook;
        } else if (kind == QStringLiteral("nosheet")) {
            path = m_noSheet;
        } else if (kind == QStringLiteral("none")) {
            path.clear();
        }
        XlsReport report;
        report.setBookPath(QFile::encodeName(path));
        QCOMPARE(report.BookPath(), QFile::encodeName(path));
        if (atBeginSheet) {
            // Loading has to succeed here, since the book itself is sound. The message then names
            // the sheet as well as the template.
            report.LoadBook();
            QVERIFY_THROWS_EXCEPTION(
                ReportError, report.BeginSheet(QStringLiteral("Kolvex"), QStringLiteral("1-9999")));
            QVERIFY(report.ErrorText().contains(QStringLiteral("Kolvex")));
        } else {
            QVERIFY_THROWS_EXCEPTION(ReportError, report.LoadBook());
            // Nothing is open after a failed load.
            QVERIFY_THROWS_EXCEPTION(ReportError, report.CellByRef(u"A1"));
            QCOMPARE(report.ErrorCode(), int(XlsxError::NoBook));
            // The refused CellByRef replaced the error with NoBook. Loading once more brings back
            // the template's own error for the checks below, and shows that a second attempt fails
            // in the same way.
            QVERIFY_THROWS_EXCEPTION(ReportError, report.LoadBook());
        }
        QCOMPARE(report.ErrorCode(), code);
        QVERIFY(isJapanese(report.ErrorText()));
        QVERIFY2(report.ErrorText().contains(QDir::toNativeSeparators(path)),
                 qPrintable(report.ErrorText()));

        // The same component opens a good template afterwards.
        open(report, kShipped);
        QCOMPARE(report.ErrorCode(), 0);
        QVERIFY(report.ErrorText().isEmpty());
    }

    void abandonedBook_data()
    {
        QTest::addColumn<Op>("op");
        QTest::newRow("CellByRef") << Op::CellByRef;
        QTest::newRow("CellAt") << Op::CellAt;
        QTest::newRow("RangeAt") << Op::RangeAt;
        QTest::newRow("value into a cell taken before") << Op::EarlierRangeValue;
        QTest::newRow("height of a cell taken before") << Op::EarlierRangeHeight;
        QTest::newRow("heading format of a range taken before") << Op::EarlierRangeHeading;
        QTest::newRow("PageText") << Op::PageText;
        QTest::newRow("BeginSheet") << Op::BeginSheet;
        QTest::newRow("EndSheet") << Op::EndSheet;
        QTest::newRow("ProduceBook") << Op::ProduceBook;
    }

    void abandonedBook()
    {
        QFETCH(Op, op);
        XlsReport report;
        RecordingViewer viewer;
        report.setViewer(&viewer);
        open(report, kShipped);
        report.CellByRef(u"A2").setCellValue(QStringLiteral("before the stop"));
        // Taken while the sheet is open and used by the Earlier operations after the book is gone.
        // It keeps its position, but must not write into whatever the component holds later.
        XlsRange earlier = report.RangeAt(0, 2, 6, 2);
        // The window's Stop.
        report.EndSheet();
        report.setEndSetting(-2);
        report.AbandonBook();

        const QString target = newTarget("abandoned");
        // Runs the one operation of this data row. It is a lambda because it is run twice: the
        // first refusal must not bring the component into a state in which the same call succeeds.
        auto run = [&] {
            switch (op) {
            case Op::CellByRef:
                report.CellByRef(u"A3");
                break;
            case Op::CellAt:
                report.CellAt(0, 2);
                break;
            case Op::RangeAt:
                report.RangeAt(0, 2, 6, 2);
                break;
            case Op::EarlierRangeValue:
                earlier.setCellValue(QStringLiteral("after"));
                break;
            case Op::EarlierRangeHeight:
                earlier.setRowHeight(13.5);
                break;
            case Op::EarlierRangeHeading:
                earlier.setHeadingFormat(12);
                break;
            case Op::PageText:
                report.PageText(QString(), QString(), QStringLiteral("&P/&N"));
                break;
            case Op::BeginSheet:
                report.BeginSheet(QStringLiteral("Kolvex"), QStringLiteral("1-9999"));
                break;
            case Op::EndSheet:
                report.EndSheet();
                break;
            case Op::ProduceBook:
                report.ProduceBook(QFile::encodeName(target));
                break;
            }
        };
        QVERIFY_THROWS_EXCEPTION(ReportError, run());
        QCOMPARE(report.ErrorCode(), int(XlsxError::Abandoned));
        QVERIFY(isJapanese(report.ErrorText()));
        QVERIFY(!QFile::exists(target));
        // The viewer records the paths it is given to open; a book that was given up must not be
        // shown.
        QVERIFY(viewer.opened.isEmpty());
        // Still refused the second time: nothing came back by failing.
        QVERIFY_THROWS_EXCEPTION(ReportError, run());

        // The next LoadBook starts afresh; the earlier writes are gone.
        open(report, kShipped);
        QCOMPARE(report.ErrorCode(), 0);
        QVERIFY(report.ErrorText().isEmpty());
        report.CellByRef(u"B2").setCellValue(QStringLiteral("after the stop"));
        report.EndSheet();
        const QString path = produce(report, target);
        // A produced book is passed to the viewer, once and under the path that ProduceBook
        // returned.
        QCOMPARE(viewer.opened, QStringList{path});
        const QJsonObject book = read(path);
        // Asks for the value and not for the cell, since an absent "v" is what shows that the
        // earlier text is gone.
        QVERIFY(!cell(book, "A2").contains(QStringLiteral("v")));
        QCOMPARE(cell(book, "B2")[QStringLiteral("v")].toString(),
                 QStringLiteral("after the stop"));
    }

    void wrongOrder_data()
    {
        QTest::addColumn<QString>("steps"); // done in order; the last one must fail
        QTest::addColumn<int>("code");
        QTest::newRow("cell before LoadBook") << QStringLiteral("cell") << int(XlsxError::NoBook);
        QTest::newRow("BeginSheet before LoadBook")
            << QStringLiteral("begin") << int(XlsxError::NoBook);
        QTest::newRow("ProduceBook before LoadBook")
            << QStringLiteral("produce") << int(XlsxError::NoBook);
        QTest::newRow("cell before BeginSheet")
            << QStringLiteral("load cell") << int(XlsxError::NoSheet);
        QTest::newRow("PageText before BeginSheet")
            << QStringLiteral("load page") << int(XlsxError::NoSheet);
        QTest::newRow("EndSheet before BeginSheet")
            << QStringLiteral("load end") << int(XlsxError::NoSheet);
        QTest::newRow("cell after EndSheet")
            << QStringLiteral("load begin end cell") << int(XlsxError::NoSheet);
        QTest::newRow("BeginSheet twice")
            << QStringLiteral("load begin begin") << int(XlsxError::SheetOpen);
        QTest::newRow("ProduceBook before EndSheet")
            << QStringLiteral("load begin cell produce") << int(XlsxError::SheetOpen);
        // The rich template does have a sheet named Other, so the refusal comes from changing
        // sheets after a write and not from a missing one.
        QTest::newRow("another sheet after writing")
            << QStringLiteral("load begin cell end other") << int(XlsxError::OtherSheet);
        // Producing the book closes it, so a further write finds no book, whereas after EndSheet
        // alone it finds no sheet.
        QTest::newRow("cell after ProduceBook")
            << QStringLiteral("load begin end produce cell") << int(XlsxError::NoBook);
    }

    void wrongOrder()
    {
        QFETCH(QString, steps);
        QFETCH(int, code);
        XlsReport report;
        report.setBookPath(QFile::encodeName(m_rich));
        const QStringList list = steps.split(QLatin1Char(' '));
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i + 1 < list.size()) {
                // An earlier step is expected to work. If it throws, the exception leaves the test
                // function and the test fails, so a table row cannot pass by failing too soon.
                step(report, list[i]);
                continue;
            }
            QVERIFY_THROWS_EXCEPTION(ReportError, step(report, list[i]));
            QCOMPARE(report.ErrorCode(), code);
            QVERIFY(isJapanese(report.ErrorText()));
        }
    }

    void errorClearedBySuccess_data()
    {
        // Done in order; a step marked "!" fails, every other one succeeds.
        QTest::addColumn<QString>("steps");
        QTest::newRow("ProduceBook before EndSheet, then both")
            << QStringLiteral("load begin cell produce! end produce");
        QTest::newRow("BeginSheet twice, then EndSheet") << QStringLiteral("load begin begin! end");
        QTest::newRow("a cell before BeginSheet, then BeginSheet and the cell")
            << QStringLiteral("load cell! begin cell");
        // The refused write keeps the book from being produced, yet later writes succeed.
        QTest::newRow("a good cell after a bad reference")
            << QStringLiteral("load begin badref! cell end produce! abandon");
        QTest::newRow("writes after a bad row height")
            << QStringLiteral("load begin badheight! height number heading range at page");
        QTest::newRow("another target after an unwritable one")
            << QStringLiteral("load begin cell end badtarget! produce");
        // A failing cell stands before each setting, so that there is an error for that setting to
        // clear. With one failure at the start, the settings after the first would show nothing.
        QTest::newRow("settings after failures")
            << QStringLiteral("cell! path cell! start cell! endset cell! viewer cell! level");
        QTest::newRow("LoadBook after a missing template")
            << QStringLiteral("missing load! path load");
        QTest::newRow("AbandonBook after a failure, and a failure after it")
            << QStringLiteral("load end! abandon cell! load begin");
    }

    void errorClearedBySuccess()
    {
        QFETCH(QString, steps);
        XlsReport report;
        report.setBookPath(QFile::encodeName(m_rich));
        // Taken by value because the mark at the end is cut off before the word is handed to
        // step().
        for (QString s : steps.split(QLatin1Char(' '))) {
            const bool fails = s.endsWith(QLatin1Char('!'));
            if (fails) {
                s.chop(1);
                QVERIFY_THROWS_EXCEPTION(ReportError, step(report, s));
                QVERIFY2(report.ErrorCode() != 0, qPrintable(s));
                QVERIFY(isJapanese(report.ErrorText()));
                // Reading changes nothing.
                const int code = report.ErrorCode();
                const QString text = report.ErrorText();
                // Called for its side effects, of which it must have none: the error has to
                // survive a question that is not about it.
                report.BookPath();
                QCOMPARE(report.ErrorCode(), code);
                QCOMPARE(report.ErrorText(), text);
            } else {
                step(report, s);
                QVERIFY2(report.ErrorCode() == 0,
                         qPrintable(s + QStringLiteral(" left ") + report.ErrorText()));
                QVERIFY(report.ErrorText().isEmpty());
            }
        }
    }

    void producesIntoTheUserFolder()
    {
        XlsReport report;
        RecordingViewer viewer;
        report.setViewer(&viewer);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                               QStringLiteral("/Kolvex");
        // Checked before anything is written: if the redirection in initTestCase did not work, the
        // test stops here and leaves the real documents folder alone.
        QVERIFY2(folder.startsWith(m_dir.path()), qPrintable(folder));
        // Other tests produce into this folder too, so the count at the end is taken against this
        // list. Hidden files are included, so that a temporary file whose name starts with a dot
        // would be noticed. A folder that does not exist yet gives an empty list.
        const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QStringList paths;
        for (int i = 0; i < 2; ++i) {
            open(report, kShipped);
            report.CellByRef(u"A2").setCellValue(QStringLiteral("book %1").arg(i));
            report.EndSheet();
            // An empty target lets the component choose folder and name. Both books are made
            // within moments of each other, so they compete for the same name.
            paths << produce(report, QString());
        }
        QCOMPARE(viewer.opened, paths);
        QVERIFY(paths[0] != paths[1]);
        for (int i = 0; i < 2; ++i) {
            const QFileInfo info(paths[i]);
            QCOMPARE(info.absolutePath(), folder);
            QCOMPARE(info.suffix(), QStringLiteral("xlsx"));
            QVERIFY(!before.contains(info.fileName()));
            QCOMPARE(cell(read(paths[i]), "A2")[QStringLiteral("v")].toString(),
                     QStringLiteral("book %1").arg(i));
        }
        // The second is the first name with a number: the first was not overwritten.
        QVERIFY(QFileInfo(paths[1]).completeBaseName().startsWith(
            QFileInfo(paths[0]).completeBaseName().section(QLatin1Char('_'), 0, 0) +
            QLatin1Char('_')));
        // Nothing half-made is left beside them.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), before.size() + 2);
    }

    void reopeningABook()
    {
        // A book made earlier, as the list writer makes it.
        XlsReport first;
        // Uses a format, a footer, texts, numbers and heights, so that the copy made below has
        // something to lose in each of these parts.
        open(first, kShipped);
        first.PageText(QString(), QString(), QStringLiteral("&P/&N"));
        // Position 2 is row 3, which later gets a text as well; the bold A3 is checked in the
        // reopened copy.
        first.RangeAt(0, 2, 6, 2).setHeadingFormat(12);
        for (int row = 2; row <= 40; ++row) {
            first.CellAt(0, row - 1).setCellValue(QStringLiteral("file%1.txt").arg(row));
            first.CellAt(2, row - 1).setCellValue(qint64(row) * 1000);
            first.CellAt(0, row - 1).setRowHeight(13.5);
        }
        first.EndSheet();
        const QString earlier = produce(first, newTarget("earlier"));

        // Opening it again: nothing written, so the copy holds the very same parts.
        XlsReport report;
        RecordingViewer viewer;
        report.setViewer(&viewer);
        report.setBookPath(QFile::encodeName(earlier));
        report.setStartSetting(0);
        report.LoadBook();
        report.BeginSheet(QStringLiteral("Kolvex"), QStringLiteral("1-9999"));
        report.EndSheet();
        report.setEndSetting(-2);
        const QString copy = produce(report, QString());
        QCOMPARE(viewer.opened, QStringList{copy});
        QVERIFY(copy != earlier);
        const QJsonObject a = read(earlier), b = read(copy);
        // Compares the digests of all parts the reader reports, styles and shared texts included.
        // Loading, beginning and ending a sheet without a write must therefore not rewrite or
        // reorder anything.
        QCOMPARE(b[QStringLiteral("digests")].toObject(), a[QStringLiteral("digests")].toObject());
        QCOMPARE(cell(b, "A40")[QStringLiteral("v")].toString(), QStringLiteral("file40.txt"));
        QVERIFY(cell(b, "A3")[QStringLiteral("bold")].toBool());

        // And a produced book serves as a template in its turn.
        XlsReport again;
        open(again, earlier);
        again.CellByRef(u"B41").setCellValue(QStringLiteral("added"));
        again.CellByRef(u"A2").setCellValue(QStringLiteral("file2.txt")); // a text it has
        again.EndSheet();
        const QJsonObject c = read(produce(again, newTarget("again")));
        QCOMPARE(cell(c, "B41")[QStringLiteral("v")].toString(), QStringLiteral("added"));
        QCOMPARE(cell(c, "A40")[QStringLiteral("v")].toString(), QStringLiteral("file40.txt"));
        QCOMPARE(cell(c, "A2")[QStringLiteral("v")].toString(), QStringLiteral("file2.txt"));
        // PageText was not called for this book: the footer comes from the book used as the
        // template.
        QCOMPARE(c[QStringLiteral("footer")].toString(), QStringLiteral("&R&P/&N"));
        checkOrder(c);
    }

    void unwritableTarget()
    {
        const QString plainFile = m_dir.filePath(QStringLiteral("a-file"));
        {
            QFile f(plainFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString target = plainFile + QStringLiteral("/book.xlsx");
        XlsReport report;
        RecordingViewer viewer;
        report.setViewer(&viewer);
        open(report, kShipped);
        report.CellByRef(u"A2").setCellValue(QStringLiteral("kept for the next try"));
        report.EndSheet();
        // Listed before the attempt so that a folder or temporary file left behind by the failed
        // one would show in the comparison below.
        const QStringList before = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden);
        // A failed attempt leaves the book as it is, so the caller can choose another target.
        // After a successful one the book is closed and the next write is refused with NoBook.
        QVERIFY_THROWS_EXCEPTION(ReportError, report.ProduceBook(QFile::encodeName(target)));
        QCOMPARE(report.ErrorCode(), int(XlsxError::OutputUnwritable));
        QVERIFY(isJapanese(report.ErrorText()));
        QVERIFY2(report.ErrorText().contains(QDir::toNativeSeparators(target)),
                 qPrintable(report.ErrorText()));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden), before);
        QVERIFY(viewer.opened.isEmpty());

        // The book is still there for another target; an existing file there is replaced.
        const QString other = newTarget("second-try");
        {
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("an older file");
        }
        // With a target given, the returned path is exactly that target, even where a file had to
        // be replaced.
        QCOMPARE(produce(report, other), other);
        QCOMPARE(cell(read(other), "A2")[QStringLiteral("v")].toString(),
                 QStringLiteral("kept for the next try"));
    }

    void compressionLevels_data()
    {
        QTest::addColumn<int>("level");
        QTest::newRow("0 stores") << 0;
        QTest::newRow("9") << 9;
        QTest::newRow("out of range takes the default") << 42;
    }

    void compressionLevels()
    {
        QFETCH(int, level);
        XlsReport report;
        // Set before the template is loaded, and it holds for the book produced later. An unusable
        // level is not an error: 42 has to give a readable book as well.
        report.setCompressionLevel(level);
        open(report, m_rich);
        // Stops at row 199. The rows hold enough repeated text for compression to have something
        // to work on.
        for (int row = 2; row < 200; ++row)
            report.CellAt(0, row - 1).setCellValue(QStringLiteral("row %1").arg(row));
        report.EndSheet();
        const QJsonObject book = read(produce(report, newTarget("level")));
        QCOMPARE(cell(book, "A199")[QStringLiteral("v")].toString(), QStringLiteral("row 199"));
        QVERIFY(book[QStringLiteral("parts")].toArray().contains(
            QStringLiteral("xl/media/image1.png")));
    }

    void libreOfficeReadsTheValues()
    {
        // On several threads, with rows enough for more than one piece of the sheet: the
        // pieces' joined compressed stream reads as one.
        parallel::Pool workers(8);
        XlsReport report;
        report.setWorkers(&workers);
        open(report, kShipped);
        report.PageText(QString(), QString(), QStringLiteral("&P/&N"));
        // Texts whose escaping or blanks another program could read differently from the project's
        // own reader; the leading blank and the quotation marks also try csvRecords.
        const QStringList texts = {QStringLiteral("日本語.txt"), QStringLiteral("a&b <c>"),
                                   QStringLiteral("_x0041_"), QStringLiteral(" lead"),
                                   QStringLiteral("say \"hi\"")};
        for (int i = 0; i < int(texts.size()); ++i) {
            const int row = i + 2;
            report.CellAt(0, row - 1).setCellValue(texts[i]);
            report.CellAt(1, row - 1).setCellValue(QStringLiteral("/data/フォルダ"));
            // Beyond 32 bits and different in each row, so a value cut short or taken from a
            // neighbouring row is recognised.
            report.CellAt(2, row - 1).setCellValue(qint64(5000000000LL) + i);
            report.CellAt(0, row - 1).setRowHeight(13.5);
        }
        // Two full pieces of 4,096 rows and part of a third. The fillers start at row 7, right
        // below the five texts.
        constexpr int kLastRow = 9000;
        for (int row = int(texts.size()) + 2; row <= kLastRow; ++row)
            report.CellAt(0, row - 1).setCellValue(QStringLiteral("filler %1").arg(row));
        report.EndSheet();
        const QString path = produce(report, newTarget("libreoffice"));

        const QString out = m_dir.filePath(QStringLiteral("libreoffice-csv"));
        // The profile in the temporary folder keeps the conversion apart from a LibreOffice the
        // user may have running, which could otherwise take over the request. In the filter
        // options 44 and 34 are the codes of the comma and the quotation mark, the two characters
        // csvRecords looks for.
        QProcess soffice;
        soffice.start(
            QStringLiteral("soffice"),
            {QStringLiteral("-env:UserInstallation=file://") +
                 m_dir.filePath(QStringLiteral("lo-profile")),
             QStringLiteral("--headless"), QStringLiteral("--convert-to"),
             // UTF-8, the stored values rather than as shown
             QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,false,false"),
             QStringLiteral("--outdir"), out, path});
        // Five minutes, because the first start with a new profile takes far longer than the
        // conversion. A program that is not installed gives false here as well.
        QVERIFY(soffice.waitForFinished(300000));
        // LibreOffice names its output after the input file, in the folder given by --outdir.
        // Whether the file can be opened is the real check of success, and the program's error
        // output is shown if it cannot.
        QFile csv(out + QLatin1Char('/') + QFileInfo(path).completeBaseName() +
                  QStringLiteral(".csv"));
        QVERIFY2(csv.open(QIODevice::ReadOnly), soffice.readAllStandardError().constData());
        const QList<QStringList> records = csvRecords(QString::fromUtf8(csv.readAll()));
        QCOMPARE(
            records.value(0),
            (QStringList{QStringLiteral("ファイル名"), QStringLiteral("ディレクトリ"),
                         QStringLiteral("サイズ"), QStringLiteral("日付"), QStringLiteral("時間"),
                         QStringLiteral("ボリューム"), QStringLiteral("TYPE")}));
        // Record 0 is the heading, so text i is in record i + 1. The last four columns were not
        // written and come out as empty fields. value() gives an empty record when there are too
        // few, so a short file fails the comparison and does not crash.
        for (int i = 0; i < int(texts.size()); ++i) {
            QCOMPARE(records.value(i + 1),
                     (QStringList{texts[i], QStringLiteral("/data/フォルダ"),
                                  QString::number(5000000000LL + i), QString(), QString(),
                                  QString(), QString()}));
        }
        // One record for each row, the heading included. A piece lost or repeated where the
        // compressed pieces join would change this number, and the last record shows that the end
        // was reached.
        QCOMPARE(records.size(), kLastRow);
        QCOMPARE(records.last().value(0), QStringLiteral("filler %1").arg(kLastRow));
    }
};

// A core application is enough, so the tests run without a display. The class with Q_OBJECT is
// defined in this source file, so the generated moc file has to be included below it.
QTEST_GUILESS_MAIN(tst_XlsReport)
#include "tst_xlsreport.moc"
