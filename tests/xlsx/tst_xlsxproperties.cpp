// Document properties in the engine, in process: the core properties part set over a
// template's (what is kept, what is replaced, in whatever prefixes the template uses), the
// custom properties part, and where both go in the new package (replaced in place or added,
// with their content types and package relationships).

#include "ZipFile.h"
#include "xlsx/XlsxPackage.h"
#include "xlsx/XlsxProperties.h"
#include "xlsx/XlsxWorkbookPackage.h"
#include "xlsx/XlsxXml.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <pugixml.hpp>

namespace {

// An array rather than a std::string, so it also goes straight into QString::fromLatin1. The
// builders below that start with it make their next operand a std::string, since two plain
// character arrays cannot be joined with +. The CRLF at its end belongs to the exact text the
// expected parts are compared with.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
// Must stay above kNamespaces, which is built from it: globals of one source file are initialised
// in the order they are defined, and a string used before its turn has not been constructed yet.
const std::string kCoreNs =
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
// Starts with a space so that it can follow an element name directly, as in "<cp:coreProperties" +
// kNamespaces. The order of the declarations matters too, because the tests compare a newly made
// part with it character by character.
const std::string kNamespaces =
    " xmlns:cp=\"" + kCoreNs +
    "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
// Ends in a slash, and the tests append the last segment, such as "hyperlink". The core properties
// type has a different base, so kCoreRel is spelled out whole.
const std::string kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const std::string kCoreRel =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
const std::string kCoreType = "application/vnd.openxmlformats-package.core-properties+xml";
const std::string kCustomType =
    "application/vnd.openxmlformats-officedocument.custom-properties+xml";

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

// The text carries no zone, so parsing gives a local time. setTimeZone then keeps the clock
// reading and changes only the zone, so 08:09:10 means 08:09:10 UTC on a machine in any zone.
// Converting with toUTC instead would shift the hour by the machine's offset.
QDateTime utc(const char *iso)
{
    QDateTime t = QDateTime::fromString(QLatin1String(iso), Qt::ISODate);
    t.setTimeZone(QTimeZone::utc());
    return t;
}

// The values shared by coreProperties(), whose expected XML spells them out, and placed(), which
// searches the written part for the title. A change here has to be made in both.
xlsx::CoreProperties kolvexCore()
{
    xlsx::CoreProperties core;
    core.title = QStringLiteral("VOL /data");
    core.creator = QStringLiteral("Kolvex");
    core.created = utc("2025-06-07T08:09:10");
    return core;
}

// "Override PartName=ContentType" for each override, and "Id=Type>Target" for each relationship.
QString overrides(const std::string &xml)
{
    pugi::xml_document doc;
    // The marker must not be an empty string: placed() uses empty for "copied from the template",
    // so a part that fails to parse would otherwise pass for a copied one.
    if (!xlsx::loadXml(doc, xml))
        return QStringLiteral("(no XML)");
    QStringList out;
    for (pugi::xml_node o = doc.document_element().first_child(); o; o = o.next_sibling()) {
        // Compared without its prefix, and the Default entries are skipped. The content type is
        // cut to what follows its last dot, so the workbook's type becomes "main+xml" and the core
        // part's becomes "core-properties+xml". A type without a dot, such as application/xml,
        // comes out whole.
        if (xlsx::localName(o.name()) == "Override")
            out << QString::fromUtf8(o.attribute("PartName").value()) + QLatin1Char('=') +
                       QString::fromUtf8(o.attribute("ContentType").value())
                           .section(QLatin1Char('.'), -1);
    }
    return out.join(QLatin1Char(' '));
}

QString relationships(const std::string &xml)
{
    pugi::xml_document doc;
    if (!xlsx::loadXml(doc, xml))
        return QStringLiteral("(no XML)");
    QStringList out;
    // Children are listed in document order, so the expected strings pin the order as well as the
    // ids. The type is cut to what follows its last slash, for example "officeDocument", while the
    // target is shown in full, which tells a relative target from an absolute or external one.
    for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling())
        out << QString::fromUtf8(r.attribute("Id").value()) + QLatin1Char('=') +
                   QString::fromUtf8(r.attribute("Type").value()).section(QLatin1Char('/'), -1) +
                   QLatin1Char('>') + QString::fromUtf8(r.attribute("Target").value());
    return out.join(QLatin1Char(' '));
}

// Gives each part as name and origin in package order, for example "xl/workbook.xml:copy
// docProps/core.xml:data". One comparison in placed() thus checks which parts exist, where they
// stand and which were rewritten.
QString partList(const std::vector<xlsx::OutputPart> &parts)
{
    QStringList out;
    for (const xlsx::OutputPart &p : parts)
        out << text(p.name) + QLatin1Char(':') + QLatin1String(p.copy ? "copy" : "data");
    return out.join(QLatin1Char(' '));
}

// A small workbook whose package relationships, content types and properties parts are the
// given ones; `rels` empty leaves _rels/.rels out.
struct Package
{
    // The default holds just the workbook's relationship, as rId1. The variants in placed() append
    // theirs to this text and number them from rId2, so a further default relationship here would
    // clash with their ids.
    std::string rels = "<Relationship Id=\"rId1\" Type=\"" + kRelBase +
                       "officeDocument\" Target=\"xl/workbook.xml\"/>";
    std::string overrides;
    // Pairs of part name and content, written after the standard parts in the order given. Adding
    // a part here adds neither its relationship nor its content type; those go into rels and
    // overrides.
    std::vector<std::pair<std::string, std::string>> extraParts;
};

} // namespace

// Qt Test runs each slot once for every row its _data slot adds. coreProperties, propertyTexts and
// customProperties compare the XML builders' text in memory, while placed() goes through real
// files: make() writes a template, WorkbookPackage opens it, an Assembly is inspected, then
// written and opened again.
class tst_XlsxProperties : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts the files made by both make() and placed(). The rows share one directory, so the
    // growing number gives each file a name of its own.
    int m_made = 0;

    // Writes the package as a zip in the temporary directory and returns its encoded path. A
    // failed write ends the run through qFatal, because QVERIFY contains a plain return and so
    // cannot be used in a function that returns a value.
    QByteArray make(const Package &p)
    {
        const std::string types =
            kDeclaration +
            std::string("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                        "content-types\"><Default Extension=\"rels\" ContentType=\"application/"
                        "vnd.openxmlformats-package.relationships+xml\"/><Default "
                        "Extension=\"xml\" ContentType=\"application/xml\"/><Override "
                        "PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>") +
            p.overrides + "</Types>";
        const std::string rels =
            kDeclaration +
            std::string("<Relationships "
                        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">") +
            p.rels + "</Relationships>";
        const std::string workbookRels =
            kDeclaration +
            std::string("<Relationships "
                        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>");
        const std::string workbook = "<workbook/>";
        // The order of the parts is part of the test: the lists placed() expects begin with the
        // content types and the package relationships, then the workbook and its relationships,
        // then the extra parts.
        std::vector<std::pair<std::string, std::string>> parts = {{"[Content_Types].xml", types}};
        // Tests the caller's text and not the built one, which is never empty because it has the
        // declaration and root element around it.
        if (!p.rels.empty())
            parts.emplace_back("_rels/.rels", rels);
        parts.emplace_back("xl/workbook.xml", workbook);
        parts.emplace_back("xl/_rels/workbook.xml.rels", workbookRels);
        for (const auto &extra : p.extraParts)
            parts.push_back(extra);
        std::vector<xlsx::OutputPart> out;
        // The output parts hold pointers to the strings inside `parts`, so the loop must bind by
        // reference. A copy made per turn would be gone before zipfile::write reads it, and
        // `parts` must not grow or go out of scope until the write is done.
        for (const auto &[name, data] : parts) {
            xlsx::OutputPart part;
            part.name = name;
            part.data = &data;
            out.push_back(part);
        }
        QByteArray path =
            QFile::encodeName(m_dir.filePath(QStringLiteral("package-%1.xlsx").arg(++m_made)));
        QString error;
        if (!zipfile::write(path, out, 1, error))
            qFatal("cannot make %s", qPrintable(error));
        return path;
    }

private Q_SLOTS:
    // When this check fails, Qt Test skips the other test functions, so none of them tries to
    // write into a directory that was not created.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void coreProperties_data()
    {
        QTest::addColumn<QString>("given"); // the template's part; "none" for no part
        QTest::addColumn<QString>("expected");
        const QString decl = QString::fromLatin1(kDeclaration);
        const QString ns = text(kNamespaces);
        // The order a new part gets: title, creator, created. In a template's part, an element
        // already there keeps its place, and the missing ones are added at the end in this same
        // order.
        const QString ours = QStringLiteral("<dc:title>VOL /data</dc:title>"
                                            "<dc:creator>Kolvex</dc:creator>"
                                            "<dcterms:created xsi:type=\"dcterms:W3CDTF\">"
                                            "2025-06-07T08:09:10Z</dcterms:created>");
        QTest::newRow("no part") << QStringLiteral("none")
                                 << decl + QStringLiteral("<cp:coreProperties") + ns +
                                        QLatin1Char('>') + ours +
                                        QStringLiteral("</cp:coreProperties>");
        // A start tag that is never closed does not parse, so the result is the same as with no
        // part at all: nothing is kept and a fresh part is made.
        QTest::newRow("not XML") << QStringLiteral("<cp:coreProperties")
                                 << decl + QStringLiteral("<cp:coreProperties") + ns +
                                        QLatin1Char('>') + ours +
                                        QStringLiteral("</cp:coreProperties>");
        // Well-formed and with the right local name, but the root is in another namespace. It does
        // not count as a core properties part, so its title "x" is dropped with the rest and a
        // fresh part is made.
        QTest::newRow("another root")
            << QStringLiteral("<coreProperties xmlns=\"urn:other\"><title>x</title>"
                              "</coreProperties>")
            << decl + QStringLiteral("<cp:coreProperties") + ns + QLatin1Char('>') + ours +
                   QStringLiteral("</cp:coreProperties>");
        // As a spreadsheet saves it: each of ours replaced where it stands, the rest kept.
        QTest::newRow("the usual prefixes")
            << QStringLiteral("<cp:coreProperties") + ns +
                   QStringLiteral("><dc:creator></dc:creator><cp:lastModifiedBy>Ann"
                                  "</cp:lastModifiedBy><dcterms:created xsi:type=\"dcterms:"
                                  "W3CDTF\">2024-01-01T00:00:00Z</dcterms:created><dcterms:"
                                  "modified xsi:type=\"dcterms:W3CDTF\">2024-01-02T00:00:00Z"
                                  "</dcterms:modified><cp:keywords>disks</cp:keywords>"
                                  "</cp:coreProperties>")
            << decl + QStringLiteral("<cp:coreProperties") + ns +
                   QStringLiteral("><dc:creator>Kolvex</dc:creator><cp:lastModifiedBy>Ann"
                                  "</cp:lastModifiedBy><dcterms:created xsi:type=\"dcterms:"
                                  "W3CDTF\">2025-06-07T08:09:10Z</dcterms:created><dcterms:"
                                  "modified xsi:type=\"dcterms:W3CDTF\">2024-01-02T00:00:00Z"
                                  "</dcterms:modified><cp:keywords>disks</cp:keywords><dc:title>"
                                  "VOL /data</dc:title></cp:coreProperties>");
        // Other prefixes for the same namespaces, a title twice, a created time without its
        // type: the namespaces decide, and the type's prefix is the template's own.
        QTest::newRow("other prefixes")
            << QStringLiteral(
                   "<p:coreProperties xmlns:p=\"%1\" xmlns:d=\"http://purl.org/dc/elements/1.1/\" "
                   "xmlns:t=\"http://purl.org/dc/terms/\" "
                   "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><d:title>old</d:title>"
                   "<d:description>kept</d:description><d:title>older</d:title>"
                   "<t:created>2001-01-01T00:00:00Z</t:created></p:coreProperties>")
                   .arg(text(kCoreNs))
            << decl + QStringLiteral(
                          "<p:coreProperties xmlns:p=\"%1\" "
                          "xmlns:d=\"http://purl.org/dc/elements/1.1/\" "
                          "xmlns:t=\"http://purl.org/dc/terms/\" "
                          "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><d:title>VOL /data"
                          "</d:title><d:description>kept</d:description><t:created "
                          "i:type=\"t:W3CDTF\">2025-06-07T08:09:10Z</t:created><d:creator>Kolvex"
                          "</d:creator></p:coreProperties>")
                          .arg(text(kCoreNs));
        // A root in the default namespace, the others undeclared: declared where added; an
        // element of another namespace with a name of ours is not ours.
        QTest::newRow("undeclared namespaces")
            << QStringLiteral("<coreProperties xmlns=\"%1\"><keywords>k</keywords>"
                              "<title xmlns=\"urn:x\">other</title></coreProperties>")
                   .arg(text(kCoreNs))
            << decl + QStringLiteral(
                          "<coreProperties xmlns=\"%1\" "
                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                          "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><keywords>k"
                          "</keywords><title xmlns=\"urn:x\">other</title><dc:title>"
                          "VOL /data</dc:title><dc:creator>Kolvex</dc:creator>"
                          "<dcterms:created xsi:type=\"dcterms:W3CDTF\">"
                          "2025-06-07T08:09:10Z</dcterms:created></coreProperties>")
                          .arg(text(kCoreNs));
    }

    // Compares the whole serialised part, so the order of attributes and elements and the absence
    // of added white space are pinned along with the values.
    void coreProperties()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        // Needs a name of its own because the function under test takes a pointer to it. For the
        // "none" row the string is built but a null pointer is passed, which keeps "no part"
        // distinct from a part with unusual content.
        const std::string part = given.toStdString();
        const std::string out =
            xlsx::corePropertiesXml(given == QLatin1String("none") ? nullptr : &part, kolvexCore());
        QCOMPARE(text(out), expected);
    }

    void propertyTexts_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("xml"); // as the element holds it
        QTest::newRow("plain") << QStringLiteral("/data/写真") << QStringLiteral("/data/写真");
        QTest::newRow("markup") << QStringLiteral("a<b>&c") << QStringLiteral("a&lt;b&gt;&amp;c");
        // Line feed and tab reach the XML as they are, unlike the control characters of the next
        // row, which are spelled out.
        QTest::newRow("line feed and tab kept")
            << QStringLiteral("Kolvex\nKolvex (2)\t") << QStringLiteral("Kolvex\nKolvex (2)\t");
        // U+0001 is not allowed in XML 1.0, and a raw carriage return would be read back as a line
        // feed, so both are written as _xHHHH_ with four hex digits. In the literal, the letter
        // after \x01 must not be a hex digit: "\x01b" would be read as the single character
        // U+001B.
        QTest::newRow("control characters as the cells spell them")
            << QStringLiteral("a\x01z\rq") << QStringLiteral("a_x0001_z_x000D_q");
        // A reader would decode _x0041_ to "A". Writing the first underscore as _x005F_ (0x5F is
        // the underscore) prevents that: x_x0041_y becomes x_x005F_x0041_y, which decodes to the
        // original text.
        QTest::newRow("an escape-like text")
            << QStringLiteral("x_x0041_y") << QStringLiteral("x_x005F_x0041_y");
        // Half a surrogate pair has no UTF-8 form, so U+FFFD stands in its place and the "a" after
        // it survives. The value is built from a QChar because a string literal cannot spell a
        // lone surrogate.
        QTest::newRow("a lone surrogate")
            << QString(QChar(0xD800)) + QStringLiteral("a") << QStringLiteral("\uFFFDa");
        // The counterpart of the row above: U+1F600 is stored as the two units D83D and DE00, and
        // they have to be taken together and not replaced one by one.
        QTest::newRow("a pair whole")
            << QStringLiteral("\U0001F600") << QStringLiteral("\U0001F600");
    }

    // Texts reach the XML as the cells' texts do, so a reader decodes them the same way.
    void propertyTexts()
    {
        QFETCH(QString, value);
        QFETCH(QString, xml);
        const std::string custom =
            xlsx::customPropertiesXml({xlsx::CustomProperty::text(QStringLiteral("P"), value)});
        // The value is enclosed by both tags, so anything extra before or after it in the element
        // fails the search.
        const QString expected =
            QStringLiteral("<vt:lpwstr>") + xml + QStringLiteral("</vt:lpwstr>");
        QVERIFY2(text(custom).contains(expected), custom.c_str());
        xlsx::CoreProperties core;
        core.title = value;
        // The same value goes through the core part too, so the two builders cannot come to escape
        // texts differently without this test failing.
        const std::string part = xlsx::corePropertiesXml(nullptr, core);
        QVERIFY2(text(part).contains(QStringLiteral("<dc:title>") + xml), part.c_str());
    }

    void customProperties()
    {
        using xlsx::CustomProperty;
        // toTimeZone keeps the instant and changes the clock reading, so the value becomes
        // 17:09:10 in Tokyo. The expected 08:09:10Z shows that file times are converted to UTC
        // before they are written.
        QDateTime tokyo = utc("2025-06-07T08:09:10");
        tokyo = tokyo.toTimeZone(QTimeZone(QByteArrayLiteral("Asia/Tokyo")));
        // Eight properties go in and six come out. The one without a time and the second of the
        // two names that differ only in case are dropped and use up no number, so the pids run
        // from 2 to 7 without a gap.
        const std::string xml = xlsx::customPropertiesXml({
            CustomProperty::text(QStringLiteral("KolvexList"), QStringLiteral("catalogue")),
            CustomProperty::int4(QStringLiteral("Depth"), -3),
            CustomProperty::fileTime(QStringLiteral("Never"), QDateTime()), // no time: left out
            CustomProperty::boolean(QStringLiteral("FolderRows"), true),
            CustomProperty::boolean(QStringLiteral("Off"), false),
            // Of two names a spreadsheet takes for one, the first.
            CustomProperty::text(QStringLiteral("kolvexlist"), QStringLiteral("second")),
            CustomProperty::fileTime(QStringLiteral("WalkStarted"), tokyo),
            CustomProperty::text(QStringLiteral("a\"name&"), QStringLiteral("v")),
        });
        const QString f = QStringLiteral("fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\"");
        // A single arg() call fills every %1 in the text, so the one fmtid string serves all six
        // properties. The last name also checks attribute escaping: a quote becomes &quot; and an
        // ampersand &amp;.
        QCOMPARE(
            text(xml),
            QString::fromLatin1(kDeclaration) +
                QStringLiteral(
                    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                    "custom-properties\" xmlns:vt=\"http://schemas.openxmlformats.org/"
                    "officeDocument/2006/docPropsVTypes\">"
                    "<property %1 pid=\"2\" name=\"KolvexList\"><vt:lpwstr>catalogue</vt:lpwstr>"
                    "</property><property %1 pid=\"3\" name=\"Depth\"><vt:i4>-3</vt:i4>"
                    "</property><property %1 pid=\"4\" name=\"FolderRows\"><vt:bool>true"
                    "</vt:bool></property><property %1 pid=\"5\" name=\"Off\"><vt:bool>false"
                    "</vt:bool></property><property %1 pid=\"6\" name=\"WalkStarted\">"
                    "<vt:filetime>2025-06-07T08:09:10Z</vt:filetime></property><property %1 "
                    "pid=\"7\" name=\"a&quot;name&amp;\"><vt:lpwstr>v</vt:lpwstr></property>"
                    "</Properties>")
                    .arg(f));
        // An empty list still gives a complete part with a self-closed root, and not an empty
        // string.
        QCOMPARE(text(xlsx::customPropertiesXml({})),
                 QString::fromLatin1(kDeclaration) +
                     QStringLiteral("<Properties xmlns=\"http://schemas.openxmlformats.org/"
                                    "officeDocument/2006/custom-properties\" xmlns:vt=\"http://"
                                    "schemas.openxmlformats.org/officeDocument/2006/"
                                    "docPropsVTypes\"/>"));
    }

    void placed_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("custom"); // custom properties set too
        QTest::addColumn<QString>("parts");
        QTest::addColumn<QString>("overrides"); // empty: the template's content types copied
        QTest::addColumn<QString>("rels");      // empty: the template's relationships copied
        // Takes std::string so that the rows can be joined from the shared pieces below with +,
        // and converts to QString once, matching the column types that QFETCH asks for.
        auto row = [](const char *name, const char *variant, bool custom, const std::string &parts,
                      const std::string &overrides, const std::string &rels) {
            QTest::newRow(name) << QString::fromUtf8(variant) << custom << text(parts)
                                << text(overrides) << text(rels);
        };
        const std::string wb = "rId1=officeDocument>xl/workbook.xml";
        // Stands in each row's list of parts: whatever happens to the properties, the workbook and
        // its relationships are copied.
        const std::string base = "xl/workbook.xml:copy xl/_rels/workbook.xml.rels:copy";
        // The outcome when at least one properties part is new. Content types and package
        // relationships are then written as data, and the properties parts come last, core before
        // custom.
        const std::string added = "[Content_Types].xml:data _rels/.rels:data " + base +
                                  " docProps/core.xml:data docProps/custom.xml:data";
        const std::string bothTypes = "/xl/workbook.xml=main+xml "
                                      "/docProps/core.xml=core-properties+xml "
                                      "/docProps/custom.xml=custom-properties+xml";
        // The new ids continue after the template's rId1. The "core" variant gives the same text,
        // because its core part already has rId2 and the same target, and only rId3 is new.
        const std::string bothRels = wb + " rId2=core-properties>docProps/core.xml "
                                          "rId3=custom-properties>docProps/custom.xml";
        row("core in the template, custom added", "core", true, added, bothTypes, bothRels);
        // With core replaced in place and nothing added, the content types and relationships need
        // no change, so both are expected as copies.
        row("core in the template, no custom", "core", false,
            "[Content_Types].xml:copy _rels/.rels:copy " + base + " docProps/core.xml:data", "",
            "");
        // The name "bare" matches no branch in placed(), so the default Package is used unchanged.
        row("no properties parts", "bare", true, added, bothTypes, bothRels);
        // The workbook was found by its usual name: new relationships still lead to it.
        row("no package relationships", "no rels", true, added, bothTypes, bothRels);
        // The template keeps its custom properties in props/custom.xml, through a target with a
        // leading slash, which counts from the package root. The part is rewritten there, and no
        // second one appears in docProps/.
        row("custom in the template, replaced in place", "both", true,
            "[Content_Types].xml:copy _rels/.rels:copy " + base +
                " docProps/core.xml:data props/custom.xml:data",
            "", "");
        // The template declares meta/core.xml as application/xml. That entry is corrected, so the
        // content types are written anew, while the relationship was already right and its part is
        // copied.
        row("core elsewhere, with a wrong content type", "core elsewhere", false,
            "[Content_Types].xml:data _rels/.rels:copy " + base + " meta/core.xml:data",
            "/xl/workbook.xml=main+xml /meta/core.xml=core-properties+xml", "");
        // The core part is created at the target the relationship already names, not in docProps/.
        // The expected strings equal the previous row's, but here the content type entry is added
        // and not corrected.
        row("the relationship names a part the zip lacks", "dangling core", false,
            "[Content_Types].xml:data _rels/.rels:copy " + base + " meta/core.xml:data",
            "/xl/workbook.xml=main+xml /meta/core.xml=core-properties+xml", "");
        // Ids stay unique among the package's relationships, external ones included.
        row("an id taken", "id taken", true, added, bothTypes,
            wb + " rId2=hyperlink>https://example.com/ rId3=core-properties>docProps/core.xml "
                 "rId4=custom-properties>docProps/custom.xml");
    }

    // Each part where the package has it, else added in docProps/ with its content type and
    // relationship; what the properties need not change is copied as it is.
    void placed()
    {
        QFETCH(QString, variant);
        QFETCH(bool, custom);
        QFETCH(QString, parts);
        QFETCH(QString, overrides);
        QFETCH(QString, rels);
        Package p;
        const std::string coreRel =
            "<Relationship Id=\"rId2\" Type=\"" + kCoreRel + "\" Target=\"docProps/core.xml\"/>";
        const std::string coreOverride =
            "<Override PartName=\"/docProps/core.xml\" ContentType=\"" + kCoreType + "\"/>";
        const std::string core = "<cp:coreProperties" + kNamespaces + "/>";
        // "both" takes this branch and the next one, which is why the custom relationship below is
        // rId3 and not rId2.
        if (variant == QLatin1String("core") || variant == QLatin1String("both")) {
            p.rels += coreRel;
            p.overrides += coreOverride;
            p.extraParts.emplace_back("docProps/core.xml", core);
        }
        if (variant == QLatin1String("both")) {
            p.rels += "<Relationship Id=\"rId3\" Type=\"" + kRelBase +
                      "custom-properties\" Target=\"/props/custom.xml\"/>";
            p.overrides +=
                "<Override PartName=\"/props/custom.xml\" ContentType=\"" + kCustomType + "\"/>";
            p.extraParts.emplace_back("props/custom.xml", "<Properties/>");
        }
        // With the text empty, make() writes no _rels/.rels at all, and the workbook has to be
        // found without it.
        if (variant == QLatin1String("no rels"))
            p.rels.clear();
        if (variant == QLatin1String("core elsewhere") ||
            variant == QLatin1String("dangling core")) {
            p.rels +=
                "<Relationship Id=\"rId2\" Type=\"" + kCoreRel + "\" Target=\"meta/core.xml\"/>";
            // "dangling core" stops at the relationship: it gets neither the part nor a content
            // type for it.
            if (variant == QLatin1String("core elsewhere")) {
                p.overrides += "<Override PartName=\"/meta/core.xml\" "
                               "ContentType=\"application/xml\"/>";
                p.extraParts.emplace_back("meta/core.xml", core);
            }
        }
        if (variant == QLatin1String("id taken"))
            p.rels += "<Relationship Id=\"rId2\" Type=\"" + kRelBase +
                      "hyperlink\" Target=\"https://example.com/\" TargetMode=\"External\"/>";

        xlsx::WorkbookPackage package;
        QString detail;
        QCOMPARE(package.open(make(p), detail), xlsx::WorkbookPackage::Status::Ok);
        // `changes` takes only a pointer to this object, so it has to stay in scope as long as the
        // changes are used.
        xlsx::DocumentProperties properties;
        properties.core = kolvexCore();
        // Without custom properties the member is left as constructed and not set to an empty
        // list. The rows with false expect no custom part in that case.
        if (custom)
            properties.custom = std::vector<xlsx::CustomProperty>{
                xlsx::CustomProperty::text(QStringLiteral("KolvexList"), QStringLiteral("c"))};
        xlsx::WorkbookPackage::Changes changes;
        changes.properties = &properties;
        const xlsx::WorkbookPackage::Assembly assembly(package, changes);
        QCOMPARE(partList(assembly.parts()), parts);
        // The leading :: is needed because the fetched column `overrides` hides the helper
        // function of the same name; the same goes for relationships(). An empty result is passed
        // on as it is and not parsed, since the helper would turn it into "(no XML)".
        QCOMPARE(assembly.contentTypes().empty() ? QString() : ::overrides(assembly.contentTypes()),
                 overrides);
        QCOMPARE(assembly.packageRelationships().empty()
                     ? QString()
                     : ::relationships(assembly.packageRelationships()),
                 rels);
        QVERIFY(!assembly.structureChanged()); // the workbook's own relationships stay

        // Written and opened again: the package finds the parts where they were put.
        const QByteArray out =
            QFile::encodeName(m_dir.filePath(QStringLiteral("placed-%1.xlsx").arg(++m_made)));
        QString error;
        QVERIFY2(zipfile::write(out, assembly, 1, error), qPrintable(error));
        xlsx::WorkbookPackage again;
        QCOMPARE(again.open(out, detail), xlsx::WorkbookPackage::Status::Ok);
        std::string data;
        // The name comes from the reopened package and is not spelled out here, so the read
        // succeeds only if the new file leads to its part, in docProps/ or in meta/.
        QVERIFY(again.read(again.corePropertiesPart(), data));
        // Searching for the title is enough here, since the exact XML is compared in
        // coreProperties(). This check shows that the new content, and not the template's empty
        // part, was stored.
        QVERIFY2(data.find("VOL /data") != std::string::npos, data.c_str());
        if (custom) {
            QVERIFY(again.read(again.customPropertiesPart(), data));
            QVERIFY2(data.find("KolvexList") != std::string::npos, data.c_str());
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The class has Q_OBJECT and is
// defined in a source file, so the generated .moc has to be included after it.
QTEST_GUILESS_MAIN(tst_XlsxProperties)
#include "tst_xlsxproperties.moc"
