/*
 * Runs the program through KolvexRun and judges it by its exit status, its two output streams and
 * the files it writes. initTestCase builds three small trees and catalogues them into one shelf
 * folder, which the searching tests then share; the tests that change files or compare lists build
 * trees and folders of their own. Throughout, find exits with 0 when something is found and 1 when
 * nothing is, compare with 0 for no differences and 1 for some, and both with 2 for trouble. Paths
 * separated by NUL are reduced to sorted names, so the order of the output does not matter.
 */
#include "common/KolvexRun.h"
#include "common/Strings.h"
#include "common/TestTree.h"
#include "common/Workbook.h"

#include <QJsonArray>

#include <QDir>
#include <QFile>
#include <QTest>

using KolvexRun::Result;

namespace {

// The names among NUL-separated paths, sorted.
QString namesOf(const QByteArray &paths)
{
    QStringList names;
    // A NUL after the last path leaves an empty piece at the end of the split, which is skipped.
    for (const QByteArray &p : paths.split('\0'))
        if (!p.isEmpty())
            names << QString::fromUtf8(p.mid(p.lastIndexOf('/') + 1));
    // The sort goes by code unit: capitals come before small letters, and Japanese names after
    // both. Expected lists must be written in that order, as in "README,a b.jpg,notes.txt".
    names.sort();
    return names.join(QLatin1Char(','));
}

} // namespace

// The find and compare commands run as a person runs them: find on the catalogues of three
// volumes with each filter, the newest catalogue of a folder, a catalogue that cannot be read
// and a list find wrote; compare on a tree the test changes, against its earlier catalogue and
// against the folder itself; and their exit statuses.
class tst_FindJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the other slots, and skips them if it fails, so they can count
    // on the three catalogues being there.
    void initTestCase();
    void find_data();
    void find();
    void unreadableAmongOthers();
    void newestUnlessAll();
    void foundListsAreNotCatalogues();
    void tableOnTheTerminal();
    void compare_data();
    void compare();
    void otherVolumes();
    void wordsOfACatalogueWithout();
    void outputUnwritable_data();
    void outputUnwritable();

private:
    // Every run made through here shares one session, and with it one Kolvex folder.
    Result kolvex(const QStringList &args) const { return m_session.run(args); }
    QString catalogue(const QString &name) const
    {
        // Only builds the path; the same call names a catalogue to be written and one to be read.
        return m_shelf.path() + QLatin1Char('/') + name;
    }
    // Catalogues a tree with the program itself, under a given volume label, so the tests read
    // what list really writes. Further options go at the end.
    void list(const TestTree::Tree &tree, const QString &label, const QString &out,
              const QStringList &more = {})
    {
        const Result r =
            kolvex(QStringList{QStringLiteral("list"), tree.root(), QStringLiteral("--label"),
                               label, QStringLiteral("-o"), out, QStringLiteral("-q")} +
                   more);
        // A failure is recorded for the running test but returns only from this helper, so the
        // caller goes on to its next line.
        QVERIFY2(r.code == 0, r.err.constData());
    }

    // newestUnlessAll leaves two catalogues in this session's Kolvex folder, so a find in a later
    // test has to name its sources.
    KolvexRun::Session m_session;
    // Searches of the whole folder expect exact names, so a catalogue added here by another test
    // would change their results.
    QTemporaryDir m_shelf; // the catalogues of the three volumes
    TestTree::Tree m_a, m_b, m_c;
};

void tst_FindJob::initTestCase()
{
    using TestTree::kTime;
    // The times are spread around kTime, which is 2024/03/05 09:05:00 in the catalogues: a year
    // and a day before it here, the same second, and one and two days after it. The rows for
    // --newer and --older depend on these distances.
    m_a.file(QStringLiteral("Report.XLS"), QByteArray(1000, 'x'), kTime - qint64(86400) * 365);
    m_a.file(QStringLiteral("2019/img_0001.jpg"), QByteArray(2048, 'x'), kTime - 86400);
    m_a.file(QStringLiteral("README"), QByteArray(10, 'x'), kTime);
    m_b.file(QStringLiteral("写真/旅行.JPG"), QByteArray(5000, 'x'), kTime);
    m_b.file(QStringLiteral("notes.txt"), QByteArray(1, 'x'), kTime + 86400);
    // 5 * 2^30 is 5368709120 bytes, more than 32 bits hold, hence the cast before the shift. The
    // file is sparse so that it need not fill the disk.
    m_c.sparseFile(QStringLiteral("2019/big.iso"), qint64(5) << 30, kTime + qint64(2) * 86400);
    m_c.file(QStringLiteral("a b.jpg"), QByteArray(3, 'x'), kTime);
    // Only this catalogue gets rows for folders; they are what the --type D row finds, and the
    // reason why some other rows add --type F.
    list(m_a, QStringLiteral("DATA01"), catalogue(QStringLiteral("a.xlsx")),
         {QStringLiteral("--folders")});
    list(m_b, QStringLiteral("usb"), catalogue(QStringLiteral("b.xlsx")));
    // One of the three is a CSV file, so every search of the shelf reads both formats.
    list(m_c, QStringLiteral("Backup"), catalogue(QStringLiteral("c.csv")),
         {QStringLiteral("--encoding"), QStringLiteral("utf-8")});
}

void tst_FindJob::find_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("names");
    QTest::newRow("wildcard, case-blind, every volume")
        << strings({"*.jpg"}) << 0 << QStringLiteral("a b.jpg,img_0001.jpg,旅行.JPG");
    // README has no dot, yet it is found: a final .* does not demand one.
    QTest::newRow("*.* also a name without a dot")
        << strings({"r*.*"}) << 0 << QStringLiteral("README,Report.XLS");
    // Without --path the expression is tried on the name alone, so ^ means the start of the name
    // and not of the directory.
    QTest::newRow("--regex") << strings({"--regex", "^(img|big)"}) << 0
                             << QStringLiteral("big.iso,img_0001.jpg");
    QTest::newRow("--path") << strings({"--path", "*/2019/*"}) << 0
                            << QStringLiteral("big.iso,img_0001.jpg");
    // The limit is inclusive: img_0001.jpg has exactly 2048 bytes, which is 2K.
    QTest::newRow("--min-size") << strings({"*", "--min-size", "2K"}) << 0
                                << QStringLiteral("big.iso,img_0001.jpg,旅行.JPG");
    // Inclusive here as well: README has exactly 10 bytes.
    QTest::newRow("--max-size") << strings({"*", "--max-size", "10", "--type", "F"}) << 0
                                << QStringLiteral("README,a b.jpg,notes.txt");
    // The date alone means midnight, so notes.txt, from 09:05 on that same day, counts as newer.
    QTest::newRow("--newer") << strings({"*", "--newer", "2024/03/06"}) << 0
                             << QStringLiteral("big.iso,notes.txt");
    // The limit itself is left out: README and others carry exactly this time and are not found.
    QTest::newRow("--older") << strings({"*", "--older", "2024/03/05 09:05:00", "--type", "F"}) << 0
                             << QStringLiteral("Report.XLS,img_0001.jpg");
    QTest::newRow("--type D: folder rows")
        << strings({"*", "--type", "D"}) << 0 << QStringLiteral("2019");
    // The label was written as usb, so labels are compared without regard to case.
    QTest::newRow("--volume") << strings({"*", "--volume", "USB"}) << 0
                              << QStringLiteral("notes.txt,旅行.JPG");
    // Finding nothing has a status of its own, 1, and find() also requires that nothing is said
    // about it on standard error.
    QTest::newRow("nothing found") << strings({"*.mp3"}) << 1 << QString();
}

void tst_FindJob::find()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, names);
    // The shelf comes last because the first bare word is the pattern; before the row's words it
    // would be taken for one.
    const Result r = kolvex(QStringList{QStringLiteral("find"), QStringLiteral("--print0")} + args +
                            QStringList{m_shelf.path()});
    QCOMPARE(r.code, code);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(namesOf(r.out), names);
}

void tst_FindJob::unreadableAmongOthers()
{
    // An empty Kolvex folder: nothing found, and said.
    KolvexRun::Session fresh;
    // With no source named, find looks in the Kolvex folder of the session, which in this new
    // session does not exist yet.
    Result none = fresh.run({QStringLiteral("find"), QStringLiteral("*")});
    QCOMPARE(none.code, 1);
    QVERIFY2(none.errText().contains(QStringLiteral("探すカタログがありません: ") +
                                     fresh.kolvexFolder()),
             none.err.constData());
    // Searching must leave no trace: a folder that is missing stays missing.
    QVERIFY2(!QFileInfo::exists(fresh.kolvexFolder()), "find made the Kolvex folder");

    QTemporaryDir dir;
    QFile junk(dir.path() + QStringLiteral("/junk.xlsx"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // Begins like a ZIP file, as a real .xlsx does, so a glance at the first bytes is not enough
    // to reject it. The blank after \x04 also ends the escape, which would otherwise take in
    // hexadecimal digits that follow.
    junk.write("PK\x03\x04 not really a workbook");
    // Closing writes the buffered bytes out before another process reads the file.
    junk.close();
    // The good catalogue stands between a folder holding the broken one and a missing file, so
    // trouble on either side must not stop the search.
    const Result r = kolvex(
        {QStringLiteral("find"), QStringLiteral("--print0"), QStringLiteral("*.jpg"), dir.path(),
         catalogue(QStringLiteral("b.xlsx")), dir.path() + QStringLiteral("/missing.xlsx")});
    // Trouble outweighs success: the status is 2 although a file was found, and the find is still
    // printed.
    QCOMPARE(r.code, 2);
    QCOMPARE(namesOf(r.out), QStringLiteral("旅行.JPG"));
    QVERIFY2(r.errText().contains(QStringLiteral("junk.xlsx")), r.err.constData());
    QVERIFY2(r.errText().contains(QStringLiteral("missing.xlsx")), r.err.constData());
    // "-" names a file to read, which is missing here: not the standard output.
    const Result dash = kolvex({QStringLiteral("find"), QStringLiteral("*"), QStringLiteral("-")});
    QCOMPARE(dash.code, 2);
    // The whole of standard error is compared, so nothing else may be said.
    QCOMPARE(dash.errText().trimmed(), QStringLiteral("kolvex: カタログがありません: -"));
}

void tst_FindJob::newestUnlessAll()
{
    // The same folder catalogued twice, a file added between: the Kolvex folder by default.
    TestTree::Tree t;
    t.file(QStringLiteral("first.txt"));
    // Nothing has made the folder in this session so far, and the catalogues are about to be
    // written into it by path.
    QDir().mkpath(m_session.kolvexFolder());
    list(t, QStringLiteral("VOL"), m_session.kolvexFolder() + QStringLiteral("/1.xlsx"));
    // A little more than one second, so that the two starts differ even when they are kept in
    // whole seconds; with equal times neither catalogue would be the newer.
    QTest::qWait(1100); // the walks' starts are seconds apart
    t.file(QStringLiteral("second.txt"));
    // The newer catalogue gets the name that sorts first, so a choice made by file name, last one
    // wins, would pick the wrong one and miss second.txt.
    list(t, QStringLiteral("VOL"), m_session.kolvexFolder() + QStringLiteral("/0.xlsx"));
    Result r = kolvex({QStringLiteral("find"), QStringLiteral("--print0"), QStringLiteral("*")});
    QCOMPARE(r.code, 0);
    // first.txt is in both catalogues but appears once, because only the newer one of this volume
    // is read.
    QCOMPARE(namesOf(r.out), QStringLiteral("first.txt,second.txt"));
    r = kolvex({QStringLiteral("find"), QStringLiteral("--print0"), QStringLiteral("--all"),
                QStringLiteral("*")});
    QCOMPARE(r.code, 0);
    // One name from the older catalogue and two from the newer make three.
    QCOMPARE(namesOf(r.out), QStringLiteral("first.txt,first.txt,second.txt"));
}

void tst_FindJob::foundListsAreNotCatalogues()
{
    QTemporaryDir dir;
    // Works on a copy in a folder of its own, so the lists written beside it do not end up on the
    // shelf.
    QVERIFY(
        QFile::copy(catalogue(QStringLiteral("b.xlsx")), dir.path() + QStringLiteral("/b.xlsx")));
    const QString found = dir.path() + QStringLiteral("/found.xlsx");
    // The output lies inside the folder being searched, which sets up the second search below.
    Result r = kolvex(
        {QStringLiteral("find"), QStringLiteral("*"), dir.path(), QStringLiteral("-o"), found});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.outText().startsWith(QStringLiteral("2 件: ")), r.out.constData());
    // A book like any catalogue: valid, its rows in the catalogue's columns, the catalogue
    // beside them, and it says what it is.
    QCOMPARE(TestWorkbook::validate(found), QStringLiteral("[]"));
    const QJsonObject cells = TestWorkbook::read(found)[QStringLiteral("cells")].toObject();
    // Gives the value of a cell as text, whether it is a number or a string. A cell that is
    // missing gives an empty string, so the comparison fails with a readable message.
    auto cell = [&](const char *ref) {
        return cells[QLatin1String(ref)].toObject()[QStringLiteral("v")].toVariant().toString();
    };
    QCOMPARE(cell("A1"), QStringLiteral("ファイル名"));
    QCOMPARE(cell("H1"), QStringLiteral("カタログ"));
    // Name, size and volume of the first row under the heading; the two files of b.xlsx take rows
    // 2 and 3.
    QCOMPARE(cell("A2") + QLatin1Char(' ') + cell("C2") + QLatin1Char(' ') + cell("F2"),
             QStringLiteral("notes.txt 1 usb"));
    QCOMPARE(cell("H3"), dir.path() + QStringLiteral("/b.xlsx"));
    QString kind;
    // If the property is missing, kind stays empty and the comparison below fails.
    for (const auto &v : TestWorkbook::properties(found)[QStringLiteral("custom")].toArray())
        if (v.toObject()[QStringLiteral("name")].toString() == QLatin1String("KolvexList"))
            kind = v.toObject()[QStringLiteral("value")].toString();
    QCOMPARE(kind, QStringLiteral("found"));
    // The folder now holds the list too, which is passed over.
    r = kolvex(
        {QStringLiteral("find"), QStringLiteral("--print0"), QStringLiteral("*"), dir.path()});
    QCOMPARE(r.code, 0);
    // The list is skipped without a word, since it is no trouble to find one in a folder. Named
    // directly, as further down, the same file is refused.
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(namesOf(r.out), QStringLiteral("notes.txt,旅行.JPG"));
    // Written as CSV, a list has no properties to say what it is: its columns tell it, and
    // the folder's search still passes it over.
    const QString csv = dir.path() + QStringLiteral("/found.csv");
    QCOMPARE(kolvex({QStringLiteral("find"), QStringLiteral("*"),
                     dir.path() + QStringLiteral("/b.xlsx"), QStringLiteral("-o"), csv})
                 .code,
             0);
    // The folder now holds the catalogue and a list in each format, and the result must be the
    // same as before.
    r = kolvex(
        {QStringLiteral("find"), QStringLiteral("--print0"), QStringLiteral("*"), dir.path()});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(namesOf(r.out), QStringLiteral("notes.txt,旅行.JPG"));
    r = kolvex({QStringLiteral("find"), QStringLiteral("*"), csv});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.errText().contains(QStringLiteral("カタログではありません")), r.err.constData());
    // Past a sheet's rows, the list goes on in a sheet made like the first, under its heading.
    KolvexRun::Session small;
    // With two rows to a sheet, the heading leaves room for one file, so the two files of b.xlsx
    // need two sheets.
    small.environment << QStringLiteral("KOLVEX_SHEET_ROWS=2");
    const QString two = dir.path() + QStringLiteral("/two.xlsx");
    r = small.run({QStringLiteral("find"), QStringLiteral("*"),
                   dir.path() + QStringLiteral("/b.xlsx"), QStringLiteral("-o"), two});
    QCOMPARE(r.code, 0);
    QCOMPARE(TestWorkbook::validate(two), QStringLiteral("[]"));
    for (const char *sheet : {"Kolvex", "Kolvex (2)"}) {
        const QJsonObject c =
            TestWorkbook::read(two, QString::fromLatin1(sheet))[QStringLiteral("cells")].toObject();
        QCOMPARE(c[QStringLiteral("H1")].toObject()[QStringLiteral("v")].toString(),
                 QStringLiteral("カタログ"));
        // Each sheet must have its one file in row 2 and nothing below it.
        QVERIFY2(c.contains(QStringLiteral("A2")) && !c.contains(QStringLiteral("A3")), sheet);
    }

    // Named, it is refused as what it is.
    r = kolvex({QStringLiteral("find"), QStringLiteral("*"), found});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.errText().contains(QStringLiteral("カタログではありません")), r.err.constData());
    // As CSV on standard output: the catalogue's columns, then the catalogue.
    r = kolvex({QStringLiteral("find"), QStringLiteral("*.jpg"),
                catalogue(QStringLiteral("b.xlsx")), QStringLiteral("-o"), QStringLiteral("-")});
    QCOMPARE(r.code, 0);
    const QStringList lines = QString::fromUtf8(r.out).split(QStringLiteral("\r\n"));
    // The heading, the single match, and the empty piece after the last line break.
    QCOMPARE(lines.size(), 3);
    // The file opens with the UTF-8 byte order mark, which is checked in the raw bytes.
    QVERIFY(r.out.startsWith("\xEF\xBB\xBF"));
    QVERIFY2(lines[0].endsWith(QStringLiteral(
                 "\"ファイル名\",\"ディレクトリ\",\"サイズ\",\"日付\",\"時間\",\"ボリューム\","
                 "\"TYPE\",\"カタログ\"")),
             qPrintable(lines[0]));
    // Text is quoted and the size is not. The directory is the full path of the folder in the
    // tree, without the file name.
    QVERIFY2(lines[1].startsWith(
                 QStringLiteral("\"旅行.JPG\",\"") + m_b.root() +
                 QStringLiteral("/写真\",5000,\"2024/03/05\",\"09:05:00\",\"usb\",\"F\",\"")),
             qPrintable(lines[1]));
    QVERIFY2(lines[1].endsWith(QStringLiteral("b.xlsx\"")), qPrintable(lines[1]));
}

void tst_FindJob::tableOnTheTerminal()
{
    const Result r = kolvex({QStringLiteral("find"), QStringLiteral("*.jpg"), m_shelf.path()});
    QCOMPARE(r.code, 0);
    const QStringList lines = r.outText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The heading and three matches: no other line goes to standard output.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith(QStringLiteral("ボリューム")), qPrintable(lines[0]));
    // value(0) gives an empty string when no line has the name, so a missing row fails the check
    // instead of reading past the end.
    QVERIFY2(lines.filter(QStringLiteral("旅行.JPG")).value(0).contains(QStringLiteral("b.xlsx")),
             r.out.constData());
    QVERIFY2(lines.filter(QStringLiteral("a b.jpg")).value(0).startsWith(QStringLiteral("Backup")),
             r.out.constData());
}

void tst_FindJob::compare_data()
{
    QTest::addColumn<bool>("live"); // against the folder, else against its new catalogue
    QTest::newRow("catalogue against catalogue") << false;
    QTest::newRow("catalogue against the folder") << true;
}

void tst_FindJob::compare()
{
    // The steps are the same for both rows; only what the old catalogue is compared with at the
    // end differs.
    QFETCH(bool, live);
    using TestTree::kTime;
    TestTree::Tree t;
    t.file(QStringLiteral("keep.txt"), "k");
    t.file(QStringLiteral("gone.txt"), "g");
    t.file(QStringLiteral("grow.txt"), "g");
    t.file(QStringLiteral("touch.txt"), "t");
    t.file(QStringLiteral("a/move.txt"), "mm");
    t.file(QStringLiteral("b/stay.txt"), "s");
    t.file(QStringLiteral("old/x.txt"), "xx");
    t.file(QStringLiteral("old/y.txt"), "yyy");
    QTemporaryDir dir;
    const QString before = dir.path() + QStringLiteral("/before.xlsx");
    // The pattern is given only here and never to compare, which has to take it from the catalogue
    // when it walks the folder.
    list(t, QStringLiteral("T"), before, {QStringLiteral("-p"), QStringLiteral("*.txt")});

    // First the tree as it was catalogued: no change means four zeros and status 0, so the
    // differences found later come from the steps below.
    Result r = kolvex({QStringLiteral("compare"), before, t.root()});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.outText().contains(QStringLiteral("追加 0、削除 0、変更 0、移動 0")),
             r.out.constData());

    QVERIFY(QFile::remove(t.path(QStringLiteral("gone.txt"))));
    // Grows from one byte to five.
    t.file(QStringLiteral("grow.txt"), "grown");
    // The content keeps its size, so only the time can give this change away.
    t.stamp(QStringLiteral("touch.txt"), kTime + 60);
    t.file(QStringLiteral("new.txt"), "n");
    t.file(QStringLiteral("new.dat"), "not listed: the pattern");
    // b already exists because of stay.txt, so this is a move between two known folders.
    QVERIFY(
        QFile::rename(t.path(QStringLiteral("a/move.txt")), t.path(QStringLiteral("b/move.txt"))));
    // Renaming a folder counts once for each file in it, here two; with move.txt that makes the
    // three moves expected below.
    QVERIFY(QDir().rename(t.path(QStringLiteral("old")), t.path(QStringLiteral("renamed"))));

    QString after = t.root();
    // For the other row, the changed tree is catalogued with the same pattern, so new.dat is
    // missing from both sides.
    if (!live) {
        after = dir.path() + QStringLiteral("/after.xlsx");
        list(t, QStringLiteral("T"), after, {QStringLiteral("-p"), QStringLiteral("*.txt")});
    }
    r = kolvex(
        {QStringLiteral("compare"), before, after, QStringLiteral("-o"), QStringLiteral("-")});
    QCOMPARE(r.code, 1);
    // With the rows on standard output, the summary goes to standard error; in the first run above
    // it was on standard output.
    QVERIFY2(r.errText().contains(QStringLiteral("追加 1、削除 1、変更 2、移動 3")),
             r.err.constData());
    QStringList got;
    // mid(1) drops the heading.
    for (const QString &line : QString::fromUtf8(r.out).split(QStringLiteral("\r\n")).mid(1)) {
        if (line.isEmpty())
            continue;
        // A plain split is enough as long as no name or path here contains a comma; the count of
        // nine fields below would expose one.
        const QStringList f = line.split(QLatin1Char(','));
        QCOMPARE(f.size(), 9);
        auto bare = [](QString s) { return s.remove(QLatin1Char('"')); };
        // Field 7 is the kind of change, 1 the directory and 0 the name. Cutting off the root
        // makes the result independent of the temporary folder: a file in its folder b becomes
        // /b/move.txt, one at the top /gone.txt.
        got << bare(f[7]) + QLatin1Char(' ') + bare(f[1]).mid(t.root().size()) + QLatin1Char('/') +
                   bare(f[0]);
    }
    got.sort();
    // Moves are reported at their new place. keep.txt and b/stay.txt do not appear, because only
    // differences are listed.
    QCOMPARE(got,
             strings({"削除 /gone.txt", "変更 /grow.txt", "変更 /touch.txt", "移動 /b/move.txt",
                      "移動 /renamed/x.txt", "移動 /renamed/y.txt", "追加 /new.txt"}));
}

void tst_FindJob::wordsOfACatalogueWithout()
{
    // A CSV catalogue says neither depth nor pattern: the words walk the folder, and the old
    // rows they would not list are no files removed.
    TestTree::Tree t;
    t.file(QStringLiteral("top.txt"));
    t.file(QStringLiteral("top.dat"));
    t.file(QStringLiteral("a/b/deep.txt"));
    QTemporaryDir dir;
    const QString old = dir.path() + QStringLiteral("/old.csv");
    // Listed without a pattern, so the old side holds all three files, top.dat among them.
    list(t, QStringLiteral("T"), old);
    // The same words have to be applied to both sides: if they limited only the walk of the
    // folder, top.dat would be missing from the new side and count as removed.
    const Result r =
        kolvex({QStringLiteral("compare"), QStringLiteral("--pattern"), QStringLiteral("*.txt"),
                QStringLiteral("--depth"), QStringLiteral("2"), old, t.root()});
    QVERIFY2(r.code == 0, r.out.constData());
    QVERIFY2(r.outText().contains(QStringLiteral("追加 0、削除 0、変更 0、移動 0")),
             r.out.constData());
}

void tst_FindJob::otherVolumes()
{
    // CSV files say no UUID: their labels tell the volumes apart.
    TestTree::Tree t;
    t.file(QStringLiteral("f.txt"));
    QTemporaryDir dir;
    const QString one = dir.path() + QStringLiteral("/one.csv");
    const QString other = dir.path() + QStringLiteral("/other.csv");
    // Both lists describe the same unchanged tree; nothing but the label differs.
    list(t, QStringLiteral("ONE"), one);
    list(t, QStringLiteral("OTHER"), other);
    Result r = kolvex({QStringLiteral("compare"), one, other});
    // Different volumes are refused as trouble, not reported as differences, and the message names
    // both labels.
    QCOMPARE(r.code, 2);
    QVERIFY2(r.errText().contains(QStringLiteral("ボリュームが違います: ONE と OTHER")),
             r.err.constData());
    r = kolvex({QStringLiteral("compare"), QStringLiteral("--force"), one, other});
    // Once forced, the comparison finds the same file on both sides, hence 0 and not 1.
    QCOMPARE(r.code, 0);
    r = kolvex({QStringLiteral("compare"), one, dir.path() + QStringLiteral("/missing.csv")});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.errText().contains(QStringLiteral("missing.csv")), r.err.constData());
}

void tst_FindJob::outputUnwritable_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file");
    // The two formats report a failure in their own words, so each row gives the text expected
    // before the file name.
    QTest::addColumn<QString>("said");
    QTest::newRow("find, CSV") << QStringLiteral("find") << QStringLiteral("x.csv")
                               << QStringLiteral("CSV ファイル ");
    QTest::newRow("find, book") << QStringLiteral("find") << QStringLiteral("x.xlsx")
                                << QStringLiteral("ブック ");
    QTest::newRow("compare, CSV") << QStringLiteral("compare") << QStringLiteral("x.csv")
                                  << QStringLiteral("CSV ファイル ");
}

// An output that cannot be made: trouble, said on one line that names the file and what failed.
void tst_FindJob::outputUnwritable()
{
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QString, said);
    // The folder named missing is never created, so the file cannot be opened for writing whatever
    // the user's rights are.
    const QString out = m_shelf.path() + QStringLiteral("/missing/") + file;
    const QString b = catalogue(QStringLiteral("b.xlsx"));
    // Other volumes, so that the comparing has rows to write.
    const QStringList args = command == QLatin1String("find")
                                 ? QStringList{command, QStringLiteral("*"), b}
                                 : QStringList{command, QStringLiteral("--force"), b,
                                               catalogue(QStringLiteral("a.xlsx"))};
    const Result r = kolvex(args + QStringList{QStringLiteral("-o"), out});
    QCOMPARE(r.code, 2);
    const QString err = r.errText();
    // Exactly one line break means exactly one line: the failure is not reported a second time by
    // another layer.
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    // The bracket at the end requires that a reason follows, without fixing its wording.
    QVERIFY2(err.contains(said + out + QStringLiteral(" を書き込めません。(")), r.err.constData());
}

QTEST_MAIN(tst_FindJob)
#include "tst_findjob.moc"
