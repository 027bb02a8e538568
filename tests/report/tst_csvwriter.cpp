/*
 * Checks the CSV report byte for byte: rows go into a FileList, WriteCsv writes them to the path
 * in the shared state, and the file is read back and compared with bytes spelled out here or with
 * those of a plain run. Rows enter either straight into the table or through the list's own
 * method, which a CsvStream needs in order to write while they arrive. A successful write clears
 * OutputPath, so a test copies the path first and sets it again before a second write. The error
 * cases check that a failed write leaves the folder and the old file as they were.
 */
#include "base/SharedState.h"
#include "common/CsvText.h"
#include "common/Immutable.h"
#include "common/RecordingViewer.h"
#include "common/TestTree.h"
#include "parallel/Pool.h"
#include "report/CsvWriter.h"
#include "report/ReportError.h"
#include "report/Viewer.h"
#include "scan/FileList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>
#include <utility>

namespace {

// A pool of `jobs` threads, one per count for the whole test.
parallel::Pool &poolOf(int jobs)
{
    // The map lives until the process ends, so a reference handed out stays valid from one test to
    // the next. Indexing with a new count makes an empty pointer, which is filled below.
    static std::map<int, std::unique_ptr<parallel::Pool>> pools;
    std::unique_ptr<parallel::Pool> &pool = pools[jobs];
    if (!pool)
        pool = std::make_unique<parallel::Pool>(jobs);
    return *pool;
}

// Puts a finished row straight into the table. The date may have any length that Date takes, such
// as the ten characters of 2024/03/05 or the eleven of 10000/01/01, while the time must supply the
// full fixed width.
void add(FileList &list, const QString &directory, const QString &name, qint64 size,
         const char *date, const char *time, EntryKind type = EntryKind::File)
{
    FileEntry e;
    e.Directory = directory;
    e.FileName = name;
    e.Size = size;
    e.Date.assign(date);
    // Copies exactly Time.size() characters and does not look for a terminator, so a shorter text
    // would be read past its end.
    std::memcpy(e.Time.data(), time, e.Time.size());
    // The record's volume comes from the label at writing time, never from the row.
    e.Volume = QStringLiteral("stale");
    e.Type = type;
    list.Entries.push_back(e);
    // push_back goes past AddRow, so the count is raised by hand to keep step with the rows.
    ++list.gypos;
}

// The same row through the list's own door, as the walk adds rows; a stream watching the list
// sees it.
void addRow(FileList &list, const QString &directory, const QString &name, qint64 size,
            EntryKind type)
{
    FileEntry e;
    e.Directory = directory;
    e.FileName = name;
    e.Size = size;
    e.Date.assign("2024/03/05");
    std::memcpy(e.Time.data(), "09:05:00", e.Time.size());
    e.Type = type;
    list.AddRow(std::move(e), list.state().FilePattern, true);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // The marker keeps a missing file from looking like an empty one: a comparison with expected
    // bytes then fails and shows why.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// Bytes this process holds written in files of `folder` that have no name there yet: what a
// stream has written so far.
qint64 unnamedBytes(const QString &folder)
{
    qint64 total = 0;
    // QDir::System has to be among the filters below: without it Qt leaves out links whose target
    // does not exist, and those are the ones looked for.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        struct stat st;
        // For a file without a name the link shows a path in the folder that does not exist, yet
        // stat through the /proc link still reaches the open file and its size. Other descriptors,
        // such as pipes or folders, add nothing. A file held by two descriptors counts twice.
        if (target.startsWith(folder + QLatin1Char('/')) && !QFileInfo::exists(target) &&
            ::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0 &&
            S_ISREG(st.st_mode))
            total += st.st_size;
    }
    return total;
}

QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// The heading record in code page 932, as a Japanese desktop writes it.
QByteArray cp932Heading()
{
    // Given as bytes, so that the expectation does not depend on a converter that could share a
    // mistake with the writer.
    return '"' + hex("837483408343838b96bc") + "\",\"" + hex("83668342838c834e8367838a") + "\",\"" +
           hex("835483438359") + "\",\"" + hex("93fa9574") + "\",\"" + hex("8e9e8ad4") + "\",\"" +
           hex("837b838a8385815b8380") + "\",\"TYPE\"\r\n";
}

QString utf8Heading()
{
    // Holds no byte order mark; the tests that expect UTF-8 put its three bytes in front
    // themselves.
    return QStringLiteral(
        "\"ファイル名\",\"ディレクトリ\",\"サイズ\",\"日付\",\"時間\",\"ボリューム\",\"TYPE\"\r\n");
}

} // namespace

// Qt Test calls init before each test function and again before each of its data rows, so logs and
// shared state start fresh every time. The folder does not: it serves the whole run, and only
// list.csv is removed from it between tests.
class tst_CsvWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void cp932Bytes_data();
    void cp932Bytes();
    void everyUnitAsTheConverterWritesIt();
    void emptyList();
    void fallsBackToUtf8_data();
    void fallsBackToUtf8();
    void utf8OnRequest();
    void severalJobsWriteTheSameBytes_data();
    void severalJobsWriteTheSameBytes();
    void streamStartsOver_data();
    void streamStartsOver();
    void streamLeavesDirectTargetsAlone();
    void streamFailureLeavesNothing_data();
    void streamFailureLeavesNothing();
    void secondRunReplacesFirst();
    void missingFolderFails();
    void unwritableTargetKeepsOldFile();
    void opensInSpreadsheet_data();
    void opensInSpreadsheet();

private:
    // The path is not a parameter: it is taken from the shared state, and a success clears it
    // there.
    CsvResult write(const FileList &list, CsvEncoding encoding = CsvEncoding::Cp932, int jobs = 1);

    // Tests that must find nothing but their own files in the folder clear it first or use a
    // QTemporaryDir of their own.
    QTemporaryDir m_dir;
    // Holds the status texts in the order they were shown; an empty string is one of them and
    // counts as an entry.
    TestTree::StatusLog m_status;
    RecordingViewer m_viewer;
};

void tst_CsvWriter::init()
{
    // Comes before OutputPath is set below, so that the reset cannot undo it.
    TestTree::resetShared();
    m_status.texts.clear();
    m_viewer.opened.clear();
    TestTree::state().OutputPath = QFile::encodeName(m_dir.path() + QStringLiteral("/list.csv"));
    // A list left by an earlier row would otherwise be read as the result of a write that never
    // took place.
    QFile::remove(QFile::decodeName(TestTree::state().OutputPath));
}

// Writes without a stream, so the records are encoded only once the list is complete.
CsvResult tst_CsvWriter::write(const FileList &list, CsvEncoding encoding, int jobs)
{
    return WriteCsv(list, TestTree::state(), m_status, m_viewer, encoding, OutputFile::Claim::Named,
                    poolOf(jobs));
}

void tst_CsvWriter::cp932Bytes_data()
{
    // labelField is the whole field as it must stand in the file, quotes included. The 7
    // characters of Vol "A" become 11: each inner quote is doubled and a pair is put around the
    // text.
    QTest::addColumn<QString>("label");
    QTest::addColumn<QByteArray>("labelField");

    QTest::newRow("plain label") << QStringLiteral("DATA_01") << QByteArray("\"DATA_01\"");
    QTest::newRow("label with quotes")
        << QStringLiteral("Vol \"A\"") << QByteArray(R"("Vol ""A""")");
    // An empty label still gives a quoted field, so each record keeps its seven columns.
    QTest::newRow("empty label") << QString() << QByteArray("\"\"");
    QTest::newRow("Japanese label") << QStringLiteral("ラベル") << '"' + hex("83898378838b") + '"';
}

void tst_CsvWriter::cp932Bytes()
{
    QFETCH(QString, label);
    QFETCH(QByteArray, labelField);

    // Each row below brings one difficulty of its own, and the expected text further down lists
    // them in the same order.
    FileList list(TestTree::state());
    add(list, QStringLiteral("/data"), QStringLiteral("say \"hi\".txt"), 12, "2024/03/05",
        "09:05:00");
    // A comma and a line break inside a name are kept as they are; the quotes around the field are
    // what hold the record together.
    add(list, QStringLiteral("/data"), QStringLiteral("a,b\nc.txt"), 0, "1999/12/31", "23:59:59");
    add(list, QStringLiteral("/data"), QStringLiteral("sub"), 0, "2001/01/02", "03:04:05",
        EntryKind::Folder);
    // The cast comes before the shift, since 5 << 30 does not fit an int. The result, 5368709120,
    // is beyond 32 bits and must appear in full.
    add(list, QStringLiteral("/data/sub"), QStringLiteral("disk.img"), qint64(5) << 30,
        "2024/03/05", "09:05:00");
    add(list, QStringLiteral("/ファイル"), QStringLiteral("データ.txt"), 7, "2024/03/05",
        "09:05:00");
    // The second byte of this character in code page 932 is 0x5C, the value of an ASCII backslash,
    // and it must pass through without being treated as one.
    add(list, QStringLiteral("/ファイル"), QStringLiteral("表.txt"), 1, "2024/03/05", "09:05:00");
    // Half-width katakana take one byte each, so this name is two bytes long.
    add(list, QStringLiteral("/ファイル"), QStringLiteral("ｶﾅ"), 2, "2024/03/05", "09:05:00");
    // The letter and its combining voiced sound mark have to be composed into one character, since
    // the mark alone has no form in code page 932.
    add(list, QStringLiteral("/mac"), QStringLiteral("か\u3099.txt"), 3, "2024/03/05", "09:05:00");
    // The angstrom sign has a code page 932 form of its own; composed it would have none.
    add(list, QStringLiteral("/data"), QStringLiteral("\u212B.txt"), 4, "10000/01/01", "00:00:00");
    // Control characters are their ASCII bytes beside Japanese text too, also where the text
    // is composed first, as every other program reads code page 932.
    add(list, QStringLiteral("/ファイル"), QStringLiteral("表\u001A\u001C\u007F.txt"), 5,
        "2024/03/05", "09:05:00");
    add(list, QStringLiteral("/mac"), QStringLiteral("か\u3099\u001A\u001C\u007F"), 6,
        "2024/03/05", "09:05:00");
    TestTree::state().VolumeLabel = label;
    // Copied now because the write clears OutputPath.
    const QString path = QFile::decodeName(TestTree::state().OutputPath);

    const CsvResult result = write(list);

    // Everything from the label to the opening quote of the last field is the same in all rows;
    // each row adds its own F or D and the line end.
    const QByteArray tail = ',' + labelField + ",\"";
    QByteArray expected = cp932Heading();
    expected += R"("say ""hi"".txt","/data",12,"2024/03/05","09:05:00")" + tail + "F\"\r\n";
    // An ordinary literal, not a raw one, because \n has to become a real line break here.
    expected += "\"a,b\nc.txt\",\"/data\",0,\"1999/12/31\",\"23:59:59\"" + tail + "F\"\r\n";
    expected += R"("sub","/data",0,"2001/01/02","03:04:05")" + tail + "D\"\r\n";
    expected += R"("disk.img","/data/sub",5368709120,"2024/03/05","09:05:00")" + tail + "F\"\r\n";
    // The folder field as bytes with its quotes, shared by the rows of that folder.
    const QByteArray folder = "\"/" + hex("837483408343838b") + '"';
    expected += '"' + hex("8366815b835e") + ".txt\"," + folder + R"(,7,"2024/03/05","09:05:00")" +
                tail + "F\"\r\n";
    expected +=
        '"' + hex("955c") + ".txt\"," + folder + R"(,1,"2024/03/05","09:05:00")" + tail + "F\"\r\n";
    expected +=
        '"' + hex("b6c5") + "\"," + folder + R"(,2,"2024/03/05","09:05:00")" + tail + "F\"\r\n";
    expected += '"' + hex("82aa") + R"(.txt","/mac",3,"2024/03/05","09:05:00")" + tail + "F\"\r\n";
    expected +=
        '"' + hex("81f0") + R"(.txt","/data",4,"10000/01/01","00:00:00")" + tail + "F\"\r\n";
    expected += '"' + hex("955c1a1c7f") + ".txt\"," + folder + R"(,5,"2024/03/05","09:05:00")" +
                tail + "F\"\r\n";
    expected += '"' + hex("82aa1a1c7f") + R"(","/mac",6,"2024/03/05","09:05:00")" + tail + "F\"\r\n";

    QCOMPARE(readAll(path), expected);
    // The result names the path that was written, which the caller can no longer read from the
    // state.
    QCOMPARE(QFile::decodeName(result.path), path);
    QCOMPARE(result.encoding, CsvEncoding::Cp932);
    QCOMPARE(m_viewer.opened, QStringList{path});
    QVERIFY(TestTree::state().OutputPath.isEmpty());
    // The message appears once and is then cleared by an empty text. A fall-back to UTF-8 would
    // have left a different last entry.
    QCOMPARE(m_status.texts, (QStringList{QStringLiteral("CSV形式のファイルを保存中"), QString()}));
}

// Every unit of the Basic Multilingual Plane that has a code page 932 form of its own, in names
// beside others of every kind, is written as the converter writes the whole name.
void tst_CsvWriter::everyUnitAsTheConverterWritesIt()
{
    // ICU's converter serves as the reference here, independent of the writer's own way of
    // encoding.
    UErrorCode status = U_ZERO_ERROR;
    UConverter *conv = ucnv_open("windows-31j", &status);
    QVERIFY(U_SUCCESS(status));
    // By default ICU writes a substitute for a character it cannot convert and reports success.
    // Stopping instead turns that into an error, which is how the characters with a form are told
    // from the rest.
    ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    auto cp932 = [&](const QString &text) {
        // A UTF-16 unit gives at most two bytes in this code page; the four extra leave room for a
        // terminator.
        QByteArray bytes(text.size() * 2 + 4, '\0');
        // ICU functions do nothing when the status already holds an error, so one failed character
        // would make every later one fail too.
        status = U_ZERO_ERROR;
        ucnv_resetFromUnicode(conv);
        const int32_t n = ucnv_fromUChars(conv, bytes.data(), int32_t(bytes.size()),
                                          reinterpret_cast<const UChar *>(text.utf16()),
                                          int32_t(text.size()), &status);
        // An empty array stands for text without a form; the loop that collects the units relies
        // on it.
        if (U_FAILURE(status))
            return QByteArray();
        // The converter's table swaps three control characters, where every other program
        // reads each ASCII byte as itself.
        bytes.truncate(n);
        // U+001A arrives as 0x7F and is turned back into 0x1A, and the other two follow in the
        // same way. One chained choice changes each byte once, where three replacements in a row
        // would undo each other. No second byte of a two-byte character has any of these values,
        // so going byte by byte is enough.
        for (char &c : bytes)
            c = c == 0x7F ? char(0x1A) : c == 0x1A ? char(0x1C) : c == 0x1C ? char(0x7F) : c;
        return bytes;
    };
    // Checks the helper itself before the expectations are built with it.
    QCOMPARE(cp932(QStringLiteral("\u001A\u001C\u007F")), QByteArray("\x1a\x1c\x7f"));
    QString units;
    // NUL is left out by starting at 1. The quotation mark is left out because the file doubles it
    // while the expected text takes the name as converted, and surrogates because they are no
    // characters on their own.
    for (char32_t u = 1; u < 0x10000; ++u) {
        const QString one{QChar(char16_t(u))};
        if (u != '"' && !QChar::isSurrogate(u) && !cp932(one).isEmpty())
            units += one;
    }
    // Guards against a passing test that checked next to nothing, as when the converter refuses
    // most characters.
    QVERIFY(units.size() > 7000);
    FileList list(TestTree::state());
    QByteArray expected = cp932Heading();
    // Cuts the units into names of 61 at a time; mid stops at the end of the text, so the last
    // name may be shorter.
    for (qsizetype at = 0; at < units.size(); at += 61) {
        // Each unit in two places of a name, which is never all ASCII (such a name is copied as
        // it is, without the table).
        const QString name = units.mid(at, 61) + QStringLiteral(" 表") + units.mid(at + 30, 7);
        add(list, QStringLiteral("/d"), name, 1, "2024/03/05", "09:05:00");
        expected += '"' + cp932(name) + R"(","/d",1,"2024/03/05","09:05:00","L","F")" + "\r\n";
    }
    ucnv_close(conv);
    TestTree::state().VolumeLabel = QStringLiteral("L");
    // Kept because the first of the two writes clears it; the loop sets it again each time.
    const QByteArray path = TestTree::state().OutputPath;
    // The same list goes through one thread and through eight, and both must give the expected
    // bytes.
    for (const int jobs : {1, 8}) {
        TestTree::state().OutputPath = path;
        QCOMPARE(write(list, CsvEncoding::Cp932, jobs).encoding, CsvEncoding::Cp932);
        QVERIFY(readAll(QFile::decodeName(path)) == expected);
    }
}

void tst_CsvWriter::emptyList()
{
    FileList list(TestTree::state());
    const QString path = QFile::decodeName(TestTree::state().OutputPath);
    // Without rows the file still gets its heading record, and the viewer is still opened on it.
    write(list);
    QCOMPARE(readAll(path), cp932Heading());
    QCOMPARE(m_viewer.opened, QStringList{path});
}

void tst_CsvWriter::fallsBackToUtf8_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");

    // The emoji lies outside the Basic Multilingual Plane and takes two UTF-16 units, while the
    // hangul in the next row is a single unit without a form in the code page.
    QTest::newRow("emoji in a name") << QStringLiteral("smile 😀.txt") << QStringLiteral("L");
    QTest::newRow("hangul in a name") << QStringLiteral("한.txt") << QStringLiteral("L");
    // All names fit the code page here, so the label, which is part of every record, must bring
    // about the change alone.
    QTest::newRow("hangul in the label") << QStringLiteral("plain.txt") << QStringLiteral("한");
}

// One text without a code page 932 form makes the whole file UTF-8, marked as such; UTF-8 holds
// every name exactly as the file system gave it, a decomposed one included.
void tst_CsvWriter::fallsBackToUtf8()
{
    QFETCH(QString, name);
    QFETCH(QString, label);

    FileList list(TestTree::state());
    // This row fits code page 932 and comes before the one that does not, yet it must end up in
    // UTF-8 as well: the file never mixes encodings.
    add(list, QStringLiteral("/データ"), QStringLiteral("first.txt"), 1, "2024/03/05", "09:05:00");
    add(list, QStringLiteral("/データ"), name, 2, "2024/03/05", "09:05:00");
    add(list, QStringLiteral("/mac"), QStringLiteral("か\u3099"), 3, "2024/03/05", "09:05:00");
    TestTree::state().VolumeLabel = label;
    const QString path = QFile::decodeName(TestTree::state().OutputPath);

    const CsvResult result = write(list);

    // The label is put in before the names are joined on, so a percent sign in a name could not be
    // taken for a placeholder.
    const QString tail = QStringLiteral(",\"2024/03/05\",\"09:05:00\",\"%1\",\"F\"\r\n").arg(label);
    const QString text = utf8Heading() + QStringLiteral("\"first.txt\",\"/データ\",1") + tail +
                         QLatin1Char('"') + name + QStringLiteral("\",\"/データ\",2") + tail +
                         QStringLiteral("\"か\u3099\",\"/mac\",3") + tail;
    // The three bytes in front are the UTF-8 byte order mark.
    QCOMPARE(readAll(path), "\xEF\xBB\xBF" + text.toUtf8());
    // The result tells the encoding that was used, not the one asked for, which was code page 932.
    QCOMPARE(result.encoding, CsvEncoding::Utf8);
    QVERIFY(TestTree::state().OutputPath.isEmpty());
    QCOMPARE(m_viewer.opened, QStringList{path});
    // The last status text stays and names the encoding, where a write that kept to the request
    // ends with an empty one.
    QVERIFY2(m_status.texts.last().contains(QStringLiteral("UTF-8")),
             qPrintable(m_status.texts.last()));
    // Nothing but the list itself is left in the folder.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("list.csv")});
}

void tst_CsvWriter::severalJobsWriteTheSameBytes_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("oddAt"); // the row whose name is `odd`; -1: none
    QTest::addColumn<QString>("odd");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("utf8"); // requested
    // True where code page 932 was asked for and UTF-8 must come out; false where UTF-8 was the
    // request itself.
    QTest::addColumn<bool>("fellBack");

    const QString emoji = QStringLiteral("smile 😀.txt");
    const QString decomposed = QStringLiteral("か\u3099.txt");
    // Qt Test stores a plain literal such as "L" as a QString, so it fits the QString column.
    QTest::newRow("code page 932 throughout") << 20000 << -1 << QString() << "L" << false << false;
    QTest::newRow("decomposed name, composed for code page 932")
        << 20000 << 15000 << decomposed << "L" << false << false;
    QTest::newRow("no code page 932 form, early") << 20000 << 5 << emoji << "L" << false << true;
    // Row 19990 of 20000: nearly everything is already encoded in code page 932 when the fall-back
    // becomes necessary, so all of it has to be done again.
    QTest::newRow("no code page 932 form, in the last piece")
        << 20000 << 19990 << emoji << "L" << false << true;
    QTest::newRow("no code page 932 form in the label")
        << 20000 << -1 << QString() << QStringLiteral("한") << false << true;
    QTest::newRow("UTF-8 asked") << 20000 << 7000 << decomposed << "L" << true << false;
    // With only 300 rows there is little to divide among threads, and the result must still be the
    // same.
    QTest::newRow("fewer rows than one piece") << 300 << 200 << emoji << "L" << false << true;
}

// The records encoded on several threads are the bytes one thread writes, the fall-back to
// UTF-8 included wherever the text that needs it comes.
void tst_CsvWriter::severalJobsWriteTheSameBytes()
{
    QFETCH(int, rows);
    QFETCH(int, oddAt);
    QFETCH(QString, odd);
    QFETCH(QString, label);
    QFETCH(bool, utf8);
    QFETCH(bool, fellBack);

    TestTree::state().VolumeLabel = label;
    TestTree::state().options.Folder = false; // folder rows too
    const CsvEncoding asked = utf8 ? CsvEncoding::Utf8 : CsvEncoding::Cp932;
    const QString path = QFile::decodeName(TestTree::state().OutputPath);
    auto fill = [&](FileList &list) {
        // The folder text is built anew every 37 rows but changes every 370. Row 37 thus gets a
        // new string equal to the one before, and row 370 the first different one, so both equal
        // and changed texts are met.
        QString folder;
        for (int k = 0; k < rows; ++k) {
            // Folders shared by runs of rows, and the same text made again now and then.
            if (k % 37 == 0)
                folder = QStringLiteral("/データ/フォルダ %1").arg(k / 370);
            // The odd name wins over the pattern. Otherwise every fifth name has quotes, a comma
            // and Japanese text, and the rest are plain ASCII.
            const QString name = k == oddAt   ? odd
                                 : k % 5 == 0 ? QStringLiteral("写真 \"%1\", 控え.jpg").arg(k)
                                              : QStringLiteral("file%1.txt").arg(k);
            // The sizes soon pass 32 bits: the last of 20000 rows has 19999059997. Every eleventh
            // row is a folder.
            addRow(list, folder, name, k * 1000003LL,
                   k % 11 == 0 ? EntryKind::Folder : EntryKind::File);
        }
    };

    // One thread, several, and the file written while the rows still come: by a thread of the
    // pool, or on one job by the thread that adds them, also from a list whose oldest rows
    // went to its temporary file (the fall-back in the last piece then reads them back).
    struct Way
    {
        // The thread count for both the stream and the writer.
        int jobs;
        bool streamed;
        // Lowers the list's memory bound before any row is added.
        bool spilled;
    };
    // Filled by the first way, one thread without a stream, which therefore has to stay first: the
    // others are compared with it.
    QByteArray first;
    for (const auto &[jobs, streamed, spilled] : {Way{1, false, false},
                                                  {8, false, false},
                                                  {8, true, false},
                                                  {1, true, false},
                                                  {1, true, true}}) {
        // Set for each way, since the write before it cleared the path.
        TestTree::state().OutputPath = QFile::encodeName(path);
        FileList list(TestTree::state());
        if (spilled)
            list.setMemoryBound(64 << 10);
        // Declared after the list, so it is destroyed first and never outlives the list it
        // watches. It also has to exist before the rows are added.
        std::unique_ptr<CsvStream> stream;
        if (streamed)
            stream = std::make_unique<CsvStream>(list, QFile::encodeName(path), label, asked,
                                                 OutputFile::Claim::Named, poolOf(jobs));
        fill(list);
        // Makes sure the rows really left memory: 20000 of them pass the bound, while the 300 of
        // the short case do not.
        QCOMPARE(list.Entries.spilled(), spilled && rows > 1000);
        // One job's stream encodes each chunk as it is sealed: most of the file is written by
        // the time the rows are all there.
        if (streamed && jobs == 1 && rows > 4 * int(EntryTable::kChunkRows))
            QVERIFY(unnamedBytes(m_dir.path()) >= 1 << 20);
        // Without a stream the pointer is null, and the writer encodes all records itself.
        const CsvResult result = WriteCsv(list, TestTree::state(), m_status, m_viewer, asked,
                                          OutputFile::Claim::Named, poolOf(jobs), stream.get());
        QCOMPARE(result.encoding, utf8 || fellBack ? CsvEncoding::Utf8 : CsvEncoding::Cp932);
        const QByteArray bytes = readAll(path);
        // One line end per record and one for the heading, so 20001 for 20000 rows. This holds
        // because no name here contains a line break.
        QCOMPARE(bytes.count("\r\n"), qsizetype(rows + 1));
        if (first.isEmpty())
            first = bytes;
        else
            QVERIFY2(bytes == first,
                     qPrintable(QStringLiteral("%1 changed the file")
                                    .arg(!streamed   ? QStringLiteral("threads")
                                         : jobs == 1 ? QStringLiteral("one job's stream")
                                                     : QStringLiteral("the stream"))));
    }
    // Hidden files are listed too, so a temporary file with a leading dot would be noticed.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("list.csv")});
}

void tst_CsvWriter::streamStartsOver_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("jobs");
    // With one job the thread that adds the rows also encodes them; with four a thread of the pool
    // does it.
    for (const int jobs : {1, 4}) {
        const char *const way = jobs == 1 ? "one job" : "a thread";
        QTest::addRow("the label changed, %s", way) << "label" << jobs;
        QTest::addRow("another file asked, %s", way) << "path" << jobs;
        QTest::addRow("another encoding asked, %s", way) << "encoding" << jobs;
        QTest::addRow("the file is a new name after all, %s", way) << "claim" << jobs;
        QTest::addRow("dropped before the writer, %s", way) << "drop" << jobs;
    }
}

// A stream whose file is not what the writer would write now is dropped, and the file written
// afresh; one dropped unused leaves nothing behind.
void tst_CsvWriter::streamStartsOver()
{
    QFETCH(QString, change);
    QFETCH(int, jobs);
    // init removes only list.csv, but the checks below count every file, so those of earlier rows,
    // such as other.csv, must go first.
    for (const QString &name : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(m_dir.filePath(name));
    const QString path = QFile::decodeName(TestTree::state().OutputPath);
    const QString other = m_dir.filePath(QStringLiteral("other.csv"));
    TestTree::state().VolumeLabel = QStringLiteral("L");
    FileList list(TestTree::state());
    // Begun with label L, the first path, code page 932 and a Named claim. Each change below makes
    // exactly one of these differ from what the writer is asked for.
    auto stream =
        std::make_unique<CsvStream>(list, QFile::encodeName(path), QStringLiteral("L"),
                                    CsvEncoding::Cp932, OutputFile::Claim::Named, poolOf(jobs));
    // All rows are added before the change is made, so the stream has by then worked on them under
    // the old settings.
    for (int k = 0; k < 5000; ++k)
        addRow(list, QStringLiteral("/f"), QStringLiteral("名前%1.txt").arg(k), k, EntryKind::File);
    CsvEncoding encoding = CsvEncoding::Cp932;
    OutputFile::Claim claim = OutputFile::Claim::Named;
    if (change == QLatin1String("label"))
        TestTree::state().VolumeLabel = QStringLiteral("M");
    else if (change == QLatin1String("path"))
        TestTree::state().OutputPath = QFile::encodeName(other);
    else if (change == QLatin1String("encoding"))
        encoding = CsvEncoding::Utf8;
    else if (change == QLatin1String("claim"))
        claim = OutputFile::Claim::Proposed;
    if (change == QLatin1String("drop")) {
        // The stream ends without ever reaching WriteCsv, so its destructor alone has to clean up.
        stream.reset();
        QVERIFY(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        return;
    }
    // Label and target are noted so that the second run can start from the same state as the
    // first.
    const QString label = TestTree::state().VolumeLabel;
    const QString target = QFile::decodeName(TestTree::state().OutputPath);
    const CsvResult streamed = WriteCsv(list, TestTree::state(), m_status, m_viewer, encoding,
                                        claim, poolOf(jobs), stream.get());
    // Read from the path in the result, because a claim other than Named need not end at the path
    // asked for.
    const QByteArray got = readAll(QFile::decodeName(streamed.path));
    // The second run must find the folder as the first did, or the two paths might differ.
    QFile::remove(QFile::decodeName(streamed.path));
    TestTree::state().OutputPath = QFile::encodeName(target);
    TestTree::state().VolumeLabel = label;
    // The reference: the same request on one thread and without a stream.
    const CsvResult plain =
        WriteCsv(list, TestTree::state(), m_status, m_viewer, encoding, claim, poolOf(1));
    QCOMPARE(streamed.path, plain.path);
    QVERIFY(got == readAll(QFile::decodeName(plain.path)));
    // Shows that the label in force at writing time is in the file, for example M after the change
    // from L. The labels are ASCII, so their bytes are the same in both encodings.
    QVERIFY(got.contains(label.toLatin1()));
    // The stream's file went with it.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(QFile::decodeName(plain.path)).fileName()});
}

void tst_CsvWriter::streamLeavesDirectTargetsAlone()
{
    // A FIFO nobody reads yet: opening it to write would hold the walk up. The stream leaves
    // it to the writer and returns at once.
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
    // Made once, outside the loop, because mkfifo fails when the name already exists.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const int jobs : {1, 4}) {
        FileList list(TestTree::state());
        {
            // The inner scope ends the stream before the check, so its constructor, the added rows
            // and its destructor must all get by without waiting for a reader.
            const CsvStream stream(list, QFile::encodeName(fifo), QStringLiteral("L"),
                                   CsvEncoding::Cp932, OutputFile::Claim::Named, poolOf(jobs));
            for (int k = 0; k < 5000; ++k)
                addRow(list, QStringLiteral("/f"), QStringLiteral("a.txt"), 1, EntryKind::File);
        }
        // The FIFO must still be there and must not have been replaced by a regular file.
        QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
        // A folder that is not there: nothing now, and the writer tells why.
        TestTree::state().OutputPath =
            QFile::encodeName(m_dir.filePath(QStringLiteral("missing/list.csv")));
        // Stands outside the macro below, so an exception from the constructor would fail the
        // test: only WriteCsv may report the missing folder.
        CsvStream stream(list, TestTree::state().OutputPath, QStringLiteral("L"),
                         CsvEncoding::Cp932, OutputFile::Claim::Named, poolOf(jobs));
        QVERIFY_THROWS_EXCEPTION(ReportError, WriteCsv(list, TestTree::state(), m_status, m_viewer,
                                                       CsvEncoding::Cp932, OutputFile::Claim::Named,
                                                       poolOf(jobs), &stream));
    }
}

void tst_CsvWriter::streamFailureLeavesNothing_data()
{
    QTest::addColumn<int>("jobs");
    QTest::newRow("one job") << 1;
    QTest::newRow("a thread") << 4;
}

// The disk refuses the file once it has taken part of it, while the walk still adds rows: the
// stream is dropped, the writer's own try fails and tells why, and no file is left; the old
// one stays as it was.
void tst_CsvWriter::streamFailureLeavesNothing()
{
    QFETCH(int, jobs);
    // A folder of its own, so that the final listing shows just the old file and anything left
    // beside it.
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/kept.csv");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the old list\r\n");
    }
    TestTree::state().OutputPath = QFile::encodeName(path);
    FileList list(TestTree::state());
    // Past 256 KiB every write fails (EFBIG, with the signal ignored).
    struct rlimit before
    {
    };
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // The default action of SIGXFSZ ends the process, so it has to be ignored before the limit is
    // lowered. A write past the limit then returns an error instead.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit is lowered, to 262144 bytes; the hard one stays, so the old value can be
    // restored without privileges.
    small.rlim_cur = 256 << 10;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    {
        CsvStream stream(list, TestTree::state().OutputPath, QStringLiteral("L"),
                         CsvEncoding::Cp932, OutputFile::Claim::Named, poolOf(jobs));
        // Each record takes more than 50 bytes, so 20000 of them come to over 1000000 and pass the
        // limit long before the last row.
        for (int k = 0; k < 20000; ++k)
            addRow(list, QStringLiteral("/フォルダ"), QStringLiteral("名前%1.txt").arg(k), k,
                   EntryKind::File);
        try {
            WriteCsv(list, TestTree::state(), m_status, m_viewer, CsvEncoding::Cp932,
                     OutputFile::Claim::Named, poolOf(jobs), &stream);
        } catch (const ReportError &e) {
            // Recorded rather than checked at once, so that the limit and the signal handler are
            // put back first.
            threw = true;
            QVERIFY(!e.text().isEmpty());
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldHandler);
    // A failing check returns from the function immediately; here that can no longer leave the
    // small limit in force for later tests.
    QVERIFY(threw);
    QCOMPARE(readAll(path), QByteArray("the old list\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("kept.csv")});
    // The viewer must not be opened on the old list as if it were the new one.
    QVERIFY(m_viewer.opened.isEmpty());
}

void tst_CsvWriter::utf8OnRequest()
{
    FileList list(TestTree::state());
    add(list, QStringLiteral("/データ"), QStringLiteral("a \"q\".txt"), 5368709120, "2024/03/05",
        "09:05:00");
    // In UTF-8 nothing is composed: the combining mark in the folder, the ohm sign and the
    // half-width mark must all come back unchanged. The year has five digits, so the date field is
    // longer than usual.
    add(list, QStringLiteral("/カ\u3099"), QStringLiteral("\u2126 ｶ\uFF9E.txt"), 1, "36812/02/20",
        "00:36:16");
    TestTree::state().VolumeLabel = QStringLiteral("ラベル");
    const QString path = QFile::decodeName(TestTree::state().OutputPath);

    const CsvResult result = write(list, CsvEncoding::Utf8);

    const QString text =
        utf8Heading() +
        QStringLiteral(
            "\"a \"\"q\"\".txt\",\"/データ\",5368709120,"
            "\"2024/03/05\",\"09:05:00\",\"ラベル\","
            "\"F\"\r\n"
            "\"\u2126 ｶ\uFF9E.txt\",\"/カ\u3099\",1,\"36812/02/20\",\"00:36:16\",\"ラベル\","
            "\"F\"\r\n");
    // The byte order mark is written for UTF-8 on request too, not only after a fall-back.
    QCOMPARE(readAll(path), "\xEF\xBB\xBF" + text.toUtf8());
    QCOMPARE(result.encoding, CsvEncoding::Utf8);
    // UTF-8 was asked for, so there is nothing to announce and the status ends empty.
    QCOMPARE(m_status.texts.last(), QString());
}

void tst_CsvWriter::secondRunReplacesFirst()
{
    const QString path = QFile::decodeName(TestTree::state().OutputPath);
    FileList first(TestTree::state());
    for (int i = 0; i < 50; ++i)
        add(first, QStringLiteral("/first"), QStringLiteral("f%1.txt").arg(i), i, "2024/03/05",
            "09:05:00");
    write(first);
    // The first file must be clearly longer than the second, or bytes left over from it at the end
    // would go unnoticed.
    QVERIFY(readAll(path).size() > 1000);

    FileList second(TestTree::state());
    add(second, QStringLiteral("/s"), QStringLiteral("only.txt"), 9, "2020/02/29", "12:00:00");
    // The first write cleared the path, so it is set again to aim at the same file.
    TestTree::state().OutputPath = QFile::encodeName(path);
    TestTree::state().VolumeLabel = QStringLiteral("V");
    write(second);
    QCOMPARE(readAll(path), cp932Heading() + "\"only.txt\",\"/s\",9,\"2020/02/29\",\"12:00:00\","
                                             "\"V\",\"F\"\r\n");
}

void tst_CsvWriter::missingFolderFails()
{
    FileList list(TestTree::state());
    add(list, QStringLiteral("/d"), QStringLiteral("a.txt"), 1, "2024/03/05", "09:05:00");
    const QString path = m_dir.path() + QStringLiteral("/no/such/folder/list.csv");
    TestTree::state().OutputPath = QFile::encodeName(path);

    QVERIFY_THROWS_EXCEPTION(ReportError, write(list));
    // A failed write keeps the path, where a successful one clears it.
    QCOMPARE(TestTree::state().OutputPath, QFile::encodeName(path));
    QVERIFY(m_viewer.opened.isEmpty());
    // Not even the topmost of the missing folders may be created.
    QVERIFY(!QFileInfo::exists(m_dir.path() + QStringLiteral("/no")));
}

void tst_CsvWriter::unwritableTargetKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/kept.csv");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the old list\r\n");
    }
    // Declared after dir, so it is destroyed before the folder is removed; a file that is still
    // immutable could not be deleted.
    Immutable guard{path};
    if (!guard.apply())
        QSKIP("chattr +i does not work on this file system");

    FileList list(TestTree::state());
    add(list, QStringLiteral("/d"), QStringLiteral("a.txt"), 1, "2024/03/05", "09:05:00");
    TestTree::state().OutputPath = QFile::encodeName(path);
    // A flag and a catch, because the text of the error is examined as well as its type.
    bool threw = false;
    try {
        write(list);
    } catch (const ReportError &e) {
        threw = true;
        QVERIFY(!e.text().isEmpty());
    }
    QVERIFY(threw);
    QCOMPARE(readAll(path), QByteArray("the old list\r\n"));
    // Nothing the writer made on the way may remain beside the old file, hidden files included.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("kept.csv")});
    QCOMPARE(TestTree::state().OutputPath, QFile::encodeName(path));
    QVERIFY(m_viewer.opened.isEmpty());
}

void tst_CsvWriter::opensInSpreadsheet_data()
{
    QTest::addColumn<QString>("name"); // of the second row
    // Held as an int and cast back to CsvEncoding when the list is written.
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("charset"); // the import filter's character set

    QTest::newRow("code page 932")
        << QStringLiteral("表 \"x\", y.txt") << int(CsvEncoding::Cp932) << QStringLiteral("60");
    QTest::newRow("UTF-8 asked for")
        << QStringLiteral("表 \"x\", y.txt") << int(CsvEncoding::Utf8) << QStringLiteral("76");
    // Code page 932 is requested, but the name forces UTF-8, so the import has to use the same
    // character set as in the row above.
    QTest::newRow("UTF-8 fallback")
        << QStringLiteral("한 \"x\", y.txt") << int(CsvEncoding::Cp932) << QStringLiteral("76");
}

// A spreadsheet program reads the file back into the values that were written.
void tst_CsvWriter::opensInSpreadsheet()
{
    QFETCH(QString, name);
    QFETCH(int, encoding);
    QFETCH(QString, charset);

    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        QSKIP("soffice is not installed");

    FileList list(TestTree::state());
    add(list, QStringLiteral("/データ"), QStringLiteral("ファイル名.txt"), qint64(5) << 30,
        "2024/03/05", "09:05:00");
    add(list, QStringLiteral("/データ/sub"), name, 12, "1999/12/31", "23:59:59");
    // The line break lies inside a quoted field, and the spreadsheet must read it as part of the
    // name, not as the end of the record.
    add(list, QStringLiteral("/データ"), QStringLiteral("line\nbreak"), 0, "2001/01/02", "03:04:05",
        EntryKind::Folder);
    TestTree::state().VolumeLabel = QStringLiteral("ｶﾅ ラベル");
    const QString path = QFile::decodeName(TestTree::state().OutputPath);
    write(list, CsvEncoding(encoding));

    // Declared before the process, so the folder outlasts it.
    QTemporaryDir work;
    QProcess lo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Together with the profile folder given on the command line, this keeps the program away from
    // the user's own settings.
    env.insert(QStringLiteral("HOME"), work.path());
    lo.setProcessEnvironment(env);
    // Date and time columns as text so they come back exactly as written.
    lo.start(
        soffice,
        {QStringLiteral("--headless"), QStringLiteral("--norestore"),
         QStringLiteral("-env:UserInstallation=file://") + work.path() + QStringLiteral("/profile"),
         QStringLiteral("--infilter=Text - txt - csv (StarCalc):44,34,") + charset +
             QStringLiteral(",1,4/2/5/2"),
         QStringLiteral("--convert-to"), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
         QStringLiteral("--outdir"), work.path() + QStringLiteral("/out"), path});
    // Waits up to four minutes. The call also returns false if the program could not be started.
    QVERIFY2(lo.waitForFinished(240000), "soffice did not finish");
    const QString converted = work.path() + QStringLiteral("/out/list.csv");
    // The converted file decides whether the run worked; if it is missing, the program's error
    // output is shown.
    QVERIFY2(QFileInfo::exists(converted), lo.readAllStandardError().constData());

    // The program writes its copy in UTF-8 whatever encoding it read, so this decoding is right
    // for every data row.
    const QList<QStringList> records = CsvText::parse(QString::fromUtf8(readAll(converted)));
    // All values are compared as text, in the order written: the large size must return with all
    // its digits, and dates and times without being reformatted.
    const QList<QStringList> expected{
        {QStringLiteral("ファイル名"), QStringLiteral("ディレクトリ"), QStringLiteral("サイズ"),
         QStringLiteral("日付"), QStringLiteral("時間"), QStringLiteral("ボリューム"),
         QStringLiteral("TYPE")},
        {QStringLiteral("ファイル名.txt"), QStringLiteral("/データ"), QStringLiteral("5368709120"),
         QStringLiteral("2024/03/05"), QStringLiteral("09:05:00"), QStringLiteral("ｶﾅ ラベル"),
         QStringLiteral("F")},
        {name, QStringLiteral("/データ/sub"), QStringLiteral("12"), QStringLiteral("1999/12/31"),
         QStringLiteral("23:59:59"), QStringLiteral("ｶﾅ ラベル"), QStringLiteral("F")},
        {QStringLiteral("line\nbreak"), QStringLiteral("/データ"), QStringLiteral("0"),
         QStringLiteral("2001/01/02"), QStringLiteral("03:04:05"), QStringLiteral("ｶﾅ ラベル"),
         QStringLiteral("D")},
    };
    QCOMPARE(records, expected);
}

// Creates a main with a QCoreApplication, so the tests need no display. The moc file is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_CsvWriter)
#include "tst_csvwriter.moc"
