// The packed rows of a list: every row comes back as it went in, from memory or from the
// temporary file, while rows are still added too; the temporary leaves nothing behind.

#include "scan/EntryTable.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Builds one row from plain text. The date goes in through assign() and may be any length, so
// years of many digits fit; the time is copied as exactly e.Time.size() bytes, so the caller must
// pass at least that many.
FileEntry row(const QString &folder, const QString &name, const char *date, const char *time,
              qint64 size = 0, EntryKind type = EntryKind::File, const QString &volume = {})
{
    FileEntry e;
    e.Directory = folder;
    e.FileName = name;
    e.Volume = volume;
    e.Size = size;
    e.Date.assign(date);
    std::memcpy(e.Time.data(), time, e.Time.size());
    e.Type = type;
    return e;
}

// A failed QCOMPARE returns from this helper only: the test is marked as failed, but the calling
// function goes on with its next line.
void compareRows(const FileEntry &got, const FileEntry &want)
{
    QCOMPARE(got.Directory, want.Directory);
    QCOMPARE(got.FileName, want.FileName);
    QCOMPARE(got.Volume, want.Volume);
    QCOMPARE(got.Size, want.Size);
    QCOMPARE(got.dateText(), want.dateText());
    QCOMPARE(got.timeText(), want.timeText());
    QCOMPARE(got.typeLetter(), want.typeLetter());
}

// Hidden and System are in the filter so that a dot file or a special file left in the folder also
// counts as a remnant.
bool emptyFolder(const QString &path)
{
    return QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                              QDir::NoDotAndDotDot);
}

} // namespace

// Lets a whole FileEntry be a column of test data; Qt needs this at global scope, ahead of the
// addColumn and QFETCH that use the type.
Q_DECLARE_METATYPE(FileEntry)

class tst_EntryTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void rowsComeBack_data();
    void rowsComeBack();
    void folderRunsAcrossChunks();
    void readWhileAdding();
    void nothingLeftBehind_data();
    void nothingLeftBehind();

private:
    // One folder serves the whole run and is removed with the test object.
    QTemporaryDir m_spillDir;
};

void tst_EntryTable::init()
{
    // Set again before each test function and data row, because nothingLeftBehind() ends with
    // TMPDIR pointing at a folder that does not exist.
    qputenv("TMPDIR", QFile::encodeName(m_spillDir.path()));
}

void tst_EntryTable::cleanup()
{
    // The switch is static and outlives any table. Qt runs cleanup() after a failed test too, so
    // an early return from nothingLeftBehind() cannot carry it into a later test.
    EntryTable::setNamedTemporaryOnly(false);
}

void tst_EntryTable::rowsComeBack_data()
{
    QTest::addColumn<FileEntry>("entry");
    QTest::newRow("plain") << row(QStringLiteral("/a"), QStringLiteral("x.txt"), "1999/03/18",
                                  "09:05:00", 123);
    QTest::newRow("a row never filled") << FileEntry();
    // This date takes 18 characters where an ordinary one takes 10, so a fixed-width date field
    // would cut it.
    QTest::newRow("a year of many digits")
        << row(QStringLiteral("/a"), QStringLiteral("far"), "292277026596/12/04", "15:30:07");
    QTest::newRow("before year 0")
        << row(QStringLiteral("/a"), QStringLiteral("old"), "-0044/03/15", "12:00:00");
    QTest::newRow("a leap second")
        << row(QStringLiteral("/a"), QStringLiteral("leap"), "2016/12/31", "23:59:60");
    QTest::newRow("an empty name") << row(QStringLiteral("/"), QString(), "2024/01/01", "00:00:00");
    // The doubled backslashes make each escape four ordinary characters, so the row carries the
    // escape text itself, next to real Japanese letters.
    QTest::newRow("bytes that are not UTF-8") << row(
        QStringLiteral("/b\\xff"), QStringLiteral("\\x80\\xfe名前"), "2024/02/29", "23:59:59");
    QTest::newRow("a long name") << row(QStringLiteral("/c"), QString(3000, QChar(u'長')),
                                        "2000/01/01", "00:00:01");
    // 5 << 30 is 5368709120, more than 32 bits hold; the cast to qint64 has to come before the
    // shift.
    QTest::newRow("a folder row, 5 GiB, a label")
        << row(QStringLiteral("/d"), QStringLiteral("sub"), "2038/01/19", "03:14:08",
               qint64(5) << 30, EntryKind::Folder, QStringLiteral("ラベル"));
    QTest::newRow("a negative size")
        << row(QStringLiteral("/e"), QStringLiteral("neg"), "1970/01/01", "09:00:00", -1);
}

// Each row among many others, in the chunk being filled, in a sealed one in memory and in one
// read back from the temporary file.
void tst_EntryTable::rowsComeBack()
{
    QFETCH(FileEntry, entry);
    const FileEntry filler =
        row(QStringLiteral("/fill"), QStringLiteral("f"), "2020/05/05", "05:05:05", 7);
    for (const bool spill : {false, true}) {
        EntryTable table;
        if (spill)
            table.setMemoryBound(0);
        // The middle of the first chunk, so the row has a filler on both sides within the same
        // chunk.
        const size_t at = EntryTable::kChunkRows / 2;
        for (size_t k = 0; k < at; ++k)
            table.push_back(filler);
        table.push_back(entry);
        compareRows(table[at], entry); // still being filled
        // Two more chunks' worth of filler close the first chunk and bring the table to two and a
        // half chunks plus one row.
        for (size_t k = 0; k < 2 * EntryTable::kChunkRows; ++k)
            table.push_back(filler);
        QCOMPARE(table.spilled(), spill);
        compareRows(table[at], entry);
        RowReader reader(table);
        // The end is exclusive: at - 1 up to at + 2 gives three rows, with the tested one in the
        // middle.
        const std::span<const RowView> rows = reader.read(at - 1, at + 2);
        QCOMPARE(rows.size(), size_t(3));
        compareRows(rows[1].entry(), entry);
        compareRows(rows[0].entry(), filler);
        compareRows(rows[2].entry(), filler);
        // A copy shares what is sealed and reads the same.
        const EntryTable copy = table;
        compareRows(copy[at], entry);
        QCOMPARE(copy.size(), table.size());
    }
}

// Rows of one folder keep one folder serial over a chunk's end, another folder or label
// starts a new one: a writer encodes each folder once per run of rows.
void tst_EntryTable::folderRunsAcrossChunks()
{
    EntryTable table;
    table.setMemoryBound(0);
    // The first chunk holds only "/one" rows and ten more of them fall into the second, so the run
    // crosses the boundary.
    const size_t n = EntryTable::kChunkRows + 10;
    for (size_t k = 0; k < n; ++k)
        table.push_back(row(QStringLiteral("/one"), QString::number(k), "2024/01/01", "00:00:00"));
    table.push_back(row(QStringLiteral("/two"), QStringLiteral("a"), "2024/01/01", "00:00:00"));
    table.push_back(row(QStringLiteral("/two"), QStringLiteral("b"), "2024/01/01", "00:00:00", 0,
                        EntryKind::File, QStringLiteral("L")));
    table.push_back(row(QStringLiteral("/one"), QStringLiteral("c"), "2024/01/01", "00:00:00"));
    RowReader reader(table);
    const std::span<const RowView> rows = reader.read(0, table.size());
    // Rows 0 to n - 1 are "/one", n is "/two", n + 1 is "/two" with label L, and n + 2 is "/one"
    // again.
    QCOMPARE(rows.size(), n + 3);
    QCOMPARE(rows[0].folder, rows[n - 1].folder);
    QVERIFY(rows[n].folder != rows[n - 1].folder);
    QVERIFY(rows[n + 1].folder != rows[n].folder);
    // Coming back to "/one" starts a new serial: equal serials mean the same unbroken run, while
    // different serials do not prove different folders.
    QVERIFY(rows[n + 2].folder != rows[0].folder);
    QCOMPARE(rows[n - 1].FileName, QString::number(n - 1));
    QCOMPARE(rows[n + 1].Volume, QStringLiteral("L"));
}

// A reader on another thread reads what is sealed while rows go on coming and chunks go to
// the file.
void tst_EntryTable::readWhileAdding()
{
    EntryTable table;
    table.setMemoryBound(64 << 10);
    // The seven rows beyond twelve full chunks become visible to the reader only through seal().
    constexpr size_t kRows = 12 * EntryTable::kChunkRows + 7;
    std::atomic<bool> done{false};
    std::atomic<size_t> checked{0};
    // Written by the reader thread and read here only after join(), so it needs no lock.
    QString failure;
    std::thread reader([&] {
        RowReader r(table);
        size_t next = 0;
        for (;;) {
            // done must be read before sealedRows(). The writer seals first and sets done
            // afterwards, so a true value here guarantees that the count below is final; in the
            // other order the last rows could be missed.
            const bool last = done.load();
            const size_t sealed = table.sealedRows();
            // Takes whole blocks of 1000 while rows are still coming, and the shorter remainder
            // only once the count is final.
            for (; next + 1000 <= sealed || (last && next < sealed); next += 1000) {
                const size_t end = std::min(sealed, next + 1000);
                const std::span<const RowView> rows = r.read(next, end);
                for (size_t k = next; k < end; ++k) {
                    if (rows[k - next].FileName != QString::number(k) ||
                        rows[k - next].Size != qint64(k))
                        failure = QStringLiteral("row %1").arg(k);
                }
                checked.store(end);
            }
            if (last)
                return;
            std::this_thread::yield();
        }
    });
    for (size_t k = 0; k < kRows; ++k)
        table.push_back(row(QStringLiteral("/f%1").arg(k / 500), QString::number(k), "2024/01/01",
                            "00:00:00", qint64(k)));
    table.seal();
    done.store(true);
    reader.join();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Without this check a reader that had read nothing would pass as well.
    QCOMPARE(checked.load(), kRows);
    QVERIFY(table.spilled());
}

void tst_EntryTable::nothingLeftBehind_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("unnamed temporary") << false;
    QTest::newRow("named for a moment") << true;
}

// The temporary file has no name while the rows are in it, nor after; where there is no
// folder for it, the rows stay in memory.
void tst_EntryTable::nothingLeftBehind()
{
    QFETCH(bool, named);
    EntryTable::setNamedTemporaryOnly(named);
    {
        EntryTable table;
        table.setMemoryBound(0);
        for (size_t k = 0; k < 3 * EntryTable::kChunkRows; ++k)
            table.push_back(
                row(QStringLiteral("/f"), QString::number(k), "2024/01/01", "00:00:00"));
        QVERIFY(table.spilled());
        // Checked while the table is alive and spilled: the file is in use, yet the folder shows
        // no entry.
        QVERIFY(emptyFolder(m_spillDir.path()));
        QCOMPARE(table[0].FileName, QStringLiteral("0"));
    }
    QVERIFY(emptyFolder(m_spillDir.path()));

    // The path lies inside the spill folder but is not created, so no temporary can be opened
    // there.
    qputenv("TMPDIR", QFile::encodeName(m_spillDir.filePath(QStringLiteral("missing"))));
    EntryTable table;
    table.setMemoryBound(0);
    for (size_t k = 0; k < 3 * EntryTable::kChunkRows; ++k)
        table.push_back(row(QStringLiteral("/f"), QString::number(k), "2024/01/01", "00:00:00"));
    QVERIFY(!table.spilled());
    // The first row of the third chunk, read from memory although the bound is 0.
    QCOMPARE(table[2 * EntryTable::kChunkRows].FileName,
             QString::number(2 * EntryTable::kChunkRows));
}

QTEST_GUILESS_MAIN(tst_EntryTable)
#include "tst_entrytable.moc"
