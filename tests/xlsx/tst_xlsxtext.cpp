// The small texts of the workbook engine, in process: cell references both ways, cell texts
// and attribute values as they go into the XML.

#include "xlsx/XlsxText.h"
#include "xlsx/XlsxXml.h"

#include <QTest>
#include <pugixml.hpp>

// Compares the text helpers of the xlsx namespace with results spelled out by hand. Apart from one
// loop over the columns, the tests come in pairs: a slot ending in _data fills a table, and the
// slot of the same name fetches one row at a time and makes the call. The writing helpers append
// to a std::string, so several tests start from a string that already holds something. The
// metatype declared here is what lets a RefStatus travel through a table column and QFETCH.
Q_DECLARE_METATYPE(xlsx::RefStatus)

namespace {

// The length is passed along, so a zero byte in the output would be compared like any other
// instead of ending the text early.
QByteArray bytes(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Returns what appendCellText() appends to an empty string; its bool result goes out through
// preserve when the caller passes a pointer.
QByteArray escapedCellText(const QString &text, bool *preserve = nullptr)
{
    std::string out;
    const bool p = xlsx::appendCellText(out, text);
    if (preserve)
        *preserve = p;
    return bytes(out);
}

// The count is in UTF-16 units, the unit in which the text limit is measured. A character outside
// the BMP does not fit into c and has to be joined on as a string.
QString repeated(char16_t c, qsizetype n)
{
    return QString(n, QChar(c));
}

} // namespace

class tst_XlsxText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseCellRef_data();
    void parseCellRef();
    void everyColumnBothWays();
    void columnNames_data();
    void columnNames();

    void cellText_data();
    void cellText();
    void cellTextCut_data();
    void cellTextCut();

    void attributeText_data();
    void attributeText();
    void attributes_data();
    void attributes();
};

// Columns and rows are expected zero-based. The letters count in base 26 with digits 1 to 26: "AZ"
// is 1*26 + 26 = 52, less one gives 51.
void tst_XlsxText::parseCellRef_data()
{
    QTest::addColumn<QString>("ref");
    QTest::addColumn<xlsx::RefStatus>("status");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");

    using S = xlsx::RefStatus;
    auto ok = [](const char *ref, int column, int row) {
        QTest::newRow(ref) << QString::fromUtf8(ref) << S::Ok << column << row;
    };
    // The -1 for column and row are the start values in parseCellRef(), so a refused reference
    // passes only if both outputs were left alone.
    auto bad = [](const char *tag, const QString &ref, S status) {
        QTest::newRow(tag) << ref << status << -1 << -1;
    };
    ok("A1", 0, 0);
    ok("a1", 0, 0);
    ok("C12", 2, 11);
    ok("Z9", 25, 8);
    ok("AA1", 26, 0);
    ok("aZ10", 51, 9);
    ok("ZZ1", 701, 0);
    ok("AAA1", 702, 0);
    // The last column: X, F, D are 24, 6, 4, and 24*676 + 6*26 + 4 = 16384, which is 16383 counted
    // from zero. XFE below is the first one past it.
    ok("XFD1", 16383, 0);
    ok("A1048576", 0, 1048575);
    ok("XFD1048576", 16383, 1048575);

    bad("XFE1", QStringLiteral("XFE1"), S::ColumnBeyond);
    bad("AAAA1", QStringLiteral("AAAA1"), S::ColumnBeyond);
    // Forty letters exceed any built-in integer. The parser must notice the limit while it reads,
    // since a wrapped sum could land on a valid column.
    bad("letters that would overflow", repeated(u'Z', 40) + QStringLiteral("1"), S::ColumnBeyond);
    bad("A1048577", QStringLiteral("A1048577"), S::RowBeyond);
    bad("digits that would overflow", QStringLiteral("A") + repeated(u'9', 40), S::RowBeyond);
    // XFE and 1048577 are each one past their limit; with both wrong, the column decides the
    // status.
    bad("both beyond: the column is told", QStringLiteral("XFE1048577"), S::ColumnBeyond);

    bad("empty", QString(), S::Malformed);
    bad("digits only", QStringLiteral("12"), S::Malformed);
    bad("letters only", QStringLiteral("AB"), S::Malformed);
    // Rows are written from 1, so row 0 counts as bad syntax and not as a row out of range.
    bad("row 0", QStringLiteral("A0"), S::Malformed);
    bad("leading zero", QStringLiteral("A01"), S::Malformed);
    bad("absolute", QStringLiteral("$A$1"), S::Malformed);
    bad("blank before", QStringLiteral(" A1"), S::Malformed);
    bad("blank after", QStringLiteral("A1 "), S::Malformed);
    bad("blank inside", QStringLiteral("A 1"), S::Malformed);
    bad("sign", QStringLiteral("A-1"), S::Malformed);
    bad("letter after digits", QStringLiteral("A1B"), S::Malformed);
    bad("range", QStringLiteral("A1:B2"), S::Malformed);
    // QChar::isLetter() and QChar::isDigit() accept the characters of these four rows, so a parser
    // resting on them would fail here. Only ASCII letters and digits may pass.
    bad("accented letter", QStringLiteral("Ä1"), S::Malformed);
    bad("full-width letter", QStringLiteral("Ａ1"), S::Malformed);
    bad("full-width digit", QStringLiteral("A１"), S::Malformed);
    bad("other script digit", QStringLiteral("A١"), S::Malformed);
}

void tst_XlsxText::parseCellRef()
{
    QFETCH(QString, ref);
    QFETCH(xlsx::RefStatus, status);
    QFETCH(int, column);
    QFETCH(int, row);
    int x = -1, y = -1;
    QCOMPARE(xlsx::parseCellRef(ref, x, y), status);
    // Nothing is written through on failure.
    QCOMPARE(x, column);
    QCOMPARE(y, row);
}

void tst_XlsxText::everyColumnBothWays()
{
    // Takes each column through its name and back. The fixed "7" must come back as row 6; the
    // first mismatch ends the test.
    for (int column = 0; column < xlsx::kMaxColumns; ++column) {
        std::string name;
        xlsx::appendColumnName(name, column);
        const QString ref = QString::fromStdString(name) + QStringLiteral("7");
        int x = -1, y = -1;
        QCOMPARE(xlsx::parseCellRef(ref, x, y), xlsx::RefStatus::Ok);
        // The failure is worded by hand because a bare comparison of numbers would not name the
        // reference that went wrong.
        if (x != column || y != 6)
            QFAIL(qPrintable(QStringLiteral("%1 read back as %2").arg(ref).arg(x)));
    }
}

void tst_XlsxText::columnNames_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QByteArray>("name");
    // The cases sit on both sides of each carry: 25 to 26, 51 to 52, 701 to 702, 727 to 728. There
    // is no zero digit, so Z is followed by AA: 26 is 1*26 + 1, less one.
    const std::pair<int, const char *> cases[] = {
        {0, "A"},   {1, "B"},    {25, "Z"},    {26, "AA"},   {27, "AB"},   {51, "AZ"},
        {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {727, "AAZ"}, {728, "ABA"}, {16383, "XFD"}};
    for (const auto &[column, name] : cases)
        QTest::newRow(name) << column << QByteArray(name);
}

void tst_XlsxText::columnNames()
{
    QFETCH(int, column);
    QFETCH(QByteArray, name);
    std::string out = "x";
    xlsx::appendColumnName(out, column);
    QCOMPARE(bytes(out), "x" + name); // appended, not replaced
}

// The xml column holds the bytes between the tags, and preserve tells whether the text needs
// xml:space="preserve". Expected UTF-8 outside ASCII is given as byte escapes, so it can be
// checked without trusting the encoder.
void tst_XlsxText::cellText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("preserve");

    auto row = [](const char *tag, const QString &text, const QByteArray &xml, bool preserve) {
        QTest::newRow(tag) << text << xml << preserve;
    };
    row("empty", QString(), "", false);
    row("plain", QStringLiteral("readme.txt"), "readme.txt", false);
    row("markup", QStringLiteral("a&b <c> d"), "a&amp;b &lt;c&gt; d", false);
    row("entity stays literal", QStringLiteral("&amp;"), "&amp;amp;", false);
    row("quotes need nothing", QStringLiteral("say \"hi\" 'x'"), "say \"hi\" 'x'", false);
    row("tab and line break kept", QStringLiteral("a\tb\nc"), "a\tb\nc", false);
    // An XML parser turns a raw carriage return into a line feed, so it is written in the _xHHHH_
    // form that spreadsheets read back. Tab and line feed survive in element text and stay raw.
    row("carriage return", QStringLiteral("a\rb"), "a_x000D_b", false);
    // XML 1.0 has no way to hold these characters, not even as numeric references, hence the
    // _xHHHH_ form with four upper-case hex digits.
    row("control characters", QStringLiteral("\x01-\x08-\x0b-\x1f"),
        "_x0001_-_x0008_-_x000B_-_x001F_", false);
    row("NUL", QString(QChar(0)) + QStringLiteral("x"), "_x0000_x", false);
    row("U+FFFE", QString(QChar(0xFFFE)), "_xFFFE_", false);
    row("U+FFFF", QString(QChar(0xFFFF)), "_xFFFF_", false);
    // U+FFFD is the last character of the BMP that XML allows; the two after it, U+FFFE and
    // U+FFFF, need the escape.
    row("U+FFFD passes", QString(QChar(0xFFFD)), "\xEF\xBF\xBD", false);

    // An underscore that would read back as an escape is escaped itself.
    row("escape look-alike", QStringLiteral("_x0041_"), "_x005F_x0041_", false);
    row("upper-case X and hex", QStringLiteral("_X00aF_"), "_x005F_X00aF_", false);
    row("inside a name", QStringLiteral("deep_x0041_.txt"), "deep_x005F_x0041_.txt", false);
    // Each look-alike is judged by itself. Read back, _x005F_ gives an underscore and the
    // following x0041_ stays plain, which restores the original text.
    row("two in a row", QStringLiteral("_x0041__x0042_"), "_x005F_x0041__x005F_x0042_", false);
    // A look-alike needs an underscore, an x, four hex digits and a closing underscore. This row
    // and the next three each lack a piece and pass unchanged.
    row("three hex digits", QStringLiteral("_x004_"), "_x004_", false);
    row("not hex", QStringLiteral("_x004G_"), "_x004G_", false);
    row("no closing underscore", QStringLiteral("_x0041"), "_x0041", false);
    row("underscore alone", QStringLiteral("a_b_"), "a_b_", false);

    row("two-byte UTF-8", QStringLiteral("é"), "\xC3\xA9", false);
    row("Japanese", QStringLiteral("日本語"), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", false);
    row("half-width kana", QStringLiteral("ｶﾅ"), "\xEF\xBD\xB6\xEF\xBE\x85", false);
    row("surrogate pair", QStringLiteral("😀"), "\xF0\x9F\x98\x80", false);
    // Half a pair has no UTF-8 form, so it becomes U+FFFD, the bytes EF BF BD, and the text around
    // it is kept.
    row("lone high surrogate", QString(QChar(0xD83D)) + QStringLiteral("x"), "\xEF\xBF\xBDx",
        false);
    row("lone low surrogate", QString(QChar(0xDE00)) + QStringLiteral("x"), "\xEF\xBF\xBDx", false);
    row("high surrogate at the end", QStringLiteral("x") + QChar(0xD83D), "x\xEF\xBF\xBD", false);
    // In the wrong order the halves do not join: each is alone and gets its own replacement
    // character.
    row("pair reversed", QString(QChar(0xDE00)) + QChar(0xD83D), "\xEF\xBF\xBD\xEF\xBF\xBD", false);

    // xml:space="preserve": a blank, tab or line break at either end.
    row("leading blank", QStringLiteral(" lead"), " lead", true);
    row("trailing blank", QStringLiteral("trail "), "trail ", true);
    row("blank alone", QStringLiteral(" "), " ", true);
    row("leading tab", QStringLiteral("\tx"), "\tx", true);
    row("trailing line break", QStringLiteral("x\n"), "x\n", true);
    // The written form ends in an underscore, yet preserve is true: the ends are judged on the
    // text before it is escaped.
    row("trailing carriage return", QStringLiteral("x\r"), "x_x000D_", true);
    row("blank inside only", QStringLiteral("a b"), "a b", false);
    // QChar::isSpace() is true for U+3000, so it would be the wrong test for the ends of a text.
    row("ideographic space is no blank", QStringLiteral("\u3000x"), "\xE3\x80\x80x", false);
}

void tst_XlsxText::cellText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, xml);
    QFETCH(bool, preserve);
    // Starts as the opposite of the expected value, so a result that was never stored cannot pass.
    bool p = !preserve;
    QCOMPARE(escapedCellText(text, &p), xml);
    QCOMPARE(p, preserve);

    // Appended after what is there.
    std::string out = "<t>";
    xlsx::appendCellText(out, text);
    QCOMPARE(bytes(out), "<t>" + xml);
}

void tst_XlsxText::cellTextCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("preserve");

    const qsizetype max = xlsx::kMaxTextLength;
    const QString pair = QStringLiteral("😀");
    const QByteArray pairUtf8 = "\xF0\x9F\x98\x80";
    auto xs = [](qsizetype n) { return QByteArray(n, 'x'); };

    QTest::newRow("at the limit") << repeated(u'x', max) << xs(max) << false;
    QTest::newRow("one over") << repeated(u'x', max + 1) << xs(max) << false;
    QTest::newRow("far over") << repeated(u'x', 5 * max) << xs(max) << false;
    // The limit counts UTF-16 units; a pair that ends exactly at it stays whole.
    QTest::newRow("pair ending at the limit")
        << repeated(u'x', max - 2) + pair + QStringLiteral("yy") << xs(max - 2) + pairUtf8 << false;
    // A pair across the limit is dropped, never split into a lone half.
    QTest::newRow("pair across the limit")
        << repeated(u'x', max - 1) + pair + QStringLiteral("y") << xs(max - 1) << false;
    // The high half is the last unit kept and y follows it, so it was never a pair: it is
    // replaced, not dropped. The cut therefore has to look at the unit after the limit.
    QTest::newRow("lone high surrogate at the cut")
        << repeated(u'x', max - 1) + QChar(0xD83D) + QStringLiteral("y")
        << xs(max - 1) + "\xEF\xBF\xBD" << false;
    // The blank decision is made on what is kept.
    QTest::newRow("blank cut off") << repeated(u'x', max) + QStringLiteral(" ") << xs(max) << false;
    QTest::newRow("blank kept at the cut")
        << repeated(u'x', max - 1) + QStringLiteral(" y") << xs(max - 1) + " " << true;
    // Escapes are made after the cut: the escape of one character counts as one.
    QTest::newRow("escapes after the cut")
        << repeated(u'&', max + 3) << QByteArray("&amp;").repeated(max) << false;
    // Only "_x0" is left after the cut, which is no look-alike. Deciding on the uncut text would
    // wrongly put _x005F_ in front.
    QTest::newRow("escape look-alike cut")
        << repeated(u'x', max - 3) + QStringLiteral("_x0041_") << xs(max - 3) + "_x0" << false;
}

void tst_XlsxText::cellTextCut()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, xml);
    QFETCH(bool, preserve);
    bool p = !preserve;
    const QByteArray made = escapedCellText(text, &p);
    // The size goes first because a mismatch there prints two short numbers, while the QVERIFY on
    // these long texts only says that they differ.
    QCOMPARE(made.size(), xml.size());
    QVERIFY(made == xml);
    QCOMPARE(p, preserve);
}

void tst_XlsxText::attributeText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("escaped");
    QTest::newRow("plain") << QByteArray("1:7") << QByteArray("1:7");
    QTest::newRow("markup") << QByteArray("a&b<c>") << QByteArray("a&amp;b&lt;c&gt;");
    // Values are written between double quotes, so only that kind of quote would end them early.
    QTest::newRow("double quote") << QByteArray("say \"hi\"") << QByteArray("say &quot;hi&quot;");
    QTest::newRow("single quote stays") << QByteArray("it's") << QByteArray("it's");
    // Attribute values lose their white space when read unless it is written as references.
    QTest::newRow("tab, line break, return")
        << QByteArray("a\tb\nc\rd") << QByteArray("a&#9;b&#10;c&#13;d");
    QTest::newRow("UTF-8 passes") << QByteArray("日本") << QByteArray("日本");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void tst_XlsxText::attributeText()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, escaped);
    std::string out = "=\"";
    // The value goes in as a zero-terminated string. For the empty row constData() still points to
    // a terminator and is not null.
    xlsx::appendAttributeText(out, value.constData());
    QCOMPARE(bytes(out), "=\"" + escaped);
}

// The out column leaves out the namespace declaration, which attributes() puts in front of it for
// each row.
void tst_XlsxText::attributes_data()
{
    QTest::addColumn<QStringList>("skip");
    QTest::addColumn<QByteArray>("out");
    const QByteArray all = " r=\"3\" spans=\"1:7\" ht=\"15\" customHeight=\"1\" x:note=\"a&amp;"
                           "&quot;b&quot;&#10;\"";
    QTest::newRow("none left out") << QStringList() << all;
    QTest::newRow("the row's own")
        << QStringList{QStringLiteral("r"), QStringLiteral("spans"), QStringLiteral("ht"),
                       QStringLiteral("customHeight")}
        << QByteArray(" x:note=\"a&amp;&quot;b&quot;&#10;\"");
    // None of these may match: "note" lacks its prefix, "h" is only the start of "ht", and "spans
    // " has a blank too many.
    QTest::newRow("names match whole, with their prefix")
        << QStringList{QStringLiteral("note"), QStringLiteral("h"), QStringLiteral("spans ")}
        << all;
    QTest::newRow("a prefixed name") << QStringList{QStringLiteral("x:note")}
                                     << QByteArray(" r=\"3\" spans=\"1:7\" ht=\"15\" "
                                                   "customHeight=\"1\"");
}

void tst_XlsxText::attributes()
{
    QFETCH(QStringList, skip);
    QFETCH(QByteArray, out);
    pugi::xml_document doc;
    // The parser decodes the references in x:note into real characters, so finding them in the
    // output shows that they were escaped anew.
    QVERIFY(xlsx::loadXml(doc, "<row xmlns:x=\"urn:x\" r=\"3\" spans=\"1:7\" ht=\"15\" "
                               "customHeight=\"1\" x:note=\"a&amp;&quot;b&quot;&#10;\"/>"));
    const pugi::xml_node row = doc.document_element();
    std::vector<std::string> names;
    for (const QString &s : skip)
        names.push_back(s.toStdString());
    // The views point into the strings of names, which must stay alive and unchanged until
    // appendAttributes() has returned.
    const std::vector<std::string_view> views(names.begin(), names.end());
    std::string made;
    xlsx::appendAttributes(made, row, views);
    // The namespace declaration is an attribute like any other.
    QCOMPARE(bytes(made), " xmlns:x=\"urn:x\"" + out);

    // The start tag uses the same: every attribute.
    std::string tag;
    // With true as the last argument the tag is expected to close itself with "/>".
    xlsx::appendStartTag(tag, row, true);
    QCOMPARE(bytes(tag), "<row xmlns:x=\"urn:x\"" +
                             QByteArray(" r=\"3\" spans=\"1:7\" ht=\"15\" customHeight=\"1\" "
                                        "x:note=\"a&amp;&quot;b&quot;&#10;\"") +
                             "/>");
}

// Runs without an application object. The moc include after it is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_APPLESS_MAIN(tst_XlsxText)
#include "tst_xlsxtext.moc"
