/*
 * Builds small folder trees on disk, walks them with FolderWalker and compares the rows, counts
 * and status texts with what the tree should give. A test first sets its options, pattern or label
 * in the shared state, then calls Walk::run(), which hands those options to a new walker and keeps
 * the results for checking. rowsOf() and findRow() turn the list into comparable text or one row.
 * Most tests sort the rows first, since the file system decides the order; rowOrder() checks that
 * order itself. Times are set in UTC, and ZoneScope fixes the zone they are read in.
 */
#include "base/SharedState.h"
#include "common/TestTree.h"
#include "scan/FileList.h"
#include "scan/FolderWalker.h"

#include <optional>
#include <QDateTime>
#include <QSet>
#include <QTest>
#include <QTimeZone>

#include <cerrno>
#include <dirent.h>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using TestTree::Tree;

namespace {

// "F:sub/name" or "D:sub" for each row, in list order, relative to the tree's root.
QStringList rowsOf(const FileList &list, const QString &root)
{
    QStringList rows;
    // gypos is taken as the number of rows; depth() checks that it agrees with the size of
    // Entries.
    for (qint32 k = 0; k < list.gypos; ++k) {
        const FileEntry &e = list.Entries[k];
        QString dir = e.Directory;
        // With root "/t", a file "a" in "/t/sub" becomes "sub/a" and one in "/t" itself just "a".
        // Leading slashes are stripped in a loop, so a root given with or without its final slash
        // gives the same text.
        if (dir.startsWith(root))
            dir = dir.mid(root.size());
        while (dir.startsWith(QLatin1Char('/')))
            dir.remove(0, 1);
        const QString rel = dir.isEmpty() ? e.FileName : dir + QLatin1Char('/') + e.FileName;
        rows << e.typeText() + QLatin1Char(':') + rel;
    }
    return rows;
}

// Matches the bare name and ignores the folder, returning the first hit, so a tree searched this
// way needs names that occur once.
std::optional<FileEntry> findRow(const FileList &list, const QString &name)
{
    for (qint32 k = 0; k < list.gypos; ++k) {
        FileEntry e = list.Entries[size_t(k)];
        if (e.FileName == name)
            return e;
    }
    return std::nullopt;
}

// The names of one folder in the order the file system enumerates them.
QStringList enumerationOrder(const QString &folder)
{
    // A folder that cannot be opened gives an empty list, the same as a folder with no entries.
    // Nothing is sorted: the order of readdir() is the result.
    QStringList names;
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *de = readdir(dir)) {
        const QString name = QFile::decodeName(de->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    closedir(dir);
    return names;
}

// One walk and what it left. The tests make a new Walk for each walk, because run() empties the
// list but not the status log, whose texts would otherwise add up.
struct Walk
{
    FileList list{TestTree::state()};
    TestTree::StatusLog status;
    int unreadable = 0;
    int startError = 0;

    // The path is turned into the bytes the file system uses. The two results are copied out
    // because the walker ends with this function.
    void run(const QString &folder)
    {
        list.ResetList();
        FolderWalker walker(list, TestTree::state().options, status);
        walker.ScanFolder(1, QFile::encodeName(folder));
        unreadable = walker.unreadableFolders();
        startError = walker.startError();
    }
};

// Gives seconds since 1970 whatever the local zone is, so a test can fix a file's time first and
// choose the zone to read it in afterwards.
qint64 utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
}

} // namespace

// Qt Test runs the private slots; one with a _data twin runs once per data row, and init() runs
// before each of those runs.
class tst_FolderWalker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void depth_data();
    void depth();
    void rowOrder_data();
    void rowOrder();
    void dotEntriesNeverListed();
    void filterAppliesToFilesOnly_data();
    void filterAppliesToFilesOnly();
    void rowFields();
    void startFolderWithTrailingSlash();
    void missingStartFolder();
    void localTimeTexts_data();
    void localTimeTexts();
    void yearsOfAnyLength_data();
    void yearsOfAnyLength();
    void largeSizes_data();
    void largeSizes();
    void blankEdgedNames();
    void undecodableNameEntered();
    void linksListedNotFollowed();
    void unreadableFolderSkippedAndCounted();
    void stoppedWalkClosesItsFolders();
};

void tst_FolderWalker::init()
{
    // The tests change Nest, Folder, FilePattern and VolumeLabel in the shared state and do not
    // put them back, so without this a test would inherit the settings of the one before.
    TestTree::resetShared();
}

// A chain nine levels deep: level k holds fk.txt and the folder d(k+1); d10 is empty.
void tst_FolderWalker::depth_data()
{
    QTest::addColumn<int>("nest");
    QTest::addColumn<bool>("folderRows");
    QTest::addColumn<QStringList>("expected");   // sorted rows
    QTest::addColumn<QStringList>("statusDirs"); // folders announced, in order

    auto expectFor = [](int nest, bool folderRows) {
        QStringList rows;
        // Nest 2 with folder rows gives f1.txt, d2, d2/f2.txt and d2/d3. Zero and below give no
        // rows, and anything above 8 gives the same as 8, so f9.txt is not expected at any nest.
        const int levels = qBound(0, nest, 8);
        QString dir;
        for (int k = 1; k <= levels; ++k) {
            rows << QStringLiteral("F:%1f%2.txt").arg(dir).arg(k);
            if (folderRows)
                rows << QStringLiteral("D:%1d%2").arg(dir).arg(k + 1);
            dir += QStringLiteral("d%1/").arg(k + 1);
        }
        rows.sort();
        return rows;
    };
    auto announced = [](int nest) {
        QStringList dirs;
        QString dir;
        // Announcements reach one folder further than the rows do: nest 1 announces d2 though none
        // of its entries is listed. The start folder is not announced, and the last one is d8, at
        // nest 7 and above.
        for (int k = 1; k <= qMin(nest, 7); ++k) {
            dir += QStringLiteral("d%1").arg(k + 1);
            dirs << dir;
            dir += QLatin1Char('/');
        }
        return dirs;
    };

    // Covers both sides of each limit: -1 and 0 list nothing, 1 to 3 stop inside the chain, and 8,
    // 9 and 20 must come out alike.
    for (int nest : {-1, 0, 1, 2, 3, 8, 9, 20}) {
        for (bool folderRows : {false, true}) {
            QTest::addRow("nest %d, %s", nest, folderRows ? "folder rows" : "files only")
                << nest << folderRows << expectFor(nest, folderRows) << announced(nest);
        }
    }
}

void tst_FolderWalker::depth()
{
    QFETCH(int, nest);
    QFETCH(bool, folderRows);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, statusDirs);

    Tree tree;
    QString dir;
    for (int k = 1; k <= 9; ++k) {
        tree.file(dir + QStringLiteral("f%1.txt").arg(k), "x");
        dir += QStringLiteral("d%1/").arg(k + 1);
    }
    // dir has ended up as ".../d10/"; the final slash is cut off, and d10 is made by itself
    // because no file goes into it.
    tree.folder(dir.chopped(1));

    TestTree::state().options.Nest = qint16(nest);
    // The option works the other way round from its name: true leaves the folder rows out, false
    // lists them.
    TestTree::state().options.Folder = !folderRows;
    Walk walk;
    walk.run(tree.root());

    QStringList rows = rowsOf(walk.list, tree.root());
    rows.sort();
    QCOMPARE(rows, expected);
    QCOMPARE(walk.list.gypos, qint32(walk.list.Entries.size()));

    QStringList expectedStatus;
    for (const QString &d : statusDirs)
        expectedStatus << tree.path(d) + QStringLiteral("を検索中です。");
    // Compared unsorted, since the chain has one folder per level and so only one possible order.
    // Each text is the full path followed by the fixed ending.
    QCOMPARE(walk.status.texts, expectedStatus);
}

void tst_FolderWalker::rowOrder_data()
{
    QTest::addColumn<bool>("folderRows");
    // The files must come in the same order in both cases: leaving out folder rows does not keep
    // the walk from entering the folders.
    QTest::newRow("folder rows") << true;
    QTest::newRow("files only") << false;
}

// A folder's own entries come first, in enumeration order; then its subfolders are entered in
// that same order, each one wholly before the next.
void tst_FolderWalker::rowOrder()
{
    QFETCH(bool, folderRows);

    Tree tree;
    tree.file(QStringLiteral("a"));
    tree.file(QStringLiteral("X/x1"));
    tree.file(QStringLiteral("X/Y/y1"));
    tree.file(QStringLiteral("b"));
    tree.file(QStringLiteral("Z/z1"));
    // Enough names that enumeration order is unlikely to be creation or name order.
    for (const char *name : {"m1", "q7", "c3", "k2", "e9"}) {
        tree.file(QString::fromLatin1(name));
        tree.file(QStringLiteral("Z/W/") + QString::fromLatin1(name));
        tree.file(QStringLiteral("X/Y/") + QString::fromLatin1(name));
    }
    tree.folder(QStringLiteral("P"));
    tree.folder(QStringLiteral("X/Q"));

    QStringList expected;
    // A std::function, because the lambda calls itself by name. It works out the expected order
    // from the real enumeration, independently of the walker.
    std::function<void(const QString &)> visit = [&](const QString &rel) {
        // Subfolders are kept back until the folder's own entries are done. If the root enumerates
        // as a, X, b, the result is a, X, b and then what is in X; visiting X at once would put
        // its contents before b.
        QStringList subfolders;
        for (const QString &name : enumerationOrder(tree.path(rel))) {
            const QString child = rel.isEmpty() ? name : rel + QLatin1Char('/') + name;
            const bool isDir = QFileInfo(tree.path(child)).isDir();
            if (isDir)
                subfolders << child;
            if (!isDir)
                expected << QStringLiteral("F:") + child;
            else if (folderRows)
                expected << QStringLiteral("D:") + child;
        }
        for (const QString &sub : subfolders)
            visit(sub);
    };
    visit(QString());

    TestTree::state().options.Folder = !folderRows;
    Walk walk;
    walk.run(tree.root());
    QCOMPARE(rowsOf(walk.list, tree.root()), expected);
}

void tst_FolderWalker::dotEntriesNeverListed()
{
    Tree tree;
    tree.file(QStringLiteral("one.txt"));
    tree.file(QStringLiteral("sub/two.txt"));
    tree.file(QStringLiteral(".hidden"));
    tree.file(QStringLiteral("..twodots"));
    TestTree::state().options.Folder = false;

    Walk walk;
    walk.run(tree.root());
    const QStringList rows = rowsOf(walk.list, tree.root());
    // A folder reached a second time through "." would repeat rows, and the set would then be
    // smaller than the list.
    QCOMPARE(QSet<QString>(rows.begin(), rows.end()).size(), rows.size());
    QStringList sorted = rows;
    sorted.sort();
    // "..twodots" and ".hidden" are ordinary names that only start like the two special entries; a
    // test on the first characters alone would lose them.
    QStringList expected{QStringLiteral("F:..twodots"), QStringLiteral("F:.hidden"),
                         QStringLiteral("F:one.txt"), QStringLiteral("D:sub"),
                         QStringLiteral("F:sub/two.txt")};
    expected.sort();
    QCOMPARE(sorted, expected);
}

void tst_FolderWalker::filterAppliesToFilesOnly_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");

    const QString data = QStringLiteral("D:data");
    QTest::newRow("*.*") << QStringLiteral("*.*")
                         << QStringList{QStringLiteral("F:README"), QStringLiteral("F:budget.xls"),
                                        data, QStringLiteral("F:data/notes.txt"),
                                        QStringLiteral("F:readme.txt")};
    QTest::newRow("*.txt") << QStringLiteral("*.txt")
                           << QStringList{data, QStringLiteral("F:data/notes.txt"),
                                          QStringLiteral("F:readme.txt")};
    QTest::newRow("*.XLS") << QStringLiteral("*.XLS")
                           << QStringList{QStringLiteral("F:budget.xls"), data};
    QTest::newRow("nothing matches") << QStringLiteral("*.doc") << QStringList{data};
    QTest::newRow("empty") << QString()
                           << QStringList{QStringLiteral("F:README"),
                                          QStringLiteral("F:budget.xls"), data,
                                          QStringLiteral("F:data/notes.txt"),
                                          QStringLiteral("F:readme.txt")};
}

void tst_FolderWalker::filterAppliesToFilesOnly()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);

    Tree tree;
    tree.file(QStringLiteral("README"));
    tree.file(QStringLiteral("readme.txt"));
    tree.file(QStringLiteral("budget.xls"));
    tree.file(QStringLiteral("data/notes.txt"));

    TestTree::state().options.Folder = false;
    TestTree::state().FilePattern = pattern;
    Walk walk;
    walk.run(tree.root());
    QStringList rows = rowsOf(walk.list, tree.root());
    rows.sort();
    expected.sort();
    QCOMPARE(rows, expected);
}

void tst_FolderWalker::rowFields()
{
    const qint64 fileTime = utc(1999, 3, 18, 9, 5, 7);
    const qint64 folderTime = utc(2001, 11, 30, 22, 0, 59);
    Tree tree;
    tree.file(QStringLiteral("sub/memo.txt"), "twelve bytes", fileTime);
    // The folder is stamped after its file is made, because adding an entry to a folder changes
    // the folder's own time.
    tree.stamp(QStringLiteral("sub"), folderTime);

    // With the zone set to UTC, the texts in the rows show the same figures that were given to
    // utc() above.
    TestTree::ZoneScope zone("UTC");
    TestTree::state().options.Folder = false;

    // The label belongs in file and folder rows alike, and an empty one has to stay empty.
    for (const QString &label : {QString(), QStringLiteral("DATA_01")}) {
        TestTree::state().VolumeLabel = label;
        Walk walk;
        walk.run(tree.root());
        QCOMPARE(walk.list.gypos, 2);

        const std::optional<FileEntry> file = findRow(walk.list, QStringLiteral("memo.txt"));
        QVERIFY(file);
        QCOMPARE(file->Directory, tree.path(QStringLiteral("sub")));
        // The content "twelve bytes" is itself 12 bytes long.
        QCOMPARE(file->Size, qint64(12));
        QCOMPARE(file->dateText(), QStringLiteral("1999/03/18"));
        QCOMPARE(file->timeText(), QStringLiteral("09:05:07"));
        QCOMPARE(file->Volume, label);
        QCOMPARE(file->Type, EntryKind::File);

        // A folder's own length means nothing to a reader of the list.
        const std::optional<FileEntry> folder = findRow(walk.list, QStringLiteral("sub"));
        QVERIFY(folder);
        QCOMPARE(folder->Directory, tree.root());
        QCOMPARE(folder->Size, qint64(0));
        QCOMPARE(folder->dateText(), QStringLiteral("2001/11/30"));
        QCOMPARE(folder->timeText(), QStringLiteral("22:00:59"));
        QCOMPARE(folder->Volume, label);
        QCOMPARE(folder->Type, EntryKind::Folder);
    }
}

void tst_FolderWalker::startFolderWithTrailingSlash()
{
    Tree tree;
    tree.file(QStringLiteral("top.txt"));
    tree.file(QStringLiteral("sub/inner.txt"));

    Walk walk;
    walk.run(tree.root() + QLatin1Char('/'));
    const std::optional<FileEntry> top = findRow(walk.list, QStringLiteral("top.txt"));
    const std::optional<FileEntry> inner = findRow(walk.list, QStringLiteral("inner.txt"));
    QVERIFY(top);
    QVERIFY(inner);
    // Files of the start folder keep the path just as it was given, final slash included, while
    // the path of a subfolder is joined with a single slash and not two.
    QCOMPARE(top->Directory, tree.root() + QLatin1Char('/'));
    QCOMPARE(inner->Directory, tree.path(QStringLiteral("sub")));
    QCOMPARE(walk.status.texts,
             QStringList{tree.path(QStringLiteral("sub")) + QStringLiteral("を検索中です。")});
}

void tst_FolderWalker::missingStartFolder()
{
    Tree tree;
    Walk walk;
    walk.run(tree.path(QStringLiteral("not-there")));
    QCOMPARE(walk.list.gypos, 0);
    QVERIFY(walk.list.Entries.empty());
    QVERIFY(walk.status.texts.isEmpty());
    // The start folder counts as unreadable itself, and startError holds the errno that tells why.
    // No status text is written for it.
    QCOMPARE(walk.unreadable, 1);
    QCOMPARE(walk.startError, ENOENT);

    tree.file(QStringLiteral("plain.txt"));
    Walk file;
    file.run(tree.path(QStringLiteral("plain.txt")));
    QCOMPARE(file.list.gypos, 0);
    // A start path that is a file fails with a different errno, so a caller can tell it from a
    // missing one.
    QCOMPARE(file.startError, ENOTDIR);

    // An empty folder is no failure at all.
    Walk empty;
    tree.folder(QStringLiteral("empty"));
    empty.run(tree.path(QStringLiteral("empty")));
    QCOMPARE(empty.list.gypos, 0);
    QCOMPARE(empty.unreadable, 0);
    QCOMPARE(empty.startError, 0);
}

void tst_FolderWalker::localTimeTexts_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");

    // The file was last written at 23:30 UTC on the last day of 2023.
    QTest::newRow("UTC") << QByteArray("UTC") << QStringLiteral("2023/12/31")
                         << QStringLiteral("23:30:00");
    // Nine hours ahead: 23:30 becomes 08:30 on the next day, which also changes the month and the
    // year.
    QTest::newRow("Asia/Tokyo") << QByteArray("Asia/Tokyo") << QStringLiteral("2024/01/01")
                                << QStringLiteral("08:30:00");
    // Five hours behind in winter, so the date stays in the old year.
    QTest::newRow("America/New_York") << QByteArray("America/New_York")
                                      << QStringLiteral("2023/12/31") << QStringLiteral("18:30:00");
    // Five and a half hours ahead: 23:30 becomes 05:00, which an offset in whole hours would miss.
    QTest::newRow("Asia/Kolkata") << QByteArray("Asia/Kolkata") << QStringLiteral("2024/01/01")
                                  << QStringLiteral("05:00:00");
}

void tst_FolderWalker::localTimeTexts()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, date);
    QFETCH(QString, time);

    const qint64 written = utc(2023, 12, 31, 23, 30, 0);
    Tree tree;
    tree.file(QStringLiteral("late.txt"), "x", written);

    TestTree::ZoneScope scope(zone);
    QString timeText;
    // FileTimeText() returns the date and puts the time into its second argument, so this line has
    // to come before the check of timeText. The same file is then walked to show that the rows
    // carry the same texts.
    QCOMPARE(FileTimeText(written, timeText), date);
    QCOMPARE(timeText, time);

    Walk walk;
    walk.run(tree.root());
    QCOMPARE(walk.list.gypos, 1);
    QCOMPARE(walk.list.Entries[0].dateText(), date);
    QCOMPARE(walk.list.Entries[0].timeText(), time);
}

void tst_FolderWalker::yearsOfAnyLength_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");

    // This row and the next are one second apart, where the year grows from four digits to five.
    QTest::newRow("last second of 9999")
        << qint64(253402300799) << QByteArray("UTC") << QStringLiteral("9999/12/31")
        << QStringLiteral("23:59:59");
    QTest::newRow("year 10000") << qint64(253402300800) << QByteArray("UTC")
                                << QStringLiteral("10000/01/01") << QStringLiteral("00:00:00");
    QTest::newRow("2^40 s") << (qint64(1) << 40) << QByteArray("UTC")
                            << QStringLiteral("36812/02/20") << QStringLiteral("00:36:16");
    QTest::newRow("2^40 s in Tokyo") << (qint64(1) << 40) << QByteArray("Asia/Tokyo")
                                     << QStringLiteral("36812/02/20") << QStringLiteral("09:36:16");
    QTest::newRow("-2^40 s") << -(qint64(1) << 40) << QByteArray("UTC")
                             << QStringLiteral("-32873/11/12") << QStringLiteral("23:23:44");
    // Year 0 exists in this count and is written with four digits; the second before it belongs to
    // year -1, whose digits are padded after the sign.
    QTest::newRow("year 0") << qint64(-62167219200) << QByteArray("UTC")
                            << QStringLiteral("0000/01/01") << QStringLiteral("00:00:00");
    QTest::newRow("last second of year -1")
        << qint64(-62167219201) << QByteArray("UTC") << QStringLiteral("-0001/12/31")
        << QStringLiteral("23:59:59");
    // The year is above 2147483647, more than the int year field of the C library's struct tm can
    // hold.
    QTest::newRow("2^62 s, past the C calendar")
        << (qint64(1) << 62) << QByteArray("UTC") << QStringLiteral("146138514283/06/19")
        << QStringLiteral("07:45:04");
    QTest::newRow("2^62 s in Tokyo")
        << (qint64(1) << 62) << QByteArray("Asia/Tokyo") << QStringLiteral("146138514283/06/19")
        << QStringLiteral("16:45:04");
    // The largest and smallest values of the type: adding a zone offset or taking the absolute
    // value in 64 bits would overflow here.
    QTest::newRow("latest time") << std::numeric_limits<qint64>::max() << QByteArray("UTC")
                                 << QStringLiteral("292277026596/12/04")
                                 << QStringLiteral("15:30:07");
    QTest::newRow("earliest time")
        << std::numeric_limits<qint64>::min() << QByteArray("UTC")
        << QStringLiteral("-292277022657/01/27") << QStringLiteral("08:29:52");
    // Days have to be rounded down, not towards zero: -1 is day -1 at second 86399, hence 23:59:59
    // on the day before, whereas -1 / 86400 in C++ is 0.
    QTest::newRow("a second before 1970")
        << qint64(-1) << QByteArray("UTC") << QStringLiteral("1969/12/31")
        << QStringLiteral("23:59:59");
}

// File systems hold times far outside four-digit years; the true year is written.
void tst_FolderWalker::yearsOfAnyLength()
{
    QFETCH(qint64, seconds);
    QFETCH(QByteArray, zone);
    QFETCH(QString, date);
    QFETCH(QString, time);

    TestTree::ZoneScope scope(zone);
    QString timeText;
    QCOMPARE(FileTimeText(seconds, timeText), date);
    QCOMPARE(timeText, time);
}

void tst_FolderWalker::largeSizes_data()
{
    QTest::addColumn<qint64>("size");
    // 2^31 is the first value past a signed 32-bit number. Cut to 32 bits, 4 GiB would become 0, 4
    // GiB + 1 would become 1, and 5 GiB + 7 would become 1073741831.
    QTest::newRow("2 GiB") << (qint64(1) << 31);
    QTest::newRow("4 GiB") << (qint64(1) << 32);
    QTest::newRow("4 GiB + 1") << (qint64(1) << 32) + 1;
    QTest::newRow("5 GiB + 7") << (qint64(5) << 30) + 7;
}

void tst_FolderWalker::largeSizes()
{
    QFETCH(qint64, size);
    Tree tree;
    // A sparse file reports its full length without that much data being written, so gigabyte
    // sizes cost little disk space.
    tree.sparseFile(QStringLiteral("big.img"), size);

    Walk walk;
    walk.run(tree.root());
    QCOMPARE(walk.list.gypos, 1);
    QCOMPARE(walk.list.Entries[0].Size, size);
}

// Blanks at either end are part of a name here: rows keep them and the walk enters such a
// folder by its exact name.
void tst_FolderWalker::blankEdgedNames()
{
    Tree tree;
    tree.file(QStringLiteral(" lead.txt"));
    tree.file(QStringLiteral("trail.txt "));
    tree.file(QStringLiteral("  both  "));
    tree.file(QStringLiteral(" sp dir /inner.txt"));
    tree.file(QStringLiteral(" sp dir /deep /x.txt"));
    TestTree::state().options.Folder = false;

    Walk walk;
    walk.run(tree.root());
    QStringList rows = rowsOf(walk.list, tree.root());
    rows.sort();
    QStringList expected{QStringLiteral("F: lead.txt"),
                         QStringLiteral("F:trail.txt "),
                         QStringLiteral("F:  both  "),
                         QStringLiteral("D: sp dir "),
                         QStringLiteral("F: sp dir /inner.txt"),
                         QStringLiteral("D: sp dir /deep "),
                         QStringLiteral("F: sp dir /deep /x.txt")};
    expected.sort();
    QCOMPARE(rows, expected);
    // A folder opened by a trimmed name would not be found and would be counted here.
    QCOMPARE(walk.unreadable, 0);

    const std::optional<FileEntry> x = findRow(walk.list, QStringLiteral("x.txt"));
    QVERIFY(x);
    // Every folder on the way keeps its blanks, not just the last one.
    QCOMPARE(x->Directory, tree.path(QStringLiteral(" sp dir /deep ")));
}

// A name that is not valid UTF-8 reaches the list as its text, \xHH for each byte that is not
// part of UTF-8, and the walk still enters the folder by the bytes the file system gave.
void tst_FolderWalker::undecodableNameEntered()
{
    Tree tree;
    // Built from raw bytes, since 0xFF and 0xFE occur nowhere in valid UTF-8. The file inside is
    // made with open() for the same reason, its path running through that folder.
    const QByteArray folder = tree.raw(QString()) + "/bad\xff\xfe";
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    {
        const int fd = ::open((folder + "/inner.txt").constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    TestTree::state().options.Folder = false;

    Walk walk;
    walk.run(tree.root());
    QCOMPARE(walk.list.gypos, 2);
    QCOMPARE(walk.unreadable, 0);
    QVERIFY(findRow(walk.list, QStringLiteral("bad\\xFF\\xFE")));
    const std::optional<FileEntry> e = findRow(walk.list, QStringLiteral("inner.txt"));
    QVERIFY(e);
    // The folder's text is for the list only: opening a folder really named with backslashes would
    // fail, so finding inner.txt proves that the walk kept the original bytes.
    QCOMPARE(e->Directory, tree.root() + QStringLiteral("/bad\\xFF\\xFE"));
}

// A link is listed by its own metadata, as a file, and never entered.
void tst_FolderWalker::linksListedNotFollowed()
{
    const qint64 linkTime = utc(2010, 6, 1, 12, 0, 0);
    Tree tree;
    tree.file(QStringLiteral("real/r.txt"), "content");
    // The targets cover what following could lead to: "loop" and "real/back" come round to the
    // tree again, "up" leaves it, and "dangling" has nothing behind it. Each would go wrong in its
    // own way if the walk looked through the link.
    const QList<QPair<QString, QString>> links{
        {QStringLiteral("dirlink"), QStringLiteral("real")},
        {QStringLiteral("loop"), QStringLiteral(".")},
        {QStringLiteral("up"), QStringLiteral("..")},
        {QStringLiteral("real/back"), QStringLiteral("..")},
        {QStringLiteral("filelink"), QStringLiteral("real/r.txt")},
        {QStringLiteral("dangling"), QStringLiteral("nowhere/at/all")},
    };
    for (const auto &[name, target] : links)
        tree.link(name, target, linkTime);

    TestTree::ZoneScope zone("UTC");
    TestTree::state().options.Folder = false;
    Walk walk;
    walk.run(tree.root());

    QStringList rows = rowsOf(walk.list, tree.root());
    rows.sort();
    QStringList expected{QStringLiteral("D:real"),      QStringLiteral("F:real/r.txt"),
                         QStringLiteral("F:real/back"), QStringLiteral("F:dirlink"),
                         QStringLiteral("F:loop"),      QStringLiteral("F:up"),
                         QStringLiteral("F:filelink"),  QStringLiteral("F:dangling")};
    expected.sort();
    QCOMPARE(rows, expected);

    for (const auto &[name, target] : links) {
        // The part after the last slash is what the row holds as its name: "real/back" is looked
        // up as "back".
        const std::optional<FileEntry> e = findRow(walk.list, name.section(QLatin1Char('/'), -1));
        QVERIFY2(e, qPrintable(name));
        // A link's own size is the length of its target text: 10 for "real/r.txt", 2 for "..". The
        // size of the file behind it would be 7, the length of "content".
        QCOMPARE(e->Size, qint64(QFile::encodeName(target).size()));
        QCOMPARE(e->dateText(), QStringLiteral("2010/06/01"));
        QCOMPARE(e->timeText(), QStringLiteral("12:00:00"));
    }
    QCOMPARE(walk.unreadable, 0);
}

void tst_FolderWalker::unreadableFolderSkippedAndCounted()
{
    Tree tree;
    tree.file(QStringLiteral("top.txt"));
    tree.file(QStringLiteral("locked/secret.txt"));
    tree.file(QStringLiteral("locked/below/deeper.txt"));
    tree.file(QStringLiteral("open/o.txt"));
    // The walk may run under another user id below, and that user has to be able to enter and read
    // the root.
    QVERIFY(::chmod(tree.raw(QString()).constData(), 0755) == 0);
    QVERIFY(::chmod(tree.raw(QStringLiteral("locked")).constData(), 0) == 0);
    TestTree::state().options.Folder = false;

    // Permission bits do not stop root: walk as an ordinary user for the length of the walk.
    const bool dropped = ::geteuid() == 0;
    if (dropped)
        QVERIFY(::seteuid(65534) == 0);
    Walk walk;
    walk.run(tree.root());
    // Only the effective id was changed, so it can be set back to 0. This happens before the
    // comparisons, since a failed one returns at once and would leave the process as the other
    // user and the folder locked.
    if (dropped)
        QVERIFY(::seteuid(0) == 0);
    ::chmod(tree.raw(QStringLiteral("locked")).constData(), 0755);

    QStringList rows = rowsOf(walk.list, tree.root());
    rows.sort();
    // "locked" has a row because its parent could be read; only what is inside is missing.
    QCOMPARE(rows, (QStringList{QStringLiteral("D:locked"), QStringLiteral("D:open"),
                                QStringLiteral("F:open/o.txt"), QStringLiteral("F:top.txt")}));
    // One, not two: the walk does not get to see "locked/below", so it cannot count it.
    QCOMPARE(walk.unreadable, 1);
}

namespace {
// Listing the folder may itself hold a descriptor open, but that adds the same to both counts, and
// the test only compares one with the other.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                   .size());
}
// A type of its own, so the check below accepts this exception and no other.
struct Stopped
{
};
} // namespace

// A yield that throws (the window's Stop, an ended program) unwinds every open level: each
// folder the walk holds open is closed on the way out.
void tst_FolderWalker::stoppedWalkClosesItsFolders()
{
    Tree tree;
    QString deep;
    // A chain of six folders, d1 down to d6, each with one file and, except for the last, one
    // subfolder.
    for (int level = 1; level <= 6; ++level) {
        deep += QStringLiteral("d%1/").arg(level);
        tree.file(deep + QStringLiteral("f.txt"));
    }
    const int before = openDescriptors();
    // Repeated so that a single descriptor left open per walk would add up to ten. List, log and
    // walker are new in each round.
    for (int round = 0; round < 10; ++round) {
        FileList list(TestTree::state());
        TestTree::StatusLog status;
        int calls = 0;
        // Deep enough that every level is open when the walk is stopped.
        FolderWalker walker(list, TestTree::state().options, status, [&calls] {
            // The function given to the walker is its yield; it throws on its 14th call, in the
            // middle of the walk.
            if (++calls == 14)
                throw Stopped();
        });
        QVERIFY_THROWS_EXCEPTION(Stopped, walker.ScanFolder(1, tree.raw(QString())));
        // Shows that the walk got as far as the 14th call and did not call the yield again while
        // unwinding.
        QVERIFY(calls == 14);
    }
    // Compared with the count from before the first round, so a descriptor kept by any of the ten
    // shows up.
    QCOMPARE(openDescriptors(), before);
}

// Runs the tests with a core application, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_FolderWalker)
#include "tst_folderwalker.moc"
