// The zip reader on its own, in process: zips assembled here byte by byte, so that an entry
// can claim any size, CRC, method or name, and its data be anything at all.

#include "xlsx/XlsxZipReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <zlib.h>

namespace {

using Kind = xlsx::ZipReadError::Kind;

// Some text that deflates well, `n` bytes of it.
std::string text(size_t n)
{
    std::string s;
    s.reserve(n);
    for (size_t i = 0; s.size() < n; ++i)
        s += "<row r=\"" + std::to_string(i) + "\"><c><v>" + std::to_string(i * 7) +
             "</v></c></row>";
    // The loop stops at the first row that reaches n, and this cuts the surplus off. The text
    // mostly ends inside a tag, which does no harm as long as it is handled as plain bytes.
    s.resize(n);
    return s;
}

std::string deflated(const std::string &data)
{
    z_stream z{};
    // Negative window bits give a raw deflate stream without zlib's header and checksum, which is
    // the form a zip holds; the CRC stands in the zip's own headers.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() gives room for the worst case, so the single deflate() call with Z_FINISH
    // completes. The string is cut to the bytes really made afterwards.
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t crcOf(const std::string &data)
{
    return uint32_t(crc32_z(0, reinterpret_cast<const Bytef *>(data.data()), data.size()));
}

// One entry of a zip made here: its data as they stand in the zip, and what its headers
// claim of them.
struct Item
{
    std::string name;
    // Method numbers as in the zip format: 8 is deflate, 0 is stored.
    uint16_t method = 8;
    std::string stored; // the bytes in the zip
    uint64_t size = 0;  // declared
    uint32_t crc = 0;   // declared
    // Bit 0 marks an entry as encrypted.
    uint16_t flags = 0;

    // An honest entry of `data`, deflated or stored.
    static Item of(std::string name, const std::string &data, bool deflate = true)
    {
        // The tests start from such an entry and then change a field or its stored bytes, so that
        // the change is the only thing wrong with the zip.
        Item i;
        i.name = std::move(name);
        i.method = deflate ? 8 : 0;
        i.stored = deflate ? deflated(data) : data;
        i.size = data.size();
        i.crc = crcOf(data);
        return i;
    }
};

// Writes the low 16 bits, lower byte first, whatever the byte order of the machine; higher bits
// are dropped. 0x5865 becomes 65 58.
void le16(std::string &out, uint32_t v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void le32(std::string &out, uint32_t v)
{
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

// Local headers and data go straight into out while the central directory grows in cd; it is
// appended once the offsets are known, and the end record follows. Sizes and offsets are 32 bits
// wide and the count 16, so this makes small zips without zip64 records.
std::string zipOf(const std::vector<Item> &items)
{
    std::string out, cd;
    for (const Item &i : items) {
        // Taken before the local header is written, because the directory must point at that
        // header and not at the data.
        const auto offset = uint32_t(out.size());
        // Both headers share a run of fields in the same order, so one function writes both. The
        // central one has an extra version in front and the comment, disk, attribute and offset
        // fields before the name.
        auto header = [&](std::string &h, bool central) {
            le32(h, central ? 0x02014b50 : 0x04034b50);
            if (central)
                le16(h, 20);
            le16(h, 20);
            le16(h, i.flags);
            le16(h, i.method);
            le16(h, 0);      // time
            // A DOS date: years since 1980 in the top seven bits, then four for the month and five
            // for the day. 44*512 + 3*32 + 5 = 0x5865.
            le16(h, 0x5865); // 2024-03-05
            le32(h, i.crc);
            // The compressed size is always the real length of the stored bytes, so shortened or
            // lengthened data still leave a well-formed zip. The size on the next line is only
            // what the item claims.
            le32(h, uint32_t(i.stored.size()));
            le32(h, uint32_t(i.size));
            le16(h, uint32_t(i.name.size()));
            le16(h, 0); // extra
            if (central) {
                le16(h, 0); // comment
                le16(h, 0); // disk
                le16(h, 0); // internal attributes
                le32(h, 0); // external attributes
                le32(h, offset);
            }
            h += i.name;
        };
        header(out, false);
        out += i.stored;
        header(cd, true);
    }
    const auto cdOffset = uint32_t(out.size());
    out += cd;
    // The end record: two disk numbers, the entry count for this disk and in total, the size and
    // offset of the directory, and an empty comment.
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    le16(out, uint32_t(items.size()));
    le16(out, uint32_t(items.size()));
    le32(out, uint32_t(cd.size()));
    le32(out, cdOffset);
    le16(out, 0);
    return out;
}

// Everything a stream of the entry gives, and the largest chunk it gave.
std::string streamed(const xlsx::ZipReader &zip, const xlsx::ZipReader::Entry &e, uint64_t cap,
                     xlsx::ZipReader::Chunks chunks, size_t *largest = nullptr)
{
    // A fault in the entry leaves this function as a ZipReadError, and what was gathered so far is
    // lost. largest is only ever raised, so the caller has to start it at 0.
    xlsx::ZipReader::Stream s = zip.stream(e, cap, chunks);
    std::string all;
    std::string_view chunk;
    while (s.next(chunk)) {
        all += chunk;
        if (largest)
            *largest = std::max(*largest, chunk.size());
    }
    // Once at its end, it stays there.
    if (s.next(chunk))
        all += "(more after the end)";
    return all;
}

} // namespace

class tst_XlsxZipReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Counted up by write() and by files(), so no path is used twice within a run.
    int m_made = 0;

    // The file is flushed and closed when f goes out of scope, before the caller can open the
    // path. A failed open is not reported here; it shows up when the reader is given the path.
    QString write(const std::string &bytes)
    {
        QString path = m_dir.filePath(QStringLiteral("zip-%1.zip").arg(++m_made));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes.data(), qint64(bytes.size()));
        return path;
    }

private Q_SLOTS:
    // When this fails, Qt Test runs none of the other tests, which would have nowhere to write.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void entriesAsDeclared()
    {
        const std::string data = text(5000);
        Item wrong = Item::of("xl/wrong.xml", data);
        // Both claims are false, and opening must still succeed. The size stays below 0xFFFFFFFF,
        // which in a zip announces a zip64 field.
        wrong.crc ^= 1;
        wrong.size = 0xFFFFFFF0u;
        xlsx::ZipReader zip;
        zip.open(QFile::encodeName(write(
            zipOf({Item::of("xl/", ""), Item::of("[Content_Types].xml", data, false), wrong}))));
        const auto &entries = zip.entries();
        QCOMPARE(int(entries.size()), 3);
        QCOMPARE(entries[0].name, std::string("xl/")); // folders are listed too
        QCOMPARE(entries[1].name, std::string("[Content_Types].xml"));
        QCOMPARE(entries[1].method, uint16_t(0));
        QCOMPARE(entries[1].size, uint64_t(5000));
        QCOMPARE(entries[1].compressed, uint64_t(5000));
        QCOMPARE(entries[1].crc, crcOf(data));
        // The index is the position in the directory, with the folder entry counted.
        QCOMPARE(entries[2].index, uint64_t(2));
        QCOMPARE(entries[2].method, uint16_t(8));
        QVERIFY(entries[2].compressed < 5000);
        // What the entry claims, unchecked until it is read.
        QCOMPARE(entries[2].size, uint64_t(0xFFFFFFF0u));
        QCOMPARE(entries[2].crc, crcOf(data) ^ 1);
    }

    void soundParts_data()
    {
        QTest::addColumn<bool>("deflate");
        QTest::addColumn<int>("bytes");
        // Three full chunks and 17 bytes more, so that the last chunk is a short one.
        const int chunks = int(3 * xlsx::ZipReader::kChunkBytes + 17);
        QTest::newRow("stored, empty") << false << 0;
        QTest::newRow("stored, one chunk") << false << 70000;
        QTest::newRow("stored, many chunks") << false << chunks;
        QTest::newRow("deflated, empty") << true << 0;
        QTest::newRow("deflated, one chunk") << true << 1000;
        QTest::newRow("deflated, many chunks") << true << chunks;
    }

    // Whole, in chunks, and as stored: the part's bytes, in chunks no longer than the reader
    // promises; a cap of exactly the part's size is no refusal.
    void soundParts()
    {
        QFETCH(bool, deflate);
        QFETCH(int, bytes);
        const std::string data = text(size_t(bytes));
        const Item item = Item::of("part.xml", data, deflate);
        xlsx::ZipReader zip;
        zip.open(QFile::encodeName(write(zipOf({item}))));
        const xlsx::ZipReader::Entry &e = zip.entries().front();
        // The cap equals the size, so a reader that refused at the cap instead of beyond it would
        // fail here, even for the empty part with its cap of 0.
        QVERIFY(zip.read(e, data.size()) == data);
        size_t largest = 0;
        QVERIFY(streamed(zip, e, UINT64_MAX, xlsx::ZipReader::Chunks::Inflated, &largest) == data);
        QVERIFY(largest <= xlsx::ZipReader::kChunkBytes);
        // The deflated empty part still has two stored bytes under a cap of 0, so the cap applies
        // to the inflated size and not to the bytes handed out.
        QVERIFY(streamed(zip, e, data.size(), xlsx::ZipReader::Chunks::AsStored) == item.stored);
        // Nothing is compared: an exception from verify() is what would fail the row.
        zip.verify(e, data.size());
    }

    void refusedParts_data()
    {
        QTest::addColumn<QString>("kind");
        // The kind travels as an int, which needs no metatype declaration and prints as a number
        // on a mismatch.
        QTest::addColumn<int>("fault");
        // These pieces are matched against the reader's own messages, so rewording a message means
        // changing its row here. 4294967280 is 0xFFFFFFF0 in decimal.
        QTest::addColumn<QString>("detail"); // a piece of the detail
        QTest::newRow("declares 0xFFFFFFF0 bytes, holds a few")
            << "declared huge" << int(Kind::Damaged) << "4294967280";
        QTest::newRow("inflates past its declared size")
            << "declared less" << int(Kind::Damaged) << "を超えます";
        QTest::newRow("holds less than declared, stored")
            << "stored short" << int(Kind::Damaged) << "と違います";
        QTest::newRow("inflates past the cap") << "past cap" << int(Kind::TooLarge) << "";
        QTest::newRow("bzip2") << "bzip2" << int(Kind::Method) << "bzip2";
        QTest::newRow("LZMA") << "lzma" << int(Kind::Method) << "LZMA";
        QTest::newRow("an unknown method") << "method 77" << int(Kind::Method) << "77";
        QTest::newRow("encrypted") << "encrypted" << int(Kind::Encrypted) << "";
        QTest::newRow("deflate data that do not inflate")
            << "corrupt" << int(Kind::Damaged) << "正しくありません";
        QTest::newRow("a CRC its data do not have") << "crc" << int(Kind::Damaged) << "CRC";
        QTest::newRow("deflate data cut short")
            << "cut" << int(Kind::Damaged) << "途中で終わっています";
        QTest::newRow("bytes after the deflate data")
            << "trailing" << int(Kind::Damaged) << "余分なデータ";
    }

    // Each refused as its data are read, whole or in chunks, and again on each try: a bad
    // part never gives its end.
    void refusedParts()
    {
        QFETCH(QString, kind);
        QFETCH(int, fault);
        QFETCH(QString, detail);
        // Past a few chunks, so that a refusal on the way shows before the end.
        const std::string data = text(xlsx::ZipReader::kChunkBytes * 3);
        Item item = Item::of("xl/styles.xml", data);
        uint64_t cap = UINT64_MAX;
        if (kind == QLatin1String("declared huge")) {
            item.size = 0xFFFFFFF0u;
        } else if (kind == QLatin1String("declared less")) {
            item.size = 1000;
        } else if (kind == QLatin1String("stored short")) {
            // Stored instead of deflated, and declaring one byte more than it has.
            item = Item::of("xl/styles.xml", data, false);
            item.size += 1;
        } else if (kind == QLatin1String("past cap")) {
            // The entry itself is honest and only the caller's limit is one byte short, so the
            // fault must be TooLarge and not Damaged.
            cap = data.size() - 1;
        } else if (kind == QLatin1String("bzip2")) {
            // Only the number changes, the data are still deflate. The refusal has to come from
            // the method field; 12 is bzip2 and 14 is LZMA in the zip format.
            item.method = 12;
        } else if (kind == QLatin1String("lzma")) {
            item.method = 14;
        } else if (kind == QLatin1String("method 77")) {
            item.method = 77;
        } else if (kind == QLatin1String("encrypted")) {
            item.flags = 1;
        } else if (kind == QLatin1String("corrupt")) {
            // The bits are read from the lowest up: the first 1 says final block, the next two,
            // 11, are the block type that deflate reserves.
            item.stored[0] = char(0xFF); // a final block of the reserved type
        } else if (kind == QLatin1String("crc")) {
            item.crc ^= 0x5A5A5A5A;
        } else if (kind == QLatin1String("cut")) {
            // zipOf() writes the halved length as the compressed size, so the zip is intact and
            // only the deflate stream lacks its end.
            item.stored.resize(item.stored.size() / 2);
        } else if (kind == QLatin1String("trailing")) {
            // The compressed size covers these four bytes too, while inflated size and CRC still
            // match. Only a check for unused input after the end of the stream can find them.
            item.stored += "more";
        }
        xlsx::ZipReader zip;
        zip.open(QFile::encodeName(write(zipOf({Item::of("a.xml", "<a/>"), item}))));
        const xlsx::ZipReader::Entry &e = zip.entries().back();
        // read() first, then a stream of inflated chunks, then one of stored chunks, all on the
        // same reader. The last must refuse as well, so passing on stored bytes does not skip the
        // checks on what they inflate to.
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                if (attempt == 0)
                    zip.read(e, cap);
                else
                    streamed(zip, e, cap,
                             attempt == 1 ? xlsx::ZipReader::Chunks::Inflated
                                          : xlsx::ZipReader::Chunks::AsStored);
                QFAIL(qPrintable(QStringLiteral("read through on attempt %1").arg(attempt)));
            } catch (const xlsx::ZipReadError &error) {
                QCOMPARE(int(error.kind), fault);
                // The faulty entry stands second in the zip, so an error that named the first one
                // would be caught.
                QCOMPARE(error.entry, std::string("xl/styles.xml"));
                QVERIFY2(error.detail.contains(detail), qPrintable(error.detail));
            }
        }
        // The other parts stay readable.
        QCOMPARE(zip.read(zip.entries().front(), 100), std::string("<a/>"));
    }

    void refusedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("refused");
        // A ".." counts as a step upwards when it fills a whole component, with either slash as
        // separator and also at the end of the name.
        QTest::newRow("..") << "../evil.xml" << true;
        QTest::newRow(".. inside") << "xl/../../evil.xml" << true;
        QTest::newRow(".. at the end") << "xl/.." << true;
        QTest::newRow(".. between backslashes") << "xl\\..\\evil.xml" << true;
        QTest::newRow("leading /") << "/xl/evil.xml" << true;
        QTest::newRow("leading backslash") << "\\xl\\evil.xml" << true;
        QTest::newRow("drive letter") << "C:/evil.xml" << true;
        QTest::newRow("drive letter, no slash") << "c:evil.xml" << true;
        // The counterpart: no component here is exactly "..", so the name is allowed. In the next
        // row the colon does not follow a single first letter, so it is no drive.
        QTest::newRow("dots in a name") << "xl/a..b/..c.xml" << false;
        QTest::newRow("a colon later") << "xl/a:b.xml" << false;
    }

    // A name that reaches out of the folder refuses the whole zip, not only its part.
    void refusedNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, refused);
        const std::string entry = name.toStdString();
        xlsx::ZipReader zip;
        try {
            zip.open(QFile::encodeName(
                write(zipOf({Item::of("a.xml", "<a/>"), Item::of(entry, "<x/>")}))));
            // Reached only if open() did not throw, which is right just for the rows that are not
            // refused.
            QVERIFY(!refused);
            QCOMPARE(zip.entries().back().name, entry);
        } catch (const xlsx::ZipReadError &e) {
            QVERIFY2(refused, qPrintable(e.detail));
            QCOMPARE(int(e.kind), int(Kind::EntryName));
            QCOMPARE(e.entry, entry);
            QVERIFY(!e.detail.isEmpty());
            QVERIFY(zip.entries().empty()); // refused as a whole, not half open
        }
    }

    void entryTwice()
    {
        xlsx::ZipReader zip;
        try {
            // The two equal names are kept apart by b.xml and differ in content, so comparing
            // neighbours or data would not find them.
            zip.open(QFile::encodeName(
                write(zipOf({Item::of("a.xml", "<a/>"), Item::of("xl/styles.xml", "<s/>"),
                             Item::of("b.xml", "<b/>"), Item::of("xl/styles.xml", "<t/>")}))));
            QFAIL("opened");
        } catch (const xlsx::ZipReadError &e) {
            QCOMPARE(int(e.kind), int(Kind::EntryTwice));
            QCOMPARE(e.entry, std::string("xl/styles.xml"));
        }
    }

    void files_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("fault");
        QTest::newRow("no such file") << "missing" << int(Kind::Missing);
        // The system reports this one differently from a missing file, as a path component that is
        // not a directory; both have to end as Missing.
        QTest::newRow("below a file") << "below file" << int(Kind::Missing);
        QTest::newRow("a folder") << "folder" << int(Kind::NotZip);
        QTest::newRow("a text file") << "text" << int(Kind::NotZip);
        QTest::newRow("an empty file") << "empty" << int(Kind::NotZip);
        // Opening a FIFO for reading normally blocks until a writer comes. A reader that did so
        // would hang here instead of failing.
        QTest::newRow("a FIFO, which nobody writes") << "fifo" << int(Kind::NotZip);
    }

    void files()
    {
        QFETCH(QString, kind);
        QFETCH(int, fault);
        // Nothing exists at this path yet. The "missing" row matches none of the branches below
        // and uses it as it is.
        QString path = m_dir.filePath(QStringLiteral("file-%1").arg(++m_made));
        if (kind == QLatin1String("below file"))
            path = write("plain") + QStringLiteral("/book.xlsx");
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("text"))
            path = write("this is no zip at all, though it is long enough to hold a directory");
        else if (kind == QLatin1String("empty"))
            path = write("");
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        xlsx::ZipReader zip;
        try {
            zip.open(QFile::encodeName(path));
            QFAIL("opened");
        } catch (const xlsx::ZipReadError &e) {
            QCOMPARE(int(e.kind), fault);
            // The fault concerns the file as a whole, so the error names no entry.
            QVERIFY(e.entry.empty());
        }
        // The same reader opens a sound zip afterwards.
        zip.open(QFile::encodeName(write(zipOf({Item::of("a.xml", "<a/>")}))));
        // The cap of 4 is exactly the length of "<a/>". The failed open() before must have left
        // nothing behind that disturbs this one.
        QCOMPARE(zip.read(zip.entries().front(), 4), std::string("<a/>"));
    }
};

// No application object is created, so code tested here must not depend on one.
QTEST_APPLESS_MAIN(tst_XlsxZipReader)
#include "tst_xlsxzipreader.moc"
