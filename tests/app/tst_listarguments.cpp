/*
 * Checks how the words of the list command become a run, in two steps: parseListArguments() yields
 * arguments or one refusal, and settleListRun() lays accepted arguments over stored Options. The
 * tables state a whole result as one line of text, written by the two describe() functions, so an
 * unexpected value shows up as an extra word. options() reads such a line back into Options, and
 * settled() confirms that round trip before using the result. The tests share no state, and each
 * takes its rows from the _data slot of the same name.
 */
#include "app/ListArguments.h"
#include "common/Strings.h"

#include "base/NameText.h"

#include <QTest>

using CommandLine::Outcome;

namespace {

// The parsed words in one line: the folder, the outputs in the order the run writes them
// ("new" for a new name in the Kolvex folder), then every value that is not the default.
QString describe(const ListArguments &a)
{
    // The folder is written even when empty, so arguments with nothing set give exactly "folder=",
    // which refused() compares with.
    QStringList parts{QStringLiteral("folder=") + NameText::fromBytes(a.folder)};
    // The order of the list is kept, so the rows also fix the order of the outputs.
    for (const OutputRequest &r : a.outputs)
        parts << (r.format == OutputRequest::Format::Csv ? QStringLiteral("csv:")
                                                         : QStringLiteral("xlsx:")) +
                     (r.path.isEmpty() ? QStringLiteral("new") : NameText::fromBytes(r.path));
    // This tests whether a depth was given, not its value; a depth of 0 would be printed too. The
    // other optional values below work alike.
    if (a.depth)
        parts << QStringLiteral("depth=%1").arg(*a.depth);
    // The default pattern is left out, and the brackets make spaces at either end visible in a
    // failure.
    if (a.pattern != QLatin1String("*.*"))
        parts << QStringLiteral("pattern=[") + a.pattern + QLatin1Char(']');
    // Three states: not given prints nothing, and a given true or false prints its own word.
    if (a.folders)
        parts << (*a.folders ? QStringLiteral("folders") : QStringLiteral("no-folders"));
    // A label that was given but is empty prints "label=[]", which differs from no label at all.
    if (a.label)
        parts << QStringLiteral("label=[") + *a.label + QLatin1Char(']');
    // Nothing is printed for the other encoding, so a row that names cp932 expects the same text
    // as one that names none.
    if (a.encoding == CsvEncoding::Utf8)
        parts << QStringLiteral("utf-8");
    if (a.oneTitle)
        parts << (*a.oneTitle ? QStringLiteral("layout=one") : QStringLiteral("layout=all"));
    if (a.pageLines)
        parts << QStringLiteral("page-lines=%1").arg(*a.pageLines);
    if (a.jobs)
        parts << QStringLiteral("jobs=%1").arg(*a.jobs);
    if (a.open)
        parts << QStringLiteral("open");
    if (a.quiet)
        parts << QStringLiteral("quiet");
    return parts.join(QLatin1Char(' '));
}

// Stored options in one line: the eight keys, true ones by name, numbers with theirs.
QString describe(const Options &o)
{
    QStringList parts;
    // The flags are printed in this order whatever order they were set in, and settled() compares
    // plain text, so the rows must keep to it.
    const std::pair<const char *, bool> flags[] = {
        {"splash", o.splash}, {"allTitle", o.allTitle}, {"oneTitle", o.oneTitle},
        {"label", o.label},   {"csv", o.csv},           {"Folder", o.Folder}};
    for (const auto &[name, on] : flags)
        if (on)
            parts << QString::fromLatin1(name);
    // Both numbers are printed even at their defaults, so each line of options ends with them.
    parts << QStringLiteral("PageLN=%1").arg(o.PageLN) << QStringLiteral("Nest=%1").arg(o.Nest);
    return parts.join(QLatin1Char(' '));
}

// The reverse of describe(const Options &): a flag named in the text is on, one not named is off,
// and a number not named keeps its default. An unknown word is passed over silently here; the
// round trip in settled() would expose it.
Options options(const QString &text)
{
    Options o;
    // Some flags are on by default (splash, oneTitle and Folder, by the first row of
    // settled_data), so without this a flag absent from the text would stay on.
    o.splash = o.allTitle = o.oneTitle = o.label = o.csv = o.Folder = false;
    const std::pair<const char *, bool *> flags[] = {
        {"splash", &o.splash}, {"allTitle", &o.allTitle}, {"oneTitle", &o.oneTitle},
        {"label", &o.label},   {"csv", &o.csv},           {"Folder", &o.Folder}};
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // "PageLN=" is 7 characters long and "Nest=" 5, which mid() skips: "PageLN=60" gives 60.
        // Text that is no number gives 0.
        if (word.startsWith(QLatin1String("PageLN=")))
            o.PageLN = qint16(word.mid(7).toInt());
        else if (word.startsWith(QLatin1String("Nest=")))
            o.Nest = qint16(word.mid(5).toInt());
        else
            for (const auto &[name, flag] : flags)
                if (word == QLatin1String(name))
                    *flag = true;
    }
    return o;
}

} // namespace

// The list command's words taken in process: every option and its forms, each refusal with
// its one line, and the run's settings from the stored options with the flags laid over them.
class tst_ListArguments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsed_data();
    void parsed();
    void refused_data();
    void refused();
    void settled_data();
    void settled();
};

void tst_ListArguments::parsed_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("arguments");
    // The outcome travels as an int, so the enum itself needs no meta type for the column.
    const int run = int(Outcome::Run);

    // The words start after the command: neither the program's name nor "list" is among them.
    QTest::newRow("folder alone") << strings({"/t"}) << run << QStringLiteral("folder=/t");
    QTest::newRow("-o FILE.csv") << strings({"/t", "-o", "a.csv"}) << run
                                 << QStringLiteral("folder=/t csv:a.csv");
    // The extension decides the format whatever its case, and the name keeps the case it was typed
    // in.
    QTest::newRow("--output=FILE.xlsx")
        << strings({"--output=b.XLSX", "/t"}) << run << QStringLiteral("folder=/t xlsx:b.XLSX");
    QTest::newRow("-oFILE") << strings({"-oa.csv", "/t"}) << run
                            << QStringLiteral("folder=/t csv:a.csv");
    QTest::newRow("--csv: a new name")
        << strings({"/t", "--csv"}) << run << QStringLiteral("folder=/t csv:new");
    QTest::newRow("--xlsx --csv: both, the CSV first")
        << strings({"/t", "--xlsx", "--csv"}) << run
        << QStringLiteral("folder=/t csv:new xlsx:new");
    QTest::newRow("-o FILE.xlsx -o FILE.csv: the CSV first")
        << strings({"/t", "-o", "b.xlsx", "-o", "a.csv"}) << run
        << QStringLiteral("folder=/t csv:a.csv xlsx:b.xlsx");
    // With one flag and one file the flag wins over the extension, so a.csv is written as a
    // workbook.
    QTest::newRow("the one flag gives the one file its format")
        << strings({"/t", "--xlsx", "-o", "a.csv"}) << run
        << QStringLiteral("folder=/t xlsx:a.csv");
    // With two files the extension settles b.xlsx first, which leaves --csv for a.txt.
    QTest::newRow("the flag formats the file without an extension")
        << strings({"/t", "--csv", "-o", "a.txt", "-o", "b.xlsx"}) << run
        << QStringLiteral("folder=/t csv:a.txt xlsx:b.xlsx");
    // a.csv is matched to --csv by its extension; --xlsx finds no file left and asks for a new
    // name.
    QTest::newRow("a flag no -o took up: a new name")
        << strings({"/t", "--csv", "--xlsx", "-o", "a.csv"}) << run
        << QStringLiteral("folder=/t csv:a.csv xlsx:new");
    // Standard output has no extension to judge by, so the flag supplies the format. Without one
    // it is refused, as a row of refused_data shows.
    QTest::newRow("standard output with a flag")
        << strings({"/t", "-o", "-", "--csv"}) << run << QStringLiteral("folder=/t csv:-");
    QTest::newRow("-d N") << strings({"/t", "-d", "3"}) << run
                          << QStringLiteral("folder=/t depth=3");
    QTest::newRow("--depth=8, the deepest")
        << strings({"/t", "--depth=8"}) << run << QStringLiteral("folder=/t depth=8");
    // A value that a later one replaces is not judged: "9x" would be refused on its own but passes
    // here.
    QTest::newRow("the last depth holds")
        << strings({"/t", "-d", "9x", "-d", "1"}) << run << QStringLiteral("folder=/t depth=1");
    QTest::newRow("pattern without the spaces around it")
        << strings({"/t", "-p", "  *.TXT  "}) << run << QStringLiteral("folder=/t pattern=[*.TXT]");
    // Only the plain spaces at the ends go: the tab after the first space and the ideographic
    // space before the last one remain part of the pattern.
    QTest::newRow("a tab and an ideographic space stay in the pattern")
        << strings({"/t", "-p", " \t*.txt\u3000 "}) << run
        << QStringLiteral("folder=/t pattern=[\t*.txt\u3000]");
    // The blank pattern falls back to "*.*", which describe() leaves out.
    QTest::newRow("blank pattern is every file")
        << strings({"/t", "--pattern", "   "}) << run << QStringLiteral("folder=/t");
    QTest::newRow("--folders") << strings({"/t", "--folders"}) << run
                               << QStringLiteral("folder=/t folders");
    QTest::newRow("the last of --no-folders and --folders holds")
        << strings({"/t", "--no-folders", "--folders", "--no-folders"}) << run
        << QStringLiteral("folder=/t no-folders");
    QTest::newRow("--label with blanks") << strings({"/t", "--label", " 写真 "}) << run
                                         << QStringLiteral("folder=/t label=[ 写真 ]");
    // The empty value after '=' counts as given, unlike the missing value that is refused.
    QTest::newRow("an empty label is a label")
        << strings({"/t", "--label="}) << run << QStringLiteral("folder=/t label=[]");
    // Upper and lower case are equal here, and the hyphen may be left out.
    for (const char *e : {"utf-8", "UTF8", "Utf-8"})
        QTest::addRow("--encoding %s", e)
            << strings({"/t", "--encoding", e}) << run << QStringLiteral("folder=/t utf-8");
    for (const char *e : {"cp932", "Shift_JIS"})
        QTest::addRow("--encoding %s", e)
            << strings({"/t", "--encoding", e}) << run << QStringLiteral("folder=/t");
    QTest::newRow("--layout one") << strings({"/t", "--layout", "one"}) << run
                                  << QStringLiteral("folder=/t layout=one");
    QTest::newRow("--layout all") << strings({"/t", "--layout=all"}) << run
                                  << QStringLiteral("folder=/t layout=all");
    // This row and the next take both ends of the range, 2 and 32767, the latter being the most a
    // qint16 holds; refused_data has 1 and 32768, just outside.
    QTest::newRow("--page-lines, the fewest")
        << strings({"/t", "--page-lines", "2"}) << run << QStringLiteral("folder=/t page-lines=2");
    QTest::newRow("--page-lines, the most") << strings({"/t", "--page-lines", "32767"}) << run
                                            << QStringLiteral("folder=/t page-lines=32767");
    QTest::newRow("-j 1") << strings({"/t", "-j", "1"}) << run
                          << QStringLiteral("folder=/t jobs=1");
    QTest::newRow("--jobs 64") << strings({"/t", "--jobs", "64"}) << run
                               << QStringLiteral("folder=/t jobs=64");
    QTest::newRow("--open and --quiet")
        << strings({"--open", "/t", "--quiet"}) << run << QStringLiteral("folder=/t open quiet");
    // "-qd1" is -q followed by -d with the value 1, and "-oa.csv" is -o with its value attached.
    QTest::newRow("compacted short options") << strings({"-qd1", "-oa.csv", "/t"}) << run
                                             << QStringLiteral("folder=/t csv:a.csv depth=1 quiet");
    // After "--" the word "-d" is the folder; before it, -d would ask for a depth.
    QTest::newRow("-- before a folder named like an option")
        << strings({"-q", "--", "-d"}) << run << QStringLiteral("folder=-d quiet");
    // The doubled backslashes put the text of the escape in the word, not the byte. The same
    // escapes have to come out of describe() for both the folder and the file.
    QTest::newRow("a name that is not UTF-8 keeps its bytes")
        << strings({"/t/\\x82\\xA0", "-o", "\\xFF.csv"}) << run
        << QStringLiteral("folder=/t/\\x82\\xA0 csv:\\xFF.csv");

    const int help = int(Outcome::Help), version = int(Outcome::Version);
    QTest::newRow("--help") << strings({"--help"}) << help << QString();
    // Help is answered although the depth 9 is out of range, so values are not judged before it.
    QTest::newRow("-h among other words") << strings({"x", "-d", "9", "-h"}) << help << QString();
    // Help wins although -V was typed first.
    QTest::newRow("--help before --version") << strings({"-V", "-h"}) << help << QString();
    QTest::newRow("--version") << strings({"--version"}) << version << QString();
    QTest::newRow("-V without a folder") << strings({"-V"}) << version << QString();
}

// Accepted words leave no error, whichever outcome they have. The arguments are compared for a run
// alone, so the rows for help and version leave that column empty.
void tst_ListArguments::parsed()
{
    QFETCH(QStringList, words);
    QFETCH(int, outcome);
    QFETCH(QString, arguments);
    const ParsedList p = parseListArguments(words);
    QCOMPARE(int(p.outcome), outcome);
    QCOMPARE(p.error, QString());
    if (p.outcome == Outcome::Run)
        QCOMPARE(describe(p.arguments), arguments);
}

void tst_ListArguments::refused_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("error");

    // An output alone is not enough; the folder has no default.
    QTest::newRow("no folder") << strings({"-o", "a.csv"})
                               << QStringLiteral("フォルダを指定してください");
    QTest::newRow("two folders") << strings({"/t", "/u"})
                                 << QStringLiteral("フォルダは 1 つだけ指定できます: /u");
    QTest::newRow("unknown option")
        << strings({"/t", "--bogus"}) << QStringLiteral("不明なオプションです: --bogus");
    // The message names the option without the value attached to it.
    QTest::newRow("unknown option with a value")
        << strings({"/t", "--bogus=1"}) << QStringLiteral("不明なオプションです: --bogus");
    QTest::newRow("unknown short option")
        << strings({"/t", "-x"}) << QStringLiteral("不明なオプションです: -x");
    // Asking for help does not excuse an unknown option, whereas a value out of range beside -h is
    // let pass in parsed_data.
    QTest::newRow("unknown before --help")
        << strings({"--help", "--bogus"}) << QStringLiteral("不明なオプションです: --bogus");
    QTest::newRow("missing value")
        << strings({"/t", "--depth"}) << QStringLiteral("値がありません: --depth");
    QTest::newRow("missing value of a short option")
        << strings({"/t", "-o"}) << QStringLiteral("値がありません: -o");
    QTest::newRow("value given to a flag")
        << strings({"/t", "--quiet=yes"}) << QStringLiteral("値は取りません: --quiet");
    // 0 and 9 lie just outside the range of 1 to 8. The message names --depth although -d was
    // typed, and for the empty value it ends after the colon and space.
    for (const char *d : {"0", "9", "x", "2.5", ""})
        QTest::addRow("depth [%s]", d)
            << strings({"/t", "-d", d})
            << QStringLiteral("--depth は 1 から 8 の整数です: ") + QString::fromLatin1(d);
    // "-3" is taken as the value of --page-lines and refused for its range, not read as an unknown
    // option.
    for (const char *n : {"1", "32768", "-3"})
        QTest::addRow("page lines %s", n)
            << strings({"/t", "--page-lines", n})
            << QStringLiteral("--page-lines は 2 から 32767 の整数です: ") + QString::fromLatin1(n);
    for (const char *j : {"0", "65", "x"})
        QTest::addRow("jobs %s", j)
            << strings({"/t", "--jobs", j})
            << QStringLiteral("--jobs は 1 から 64 の整数です: ") + QString::fromLatin1(j);
    QTest::newRow("bad encoding") << strings({"/t", "--encoding", "latin1"})
                                  << QStringLiteral("--encoding は cp932 か utf-8 です: latin1");
    // Unlike the encoding names, the two layout words must be in lower case.
    QTest::newRow("layout is case-sensitive")
        << strings({"/t", "--layout", "ONE"}) << QStringLiteral("--layout は one か all です: ONE");
    // An empty word is a value that was given, so it has its own message and is not reported as
    // missing.
    QTest::newRow("empty file name")
        << strings({"/t", "-o", ""}) << QStringLiteral("ファイル名が空です: -o");
    QTest::newRow("output of no known format")
        << strings({"/t", "-o", "list.dat"})
        << QStringLiteral("出力の形式が分かりません (--csv か --xlsx を付けてください): list.dat");
    QTest::newRow("standard output of no format")
        << strings({"/t", "-o", "-"})
        << QStringLiteral("出力の形式が分かりません (--csv か --xlsx を付けてください): -");
    // With both flags present neither can be chosen for a.txt, which has no telling extension
    // itself.
    QTest::newRow("two flags, one file of no format")
        << strings({"/t", "--csv", "--xlsx", "-o", "a.txt"})
        << QStringLiteral("出力の形式が分かりません (--csv か --xlsx を付けてください): a.txt");
    // b.CSV counts as CSV despite its case, so the two files ask for the same format; the message
    // names both in the order typed.
    QTest::newRow("two outputs of one format")
        << strings({"/t", "-o", "a.csv", "-o", "b.CSV"})
        << QStringLiteral("同じ形式の出力が 2 つあります: a.csv, b.CSV");
    // Of two faults, the one taken first is told, always the same.
    QTest::newRow("the folder before the numbers")
        << strings({"-d", "0"}) << QStringLiteral("フォルダを指定してください");
    // The order of the checks decides, not the order of the words: --jobs comes first here, yet
    // the depth is reported.
    QTest::newRow("the depth before the jobs")
        << strings({"/t", "--jobs", "0", "--depth", "0"})
        << QStringLiteral("--depth は 1 から 8 の整数です: 0");
    // x.dat has no known format and would be refused too, but the layout is judged earlier.
    QTest::newRow("the numbers before the outputs")
        << strings({"/t", "-o", "x.dat", "--layout", "x"})
        << QStringLiteral("--layout は one か all です: x");
}

// A refusal is one line naming the word at fault; nothing of the words is kept.
void tst_ListArguments::refused()
{
    QFETCH(QStringList, words);
    QFETCH(QString, error);
    const ParsedList p = parseListArguments(words);
    QCOMPARE(p.outcome, Outcome::Refused);
    QCOMPARE(p.error, error);
    QVERIFY(!p.error.contains(QLatin1Char('\n')));
    // This is the text of arguments with an empty folder, no outputs and nothing else set, so any
    // value left from the words before the fault would show.
    QCOMPARE(describe(p.arguments), QStringLiteral("folder="));
}

void tst_ListArguments::settled_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("words"); // after the folder
    QTest::addColumn<QString>("options");   // of the run
    QTest::addColumn<QString>("outputs");

    // Taken from a default Options, while the first row spells the same values out, so a changed
    // default fails there.
    const QString defaults = describe(Options());
    QTest::newRow("the defaults") << defaults << QStringList()
                                  << "splash oneTitle Folder PageLN=60 Nest=8"
                                  << "xlsx:new";
    QTest::newRow("CSV chosen in the store")
        << "oneTitle csv Folder PageLN=60 Nest=8" << QStringList()
        << "oneTitle csv Folder PageLN=60 Nest=8"
        << "csv:new";
    // The stored csv flag stays set in the options although a workbook is written: the format of
    // the run is read from the outputs.
    QTest::newRow("a file named over the stored format")
        << "oneTitle csv Folder PageLN=60 Nest=8" << strings({"-o", "a.xlsx"})
        << "oneTitle csv Folder PageLN=60 Nest=8"
        << "xlsx:a.xlsx";
    QTest::newRow("--csv over the stored workbook")
        << defaults << strings({"--csv"}) << "splash oneTitle Folder PageLN=60 Nest=8"
        << "csv:new";
    // The label flag is cleared for the run, while the other stored options pass through
    // unchanged.
    QTest::newRow("nobody is asked for a label")
        << "splash oneTitle label Folder PageLN=60 Nest=8" << QStringList()
        << "splash oneTitle Folder PageLN=60 Nest=8"
        << "xlsx:new";
    // The stored Folder flag has the opposite sense to the option: --folders clears it, and
    // --no-folders in the next row sets it. The layout is not mentioned among the words, so
    // allTitle stays.
    QTest::newRow("depth, folders and page lines over the store")
        << "allTitle Folder PageLN=60 Nest=8"
        << strings({"-d", "2", "--folders", "--page-lines", "5"}) << "allTitle PageLN=5 Nest=2"
        << "xlsx:new";
    // The depth was not given, so the stored Nest=3 holds.
    QTest::newRow("--no-folders over stored folder rows")
        << "oneTitle PageLN=60 Nest=3" << strings({"--no-folders"})
        << "oneTitle Folder PageLN=60 Nest=3"
        << "xlsx:new";
    // --layout sets one of the two title flags and clears the other: "all" turns oneTitle into
    // allTitle, and "one" in the next row removes a stored allTitle.
    QTest::newRow("--layout all over the stored one")
        << "oneTitle Folder PageLN=60 Nest=8" << strings({"--layout", "all"})
        << "allTitle Folder PageLN=60 Nest=8"
        << "xlsx:new";
    QTest::newRow("--layout one over both stored")
        << "allTitle oneTitle Folder PageLN=60 Nest=8" << strings({"--layout", "one"})
        << "oneTitle Folder PageLN=60 Nest=8"
        << "xlsx:new";
    // Without --layout both title flags survive, and there is still a single output request.
    QTest::newRow("both stored: both books")
        << "allTitle oneTitle Folder PageLN=60 Nest=8" << QStringList()
        << "allTitle oneTitle Folder PageLN=60 Nest=8"
        << "xlsx:new";
    // With neither title flag stored oneTitle is switched on. The same row shows --xlsx choosing
    // the workbook over the stored csv flag.
    QTest::newRow("neither stored: the heading once")
        << "csv Folder PageLN=60 Nest=8" << strings({"--xlsx"})
        << "oneTitle csv Folder PageLN=60 Nest=8"
        << "xlsx:new";
}

// The flags hold for the run alone, over what the store says; every file asked for here is
// written, an empty list's workbook as its heading alone.
void tst_ListArguments::settled()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, words);
    QFETCH(QString, options);
    QFETCH(QString, outputs);
    // The pattern is the same for all rows, to show that it reaches the settings unchanged; the
    // row's own words follow it.
    const ParsedList p = parseListArguments(
        QStringList{QStringLiteral("/t"), QStringLiteral("-p"), QStringLiteral("*.jpg")} + words);
    QCOMPARE(p.outcome, Outcome::Run);
    // The qualifier is needed: the local options from QFETCH hides the function of that name.
    const Options store = ::options(stored);
    // Guards the table itself: a misspelt or misplaced word in the stored column would be lost in
    // reading and fail here, before it could distort the result.
    QCOMPARE(describe(store), stored);
    const ListSettings s = settleListRun(p.arguments, store);
    QCOMPARE(describe(s.options), options);
    QCOMPARE(s.pattern, QStringLiteral("*.jpg"));
    // Wraps the settled outputs so that describe() can print them. The other fields keep their
    // defaults and add nothing after the folder.
    ListArguments asRun;
    asRun.folder = "/t";
    asRun.outputs = s.outputs;
    QCOMPARE(describe(asRun), QStringLiteral("folder=/t ") + outputs);
    // describe() prints neither of these two fields, so they are checked on their own.
    for (const OutputRequest &r : s.outputs) {
        QVERIFY(r.headingAlone);
        QVERIFY(!r.asked);
    }
}

// Runs with a core application and no GUI, so the test needs no display.
QTEST_GUILESS_MAIN(tst_ListArguments)
#include "tst_listarguments.moc"
