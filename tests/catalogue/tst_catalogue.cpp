// The catalogue reader on what Kolvex writes (both layouts, label on and off, folder rows,
// several sheets, CSV in both encodings), on the same books saved again by LibreOffice and by
// openpyxl and in the forms a spreadsheet gives its cells, and on hostile files, each read in
// a child process under a memory limit, with a generous time limit as a guard against a hang.

#include "base/NameText.h"
#include "catalogue/Catalogue.h"
#include "common/KolvexRun.h"
#include "common/TestTree.h"
#include "parallel/Pool.h"
#include "scan/FileList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

namespace {

// The scripts are found from the source folder given by the build, so the test can be started from
// any working folder.
const QString kSource = QStringLiteral(KOLVEX_SOURCE_DIR);
const QString kBooks = kSource + QStringLiteral("/tests/catalogue/make_books.py");
const QString kHostile = kSource + QStringLiteral("/tests/common/hostile_zip.py");
const QString kPython = QStringLiteral("/usr/bin/python3");
// Begins with the three bytes of the UTF-8 mark; csvForms cuts them off with mid(3) to get the
// same heading unmarked.
const QByteArray kUtf8Heading = QByteArray("\xEF\xBB\xBF") +
                                 QStringLiteral("\"ファイル名\",\"ディレクトリ\",\"サイズ\",\"日付\","
                                                "\"時間\",\"ボリューム\",\"TYPE\"\r\n")
                                     .toUtf8();
// Set in a child of this program: the catalogue it reads.
const char kChildVariable[] = "KOLVEX_TEST_CATALOGUE";
// Far more than reading a catalogue takes, far less than believing a hostile one would.
constexpr qint64 kMemoryLimit = qint64(1) << 30;
// Five minutes, for each script, each LibreOffice run and each child.
constexpr int kTimeoutMs = 300000;

// Gives the whole command as one list: the first item is the program to start, the rest are its
// arguments.
QStringList limited(const QString &program)
{
#if defined(__SANITIZE_ADDRESS__)
    return {program}; // the sanitizers reserve more address space than the limit
#else
    // --as caps the address space in bytes, here 1 GiB, so an allocation beyond it fails in the
    // child and not on the whole machine. The -- ends prlimit's own options.
    return {QStringLiteral("prlimit"), QStringLiteral("--as=%1").arg(kMemoryLimit),
            QStringLiteral("--"), program};
#endif
}

// The fields stand in the same order as in expected(), so the two can be compared as plain
// strings. The kind is turned into its character, F or D.
QString rowText(const CatalogueRow &r)
{
    return QStringList{r.folder, r.name, QString::number(r.size), r.date, r.time, r.volume,
                       QString(QLatin1Char(char(r.kind)))}
        .join(QLatin1Char('|'));
}

// Without a pool the one-argument readRows is used. The sink appends without a lock, so it relies
// on the rows being handed over one at a time, on a pool as well.
QStringList readAll(const Catalogue &c, parallel::Pool *pool = nullptr)
{
    QStringList rows;
    const CatalogueRowSink sink = [&](const CatalogueRow &r) {
        rows << rowText(r);
        return true;
    };
    if (pool)
        c.readRows(sink, *pool);
    else
        c.readRows(sink);
    return rows;
}

// The child: reads the catalogue on one thread, then on a pool, and says what came of each.
int readChild(const QByteArray &path)
{
    QStringList out;
    parallel::Pool pool(4);
    // The null pointer stands for the one-thread way. The catalogue is opened afresh for each way,
    // inside the try, so an error from opening and one from reading are both reported.
    for (parallel::Pool *on : {static_cast<parallel::Pool *>(nullptr), &pool}) {
        try {
            const Catalogue c(path);
            qint64 rows = 0;
            // The comma operator counts the row and then returns true, which asks for the next
            // one.
            const CatalogueRowSink sink = [&](const CatalogueRow &) { return ++rows, true; };
            if (on)
                c.readRows(sink, *on);
            else
                c.readRows(sink);
            out << QStringLiteral("rows %1").arg(rows);
        } catch (const CatalogueError &e) {
            out << QStringLiteral("error %1").arg(e.text());
        }
    }
    // The two results are joined without a line end after the last, so the parent's split gives
    // exactly two pieces.
    const QByteArray bytes = out.join(QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // A refused catalogue is a normal outcome and ends with 0 too; another exit code tells the
    // parent that the child did not get through.
    return 0;
}

// One row the catalogue must hold. The entries are written down while the tree is built, and
// expected() turns them into row texts.
struct Entry
{
    QString folder; // relative to the tree; empty: its root
    QString name;
    qint64 size;
    // Seconds since the epoch, as given to the file when it was made.
    qint64 mtime;
    // Such an entry counts only for books listed with --folders; its row has the type D.
    bool folderRow = false;
};

} // namespace

// Tests the catalogue reader against books made from one tree. initTestCase builds the tree, notes
// each file in m_entries, lets Kolvex list it with several options, and has the other programs
// save some of those books again. The tests then read the books and compare with expected(), or
// damage a copy of one.xlsx. Slots run in the order of their declaration, and sinkStops reads
// big.xlsx, which pieces makes.
class tst_Catalogue : public QObject
{
    Q_OBJECT

private:
    // Built in initTestCase and not with the object, so the time zone is already set when the
    // first file is made.
    std::unique_ptr<TestTree::Tree> m_tree;
    QTemporaryDir m_dir;
    // Points to a static object in initTestCase, so it is not owned here and is valid from then to
    // the end of the program.
    KolvexRun::Session *m_session = nullptr;
    std::vector<Entry> m_entries;

    QString book(const QString &name) const { return m_dir.filePath(name); }

    // Runs Kolvex's list command on the tree. The options go before the folder, and the program's
    // own error text is shown if it fails.
    void list(const QString &out, const QStringList &options)
    {
        const KolvexRun::Result r = m_session->run(
            QStringList{QStringLiteral("list"), QStringLiteral("-q"), QStringLiteral("-o"), out} +
            options + QStringList{m_tree->root()});
        QVERIFY2(r.code == 0, qPrintable(r.errText()));
    }

    void python(const QString &script, const QStringList &args)
    {
        QProcess p;
        p.start(kPython, QStringList{script} + args);
        // False if the script could not be started or ran past the limit; the exit code means
        // something only after this.
        QVERIFY(p.waitForFinished(kTimeoutMs));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }

    // Converts a book from xlsx to xlsx, which makes LibreOffice read it and write every part
    // anew.
    void libreOffice(const QString &from, const QString &to)
    {
        // The result keeps the file name of its source, so it goes to a folder of its own; beside
        // the source it would replace it.
        const QString outDir = m_dir.filePath(QStringLiteral("lo"));
        QDir().mkpath(outDir);
        QProcess p;
        p.setProcessEnvironment(m_session->processEnvironment());
        // A profile below the test's folder keeps the run apart from the user's settings and from
        // a LibreOffice already open.
        p.start(QStringLiteral("soffice"),
                {QStringLiteral("-env:UserInstallation=file://") + m_dir.filePath(QStringLiteral("lo-profile")),
                 QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                 QStringLiteral("xlsx"), QStringLiteral("--outdir"), outDir, from});
        QVERIFY(p.waitForFinished(kTimeoutMs));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        // For one.xlsx this is lo/one.xlsx, which is then moved to the name asked for, such as
        // lo-one.xlsx.
        const QString made = outDir + QLatin1Char('/') + QFileInfo(from).fileName();
        // QFile::rename does not replace an existing file, so an older one has to go first.
        QFile::remove(to);
        QVERIFY(QFile::rename(made, to));
    }

    // The rows a book of this tree must give, as rowText writes them. They are sorted, because
    // m_entries is in the order of making and not in that of the listing; callers sort what they
    // read before comparing.
    QStringList expected(const QString &label, bool folders) const
    {
        QStringList rows;
        for (const Entry &e : m_entries) {
            if (e.folderRow && !folders)
                continue;
            QString time;
            // Returns the date and fills in time, so it has to stand in a statement before the one
            // that uses both.
            const QString date = FileTimeText(e.mtime, time);
            // A row holds the full path of its folder, not the part below the root, and in the
            // text form of names.
            const QString folder = NameText::fromBytes(m_tree->raw(e.folder));
            rows << QStringList{folder, e.name, QString::number(e.size), date, time, label,
                                e.folderRow ? QStringLiteral("D") : QStringLiteral("F")}
                        .join(QLatin1Char('|'));
        }
        rows.sort();
        return rows;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Dates in the rows are local times, and rows() expects an offset of 0, so the zone is
        // fixed before anything is made or listed.
        qputenv("TZ", "UTC");
        // Makes the C library take up the new TZ.
        tzset();
        QVERIFY(m_dir.isValid());
        // Made when this function runs, after the zone is set, and destroyed at the end of the
        // program.
        static KolvexRun::Session session;
        m_session = &session;
        m_tree = std::make_unique<TestTree::Tree>();
        TestTree::Tree &t = *m_tree;
        // Writes a file and notes its entry in one step, so that the tree and the expected rows
        // cannot drift apart.
        auto add = [&](const QString &folder, const QString &name, const QByteArray &content,
                       qint64 mtime) {
            t.file(folder.isEmpty() ? name : folder + QLatin1Char('/') + name, content, mtime);
            m_entries.push_back({folder, name, content.size(), mtime});
        };
        add({}, QStringLiteral("a.txt"), "a", TestTree::kTime);
        // 61 seconds later, so both the minute and the second differ from those of a.txt.
        add({}, QStringLiteral("資料 1.txt"), "shiryou", TestTree::kTime + 61);
        // Quotes and a comma in a name: CSV has to double the first and keep the second inside its
        // quotes.
        add({}, QStringLiteral("say \"hi\", then.txt"), "quotes", 946684800); // 2000-01-01
        // A name that reads like a cell escape, and ampersands and angle brackets.
        add({}, QStringLiteral("_x0041_ & <b>.txt"), "x", TestTree::kTime);
        // XML readers and spreadsheets may drop a blank at the start of a text; here it must
        // survive.
        add({}, QStringLiteral(" leading blank.txt"), "b", TestTree::kTime);
        // Sizes run from 0 to 800 bytes and the times are an hour apart, so rows that swapped a
        // size or a time would be noticed.
        for (int i = 0; i < 9; ++i)
            add(QStringLiteral("サブ"), QStringLiteral("f%1.dat").arg(i), QByteArray(i * 100, 'x'),
                TestTree::kTime + i * 3600);
        // Not UTF-8: the rows hold its \xHH text.
        const QByteArray odd = t.raw(QStringLiteral("サブ")) + "/bad\xff.bin";
        {
            QFile f(QString::fromLocal8Bit(odd));
            // Opened by its raw bytes: FF occurs nowhere in UTF-8, so a trip through QString could
            // change the name.
            const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
            // The first is the access time, the second the modification time; both are set.
            struct timespec times[2] = {{time_t(TestTree::kTime), 0}, {time_t(TestTree::kTime), 0}};
            QVERIFY(::utimensat(AT_FDCWD, odd.constData(), times, 0) == 0);
            // Adding a file changes the folder's own modification time, which its folder row
            // shows, so it is set back.
            t.stamp(QStringLiteral("サブ"), TestTree::kTime);
        }
        // Entered by hand because the name on disk and the name in the row differ: one byte FF
        // there, four characters here.
        m_entries.push_back({QStringLiteral("サブ"), QStringLiteral("bad\\xFF.bin"), 0, TestTree::kTime});
        // Past 4 GiB, so past any 32-bit size.
        t.sparseFile(QStringLiteral("サブ/深い/big.iso"), qint64(5) << 30, TestTree::kTime);
        m_entries.push_back({QStringLiteral("サブ/深い"), QStringLiteral("big.iso"), qint64(5) << 30,
                             TestTree::kTime});
        // Both folders got new content, so both are stamped again, after the last file is in
        // place. Nothing may be added to them below, or their rows would show the wrong time.
        t.stamp(QStringLiteral("サブ/深い"), TestTree::kTime);
        t.stamp(QStringLiteral("サブ"), TestTree::kTime);
        // The rows for folders have size 0. The root has none of its own; the tree has 16 files
        // and these two folders.
        m_entries.push_back({{}, QStringLiteral("サブ"), 0, TestTree::kTime, true});
        m_entries.push_back({QStringLiteral("サブ"), QStringLiteral("深い"), 0, TestTree::kTime, true});

        const QString label = QStringLiteral("ボリューム1");
        // Each book differs in layout, label, folder rows or encoding, and rows_data must name the
        // same settings for it.
        list(book(QStringLiteral("one.xlsx")), {QStringLiteral("--layout"), QStringLiteral("one"),
                                                QStringLiteral("--label"), label});
        // With so few lines to a page the 16 files spread over several pages, so headings stand
        // between the rows and must not be taken for files.
        list(book(QStringLiteral("all.xlsx")),
             {QStringLiteral("--layout"), QStringLiteral("all"), QStringLiteral("--page-lines"),
              QStringLiteral("3"), QStringLiteral("--label"), label});
        // The empty item is passed as an empty argument, which is how a listing without a label is
        // asked for.
        list(book(QStringLiteral("one-nolabel.xlsx")),
             {QStringLiteral("--layout"), QStringLiteral("one"), QStringLiteral("--label"), {}});
        list(book(QStringLiteral("all-folders.xlsx")),
             {QStringLiteral("--layout"), QStringLiteral("all"), QStringLiteral("--page-lines"),
              QStringLiteral("4"), QStringLiteral("--label"), {}, QStringLiteral("--folders")});
        // No encoding is given here, so this is the program's default for CSV, which rows_data
        // names as code page 932.
        list(book(QStringLiteral("cp932.csv")), {QStringLiteral("--label"), label});
        list(book(QStringLiteral("utf8.csv")),
             {QStringLiteral("--encoding"), QStringLiteral("utf-8"), QStringLiteral("--label"), {},
              QStringLiteral("--folders")});
        // From here on books are made out of the ones above, so these steps have to come after the
        // listings.
        python(kBooks, {QStringLiteral("sheets"), book(QStringLiteral("all.xlsx")),
                        book(QStringLiteral("sheets.xlsx")), QStringLiteral("3")});
        python(kBooks, {QStringLiteral("openpyxl"), book(QStringLiteral("all-folders.xlsx")),
                        book(QStringLiteral("openpyxl.xlsx"))});
        python(kBooks, {QStringLiteral("spreadsheet"), book(QStringLiteral("one.xlsx")),
                        book(QStringLiteral("spreadsheet.xlsx"))});
        libreOffice(book(QStringLiteral("one.xlsx")), book(QStringLiteral("lo-one.xlsx")));
        libreOffice(book(QStringLiteral("all-folders.xlsx")), book(QStringLiteral("lo-all.xlsx")));
    }

    void rows_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("folders");
        // The format travels as an int, which Qt Test can store and print without the enum being
        // registered.
        QTest::addColumn<int>("format");
        QTest::addColumn<QStringList>("sheets");
        QTest::addColumn<bool>("properties"); // Kolvex's properties came through
        // The saver wrote a name's literal "_x0041_" as it stands, which every reader of the
        // format takes for the escape of "A".
        QTest::addColumn<bool>("escapeLost");
        const QString label = QStringLiteral("ボリューム1");
        const QStringList kolvex{QStringLiteral("Kolvex")};
        // This local hides the member function book for the rest of the function, so the table
        // gives bare file names and rows() adds the folder.
        const int book = int(CatalogueFormat::Workbook), csv = int(CatalogueFormat::Csv);
        QTest::newRow("one heading, label") << "one.xlsx" << label << false << book << kolvex << true << false;
        QTest::newRow("a heading on every page, label")
            << "all.xlsx" << label << false << book << kolvex << true << false;
        QTest::newRow("one heading, no label")
            << "one-nolabel.xlsx" << QString() << false << book << kolvex << true << false;
        QTest::newRow("every page, no label, folder rows")
            << "all-folders.xlsx" << QString() << true << book << kolvex << true << false;
        QTest::newRow("three sheets and one more")
            << "sheets.xlsx" << label << false << book
            << QStringList{QStringLiteral("Kolvex"), QStringLiteral("Kolvex (2)"),
                           QStringLiteral("Kolvex (3)")}
            << true << false;
        QTest::newRow("saved again by LibreOffice, one heading")
            << "lo-one.xlsx" << label << false << book << kolvex << true << false;
        QTest::newRow("saved again by LibreOffice, every page")
            << "lo-all.xlsx" << QString() << true << book << kolvex << true << false;
        // Without Kolvex's properties the rows must still be read; only the comparison of the
        // properties falls away.
        QTest::newRow("saved again by openpyxl") << "openpyxl.xlsx" << QString() << true << book
                                                 << kolvex << false << true;
        QTest::newRow("a spreadsheet's own forms of the cells")
            << "spreadsheet.xlsx" << label << false << book << kolvex << false << false;
        // A CSV file has no sheets, so an empty list is expected, and it has no place for
        // properties.
        QTest::newRow("CSV, code page 932") << "cp932.csv" << label << false << csv
                                            << QStringList() << false << false;
        QTest::newRow("CSV, UTF-8, no label, folder rows")
            << "utf8.csv" << QString() << true << csv << QStringList() << false << false;
    }

    void rows()
    {
        QFETCH(QString, file);
        QFETCH(QString, label);
        QFETCH(bool, folders);
        QFETCH(int, format);
        QFETCH(QStringList, sheets);
        QFETCH(bool, properties);
        QFETCH(bool, escapeLost);
        const Catalogue c(QFile::encodeName(book(file)));
        QCOMPARE(int(c.format()), format);
        QCOMPARE(c.sheets(), sheets);
        // Kept in reading order for the comparison with the pool below; a sorted copy is compared
        // with the expected rows.
        QStringList rows = readAll(c);
        QStringList want = expected(label, folders);
        if (escapeLost) {
            // The changed name may sort elsewhere, so the list is sorted again afterwards.
            want.replaceInStrings(QStringLiteral("_x0041_"), QStringLiteral("A"));
            want.sort();
        }
        QStringList sorted = rows;
        sorted.sort();
        QCOMPARE(sorted, want);
        // On a pool the part is inflated on a thread of its own: the same rows in the same order.
        parallel::Pool pool(4);
        // Compared unsorted: the same rows in another order would fail.
        QCOMPARE(readAll(c, &pool), rows);

        const CatalogueProperties &p = c.properties();
        QCOMPARE(p.present, properties);
        if (properties) {
            QVERIFY(p.isCatalogue());
            QCOMPARE(p.list, QStringLiteral("catalogue"));
            QCOMPARE(p.volumeLabel, label);
            // The start folder is the root in its text form, just as the rows of the top level
            // give it.
            QCOMPARE(p.startFolder, NameText::fromBytes(m_tree->raw({})));
            // list() passes neither a depth nor a pattern, so this and the next value are what the
            // program uses by itself.
            QCOMPARE(p.depth, qint16(8));
            QCOMPARE(p.pattern, QStringLiteral("*.*"));
            QCOMPARE(p.folderRows, std::optional<bool>(folders));
            // Counts files and folder rows over all sheets, without headings: 16, or 18 with
            // --folders.
            QCOMPARE(p.rowCount, std::optional<qint64>(want.size()));
            QCOMPARE(p.sheets, sheets);
            QVERIFY(p.walkStarted.isValid());
            // Follows from TZ being UTC.
            QCOMPARE(p.timeZoneOffsetSeconds, std::optional<int>(0));
        } else {
            // Missing properties do not speak against a catalogue; the fields just keep their
            // empty values.
            QVERIFY(p.isCatalogue());
            QCOMPARE(p.depth, qint16(0));
            QVERIFY(!p.walkStarted.isValid());
        }
    }

    // A sheet of many pieces read on the pool: the rows of one thread, in the same order, and
    // a fault in a later piece told as one thread tells it, after the same rows.
    void pieces_data()
    {
        // An empty told means that the whole sheet reads without an error.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("told");
        QTest::newRow("40,000 rows") << "big.xlsx" << QString();
        QTest::newRow("a size that is no number in row 30,000")
            << "big-bad.xlsx" << QStringLiteral("シート「Kolvex」の 30000 行目: サイズ「12a」が数値ではありません");
    }
    void pieces()
    {
        QFETCH(QString, file);
        QFETCH(QString, told);
        // The first data row makes both books and the second finds them. They stay for sinkStops
        // too.
        if (!QFileInfo::exists(book(QStringLiteral("big.xlsx")))) {
            python(kBooks, {QStringLiteral("big"), book(QStringLiteral("one.xlsx")),
                            book(QStringLiteral("big.xlsx")), QStringLiteral("40000")});
            // Made from big.xlsx, so it has to come second.
            python(kBooks, {QStringLiteral("badsize"), book(QStringLiteral("big.xlsx")),
                            book(QStringLiteral("big-bad.xlsx")), QStringLiteral("30000")});
        }
        const Catalogue c(QFile::encodeName(book(file)));
        parallel::Pool pool(4);
        // Index 0 is the reading on one thread, index 1 the one on the pool.
        QStringList seen[2];
        QString errors[2];
        for (int way = 0; way < 2; ++way) {
            const CatalogueRowSink sink = [&](const CatalogueRow &r) {
                // The line number is added, since a piece read on its own has to know where in the
                // sheet it began.
                seen[way] << rowText(r) + QLatin1Char('@') + QString::number(r.line);
                return true;
            };
            try {
                if (way == 0)
                    c.readRows(sink);
                else
                    c.readRows(sink, pool);
            } catch (const CatalogueError &e) {
                // The rows given before the error stay in seen, so they can be compared as well.
                errors[way] = e.problem();
            }
        }
        // First the two ways against each other, then one of them against the expected text.
        QCOMPARE(errors[1], errors[0]);
        QCOMPARE(errors[0], told);
        QCOMPARE(seen[1].size(), seen[0].size());
        QCOMPARE(seen[1], seen[0]);
        QCOMPARE(seen[0].size(), told.isEmpty() ? 40000 : 29998);
    }

    // The sink ends the reading when it has what it wants.
    void sinkStops_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("workbook") << "sheets.xlsx";
        QTest::newRow("workbook of many pieces") << "big.xlsx";
        QTest::newRow("CSV") << "cp932.csv";
    }
    void sinkStops()
    {
        QFETCH(QString, file);
        const Catalogue c(QFile::encodeName(book(file)));
        int given = 0;
        // The third call returns false. readRows must then return false and must not call the sink
        // again, which the count below shows.
        QVERIFY(!c.readRows([&](const CatalogueRow &) { return ++given < 3; }));
        QCOMPARE(given, 3);
        parallel::Pool pool(4);
        given = 0;
        const bool big = file == QLatin1String("big.xlsx");
        // big.xlsx has 40,000 rows and is stopped at the 20,000th. The other two have 16, so the
        // sink never says stop and readRows returns true.
        QCOMPARE(c.readRows([&](const CatalogueRow &) { return ++given < 20000; }, pool), !big);
        // The label does not change the number of rows, so an empty one will do here.
        QCOMPARE(given, big ? 20000 : int(expected({}, false).size()));
    }

    // Several catalogues at once, one failing: the others are read all the same.
    void several()
    {
        // The missing file stands in the middle, so that there is a catalogue to be read on either
        // side of it.
        const std::vector<QByteArray> paths{QFile::encodeName(book(QStringLiteral("one.xlsx"))),
                                            QFile::encodeName(book(QStringLiteral("none.xlsx"))),
                                            QFile::encodeName(book(QStringLiteral("utf8.csv")))};
        // -1 sets a catalogue that was never read through apart from one without rows.
        std::vector<qint64> counts(paths.size(), -1);
        parallel::Pool pool(3);
        // The result has one entry for each index, empty where the function ended normally and
        // holding the error where it threw. Each call writes only its own element of counts, so no
        // lock is needed.
        const auto errors = readCatalogues(pool, paths.size(), [&](size_t i) {
            const Catalogue c(paths[i]);
            qint64 n = 0;
            // The rows are read on the same pool that readCatalogues was given, so this also shows
            // that the nested use does not hang.
            c.readRows([&](const CatalogueRow &) { return ++n, true; }, pool);
            counts[i] = n;
        });
        QCOMPARE(errors.size(), paths.size());
        QVERIFY(!errors[0] && !errors[2]);
        QVERIFY(errors[1]);
        QCOMPARE(errors[1]->kind(), CatalogueError::Kind::Missing);
        // The error carries the path as bytes, while its text holds it in readable form.
        QCOMPARE(errors[1]->path(), paths[1]);
        QVERIFY(errors[1]->text().contains(book(QStringLiteral("none.xlsx"))));
        QCOMPARE(counts[0], qint64(expected({}, false).size()));
        QCOMPARE(counts[2], qint64(expected({}, true).size()));
    }

    void localSeconds_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("Kolvex's form") << "2024/03/05" << "09:05:00" << true << qint64(1709629500);
        // The same moment as the row above: dashes are accepted, and missing seconds count as 0.
        QTest::newRow("with dashes, no seconds") << "2024-03-05" << "09:05" << true << qint64(1709629500);
        QTest::newRow("the epoch") << "1970/01/01" << "00:00:00" << true << qint64(0);
        // -1 is a proper result, which is why a failure is an empty optional and not a special
        // number.
        QTest::newRow("before the epoch") << "1969/12/31" << "23:59:59" << true << qint64(-1);
        QTest::newRow("a leap day") << "2000/02/29" << "12:00:00" << true << qint64(951825600);
        QTest::newRow("no 29 February in 2023") << "2023/02/29" << "00:00:00" << false << qint64(0);
        QTest::newRow("month 13") << "2024/13/01" << "00:00:00" << false << qint64(0);
        // Either separator is accepted, but both must be the same.
        QTest::newRow("separators mixed") << "2024/03-05" << "00:00:00" << false << qint64(0);
        QTest::newRow("hour 24") << "2024/03/05" << "24:00:00" << false << qint64(0);
        QTest::newRow("text after the time") << "2024/03/05" << "09:05:00x" << false << qint64(0);
        QTest::newRow("empty") << "" << "" << false << qint64(0);
    }
    void localSeconds()
    {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(bool, valid);
        QFETCH(qint64, seconds);
        const std::optional<qint64> got = catalogueLocalSeconds(date, time);
        // Whether there is a value is checked first; seconds means nothing in the rows that are
        // not valid.
        QCOMPARE(got.has_value(), valid);
        if (valid)
            QCOMPARE(*got, seconds);
    }

    void hostile_data()
    {
        QTest::addColumn<QString>("script"); // "books" or "zip"
        // The action and what it needs, without the two file names, which hostile() puts in.
        QTest::addColumn<QStringList>("make");
        // Looked for anywhere in the message, so a row may give only the part that tells its case
        // from the others.
        QTest::addColumn<QString>("told"); // a piece of the message; empty: it reads
        const QString sheet = QStringLiteral("xl/worksheets/sheet1.xml");
        const QString strings = QStringLiteral("xl/sharedStrings.xml");
        // 0xFFFFFFF0 is 16 bytes short of 4 GiB, four times the child's memory limit, so room for
        // it must not be set aside on the word of the header.
        QTest::newRow("a sheet that declares far more than it holds")
            << "zip" << QStringList{QStringLiteral("declared"), sheet, QStringLiteral("0xFFFFFFF0")}
            << sheet + QStringLiteral(" が壊れています: 展開したデータ");
        // The opposite case: inflating has to stop at the declared 100 bytes rather than run on.
        QTest::newRow("a sheet that inflates past what it declares")
            << "zip" << QStringList{QStringLiteral("declared"), sheet, QStringLiteral("100")}
            << QStringLiteral("記録されたサイズ (100 バイト) を超えます");
        // One element of 300 MiB in a part, to be refused at 16 MiB, well before all of it is in
        // memory.
        QTest::newRow("shared strings with a comment of 300 MiB")
            << "zip" << QStringList{QStringLiteral("inflates"), strings, QStringLiteral("300")}
            << strings + QStringLiteral(" に 16 MiB を超える要素があります");
        QTest::newRow("shared strings that inflate a thousandfold")
            << "books" << QStringList{QStringLiteral("bomb"), strings, QStringLiteral("512")}
            << strings + QStringLiteral(" は展開すると");
        // Size alone is no reason to refuse here: the expected message is about a row whose type
        // is empty, so reading gets as far as the rows.
        QTest::newRow("a sheet of 100 MiB of honest rows")
            << "zip" << QStringList{QStringLiteral("rows"), sheet, QStringLiteral("100")}
            << QStringLiteral("種類「」は F でも D でもありません");
        QTest::newRow("an entry named with ..")
            << "zip" << QStringList{QStringLiteral("name"), QStringLiteral("../evil.xml")}
            << QStringLiteral("「..」を含む");
        // With two entries of one name, different readers could take different ones, so the book
        // is refused.
        QTest::newRow("an entry held twice") << "zip" << QStringList{QStringLiteral("twice"), sheet}
                                             << sheet + QStringLiteral(" が2つあります");
        QTest::newRow("corrupt deflate data")
            << "zip" << QStringList{QStringLiteral("corrupt"), sheet}
            << QStringLiteral("圧縮されたデータが正しくありません");
        QTest::newRow("a wrong CRC") << "zip" << QStringList{QStringLiteral("crc"), strings}
                                     << QStringLiteral("CRC が記録と一致しません");
        QTest::newRow("a sheet compressed with bzip2")
            << "zip" << QStringList{QStringLiteral("method"), sheet, QStringLiteral("bzip2")}
            << QStringLiteral("方式 (bzip2)");
        QTest::newRow("a sheet cut off inside a tag")
            << "books" << QStringList{QStringLiteral("malformed"), sheet}
            << sheet + QStringLiteral(" の XML が正しくありません");
        QTest::newRow("shared strings cut off inside a tag")
            << "books" << QStringList{QStringLiteral("malformed"), strings}
            << strings + QStringLiteral(" の XML が正しくありません");
        QTest::newRow("an end tag that closes the wrong element")
            << "books" << QStringList{QStringLiteral("mismatched"), sheet}
            << QStringLiteral("終了タグ </c> が開始タグと合いません");
        QTest::newRow("the workbook's XML cut off")
            << "books" << QStringList{QStringLiteral("malformed"), QStringLiteral("xl/workbook.xml")}
            << QStringLiteral("xl/workbook.xml の XML が正しくありません");
        QTest::newRow("no sheet part") << "books" << QStringList{QStringLiteral("drop"), sheet}
                                       << sheet + QStringLiteral(" がありません");
        // The sheet itself is whole; the error comes from a cell that refers to a string by its
        // number.
        QTest::newRow("no shared strings")
            << "books" << QStringList{QStringLiteral("drop"), strings}
            << QStringLiteral("共有文字列の番号「");
        QTest::newRow("no workbook part")
            << "books" << QStringList{QStringLiteral("drop"), QStringLiteral("xl/workbook.xml")}
            << QStringLiteral("Excel ブックではありません");
        // The counterpart to the rows above: an untouched copy has to read under the same memory
        // limit, so a refusal there comes from the damage and not from the limit.
        QTest::newRow("the book as Kolvex wrote it") << "zip" << QStringList{QStringLiteral("copy")}
                                                     << QString();
    }

    void hostile()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, make);
        QFETCH(QString, told);
        // Static, because the function is called anew for every data row; each row thus gets a
        // file of its own.
        static int made = 0;
        const QString bad = book(QStringLiteral("hostile-%1.xlsx").arg(++made));
        const QString base = book(QStringLiteral("one.xlsx"));
        // The two scripts take their arguments in different orders. The zip one wants both files
        // first; the other wants the action first, so "bomb", the part and "512" become bomb,
        // one.xlsx, hostile-N.xlsx, the part, 512.
        if (script == QLatin1String("zip"))
            python(kHostile, QStringList{base, bad} + make);
        else
            python(kBooks, QStringList{make.first(), base, bad} + make.mid(1));
        QProcess p;
        QProcessEnvironment env = m_session->processEnvironment();
        // With this set, main goes to readChild instead of running the tests, so this program
        // serves as its own child.
        env.insert(QLatin1String(kChildVariable), bad);
        p.setProcessEnvironment(env);
        const QStringList command = limited(QCoreApplication::applicationFilePath());
        p.start(command.first(), command.mid(1));
        const KolvexRun::Result r = KolvexRun::Session::finish(p, kTimeoutMs);
        // Also the check against running out of memory or crashing, since readChild returns 0 for
        // a refusal.
        QVERIFY2(r.code == 0, qPrintable(r.errText()));
        const QStringList both = r.outText().split(QLatin1Char('\n'));
        // One line for each way of reading.
        QCOMPARE(both.size(), 2);
        QCOMPARE(both[1], both[0]); // on a pool as on one thread
        const QString out = both[0];
        if (told.isEmpty()) {
            QCOMPARE(out, QStringLiteral("rows %1").arg(expected({}, false).size()));
            return;
        }
        // The message has to name the very file; the rest of it is matched by the piece from the
        // table.
        QVERIFY2(out.startsWith(QStringLiteral("error カタログ ") + bad + QLatin1Char(' ')),
                 qPrintable(out));
        QVERIFY2(out.contains(told), qPrintable(out));
    }

    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("told");
        const QByteArray heading = kUtf8Heading;
        // The heading is right in the rows that use this, so the file is taken for a catalogue and
        // the fault lies in its content.
        const int damaged = int(CatalogueError::Kind::Damaged);
        QTest::newRow("plain text") << QByteArray("hello\n") << int(CatalogueError::Kind::NotCatalogue)
                                    << "Excel ブックでも Kolvex の CSV ファイルでもありません";
        QTest::newRow("an empty file") << QByteArray() << int(CatalogueError::Kind::NotCatalogue)
                                       << "Kolvex の CSV ファイルでもありません";
        // The length is 4 bytes of signature and 7 of text. It begins like a zip file, so it is
        // refused as a zip and not as a CSV.
        QTest::newRow("a zip that is cut off") << QByteArray("PK\x03\x04garbage", 11)
                                               << int(CatalogueError::Kind::NotCatalogue)
                                               << "zip ファイルとして読めません";
        QTest::newRow("CSV: a size that is no number")
            << heading + "\"a\",\"/x\",12a,\"2024/01/01\",\"00:00:00\",\"\",\"F\"\r\n" << damaged
            << "2 行目: サイズ「12a」が数値ではありません";
        // The open quote swallows the line end and the rest of the file; the error names the line
        // where the record began.
        QTest::newRow("CSV: a quote never closed")
            << heading + "\"a\",\"/x\",1,\"2024/01/01\",\"00:00:00\",\"\",\"F\r\n" << damaged
            << "2 行目: 引用符が閉じないまま終わっています";
        QTest::newRow("CSV: too few fields") << heading + "\"a\",\"/x\",1\r\n" << damaged
                                             << "2 行目: 項目が 3 個しかありません";
        // The date and time are no real ones either, yet the error is about the type.
        QTest::newRow("CSV: a type neither F nor D")
            << heading + "\"a\",\"/x\",1,\"d\",\"t\",\"\",\"X\"\r\n" << damaged
            << "種類「X」は F でも D でもありません";
    }
    void badFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, kind);
        QFETCH(QString, told);
        // Every row writes to the same path, so the old content is cut off on opening.
        const QString path = book(QStringLiteral("bad.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        // Closing writes out what is still buffered; the reader would otherwise see a shorter
        // file.
        f.close();
        try {
            // A file that is no catalogue may be refused here and a damaged one only while its
            // rows are read, so both calls stand in the try.
            const Catalogue c(QFile::encodeName(path));
            c.readRows([](const CatalogueRow &) { return true; });
            QFAIL("no error");
        } catch (const CatalogueError &e) {
            QCOMPARE(int(e.kind()), kind);
            // text() is the whole message with the path, problem() the reason.
            QVERIFY2(e.text().contains(path), qPrintable(e.text()));
            QVERIFY2(e.problem().contains(told), qPrintable(e.problem()));
        }
    }

    // What is no file to read is told so at once, and a FIFO is never waited on.
    void notFiles()
    {
        // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody
        // does here, so a reader that did not look first would hang the test.
        const QString fifo = book(QStringLiteral("fifo.csv"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0644) == 0);
        const struct
        {
            QString path;
            CatalogueError::Kind kind;
            QString told;
        } cases[] = {
            {m_dir.path(), CatalogueError::Kind::NotCatalogue, QStringLiteral("フォルダです")},
            {fifo, CatalogueError::Kind::NotCatalogue, QStringLiteral("普通のファイルではありません")},
            {book(QStringLiteral("none/x.xlsx")), CatalogueError::Kind::Missing,
             QStringLiteral("ファイルがありません")},
        };
        for (const auto &c : cases) {
            try {
                // Opening alone has to fail; no row is asked for. The object is a temporary and
                // gone at once.
                Catalogue{QFile::encodeName(c.path)};
                QFAIL(qPrintable(c.path));
            } catch (const CatalogueError &e) {
                QCOMPARE(e.kind(), c.kind);
                // Compared whole, unlike in badFiles, so the reason must hold neither the path nor
                // anything else.
                QCOMPARE(e.problem(), c.told);
            }
        }
    }

    // Forms of CSV other programs write: UTF-8 without its mark, texts without quotes, LF
    // alone; a record may hold line ends inside its quotes, and doubled quotes come back single.
    void csvForms()
    {
        // UTF-8 without its mark, as another program may save it, is read too.
        {
            const QString unmarked = book(QStringLiteral("unmarked.csv"));
            QFile f(unmarked);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The heading keeps its quotes and CR LF while the record has neither, so both forms
            // must be accepted within one file. The empty field between the commas is the label.
            f.write(kUtf8Heading.mid(3) + QStringLiteral("名前.txt,/x,5,2024/01/01,00:00:00,,F\n").toUtf8());
            f.close();
            QCOMPARE(readAll(Catalogue(QFile::encodeName(unmarked))),
                     QStringList{QStringLiteral("/x|名前.txt|5|2024/01/01|00:00:00||F")});
        }
        // Code page 932 as Windows writes it: control characters are their ASCII bytes, also
        // in a name beside Japanese text.
        {
            const QString windows = book(QStringLiteral("windows.csv"));
            QFile f(windows);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray::fromHex("22837483408343838b96bc222c2283668342838c834e8367838a222c"
                                        "22835483438359222c2293fa9574222c228e9e8ad4222c22837b838a"
                                        "8385815b8380222c2254595045220d0a"));
            // The bytes 95 5C come back as one character, 表, so the 5C must not be taken for a
            // backslash; 1A, 1C and 7F stay the control characters of the same numbers.
            f.write("\"" + QByteArray::fromHex("955c1a1c7f") +
                    ".txt\",\"/x\",5,\"2024/01/01\",\"00:00:00\",\"\",\"F\"\r\n");
            f.close();
            QCOMPARE(readAll(Catalogue(QFile::encodeName(windows))),
                     QStringList{QStringLiteral("/x|表\u001A\u001C\u007F.txt|5|2024/01/01|00:00:00||F")});
        }
        const QString path = book(QStringLiteral("quotes.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(kUtf8Heading);
        // One record over two lines: the line end inside the quotes belongs to the name, and only
        // the one after the type ends the record.
        f.write("\"two\r\nlines\",\"/x\",1,\"2024/01/01\",\"00:00:00\",\"say \"\"hi\"\"\",\"D\"\r\n");
        f.close();
        const Catalogue c(QFile::encodeName(path));
        QCOMPARE(readAll(c), QStringList{QStringLiteral(
                                 "/x|two\r\nlines|1|2024/01/01|00:00:00|say \"hi\"|D")});
    }
};

// Written out instead of using a Qt Test macro, because the program has two roles and must choose
// before any test starts.
int main(int argc, char **argv)
{
    // Comes before QCoreApplication, so the child reads its catalogue without setting up an
    // application or running a test.
    if (const QByteArray path = qgetenv(kChildVariable); !path.isEmpty())
        return readChild(path);
    QCoreApplication app(argc, argv);
    tst_Catalogue test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_catalogue.moc"
