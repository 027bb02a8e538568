/*
 * Checks the three text helpers for terminal output: escaping control characters, counting the
 * columns a text takes, and shortening a text to a given number of columns. Each has a table of
 * inputs with exact results. Two of the tests also check a general rule on every row: escaped text
 * holds no control character, and shortened text is no wider than asked, measured with the same
 * column count that has its own table.
 */
#include "app/TerminalText.h"

#include <QTest>

class tst_TerminalText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void escaped_data();
    void escaped();
    void width_data();
    void width();
    void fit_data();
    void fit();
};

void tst_TerminalText::escaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QStringLiteral("/data/表.txt") << QStringLiteral("/data/表.txt");
    QTest::newRow("title and clear sequences")
        << QStringLiteral("e\x1b]0;PWNED\x07\x1b[2J") << QStringLiteral("e\\e]0;PWNED\\x07\\e[2J");
    QTest::newRow("tab, line feed, carriage return")
        << QStringLiteral("a\tb\nc\rd") << QStringLiteral("a\\tb\\nc\\rd");
    QTest::newRow("DEL and NUL-adjacent C0")
        << QStringLiteral("\x7f\x01\x1f") << QStringLiteral("\\x7F\\x01\\x1F");
    QTest::newRow("C1 control") << QStringLiteral("a\u0085b\u009bc")
                                << QStringLiteral("a\\u{0085}b\\u{009B}c");
    QTest::newRow("right-to-left override")
        << QStringLiteral("txt.\u202Eexe") << QStringLiteral("txt.\\u{202E}exe");
    // Without the doubling, a typed backslash and "e" would look just like an escaped ESC.
    QTest::newRow("backslash doubled") << QStringLiteral("a\\e") << QStringLiteral("a\\\\e");
    // A name's text (NameText) shows as it is: its escapes are the bytes the same escapes stand
    // for here, and a backslash of its own that spells one is "\x5C" already.
    QTest::newRow("a name's byte") << QStringLiteral("x\\xFF") << QStringLiteral("x\\xFF");
    QTest::newRow("a name's backslash spelling an escape")
        << QStringLiteral("x\\x5CxFF") << QStringLiteral("x\\x5CxFF");
    // The text is two backslashes and "xFF". The first starts no byte escape and is doubled; the
    // second belongs to "\xFF" and stays, which makes three.
    QTest::newRow("backslash before a name's byte")
        << QStringLiteral("\\\\xFF") << QStringLiteral("\\\\\\xFF");
    QTest::newRow("character beyond the BMP") << QStringLiteral("😀") << QStringLiteral("😀");
}

// A name shown on a terminal never reaches it as a control sequence.
void tst_TerminalText::escaped()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(TerminalText::escaped(text), shown);
    // Goes through the UTF-16 units and rules out C0, DEL and C1. The halves of a surrogate pair
    // lie far above these ranges, so the emoji row passes.
    for (const QChar c : TerminalText::escaped(text))
        QVERIFY(c.unicode() >= 0x20 && c.unicode() != 0x7f &&
                (c.unicode() < 0x80 || c.unicode() > 0x9f));
}

void tst_TerminalText::width_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::newRow("ASCII") << QStringLiteral("abc") << 3;
    QTest::newRow("kanji and kana") << QStringLiteral("表示かな") << 8;
    QTest::newRow("half-width kana") << QStringLiteral("ｶﾅ") << 2;
    QTest::newRow("full-width letters") << QStringLiteral("ＡＢ") << 4;
    // The mark is drawn over the kana before it and adds nothing: 2 + 0 = 2.
    QTest::newRow("combining mark") << QStringLiteral("か\u3099") << 2;
    // The emoji is two UTF-16 units but one wide character, so the sum is 2 + 1 = 3.
    QTest::newRow("emoji") << QStringLiteral("😀x") << 3;
}

void tst_TerminalText::width()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QCOMPARE(TerminalText::width(text), columns);
}

void tst_TerminalText::fit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("fitted");
    QTest::newRow("fits") << QStringLiteral("short") << 10 << QStringLiteral("short");
    // The three dots leave 11 - 3 = 8 columns, shared as four at each end, so both the start and
    // the end of a path stay readable.
    QTest::newRow("ASCII cut") << QStringLiteral("abcdefghijklmnopqrstuvwxyz") << 11
                               << QStringLiteral("abcd...wxyz");
    // The same 8 columns hold only two wide characters at each end: 4 + 3 + 4 = 11.
    QTest::newRow("wide characters are two columns")
        << QStringLiteral("表表表表表表表表表表表表") << 11 << QStringLiteral("表表...表表");
    // With less room than the dots need, the dots themselves are cut and no text is kept.
    QTest::newRow("no room") << QStringLiteral("abcdef") << 2 << QStringLiteral("..");
}

// The progress line never wraps: it fits the width in columns, wide characters counted twice.
void tst_TerminalText::fit()
{
    QFETCH(QString, text);
    QFETCH(int, columns);
    QFETCH(QString, fitted);
    const QString got = TerminalText::fit(text, columns);
    QCOMPARE(got, fitted);
    QVERIFY(TerminalText::width(got) <= columns);
}

QTEST_GUILESS_MAIN(tst_TerminalText)
#include "tst_terminaltext.moc"
