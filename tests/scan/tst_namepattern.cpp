#include "scan/NamePattern.h"

#include <QTest>

class tst_NamePattern : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matches_data();
    void matches();
};

void tst_NamePattern::matches_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");

    auto row = [](const char *pattern, const char *name, bool expected) {
        QTest::addRow("%s ~ %s", pattern, name)
            << QString::fromUtf8(pattern) << QString::fromUtf8(name) << expected;
    };

    // "*" spans any run, including none.
    row("*", "anything.at.all", true);
    row("*.txt", "readme.txt", true);
    row("*.txt", ".txt", true);
    row("*.txt", "readme.txt.bak", false);
    row("a*b*c", "aXXbYYc", true);
    row("a*b*c", "aXXbYY", false);
    row("*ab", "aab", true); // needs a step back after a false start

    // "?" is exactly one character.
    row("?.txt", "a.txt", true);
    row("?.txt", ".txt", false);
    row("?.txt", "ab.txt", false);
    row("data??", "data01", true);

    // "#" is one digit.
    row("file#.log", "file7.log", true);
    row("file#.log", "fileX.log", false);
    row("file#.log", "file12.log", false);

    // Lists, ranges and their complements.
    row("[A-F]*", "budget.xls", true);
    row("[A-F]*", "grades.xls", false);
    row("[!A-F]*", "grades.xls", true);
    row("[!A-F]*", "budget.xls", false);
    row("x[0-35-7]", "x2", true);
    row("x[0-35-7]", "x4", false);
    row("x[0-35-7]", "x6", true);
    row("[abc].txt", "B.TXT", true);
    row("[abc].txt", "d.txt", false);

    // Case-blind on both sides.
    row("*.XLS", "budget.xls", true);
    row("*.xls", "BUDGET.XLS", true);
    row("README", "readme", true);
    row("ÄBC.TXT", "äbc.txt", true);

    // Case-blindness never changes how many characters a name has, so "?" and sets still
    // take exactly one.
    row("stra?e.txt", "straße.txt", true);
    row("STRASSE.TXT", "straße.txt", false);
    row("[ß]x", "ßx", true);
    row("?x", "ﬁx", true);
    row("?", "ŉ", true);
    row("?.txt", "😀.txt", true);
    row("??.txt", "😀.txt", false);
    row("[😀-😂]", "😁", true);
    // Characters whose high surrogates differ: both halves count.
    row("😀", "\xF0\x90\x98\x80", false);     // U+1F600 against U+10600
    row("[😀-😂]", "\xF0\x90\x98\x81", false); // U+10601 is outside the range
    row("\xF0\x90\x98\x80", "\xF0\x90\x98\x80", true);
    row("[\xF0\x90\x98\x80-\xF0\x90\x98\x82]", "\xF0\x90\x98\x81", true);
    row("*\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80", true);

    // The whole name must match, not a part of it.
    row("read", "readme", false);
    row("me", "readme", false);
    row("*.tx", "a.txt", false);

    // A final ".*" also admits a name without a dot when the part before it matches all of it.
    row("*.*", "readme.txt", true);
    row("*.*", "README", true);
    row("*.*", "Makefile", true);
    row("readme.*", "README", true);
    row("readme.*", "readme.md", true);
    row("readme.*", "readmeX", false);
    row("read.*", "README", false);
    row("a*.*", "abc", true);
    row("*.txt", "README", false);

    // No filter at all lists every name.
    row("", "README", true);
    row("", "a.txt", true);
}

void tst_NamePattern::matches()
{
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(NamePattern(pattern).matches(name), expected);
}

QTEST_APPLESS_MAIN(tst_NamePattern)
#include "tst_namepattern.moc"
