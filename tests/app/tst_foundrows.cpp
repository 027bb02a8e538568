/*
 * Checks row filters, the choice of the newest catalogues, the comparison of two lists and the
 * printed table by calling the program's classes directly, without starting a process. Small
 * builders turn literals into rows and catalogue properties, and two helpers reduce the results to
 * plain text, so an expected value is a readable string in which order counts too. A test function
 * with a _data twin runs once for each row the twin adds. The large comparison has no such twin:
 * it builds its lists in a loop and holds the result from a thread pool against the one made
 * without it.
 */
#include "app/CompareJob.h"
#include "app/FindJob.h"
#include "app/FoundOutput.h"
#include "app/FoundRows.h"
#include "app/TerminalText.h"
#include "common/Strings.h"
#include "parallel/Pool.h"

#include <QTest>
#include <QTimeZone>

namespace {

// The texts are taken as UTF-8. With the last two arguments left out, the row is a file whose own
// volume text is empty.
CatalogueRow row(QByteArrayView folder, QByteArrayView name, qint64 size, const char *date,
                 const char *time, const char *volume = "", EntryKind kind = EntryKind::File)
{
    CatalogueRow r;
    r.folder = QString::fromUtf8(folder);
    r.name = QString::fromUtf8(name);
    r.size = size;
    r.date = QString::fromUtf8(date);
    r.time = QString::fromUtf8(time);
    r.volume = QString::fromUtf8(volume);
    r.kind = kind;
    return r;
}

// Rows of three volumes, as find meets them: the label each row is found under.
struct Labelled
{
    CatalogueRow row;
    // Goes to the matcher as an argument of its own. The rows of threeVolumes() leave row.volume
    // empty, so a --volume filter has this label to go by.
    QString volume;
};

// joinedNames() lists its hits in this order, so moving a row here means reordering the expected
// names. Several values sit exactly on a limit that filters_data() tries, such as the size 2048
// and the time 09:05:00 with 09:04:59 just before it.
std::vector<Labelled> threeVolumes()
{
    std::vector<Labelled> all;
    auto add = [&](const char *volume, CatalogueRow r) {
        all.push_back({std::move(r), QString::fromUtf8(volume)});
    };
    add("DATA01", row("/media/a", "Report.XLS", 1000, "1999/03/18", "09:05:00"));
    add("DATA01", row("/media/a/2019", "img_0001.jpg", 2048, "2019/07/01", "12:00:00"));
    add("DATA01", row("/media/a", "2019", 0, "2019/07/01", "12:00:00", "", EntryKind::Folder));
    add("usb", row("/mnt/usb/写真", "旅行.JPG", 5 << 20, "2024/03/05", "09:05:00"));
    add("usb", row("/mnt/usb", "README", 10, "2024/03/05", "09:04:59"));
    // The size is 5368709120 bytes, more than 32 bits hold, so the cast has to come before the
    // shift.
    add("Backup", row("/srv/b/2019", "big.iso", qint64(5) << 30, "2024/03/06", "00:00:00"));
    // As text "10000/01/01" sorts before "2024/03/05"; the --newer case expects this row, so the
    // year has to count as a number. The name holds brackets that a pattern reads as a set.
    add("Backup", row("/srv/b", "notes[1].txt", 1, "10000/01/01", "00:00:00"));
    return all;
}

// Gives the names a filter admits, joined by commas in the order of threeVolumes(). An empty
// string means that no row matched.
QString joinedNames(const RowFilter &filter)
{
    const RowMatcher m(filter);
    QStringList names;
    for (const Labelled &l : threeVolumes())
        if (m.matches(l.row, l.volume))
            names << l.row.name;
    return names.join(QLatin1Char(','));
}

// A negative start time leaves walkStarted unset, which is how a case describes a catalogue that
// does not say when its walk began. Zero and above are seconds since the epoch in UTC.
CatalogueProperties props(const char *uuid, const char *label, const char *start, qint64 started)
{
    CatalogueProperties p;
    p.present = true;
    p.volumeUuid = QString::fromUtf8(uuid);
    p.volumeLabel = QString::fromUtf8(label);
    p.startFolder = QString::fromUtf8(start);
    if (started >= 0)
        p.walkStarted = QDateTime::fromSecsSinceEpoch(started, QTimeZone::utc());
    return p;
}

// The changes in one line each: the kind's letter, the folder and name, and what was before.
QStringList described(const FoundRows &rows)
{
    QStringList lines;
    // The enumerator's value is itself the letter shown: A for added, R for removed, C for
    // changed, M for moved. The arrow part appears only when the row has a "before" text, so added
    // and removed rows end at the name.
    for (const FoundRow &f : rows.rows)
        lines << QString(QLatin1Char(char(f.change))) + QLatin1Char(' ') + f.row.folder +
                     QLatin1Char('|') + f.row.name +
                     (f.before.isEmpty() ? QString() : QStringLiteral(" <- ") + f.before);
    return lines;
}

} // namespace

// What find shows and compare tells, in process: each filter on rows of three volumes, the
// newest catalogue of each volume and start folder, the changes of a tree between two lists,
// and the table fitted to a terminal.
class tst_FoundRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a function with its data by the _data suffix, and QFETCH finds a column by the
    // text given to addColumn. A column renamed in one place only fails when the test runs, not
    // when it is built.
    void filters_data();
    void filters();
    void newestOfEach_data();
    void newestOfEach();
    void changes_data();
    void changes();
    void changesOnThreads();
    void tableFits_data();
    void tableFits();
};

void tst_FoundRows::filters_data()
{
    QTest::addColumn<RowFilter>("filter");
    QTest::addColumn<QString>("names");
    auto wild = [](const char *p) {
        RowFilter f;
        f.pattern = QString::fromUtf8(p);
        return f;
    };
    QTest::newRow("wildcard, case-blind")
        << wild("*.jpg") << QStringLiteral("img_0001.jpg,旅行.JPG");
    QTest::newRow("*.* admits a name without a dot")
        << wild("*.*")
        << QStringLiteral("Report.XLS,img_0001.jpg,2019,旅行.JPG,README,big.iso,notes[1].txt");
    // Against img_0001.jpg the three # take 000, the set that excludes a to z takes the 1, and .*
    // takes .jpg.
    QTest::newRow("# is a digit, [!...] a set")
        << wild("img_###[!a-z].*") << QStringLiteral("img_0001.jpg");
    QTest::newRow("the whole name, not a part") << wild("eport.xls") << QString();
    // The set [[] holds just the opening bracket; the 1 and the closing bracket after it stand for
    // themselves.
    QTest::newRow("a bracket that closes is a set, so the name needs [1] in it spelled so")
        << wild("notes[[]1].txt") << QStringLiteral("notes[1].txt");
    {
        // The pattern is held against folder, slash and name together. /media/a/2019/img_0001.jpg
        // fits, but the folder row /media/a/2019 does not, having no slash after 2019.
        RowFilter f = wild("*/2019/*");
        f.path = true;
        QTest::newRow("--path: folder and name") << f << QStringLiteral("img_0001.jpg,big.iso");
    }
    {
        RowFilter f = wild("^(report|readme)");
        f.regex = true;
        QTest::newRow("--regex, case-blind, anywhere unless anchored")
            << f << QStringLiteral("Report.XLS,README");
        // The regex flag stays set from the case before. The character is in the folder
        // /mnt/usb/写真 and not in the file's name, so the hit proves that the folder is searched.
        f.pattern = QStringLiteral("写");
        f.path = true;
        QTest::newRow("--regex --path") << f << QStringLiteral("旅行.JPG");
    }
    {
        RowFilter f = wild("*");
        // img_0001.jpg is exactly 2048 bytes, so this case fails if the lower limit shuts out its
        // own value.
        f.minSize = 2048;
        QTest::newRow("--min-size: at least")
            << f << QStringLiteral("img_0001.jpg,旅行.JPG,big.iso");
        // The minimum stays in force. This maximum is the very size of 旅行.JPG, which has to remain
        // while big.iso drops out.
        f.maxSize = 5 << 20;
        QTest::newRow("--min-size and --max-size: both ends in")
            << f << QStringLiteral("img_0001.jpg,旅行.JPG");
    }
    {
        RowFilter f = wild("*");
        // A time typed without seconds starts at second 0: 旅行.JPG at 09:05:00 is in, and README
        // one second earlier is out.
        f.newer = RowTime::fromTyped(QStringLiteral("2024/03/05 09:05"));
        QTest::newRow("--newer: at or after, any year")
            << f << QStringLiteral("旅行.JPG,big.iso,notes[1].txt");
        // A date alone means its midnight, and the limit itself is outside, so big.iso at
        // 2024/03/06 00:00:00 is left out. The --newer limit still applies.
        f.older = RowTime::fromTyped(QStringLiteral("2024/03/06"));
        QTest::newRow("--newer and --older: before the second") << f << QStringLiteral("旅行.JPG");
        // A fresh filter, since f still carries its --newer limit. Two rows have exactly this time
        // and are left out, which leaves the one from 1999.
        RowFilter g = wild("*");
        g.older = RowTime::fromTyped(QStringLiteral("2019/07/01 12:00:00"));
        QTest::newRow("--older: strictly before") << g << QStringLiteral("Report.XLS");
    }
    {
        RowFilter f = wild("*");
        f.type = EntryKind::Folder;
        QTest::newRow("--type D") << f << QStringLiteral("2019");
        // The pattern now names the folder row exactly, so the type alone is what keeps it out.
        f.type = EntryKind::File;
        f.pattern = QStringLiteral("2019");
        QTest::newRow("--type F leaves the folder out") << f << QString();
    }
    {
        RowFilter f = wild("*");
        f.volumes = {QStringLiteral("USB")};
        QTest::newRow("--volume, case-blind") << f << QStringLiteral("旅行.JPG,README");
        f.volumes << QStringLiteral("backup");
        QTest::newRow("--volume twice: either")
            << f << QStringLiteral("旅行.JPG,README,big.iso,notes[1].txt");
        // DATA0 is the beginning of DATA01; matching by prefix would wrongly admit three rows.
        f.volumes = {QStringLiteral("DATA0")};
        QTest::newRow("--volume is the whole label") << f << QString();
    }
}

void tst_FoundRows::filters()
{
    QFETCH(RowFilter, filter);
    QFETCH(QString, names);
    QCOMPARE(joinedNames(filter), names);
}

void tst_FoundRows::newestOfEach_data()
{
    QTest::addColumn<std::vector<CatalogueProperties>>("catalogues");
    QTest::addColumn<std::vector<size_t>>("searched");
    // The expected values are indexes into the list of catalogues, in rising order. Here the start
    // time 300 at index 1 wins, so neither the first nor the last place decides.
    QTest::newRow("the newest of one volume and folder")
        << std::vector{props("u1", "A", "/m/a", 100), props("u1", "A", "/m/a", 300),
                       props("u1", "A", "/m/a", 200)}
        << std::vector<size_t>{1};
    QTest::newRow("another start folder is another catalogue")
        << std::vector{props("u1", "A", "/m/a", 100), props("u1", "A", "/m/a/sub", 50)}
        << std::vector<size_t>{0, 1};
    // The first two share a UUID and a folder though their labels differ, so the later one stands
    // for both. The third has the second's label but another UUID and is kept beside it.
    QTest::newRow("the UUID decides, not the label")
        << std::vector{props("u1", "A", "/m", 100), props("u1", "B", "/m", 200),
                       props("u2", "B", "/m", 300)}
        << std::vector<size_t>{1, 2};
    QTest::newRow("without UUIDs, the label")
        << std::vector{props("", "A", "/m", 100), props("", "A", "/m", 50),
                       props("", "B", "/m", 10)}
        << std::vector<size_t>{0, 2};
    // Neither a default-constructed entry nor one without a start time can be ranked by age. They
    // are kept even when two are alike, so that no catalogue is dropped on a guess.
    QTest::newRow("a catalogue that says nothing is always searched")
        << std::vector{CatalogueProperties(), CatalogueProperties(), props("u", "A", "/m", -1),
                       props("u", "A", "/m", -1)}
        << std::vector<size_t>{0, 1, 2, 3};
    // A later entry has to be strictly newer to take the place of an earlier one, which keeps the
    // answer the same from run to run.
    QTest::newRow("of equal times the first")
        << std::vector{props("u", "A", "/m", 5), props("u", "A", "/m", 5)}
        << std::vector<size_t>{0};
}

void tst_FoundRows::newestOfEach()
{
    QFETCH(std::vector<CatalogueProperties>, catalogues);
    QFETCH(std::vector<size_t>, searched);
    QCOMPARE(FindJob::newestOfEach(catalogues), searched);
}

// The expected lines follow the order of the result: first the rows of the "after" list in their
// own order, then the removed rows in the order of the "before" list.
void tst_FoundRows::changes_data()
{
    using CompareJob::ListSide;
    QTest::addColumn<ListSide>("before");
    QTest::addColumn<ListSide>("after");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("counts"); // added removed changed moved

    // The base that the other lists are copied from. A copy keeps the start folder and the zone,
    // so a case sets only what it is about.
    ListSide tree;
    tree.startFolder = QStringLiteral("/t");
    tree.zone = QStringLiteral("Asia/Tokyo");
    tree.offsetSeconds = 9 * 3600;
    tree.rows = {row("/t", "keep.txt", 1, "2024/03/05", "18:05:00"),
                 row("/t", "gone.txt", 2, "2024/03/05", "18:05:00"),
                 row("/t", "grow.txt", 3, "2024/03/05", "18:05:00"),
                 row("/t", "touch.txt", 4, "2024/03/05", "18:05:00"),
                 row("/t/a", "move.txt", 5, "2024/03/05", "18:05:00"),
                 row("/t/old", "x.txt", 6, "2024/03/05", "18:05:00"),
                 row("/t/old", "y.txt", 7, "2024/03/05", "18:05:00")};

    QTest::newRow("the same rows") << tree << tree << QStringList() << QStringLiteral("0 0 0 0");

    ListSide changed = tree;
    // Against tree, gone.txt is missing, grow.txt goes from 3 to 30 bytes, touch.txt is one second
    // later and new.txt is new. The last three rows keep name, size and time in another folder,
    // which makes them moves and not pairs of added and removed.
    changed.rows = {row("/t", "keep.txt", 1, "2024/03/05", "18:05:00"),
                    row("/t", "grow.txt", 30, "2024/03/05", "18:05:00"),
                    row("/t", "touch.txt", 4, "2024/03/05", "18:05:01"),
                    row("/t", "new.txt", 8, "2024/03/05", "18:05:00"),
                    row("/t/b", "move.txt", 5, "2024/03/05", "18:05:00"),
                    row("/t/renamed", "x.txt", 6, "2024/03/05", "18:05:00"),
                    row("/t/renamed", "y.txt", 7, "2024/03/05", "18:05:00")};
    QTest::newRow("added, removed, resized, touched, moved, a renamed folder")
        << tree << changed
        << strings({"C /t|grow.txt <- 3 バイト 2024/03/05 18:05:00",
                    "C /t|touch.txt <- 4 バイト 2024/03/05 18:05:00", "A /t|new.txt",
                    "M /t/b|move.txt <- /t/a", "M /t/renamed|x.txt <- /t/old",
                    "M /t/renamed|y.txt <- /t/old", "R /t|gone.txt"})
        << QStringLiteral("1 1 2 3");

    // The same volume mounted elsewhere: the folders below the start folder match.
    ListSide elsewhere = tree;
    elsewhere.startFolder = QStringLiteral("/media/x");
    // Swaps the two leading characters, the "/t" of the start folder, for the new one: "/t/old"
    // becomes "/media/x/old".
    for (CatalogueRow &r : elsewhere.rows)
        r.folder.replace(0, 2, QStringLiteral("/media/x"));
    QTest::newRow("another mount point")
        << tree << elsewhere << QStringList() << QStringLiteral("0 0 0 0");

    // Nine hours west: the same instants in other local texts.
    ListSide utc = tree;
    utc.zone = QStringLiteral("UTC");
    utc.offsetSeconds = 0;
    // 18:05 at nine hours east of UTC is 09:05 in UTC on the same day, so the date can stay.
    for (CatalogueRow &r : utc.rows)
        r.time = QStringLiteral("09:05:00");
    QTest::newRow("other zones: instants")
        << tree << utc << QStringList() << QStringLiteral("0 0 0 0");
    // The rows of utc under the zone of tree: with one zone on both sides 09:05 and 18:05 are
    // different times, and the seven rows count as changed.
    ListSide sameZone = utc;
    sameZone.zone = tree.zone;
    sameZone.offsetSeconds = tree.offsetSeconds;
    QStringList touched;
    for (const CatalogueRow &r : sameZone.rows)
        touched << QStringLiteral("C ") + r.folder + QLatin1Char('|') + r.name +
                       QStringLiteral(" <- %1 バイト 2024/03/05 18:05:00").arg(r.size);
    QTest::newRow("one zone: the texts")
        << tree << sameZone << touched << QStringLiteral("0 0 7 0");

    // Names are matched as the rows hold them: no case folding, no normalisation.
    ListSide exact = tree;
    exact.rows = {row("/t", "Keep.txt", 1, "2024/03/05", "18:05:00")};
    ListSide decomposed = tree;
    // The bytes CC 81 are the combining acute accent U+0301 after a plain "a", while C3 A1 below
    // is the single letter U+00E1. Both look the same on screen. Size and time are equal
    // throughout, so the name alone tells the rows apart.
    decomposed.rows = {row("/t", "ka\xCC\x81.txt", 1, "2024/03/05", "18:05:00")};
    ListSide composed = tree;
    composed.rows = {row("/t", "k\xC3\xA1.txt", 1, "2024/03/05", "18:05:00")};
    QTest::newRow("the exact texts")
        << exact << decomposed << strings({"A /t|ka\xCC\x81.txt", "R /t|Keep.txt"})
        << QStringLiteral("1 1 0 0");
    QTest::newRow("composed and decomposed are two names")
        << composed << decomposed << strings({"A /t|ka\xCC\x81.txt", "R /t|k\xC3\xA1.txt"})
        << QStringLiteral("1 1 0 0");

    // A folder row that became a file of the same name is a change; folders never move.
    ListSide withFolder = tree;
    // Sizes and times are equal on both sides. For "d" the kind is the one difference, and for "f"
    // the folder is; a file in the place of "f" would count as moved.
    withFolder.rows = {row("/t", "d", 0, "2024/03/05", "18:05:00", "", EntryKind::Folder),
                       row("/t/e", "f", 0, "2024/03/05", "18:05:00", "", EntryKind::Folder)};
    ListSide asFile = tree;
    asFile.rows = {row("/t", "d", 0, "2024/03/05", "18:05:00"),
                   row("/t/g", "f", 0, "2024/03/05", "18:05:00", "", EntryKind::Folder)};
    QTest::newRow("a folder became a file; a folder row in another folder")
        << withFolder << asFile
        << strings({"C /t|d <- 0 バイト 2024/03/05 18:05:00", "A /t/g|f", "R /t/e|f"})
        << QStringLiteral("1 1 1 0");

    // Of two alike that went, the first is the one that moved.
    ListSide twins = tree;
    // Both rows would fit the one that came. It can use up just one of them, and the other has to
    // be reported as removed.
    twins.rows = {row("/t/a", "same", 1, "2024/03/05", "18:05:00"),
                  row("/t/b", "same", 1, "2024/03/05", "18:05:00")};
    ListSide one = tree;
    one.rows = {row("/t/c", "same", 1, "2024/03/05", "18:05:00")};
    QTest::newRow("two alike went, one came")
        << twins << one << strings({"M /t/c|same <- /t/a", "R /t/b|same"})
        << QStringLiteral("0 1 0 1");

    ListSide empty = tree;
    empty.rows.clear();
    QTest::newRow("everything removed")
        << one << empty << strings({"R /t/c|same"}) << QStringLiteral("0 1 0 0");
}

void tst_FoundRows::changes()
{
    using CompareJob::ListSide;
    QFETCH(ListSide, before);
    QFETCH(ListSide, after);
    QFETCH(QStringList, changes);
    QFETCH(QString, counts);
    // Filled by compareLists() beside the rows, and checked on its own because the totals are not
    // derived from the rows here.
    CompareJob::Counts c;
    const FoundRows rows = CompareJob::compareLists(before, after, c);
    QCOMPARE(described(rows), changes);
    QCOMPARE(QStringLiteral("%1 %2 %3 %4").arg(c.added).arg(c.removed).arg(c.changed).arg(c.moved),
             counts);
}

// Enough rows for the matching to go in pieces: the same changes on four threads as on one.
void tst_FoundRows::changesOnThreads()
{
    // Neither list names a zone, so both have the same default and the times compare as equal. The
    // number i is in the name, which makes names unique and leaves a moved row one possible
    // origin.
    CompareJob::ListSide before, after;
    before.startFolder = after.startFolder = QStringLiteral("/t");
    for (int i = 0; i < 200000; ++i) {
        const QByteArray folder = "/t/" + QByteArray::number(i % 97);
        const QByteArray name = QByteArray::number(i) + ".txt";
        before.rows.push_back(row(folder, name, i, "2024/03/05", "09:05:00"));
        // Holds for 1, 1001 and so on up to 199001: 200 rows that the second list lacks.
        if (i % 1000 == 1)
            continue; // removed
        // The size grows by one for the 40 multiples of 5000 below 200000. The rest keep theirs.
        CatalogueRow r = row(folder, name, i % 5000 == 0 ? i + 1 : i, "2024/03/05", "09:05:00");
        // Holds for 3, 7003 and so on up to 196003: 29 rows. These numbers end in 003, so they
        // never meet the removed rows, ending in 001, or the changed ones, ending in 000, and the
        // three totals stay independent.
        if (i % 7000 == 3)
            r.folder = QStringLiteral("/t/moved");
        after.rows.push_back(r);
    }
    CompareJob::Counts one, four;
    // The lines are compared in order, so the pieces done by the workers have to be put together
    // again in the order of the single run.
    const QStringList alone = described(CompareJob::compareLists(before, after, one));
    parallel::Pool workers(4);
    QCOMPARE(described(CompareJob::compareLists(before, after, four, &workers)), alone);
    QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                 .arg(one.added)
                 .arg(one.removed)
                 .arg(one.changed)
                 .arg(one.moved),
             QStringLiteral("0 200 40 29"));
}

void tst_FoundRows::tableFits_data()
{
    // Zero stands for no limit. It is the one case in which the last folder and the catalogue's
    // file name have to appear in full.
    QTest::addColumn<int>("columns");
    QTest::newRow("any width") << 0;
    QTest::newRow("80 columns") << 80;
    QTest::newRow("60 columns") << 60;
}

void tst_FoundRows::tableFits()
{
    QFETCH(int, columns);
    FoundRows rows;
    rows.catalogues = {QByteArrayLiteral("/home/u/Documents/Kolvex/R060305.xlsx")};
    FoundRow f;
    // The long folder is there to force shortening. The name holds an escape character, which has
    // to be printed as the visible text \e.
    f.row = row("/media/a/とても長いフォルダの名前/その下のフォルダ/さらに下", "写真\x1b[31m.jpg",
                123456789, "2024/03/05", "09:05:00", "DATA01");
    rows.rows.push_back(f);
    // A line feed printed as it is would split this row in two and make four lines of the expected
    // three.
    f.row = row("/x", "a\nb", 1, "2024/03/05", "09:05:00", "usb");
    rows.rows.push_back(f);
    const QString table = FoundOutput::table(rows, FoundOutput::Kind::Found, columns);
    const QStringList lines = table.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The heading and two rows.
    QCOMPARE(lines.size(), 3);
    for (const QString &line : lines) {
        if (columns > 0)
            QVERIFY2(TerminalText::width(line) <= columns, qPrintable(line));
        QVERIFY2(!line.endsWith(QLatin1Char(' ')), qPrintable(line));
        // Nothing in a name can steer the terminal, nor break a line.
        for (const QChar c : line)
            QVERIFY2(c.unicode() >= 0x20, qPrintable(line));
    }
    // The headings, the size, the time and the name's end stay whole; the folder gives way
    // first.
    if (columns == 0 || columns >= 80)
        QVERIFY2(lines[0].startsWith(QStringLiteral("ボリューム  フォルダ")), qPrintable(lines[0]));
    // Checked at the three widths, 60 included: shortening must not touch the size or the time.
    QVERIFY2(lines[1].contains(QStringLiteral("123456789  2024/03/05 09:05:00")),
             qPrintable(table));
    if (columns == 0 || columns >= 80)
        QVERIFY2(lines[1].contains(QStringLiteral("\\e[31m.jpg")), qPrintable(table));
    QVERIFY2(lines[2].contains(QStringLiteral("a\\nb")), qPrintable(table));
    // A change without a "before" ends the line at its time.
    rows.rows[1].change = Change::Added;
    // The same rows printed as changes. The second has no "before" text, so the time has to be the
    // last thing on its line, with no padding after it.
    const QString changes = FoundOutput::table(rows, FoundOutput::Kind::Changes, columns);
    QVERIFY2(changes.contains(QStringLiteral("09:05:00\n")), qPrintable(changes));
    // Looks at the lines of the first table again, not at the one of changes.
    if (columns == 0)
        QVERIFY2(lines[1].contains(QStringLiteral("さらに下")) &&
                     lines[1].endsWith(QStringLiteral("R060305.xlsx")),
                 qPrintable(table));
}

// Starts a QCoreApplication, so the tests run without a display. The moc file is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_FoundRows)
#include "tst_foundrows.moc"
