/*
 * Feeds lists of words to parseFindArguments and parseCompareArguments, and single texts to
 * sizeFromTyped and RowTime, without starting the program. Each test reads rows from the slot of
 * the same name ending in _data. A parse that succeeds is flattened by describe into one line of
 * text, with times written by shown, so a row can state the whole expected result as a string and
 * a stray option shows up as extra text. A refusal is compared by the start of its message.
 */
#include "app/CompareArguments.h"
#include "app/FindArguments.h"
#include "common/Strings.h"

#include "base/NameText.h"

#include <QTest>

using CommandLine::Outcome;

namespace {

// The year is written without padding and the other fields with two digits, so a year of -1 gives
// "-1/12/31 23:59:59" and a year of 10000 keeps its five digits.
QString shown(const std::optional<RowTime> &t)
{
    // A text that was not accepted becomes "none", which lets the rows of times_data expect a
    // refusal in the same column as a time.
    if (!t)
        return QStringLiteral("none");
    return QStringLiteral("%1/%2/%3 %4:%5:%6")
        .arg(t->year)
        .arg(t->month, 2, 10, QLatin1Char('0'))
        .arg(t->day, 2, 10, QLatin1Char('0'))
        .arg(t->hour, 2, 10, QLatin1Char('0'))
        .arg(t->minute, 2, 10, QLatin1Char('0'))
        .arg(t->second, 2, 10, QLatin1Char('0'));
}

// The parsed words of find in one line: the pattern, the sources, then what is not the default.
QString describe(const FindArguments &a)
{
    const RowFilter &f = a.filter;
    // The pattern stands in brackets so that blanks at its ends, or an empty pattern, would be
    // visible in a failed comparison.
    QStringList parts{QStringLiteral("pattern=[") + f.pattern + QLatin1Char(']')};
    // Sources are bytes, not text, because a path need not be UTF-8; NameText turns them back into
    // the form with \xFF that the row typed.
    for (const QByteArray &s : a.sources)
        parts << QStringLiteral("from=") + NameText::fromBytes(s);
    if (f.regex)
        parts << QStringLiteral("regex");
    if (f.path)
        parts << QStringLiteral("path");
    // Tests whether a limit was given, not its value: a limit of 0 would still be printed, as
    // min=0.
    if (f.minSize)
        parts << QStringLiteral("min=%1").arg(*f.minSize);
    if (f.maxSize)
        parts << QStringLiteral("max=%1").arg(*f.maxSize);
    if (f.newer)
        parts << QStringLiteral("newer=") + shown(f.newer);
    if (f.older)
        parts << QStringLiteral("older=") + shown(f.older);
    // The value of the type is the letter itself, so it can be printed as a character.
    if (f.type)
        parts << QStringLiteral("type=") + QLatin1Char(char(*f.type));
    // Volumes add up, one part for each, in the order they were given.
    for (const QString &v : f.volumes)
        parts << QStringLiteral("volume=") + v;
    if (a.all)
        parts << QStringLiteral("all");
    // An empty output stands for no -o at all; "-" is not empty and is printed like a file name.
    if (!a.output.isEmpty())
        parts << QStringLiteral("out=") + NameText::fromBytes(a.output);
    if (a.print0)
        parts << QStringLiteral("print0");
    if (a.jobs)
        parts << QStringLiteral("jobs=%1").arg(*a.jobs);
    if (a.quiet)
        parts << QStringLiteral("quiet");
    return parts.join(QLatin1Char(' '));
}

// The two lists come first and are always printed; here the pattern is optional too, and appears
// only when one was given.
QString describe(const CompareArguments &a)
{
    QStringList parts{QStringLiteral("old=") + NameText::fromBytes(a.oldList),
                      QStringLiteral("new=") + NameText::fromBytes(a.newList)};
    if (a.force)
        parts << QStringLiteral("force");
    if (a.depth)
        parts << QStringLiteral("depth=%1").arg(*a.depth);
    if (a.pattern)
        parts << QStringLiteral("pattern=[") + *a.pattern + QLatin1Char(']');
    if (!a.output.isEmpty())
        parts << QStringLiteral("out=") + NameText::fromBytes(a.output);
    if (a.jobs)
        parts << QStringLiteral("jobs=%1").arg(*a.jobs);
    if (a.quiet)
        parts << QStringLiteral("quiet");
    return parts.join(QLatin1Char(' '));
}

} // namespace

// The words of find and compare taken in process: every option and its forms, each refusal
// with its one line, and the texts of sizes and times a person types.
class tst_FindArguments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the private slots as tests and calls a slot ending in _data first to fill the
    // table for the slot it is named after, so the two names must stay in step.
    void find_data();
    void find();
    void compare_data();
    void compare();
    void sizes_data();
    void sizes();
    void times_data();
    void times();
};

void tst_FindArguments::find_data()
{
    // The column names and types must match the QFETCH lines in find().
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("expected"); // the arguments, or the refusal's line
    // The outcome is stored as an int, and find() casts the parsed one the same way before
    // comparing.
    const int run = int(Outcome::Run), refused = int(Outcome::Refused);

    QTest::newRow("pattern alone: the Kolvex folder")
        << strings({"*.jpg"}) << run << QStringLiteral("pattern=[*.jpg]");
    QTest::newRow("catalogues and folders, in order")
        << strings({"a*", "x.xlsx", "disks/", "y.csv"}) << run
        << QStringLiteral("pattern=[a*] from=x.xlsx from=disks/ from=y.csv");
    // The word holds a backslash, an x and two letters, not the byte itself; it must come back
    // unchanged after being turned into bytes and shown again.
    QTest::newRow("a path that is not UTF-8 keeps its bytes")
        << strings({"a", "\\xFF.xlsx"}) << run << QStringLiteral("pattern=[a] from=\\xFF.xlsx");
    // The expected parts follow the order in describe, not the order of the words. 1K is 1024 and
    // 2m is 2 * 1048576 = 2097152, so the unit may be in either case. A date alone means midnight,
    // a time without seconds gets :00, and a small d becomes D.
    QTest::newRow("every filter")
        << strings({"--regex",
                    "^a",
                    "--path",
                    "--min-size",
                    "1K",
                    "--max-size",
                    "2m",
                    "--newer",
                    "2024/03/05",
                    "--older",
                    "2024-03-06 10:11",
                    "--type",
                    "d",
                    "--volume",
                    "DATA01",
                    "--volume",
                    "usb",
                    "--all",
                    "-j",
                    "3",
                    "-q"})
        << run
        << QStringLiteral("pattern=[^a] regex path min=1024 max=2097152 "
                          "newer=2024/03/05 00:00:00 older=2024/03/06 10:11:00 type=D "
                          "volume=DATA01 volume=usb all jobs=3 quiet");
    // The ending that chooses the format is recognised in capitals too, and the name keeps its
    // case.
    QTest::newRow("-o FILE.xlsx") << strings({"x", "-o", "found.XLSX"}) << run
                                  << QStringLiteral("pattern=[x] out=found.XLSX");
    QTest::newRow("-o -: CSV on standard output")
        << strings({"x", "-o", "-"}) << run << QStringLiteral("pattern=[x] out=-");
    QTest::newRow("--print0") << strings({"x", "--print0"}) << run
                              << QStringLiteral("pattern=[x] print0");
    // Unlike --volume, which collects its values, a second --type replaces the first.
    QTest::newRow("the last of a repeated value holds")
        << strings({"x", "--type", "D", "--type", "f"}) << run
        << QStringLiteral("pattern=[x] type=F");

    QTest::newRow("no pattern") << QStringList() << refused
                                << QStringLiteral("パターンを指定してください");
    // An empty word is still a word: it gets its own message, not the one for a missing pattern.
    QTest::newRow("an empty pattern")
        << strings({""}) << refused << QStringLiteral("パターンが空です");
    QTest::newRow("a regex that does not compile")
        << strings({"--regex", "a("}) << refused << QStringLiteral("正規表現の誤りです");
    QTest::newRow("a size that is no size")
        << strings({"x", "--min-size", "12Q"}) << refused
        << QStringLiteral("--min-size は大きさです (例: 1024, 10K, 5M, 2G): 12Q");
    QTest::newRow("a negative size") << strings({"x", "--max-size", "-1"}) << refused
                                     << QStringLiteral("--max-size は大きさです");
    // The number alone fits in 64 bits; it is the multiplication by 2^40 that goes past them, so
    // the overflow has to be noticed there.
    QTest::newRow("a size past 64 bits") << strings({"x", "--min-size", "9000000000T"}) << refused
                                         << QStringLiteral("--min-size は大きさです");
    // Each size is valid by itself, 2048 and 1024; the refusal comes from comparing them, and
    // quotes the lower limit as typed.
    QTest::newRow("sizes the wrong way round")
        << strings({"x", "--min-size", "2K", "--max-size", "1K"}) << refused
        << QStringLiteral("--min-size が --max-size より大きい: 2K");
    // 2023 is not a leap year, so the day has to be checked against its month and year; times_data
    // has the accepted counterpart in 2024.
    QTest::newRow("a date that does not exist")
        << strings({"x", "--newer", "2023/02/29"}) << refused
        << QStringLiteral("--newer は日時です (YYYY/MM/DD [hh:mm[:ss]]): 2023/02/29");
    // Hours end at 23: 24:00 is not taken as midnight of the next day.
    QTest::newRow("a time that does not exist") << strings({"x", "--older", "2024/01/01 24:00"})
                                                << refused << QStringLiteral("--older は日時です");
    QTest::newRow("a type of neither kind")
        << strings({"x", "--type", "L"}) << refused << QStringLiteral("--type は F か D です: L");
    QTest::newRow("an output without a format")
        << strings({"x", "-o", "found.txt"}) << refused
        << QStringLiteral("出力の形式が分かりません (.csv か .xlsx): found.txt");
    QTest::newRow("--print0 with -o") << strings({"x", "--print0", "-o", "a.csv"}) << refused
                                      << QStringLiteral("--print0 と -o は一緒に使えません");
    QTest::newRow("jobs out of range") << strings({"x", "-j", "0"}) << refused
                                       << QStringLiteral("--jobs は 1 から 64 の整数です: 0");
    QTest::newRow("an option of list's") << strings({"x", "--layout", "one"}) << refused
                                         << QStringLiteral("不明なオプションです: --layout");
    // The expected text stays empty because find() compares no text for this outcome.
    QTest::newRow("--help") << strings({"x", "--help"}) << int(Outcome::Help) << QString();
}

void tst_FindArguments::find()
{
    QFETCH(QStringList, words);
    QFETCH(int, outcome);
    QFETCH(QString, expected);
    const ParsedFind p = parseFindArguments(words);
    // QCOMPARE leaves the function when it fails, so the arguments are described only once the
    // outcome is known to be right.
    QCOMPARE(int(p.outcome), outcome);
    if (p.outcome == Outcome::Run)
        QCOMPARE(describe(p.arguments), expected);
    else if (p.outcome == Outcome::Refused)
        QVERIFY2(p.error.startsWith(expected), qPrintable(p.error));
}

void tst_FindArguments::compare_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("expected");
    const int run = int(Outcome::Run), refused = int(Outcome::Refused);

    QTest::newRow("two catalogues")
        << strings({"old.xlsx", "new.csv"}) << run << QStringLiteral("old=old.xlsx new=new.csv");
    // The options stand before the two lists, which are still taken in order as old and new. The
    // blanks around the pattern are dropped, and the new side may be a folder.
    QTest::newRow("every option")
        << strings({"--force", "-d", "3", "-p", "  *.txt ", "-o", "c.xlsx", "-j", "2", "-q",
                    "old.xlsx", "/media/disk"})
        << run
        << QStringLiteral("old=old.xlsx new=/media/disk force depth=3 pattern=[*.txt] "
                          "out=c.xlsx jobs=2 quiet");
    QTest::newRow("one list") << strings({"old.xlsx"}) << refused
                              << QStringLiteral("古いカタログと、新しいカタログかフォルダを指定");
    // The message quotes the first word too many, not the two that were accepted.
    QTest::newRow("three lists") << strings({"a.xlsx", "b.xlsx", "c.xlsx"}) << refused
                                 << QStringLiteral("比べられるのは 2 つだけです: c.xlsx");
    QTest::newRow("depth out of range") << strings({"a.xlsx", "b", "-d", "9"}) << refused
                                        << QStringLiteral("--depth は 1 から 8 の整数です: 9");
    QTest::newRow("an output without a format") << strings({"a.xlsx", "b", "-o", "c"}) << refused
                                                << QStringLiteral("出力の形式が分かりません");
    QTest::newRow("an option of find's") << strings({"a.xlsx", "b", "--all"}) << refused
                                         << QStringLiteral("不明なオプションです: --all");
}

void tst_FindArguments::compare()
{
    QFETCH(QStringList, words);
    QFETCH(int, outcome);
    QFETCH(QString, expected);
    const ParsedCompare p = parseCompareArguments(words);
    QCOMPARE(int(p.outcome), outcome);
    // The table has no row for help, so whatever does not run here is a refusal.
    if (p.outcome == Outcome::Run)
        QCOMPARE(describe(p.arguments), expected);
    else
        QVERIFY2(p.error.startsWith(expected), qPrintable(p.error));
}

void tst_FindArguments::sizes_data()
{
    QTest::addColumn<QString>("typed");
    // A negative number can mark a refusal because no accepted size is below zero.
    QTest::addColumn<qint64>("bytes"); // -1: refused
    QTest::newRow("bytes") << QStringLiteral("1500") << qint64(1500);
    // Keeps an accepted zero apart from a refused text: value_or(-1) gives 0 here and -1 there.
    QTest::newRow("zero") << QStringLiteral("0") << qint64(0);
    QTest::newRow("k") << QStringLiteral("3k") << qint64(3072);
    QTest::newRow("G") << QStringLiteral("2G") << (qint64(2) << 30);
    QTest::newRow("T") << QStringLiteral("1T") << (qint64(1) << 40);
    // 8388607 is 2^23 - 1, so the size is 2^63 - 2^40, the largest whole number of T that a signed
    // 64-bit integer holds.
    QTest::newRow("the largest") << QStringLiteral("8388607T") << (qint64(8388607) << 40);
    // 2^23 * 2^40 is exactly 2^63, one more than the largest qint64.
    QTest::newRow("one past it") << QStringLiteral("8388608T") << qint64(-1);
    QTest::newRow("a unit alone") << QStringLiteral("K") << qint64(-1);
    QTest::newRow("a fraction") << QStringLiteral("1.5M") << qint64(-1);
    QTest::newRow("a sign") << QStringLiteral("+5") << qint64(-1);
    QTest::newRow("empty") << QString() << qint64(-1);
}

void tst_FindArguments::sizes()
{
    QFETCH(QString, typed);
    QFETCH(qint64, bytes);
    QCOMPARE(sizeFromTyped(typed).value_or(-1), bytes);
}

void tst_FindArguments::times_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    // When this is false, the time column is ignored, and the date column holds the whole typed
    // text, with its time if it has one.
    QTest::addColumn<bool>("row"); // as a row's texts; else as typed (date alone)
    QTest::addColumn<QString>("expected");
    // Month and day may be typed with one digit; shown pads them again.
    QTest::newRow("typed date") << QStringLiteral("2024/3/5") << QString() << false
                                << QStringLiteral("2024/03/05 00:00:00");
    QTest::newRow("typed with T and seconds") << QStringLiteral("2024-03-05T09:05:07") << QString()
                                              << false << QStringLiteral("2024/03/05 09:05:07");
    QTest::newRow("typed 29 February of a leap year")
        << QStringLiteral("2024/02/29 23:59") << QString() << false
        << QStringLiteral("2024/02/29 23:59:00");
    // Either separator is accepted, but the second must be the same as the first.
    QTest::newRow("typed mixed separators")
        << QStringLiteral("2024/03-05") << QString() << false << QStringLiteral("none");
    QTest::newRow("row texts") << QStringLiteral("1999/03/18") << QStringLiteral("09:05:00") << true
                               << QStringLiteral("1999/03/18 09:05:00");
    QTest::newRow("row of a five-digit year")
        << QStringLiteral("10000/01/01") << QStringLiteral("00:00:00") << true
        << QStringLiteral("10000/01/01 00:00:00");
    QTest::newRow("row before year 0") << QStringLiteral("-1/12/31") << QStringLiteral("23:59:59")
                                       << true << QStringLiteral("-1/12/31 23:59:59");
    // Dashes, an hour of one digit and missing seconds are accepted in a row as well, and give the
    // same time as the usual form.
    QTest::newRow("row a spreadsheet rewrote")
        << QStringLiteral("2024-03-05") << QStringLiteral("9:05") << true
        << QStringLiteral("2024/03/05 09:05:00");
    QTest::newRow("row of text") << QStringLiteral("yesterday") << QStringLiteral("09:05:00")
                                 << true << QStringLiteral("none");
}

void tst_FindArguments::times()
{
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(bool, row);
    QFETCH(QString, expected);
    // Both ways of reading return an optional, so a refusal reaches shown as "none" rather than
    // being dereferenced.
    QCOMPARE(shown(row ? RowTime::fromRow(date, time) : RowTime::fromTyped(date)), expected);
    // A five-digit year comes after every four-digit one, a negative one before.
    QVERIFY(*RowTime::fromRow(u"10000/01/01", u"00:00:00") >
            *RowTime::fromRow(u"9999/12/31", u"23:59:59"));
    // These are neighbouring seconds: the year -1 is followed directly by the year 0.
    QVERIFY(*RowTime::fromRow(u"-1/12/31", u"23:59:59") <
            *RowTime::fromRow(u"0/01/01", u"00:00:00"));
}

// The class is defined in this source file, so the output of moc is included below it, where the
// class is already complete.
QTEST_GUILESS_MAIN(tst_FindArguments)
#include "tst_findarguments.moc"
