/*
 * Checks that a file name as bytes and its text stand for each other exactly: valid UTF-8 reads as
 * itself, a byte outside it becomes a backslash, x and two hex digits, and a backslash that would
 * begin such an escape is escaped too. One table of cases goes through fromBytes, toBytes and
 * appendFromBytes; a second holds spellings that toBytes has to read. Two generated tests then try
 * all short names and many random longer ones, whose bytes must come back unchanged.
 */
#include "base/NameText.h"

#include <QRandomGenerator>
#include <QTest>

namespace {
// What appendFromBytes adds after text already in the buffer, as a string.
QString appended(const QByteArray &bytes)
{
    // Two units stand in the buffer beforehand, so a call that clears or overwrites them ends in a
    // marker text that matches no expected value.
    std::vector<char16_t> units{u'x', u'y'};
    NameText::appendFromBytes(bytes, units);
    if (units.size() < 2 || units[0] != u'x' || units[1] != u'y')
        return QStringLiteral("(the text before was changed)");
    // The count is passed along because the units have no terminator; an empty name leaves just
    // the first two and gives an empty string.
    return QString(reinterpret_cast<const QChar *>(units.data() + 2), qsizetype(units.size() - 2));
}
} // namespace

class tst_NameText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bothWays_data();
    void bothWays();
    void otherSpellings_data();
    void otherSpellings();
    void everyShortNameComesBack();
    void mixedNamesComeBack();
};

void tst_NameText::bothWays_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("ascii") << QByteArray("plain.txt") << QStringLiteral("plain.txt");
    QTest::newRow("utf-8 kana") << QByteArray("\xE3\x81\x82.txt") << QStringLiteral("あ.txt");
    QTest::newRow("utf-8 four bytes") << QByteArray("\xF0\x9F\x98\x80") << QStringLiteral("😀");
    QTest::newRow("highest code point")
        << QByteArray("\xF4\x8F\xBF\xBF") << QString::fromUcs4(U"\U0010FFFF", 1);
    QTest::newRow("control characters stay") << QByteArray("a\tb\nc") << QStringLiteral("a\tb\nc");
    QTest::newRow("lone ff") << QByteArray("x\xFF") << QStringLiteral("x\\xFF");
    QTest::newRow("lone fe") << QByteArray("x\xFE") << QStringLiteral("x\\xFE");
    QTest::newRow("code page 932 hiragana")
        << QByteArray("\x82\xA0.txt") << QStringLiteral("\\x82\\xA0.txt");
    // The last byte, 7B, is ASCII by itself, so it stays a brace while the three before it are
    // escaped.
    QTest::newRow("code page 932 folder")
        << QByteArray("sjis\x93\xFA\x96\x7B") << QStringLiteral("sjis\\x93\\xFA\\x96{");
    // Here 5C is read as an ordinary backslash; a dot follows it, not x and two hex digits, so it
    // needs no escape.
    QTest::newRow("code page 932 with a backslash byte")
        << QByteArray("\x95\x5C.txt") << QStringLiteral("\\x95\\.txt");
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << QStringLiteral("a\\x80z");
    QTest::newRow("latin-1 e acute") << QByteArray("in\xE9.txt") << QStringLiteral("in\\xE9.txt");
    QTest::newRow("truncated at the end")
        << QByteArray("a\xE3\x81") << QStringLiteral("a\\xE3\\x81");
    QTest::newRow("truncated before ascii")
        << QByteArray("\xE3\x81z") << QStringLiteral("\\xE3\\x81z");
    QTest::newRow("truncated four-byte")
        << QByteArray("\xF0\x9F\x98!") << QStringLiteral("\\xF0\\x9F\\x98!");
    // Only the first E3 is given up: decoding starts again at the very next byte, and E3 81 82 is
    // then whole.
    QTest::newRow("truncated, then valid")
        << QByteArray("\xE3\xE3\x81\x82") << QStringLiteral("\\xE3あ");
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << QStringLiteral("\\xC0\\xAF");
    QTest::newRow("overlong nul") << QByteArray("\xC1\x80") << QStringLiteral("\\xC1\\x80");
    QTest::newRow("overlong three bytes")
        << QByteArray("\xE0\x80\xAF") << QStringLiteral("\\xE0\\x80\\xAF");
    QTest::newRow("overlong four bytes")
        << QByteArray("\xF0\x8F\xBF\xBF") << QStringLiteral("\\xF0\\x8F\\xBF\\xBF");
    QTest::newRow("high surrogate")
        << QByteArray("\xED\xA0\x80") << QStringLiteral("\\xED\\xA0\\x80");
    QTest::newRow("low surrogate")
        << QByteArray("\xED\xBF\xBF") << QStringLiteral("\\xED\\xBF\\xBF");
    QTest::newRow("surrogate pair in CESU-8") << QByteArray("\xED\xA0\xBD\xED\xB8\x80")
                                              << QStringLiteral("\\xED\\xA0\\xBD\\xED\\xB8\\x80");
    QTest::newRow("last before surrogates")
        << QByteArray("\xED\x9F\xBF") << QStringLiteral("\uD7FF");
    QTest::newRow("beyond U+10FFFF")
        << QByteArray("\xF4\x90\x80\x80") << QStringLiteral("\\xF4\\x90\\x80\\x80");
    QTest::newRow("f5 and above") << QByteArray("\xF5\xF8\xFC")
                                  << QStringLiteral("\\xF5\\xF8\\xFC");
    // A name that spells an escape: its backslash is escaped, so it never meets the name of
    // the byte it spells.
    QTest::newRow("literal escape, upper") << QByteArray("x\\xFF") << QStringLiteral("x\\x5CxFF");
    QTest::newRow("literal escape, lower") << QByteArray("x\\xff") << QStringLiteral("x\\x5Cxff");
    QTest::newRow("literal escape of a backslash")
        << QByteArray("\\x5C") << QStringLiteral("\\x5Cx5C");
    // toBytes must take the first backslash as it stands, since another backslash follows it, and
    // begin the escape at the second.
    QTest::newRow("backslash before a real escape")
        << QByteArray("\\\xFF") << QStringLiteral("\\\\xFF");
    QTest::newRow("backslash, x, a real escape")
        << QByteArray("\\x\xFF") << QStringLiteral("\\x\\xFF");
    // One hex digit, a letter that is no digit, a capital X and a backslash at the end each fail
    // to complete an escape, so nothing changes.
    QTest::newRow("backslash that begins no escape")
        << QByteArray("a\\b\\x4\\xg\\X41\\") << QStringLiteral("a\\b\\x4\\xg\\X41\\");
    QTest::newRow("doubled backslash") << QByteArray("a\\\\b") << QStringLiteral("a\\\\b");
    QTest::newRow("path") << QByteArray("/tmp/sjis\x93\xFA/x\xFF")
                          << QStringLiteral("/tmp/sjis\\x93\\xFA/x\\xFF");
    QTest::newRow("empty") << QByteArray() << QString();
}

void tst_NameText::bothWays()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(NameText::fromBytes(bytes), text);
    QCOMPARE(NameText::toBytes(text), bytes);
    QCOMPARE(appended(bytes), text);
}

// Texts fromBytes never makes still stand for bytes: lower-case digits are read too.
void tst_NameText::otherSpellings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("lower-case digits") << QStringLiteral("x\\xff") << QByteArray("x\xFF");
    QTest::newRow("mixed digits") << QStringLiteral("\\x9f\\xAb") << QByteArray("\x9F\xAB");
    // fromBytes gives a plain A for this byte, so the escaped form is read but not written.
    QTest::newRow("an escaped ascii letter") << QStringLiteral("\\x41") << QByteArray("A");
    QTest::newRow("upper-case x is no escape") << QStringLiteral("\\XFF") << QByteArray("\\XFF");
    QTest::newRow("one digit is none") << QStringLiteral("\\xF") << QByteArray("\\xF");
    QTest::newRow("escape at the very end") << QStringLiteral("a\\xFF") << QByteArray("a\xFF");
}

void tst_NameText::otherSpellings()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(NameText::toBytes(text), bytes);
}

// Every name of one or two bytes comes back from its text, so no two of them share one.
void tst_NameText::everyShortNameComesBack()
{
    // A file name holds no zero byte, so a starts at 1; b = 0 stands for a name of one byte, which
    // makes 255 of those and 255 * 255 names of two.
    for (int a = 1; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            QByteArray name(1, char(a));
            if (b > 0)
                name.append(char(b));
            const QString text = NameText::fromBytes(name);
            QVERIFY2(NameText::toBytes(text) == name, name.toHex().constData());
            QVERIFY2(appended(name) == text, name.toHex().constData());
        }
    }
}

// Longer names made of the bytes that matter most: backslashes, the letters and digits of an
// escape, lead and continuation bytes.
void tst_NameText::mixedNamesComeBack()
{
    // The length is counted by hand and must change along with the list, or bytes are left out or
    // read past its end.
    const QByteArray alphabet("\\xX5CfF0a\x80\x9F\xA0\xBF\xC2\xC3\xE0\xE3\xED\xF0\xF4\xFF/ ", 23);
    // A fixed seed gives the same names on every run, so a failure can be repeated.
    QRandomGenerator rng(20240305);
    for (int i = 0; i < 100000; ++i) {
        QByteArray name;
        // bounded(9) gives 0 to 8, so names are 1 to 9 bytes long, enough for two four-byte
        // sequences and one byte more.
        const int length = 1 + int(rng.bounded(9));
        for (int k = 0; k < length; ++k)
            name.append(alphabet[int(rng.bounded(alphabet.size()))]);
        const QString text = NameText::fromBytes(name);
        QVERIFY2(NameText::toBytes(text) == name, name.toHex().constData());
        QVERIFY2(appended(name) == text, name.toHex().constData());
        // A path's text is its names' texts joined: the rows build folders that way.
        const qsizetype slash = name.indexOf('/');
        // The split is at the first slash; the rest may hold more of them. A sequence cut short by
        // the slash must be escaped just as it is at the end of a name.
        if (slash >= 0)
            QCOMPARE(text, NameText::fromBytes(name.left(slash)) + QLatin1Char('/') +
                               NameText::fromBytes(name.mid(slash + 1)));
    }
}

QTEST_APPLESS_MAIN(tst_NameText)
#include "tst_nametext.moc"
