// The workbook package, in process: part names in relationships, the structure read from a
// template, and the new package assembled from it (content types, the workbook's
// relationships and the list of parts after adding shared strings and styles and dropping
// the calculation chain). The templates are small zips made here with the engine's writer.

#include "ZipFile.h"
#include "xlsx/XlsxDeflate.h"
#include "xlsx/XlsxPackage.h"
#include "xlsx/XlsxSheet.h"
#include "xlsx/XlsxWorkbookPackage.h"
#include "xlsx/XlsxXml.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <pugixml.hpp>
#include <unistd.h>

namespace {

// Builds small template workbooks, opens them as packages, applies a set of changes and checks
// what comes out. A Template is turned into named texts by templateParts(), which writeParts()
// zips into a temporary folder. WorkbookPackage::open() reads that file, a ChangeSet supplies the
// new content, and an Assembly made from both lists the output parts that zipfile::write() stores.
// Several tests then open the result again and compare it with what went in. Streams, pieces and
// data are handed over as pointers, so their owners have to live until the write has returned.
const std::string kTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
const std::string kPackageRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Ends in a slash so that a relationship's type name can be appended directly. The workbook's
// xmlns:r declaration in templateParts() needs the same text without that slash.
const std::string kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const std::string kTypeBase = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
// Ends in a bare line feed, whereas addedPartsAsTheSchemaWants() expects a carriage return and a
// line feed after the declaration. That difference shows that an assembled part gets its
// declaration written anew and not copied from the template.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// A template workbook: two sheets, and as asked shared strings, styles, a calculation chain.
struct Template
{
    // Joined directly to file names, so it must end in a slash, or be empty for a workbook at the
    // root: "book/" gives "book/workbook.xml".
    std::string folder = "xl/"; // of the workbook part
    // Each flag switches a part's content type, its relationship and the part itself together. The
    // calculation chain's part also depends on calcChainPart.
    bool strings = true, styles = true, calcChain = true;
    bool calcChainPart = true;           // false: the relationship names a part the zip lacks
    // The colon belongs to the value, because it is put straight in front of element names. The
    // namespace declaration cuts it off again: "ct:" yields both "ct:Types" and "xmlns:ct". Empty
    // means the default namespace.
    std::string typesPrefix, relsPrefix; // "ct:", "pr:" for prefixed roots
    // Inserted unchanged before the closing tag, so together with relsPrefix these elements would
    // have to carry the prefix themselves.
    std::string extraRels;               // more Relationship elements, as they stand
    bool typesLast = false;              // [Content_Types].xml last in the zip
    // The workbook's views and names, and the extended properties (named by the package's
    // relationships when `appRel`).
    std::string bookViews, definedNames, app = "<Properties/>";
    // The zip holds docProps/app.xml either way; this decides whether a relationship of the
    // package leads to it.
    bool appRel = false;
};

// Returns name and content pairs in the order they will have in the zip. That order matters to
// callers: the part lists expected in assembly_data() follow it, with the content types moved to
// the front.
std::vector<std::pair<std::string, std::string>> templateParts(const Template &t)
{
    const std::string &f = t.folder;
    const std::string &tp = t.typesPrefix;
    const std::string &rp = t.relsPrefix;
    // Gives the root's namespace attribute with a leading blank: for the prefix "pr:" it is
    // xmlns:pr, for an empty prefix plain xmlns. The last character is dropped unseen, so a
    // non-empty prefix without its colon would lose a letter.
    auto nsDecl = [](const std::string &prefix, const std::string &ns) {
        return (prefix.empty() ? std::string(" xmlns=\"")
                               : " xmlns:" + prefix.substr(0, prefix.size() - 1) + "=\"") +
               ns + "\"";
    };
    // PartName takes a leading slash that the zip's entry names lack. With folder "book/" and
    // prefix "ct:", the workbook becomes a ct:Override with PartName "/book/workbook.xml".
    auto override_ = [&](const std::string &part, const std::string &type) {
        return "<" + tp + "Override PartName=\"/" + part + "\" ContentType=\"" + kTypeBase + type +
               "\"/>";
    };
    // kDeclaration is a char array, so the text after it is put in parentheses to make it a
    // std::string first; adding two plain literals would not compile. docProps/app.xml gets no
    // Override here and falls under the Default for the extension "xml".
    std::string types = kDeclaration + ("<" + tp + "Types" + nsDecl(tp, kTypesNs) + ">") + "<" +
                        tp +
                        "Default Extension=\"rels\" ContentType=\"application/"
                        "vnd.openxmlformats-package.relationships+xml\"/>" +
                        "<" + tp + "Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
                        override_(f + "workbook.xml", "sheet.main+xml") +
                        override_(f + "worksheets/sheet1.xml", "worksheet+xml") +
                        override_(f + "worksheets/sheet2.xml", "worksheet+xml");
    if (t.strings)
        types += override_(f + "sharedStrings.xml", "sharedStrings+xml");
    if (t.styles)
        types += override_(f + "styles.xml", "styles+xml");
    // Depends on calcChain alone. With calcChainPart false, the content types therefore name the
    // absent part just as the relationships do.
    if (t.calcChain)
        types += override_(f + "calcChain.xml", "calcChain+xml");
    types += "</" + tp + "Types>";

    // The target is relative to the workbook's folder, since these relationships belong to the
    // workbook part. Ids are fixed by kind, rId1 to rId5, so a template without strings, styles
    // and chain ends at rId2 and the next free number is 3.
    auto rel = [&](const char *id, const char *type, const std::string &target) {
        return "<" + rp + "Relationship Id=\"" + id + "\" Type=\"" + kRelBase + type +
               "\" Target=\"" + target + "\"/>";
    };
    // The root and its elements stay unprefixed here whatever relsPrefix says; the prefix applies
    // to the workbook's relationships alone. The workbook's target is relative to the package root
    // and so includes the folder.
    const std::string packageRels =
        kDeclaration + ("<Relationships xmlns=\"" + kPackageRelsNs + "\">") +
        "<Relationship Id=\"rId1\" Type=\"" + kRelBase + "officeDocument\" Target=\"" + f +
        "workbook.xml\"/>" +
        (t.appRel ? "<Relationship Id=\"rId2\" Type=\"" + kRelBase +
                        "extended-properties\" Target=\"docProps/app.xml\"/>"
                  : std::string()) +
        "</Relationships>";
    std::string workbookRels = kDeclaration +
                               ("<" + rp + "Relationships" + nsDecl(rp, kPackageRelsNs) + ">") +
                               rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                               rel("rId2", "worksheet", "worksheets/sheet2.xml");
    if (t.strings)
        workbookRels += rel("rId3", "sharedStrings", "sharedStrings.xml");
    if (t.styles)
        workbookRels += rel("rId4", "styles", "styles.xml");
    if (t.calcChain)
        workbookRels += rel("rId5", "calcChain", "calcChain.xml");
    workbookRels += t.extraRels + "</" + rp + "Relationships>";

    // bookViews goes before the sheets and definedNames after them, the order the spreadsheet
    // schema prescribes. The third sheet refers to rId77, which no relationship defines;
    // structure() expects it to be left out, so that two sheets are reported and not three.
    const std::string workbook =
        kDeclaration +
        std::string("<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                    "xmlns:r=\"") +
        kRelBase.substr(0, kRelBase.size() - 1) + "\">" + t.bookViews +
        "<sheets><sheet name=\"Kolvex\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"Other\" sheetId=\"2\" r:id=\"rId2\"/>"
        "<sheet name=\"No relationship\" sheetId=\"3\" r:id=\"rId77\"/></sheets>" +
        t.definedNames + "</workbook>";
    // Both sheets share this text. structure() looks for its empty sheetData element to prove that
    // a part's content was really read.
    const std::string sheet = kDeclaration + std::string("<worksheet xmlns=\"http://schemas."
                                                         "openxmlformats.org/spreadsheetml/2006/"
                                                         "main\"><sheetData/></worksheet>");

    // An entry's place here is its place in the zip. The content types go either first or last,
    // and the "types last" variant uses the latter to check that an assembly still puts them
    // first.
    std::vector<std::pair<std::string, std::string>> parts;
    if (!t.typesLast)
        parts.emplace_back("[Content_Types].xml", types);
    parts.emplace_back("_rels/.rels", packageRels);
    parts.emplace_back(f + "workbook.xml", workbook);
    parts.emplace_back(f + "_rels/workbook.xml.rels", workbookRels);
    parts.emplace_back(f + "worksheets/sheet1.xml", sheet);
    parts.emplace_back(f + "worksheets/sheet2.xml", sheet);
    if (t.strings)
        parts.emplace_back(f + "sharedStrings.xml", "<sst/>");
    if (t.styles)
        parts.emplace_back(f + "styles.xml", "<styleSheet/>");
    if (t.calcChain && t.calcChainPart)
        parts.emplace_back(f + "calcChain.xml", "<calcChain/>");
    parts.emplace_back("docProps/app.xml", t.app);
    if (t.typesLast)
        parts.emplace_back("[Content_Types].xml", types);
    return parts;
}

// Zips the texts at level 6 and reports success as a bool; the error text is dropped, so a caller
// can tell that it failed but not why.
bool writeParts(const QString &path, const std::vector<std::pair<std::string, std::string>> &in)
{
    std::vector<xlsx::OutputPart> parts;
    // Bound by reference on purpose of the pointer below: &data must be the address of the string
    // inside `in`, which lives until the write returns. A binding by value would leave each part
    // pointing at a copy that is gone after its round.
    for (const auto &[name, data] : in) {
        xlsx::OutputPart p;
        p.name = name;
        p.data = &data;
        parts.push_back(p);
    }
    QString error;
    return zipfile::write(QFile::encodeName(path), parts, 6, error);
}

// A part made piece by piece, as the sheet and the shared strings are.
class ItemStream final : public xlsx::FramedStream
{
public:
    // The head and tail are members of the base class, so they cannot stand in the initializer
    // list and are assigned in the body.
    ItemStream(std::string head, std::vector<std::string> items, std::string tail)
        : m_items(std::move(items))
    {
        m_head = std::move(head);
        m_tail = std::move(tail);
    }

private:
    // Puts the items back to the first, which lets one stream be produced more than once:
    // assembledAgainAfterAFailedWrite() writes the same one twice, and writtenIntoDescriptor()
    // reads it again to know what to expect.
    void rewindBody() override { m_next = 0; }
    // Appends the next item to `out` without clearing it, and returns false with `out` untouched
    // once the items are used up. An empty list gives false at once, leaving the part with head
    // and tail alone.
    bool nextItem(std::string &out) override
    {
        if (m_next == m_items.size())
            return false;
        out += m_items[m_next++];
        return true;
    }
    std::vector<std::string> m_items;
    size_t m_next = 0;
};

// A part of pieces of given sizes, each made of lines that compress and that repeat across
// pieces, so a piece's compressor refers back into the piece before it. One piece may fail.
class SizedPieces final : public xlsx::PiecedPart
{
public:
    // `noise`: bytes that do not compress, so a piece's deflate is larger than the piece.
    explicit SizedPieces(std::vector<size_t> sizes, size_t failing = SIZE_MAX, bool noise = false)
        : m_sizes(std::move(sizes)), m_failing(failing), m_noise(noise)
    {
    }
    // An index from 0 to this count less one names a piece. The default `failing` of SIZE_MAX lies
    // outside that range, so then no piece throws.
    size_t pieceCount() const override { return m_sizes.size(); }
    // May run on several threads at once. It works because bytes() derives everything from the
    // index and members that do not change after construction, and writes to nothing but its own
    // locals and `out`.
    void makePiece(size_t i, std::string &out) const override
    {
        // Throws before anything is appended, so the failing piece leaves no partial content in
        // `out`.
        if (i == m_failing)
            throw std::runtime_error("piece failed");
        out += bytes(i);
    }
    // The bound is exact here, because bytes() cuts each piece to its given size. The mixed sizes
    // of piecesJoinIntoOnePart_data() add up to 1843106.
    uint64_t sizeBound() const override
    {
        uint64_t n = 0;
        for (size_t s : m_sizes)
            n += s;
        return n;
    }
    // Makes a piece's content from its index by a fixed generator. The same index yields the same
    // bytes on each call, so the test can rebuild the expected part with whole() instead of
    // keeping what the writer received.
    std::string bytes(size_t i) const
    {
        std::string b;
        // The + 1 matters for piece 0: the shifts and exclusive-ors below turn 0 into 0 again, and
        // the noise would be one repeated byte that compresses very well.
        uint32_t x = uint32_t(i) * 2654435761u + 1;
        // With noise set, this loop fills the piece to its full size, so the loop for rows below
        // finds nothing left to do. Without it the condition fails at once. The top byte of the
        // state becomes the next character.
        while (m_noise && b.size() < m_sizes[i]) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b += char(x >> 24);
        }
        // Row numbers come from the top 12 bits, 0 to 4095, and values from a remainder, 0 to 976.
        // Such small ranges make lines recur within a piece and across pieces. The rows are in no
        // order, as nothing here reads them as a sheet.
        while (b.size() < m_sizes[i]) {
            x = x * 1103515245u + 12345u;
            b += "<row r=\"" + std::to_string(x >> 20) + "\"><c><v>" +
                 std::to_string((x >> 8) % 977) + "</v></c></row>";
        }
        // The loop adds whole lines and may run past the size, so the last line is cut off where
        // needed. A size of 5 leaves just "<row " and a size of 0 leaves nothing, which also
        // covers an empty piece between full ones.
        b.resize(m_sizes[i]);
        return b;
    }
    // The expected content of the joined part: the pieces in index order with nothing between
    // them.
    std::string whole() const
    {
        std::string all;
        for (size_t i = 0; i < m_sizes.size(); ++i)
            all += bytes(i);
        return all;
    }

private:
    std::vector<size_t> m_sizes;
    size_t m_failing;
    bool m_noise;
};

// Every part's stored bytes, compressed as they are, by name: what the threads could change
// (the parts' times are those of the writing).
std::string storedParts(const xlsx::TemplatePackage &zip)
{
    std::string all;
    for (const xlsx::TemplatePackage::Entry &e : zip.entries()) {
        // The name in front ties the bytes to their part, so equal streams under swapped names
        // still compare as different. It also means the result is not empty for a zip with
        // entries, which piecesJoinIntoOnePart() relies on when it tests whether a first result
        // exists.
        all += e.name + ':';
        xlsx::ZipReader::Stream part = zip.stream(e, xlsx::ZipReader::Chunks::AsStored);
        std::string_view chunk;
        while (part.next(chunk))
            all += chunk;
    }
    return all;
}

// Reads the bytes as UTF-8 by length and not up to a terminator, so it works on views into larger
// strings. QCOMPARE then shows readable text when two values differ.
QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString Q(const std::string &s)
{
    return text(s);
}

// The Override elements of content types: "PartName" each.
QString overrides(const std::string &xml)
{
    pugi::xml_document doc;
    // An assembly that leaves the structure alone has no content types text at all. It maps to an
    // empty string here, which is what the unchanged rows of assembly_data() expect.
    if (xml.empty())
        return QString();
    // Text that does not parse gets a marker of its own. Returning an empty string would make it
    // look the same as a part that was never rewritten.
    if (!xlsx::loadXml(doc, xml))
        return QStringLiteral("(no XML)");
    QStringList out;
    for (pugi::xml_node o = doc.document_element().first_child(); o; o = o.next_sibling()) {
        // Compares the name without its prefix, so "ct:Override" counts as well as "Override". The
        // Default elements are passed over.
        if (xlsx::localName(o.name()) == "Override")
            out << QString::fromUtf8(o.attribute("PartName").value());
    }
    return out.join(QLatin1Char(' '));
}

// The relationships: "Id=Target" each.
QString relationships(const std::string &xml)
{
    pugi::xml_document doc;
    if (xml.empty())
        return QString();
    if (!xlsx::loadXml(doc, xml))
        return QStringLiteral("(no XML)");
    QStringList out;
    // Takes every child of the root whatever its name, in document order, external relationships
    // included. That is how the bare rows can check that the template's hyperlink survives with
    // its id.
    for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
        out << QString::fromUtf8(r.attribute("Id").value()) + QLatin1Char('=') +
                   QString::fromUtf8(r.attribute("Target").value());
    }
    return out.join(QLatin1Char(' '));
}

// The output parts: "name:copy", "name:data" or "name:stream" each.
QString partList(const std::vector<xlsx::OutputPart> &parts)
{
    QStringList out;
    for (const xlsx::OutputPart &p : parts) {
        // Tests in a fixed order, with a copy reported before a stream and a stream before data.
        // Pieces are not looked at, so a part made of pieces alone would show as NONE.
        const char *kind = p.copy ? "copy" : p.stream ? "stream" : p.data ? "data" : "NONE";
        out << text(p.name) + QLatin1Char(':') + QLatin1String(kind);
    }
    return out.join(QLatin1Char(' '));
}

// A change set given as words: "drop", "strings" (add), "styles" (add), "replace".
struct ChangeSet
{
    std::string stylesXml = "<styleSheet>new</styleSheet>";
    ItemStream strings{"<sst>", {"<si><t>a</t></si>", "<si><t>b</t></si>"}, "</sst>"};
    ItemStream sheet{"<worksheet><sheetData>", {"<row r=\"1\"/>"}, "</sheetData></worksheet>"};
    // Points to the streams and the text that are members of this same object. A copied or moved
    // ChangeSet would still point into the one it came from, and the object has to outlive any
    // Assembly and write that use it.
    xlsx::WorkbookPackage::Changes changes;

    // Needs a package already opened when the words include "replace", since that asks for its
    // sheets and styles part. Words it does not know are ignored, so a misspelt one silently means
    // no change.
    ChangeSet(const QString &words, const xlsx::WorkbookPackage &package)
    {
        const QStringList list = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        changes.dropCalcChain = list.contains(QLatin1String("drop"));
        if (list.contains(QLatin1String("strings")))
            changes.sharedStrings.stream = &strings;
        if (list.contains(QLatin1String("styles")))
            changes.styles.data = &stylesXml;
        // Meant for a template with two sheets and a styles part: without styles, stylesPart() is
        // empty and the second entry would name no part. One part is replaced by a stream and one
        // by data, so both kinds of content are exercised.
        if (list.contains(QLatin1String("replace"))) {
            changes.replaced.push_back({package.sheets().at(0).part, {nullptr, &sheet}});
            changes.replaced.push_back({package.stylesPart(), {&stylesXml, nullptr}});
            // No content: the part stays a copy.
            changes.replaced.push_back({package.sheets().at(1).part, {}});
        }
    }
};

} // namespace

Q_DECLARE_METATYPE(xlsx::WorkbookPackage::Status)

class tst_XlsxPackage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counted up by make(), openStatus() and sheetByName() before each use, so no two templates
    // share a file name in the folder and no test reads what another row wrote.
    int m_made = 0;

    // Writes the template to a new file and returns its path. A failure here ends the whole
    // program through qFatal, because a test run on a missing template would report misleading
    // errors.
    QString make(const Template &t)
    {
        QString path = m_dir.filePath(QStringLiteral("template-%1.xlsx").arg(++m_made));
        if (!writeParts(path, templateParts(t)))
            qFatal("cannot make %s", qPrintable(path));
        return path;
    }

    // Translates the template name in a data row into settings. An unknown name aborts instead of
    // falling back to the defaults, so a mistyped row cannot pass by testing the full template.
    static Template variant(const QString &name)
    {
        Template t;
        if (name == QLatin1String("full"))
            return t;
        if (name == QLatin1String("types last")) {
            t.typesLast = true;
        } else if (name == QLatin1String("dangling calc chain")) {
            t.calcChainPart = false;
        } else if (name.startsWith(QLatin1String("bare"))) {
            // With these three gone, the template has nothing to drop, and strings or styles can
            // be given to it only as new parts with new ids.
            t.strings = t.styles = t.calcChain = false;
            // An external relationship holds the first id the component would take.
            t.extraRels = "<Relationship Id=\"rIdKolvex1\" Type=\"" + kRelBase +
                          "hyperlink\" Target=\"https://example.com/\" TargetMode=\"External\"/>";
        } else if (name == QLatin1String("subfolder")) {
            // Combines a folder other than "xl/" with prefixed roots, so code that assumes the
            // usual folder or unprefixed element names fails on this one variant.
            t.folder = "book/";
            t.strings = t.styles = t.calcChain = false;
            t.typesPrefix = "ct:";
            t.relsPrefix = "pr:";
        } else {
            qFatal("no template %s", qPrintable(name));
        }
        return t;
    }

private Q_SLOTS:
    // Qt Test runs this before the other functions and skips them when it fails, so the tests may
    // rely on the folder being there.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // A slot ending in _data fills the table of rows for the slot of the same name, which Qt Test
    // then runs once for each row.
    void resolveTarget_data();
    void resolveTarget();
    void relativeTarget_data();
    void relativeTarget();
    void relationshipsPart_data();
    void relationshipsPart();

    void openStatus_data();
    void openStatus();
    void structure_data();
    void structure();
    void sheetByName_data();
    void sheetByName();
    void templateSheetLimits_data();
    void templateSheetLimits();

    void assembly_data();
    void assembly();
    void addedPartsAsTheSchemaWants();
    void writtenAndReadBack();
    void assembledAgainAfterAFailedWrite();
    void piecesJoinIntoOnePart_data();
    void piecesJoinIntoOnePart();
    void aFailingPieceTravels();
    void sheetsAdded();
    void writtenIntoDescriptor_data();
    void writtenIntoDescriptor();
};

void tst_XlsxPackage::resolveTarget_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("part");
    auto row = [](const char *folder, const char *target, const char *part) {
        QTest::addRow("%s + %s", folder, target)
            << QString::fromLatin1(folder) << QString::fromLatin1(target)
            << QString::fromLatin1(part);
    };
    row("xl/", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml");
    row("", "xl/workbook.xml", "xl/workbook.xml");
    // Each ".." removes one folder from the end: "xl/worksheets/" loses "worksheets" and the rest
    // of the target is added to "xl/".
    row("xl/worksheets/", "../media/image1.png", "xl/media/image1.png");
    row("xl/worksheets/", "../../docProps/app.xml", "docProps/app.xml");
    // A leading slash makes the target absolute within the package, so the folder is not used and
    // the slash itself is dropped.
    row("xl/", "/xl/styles.xml", "xl/styles.xml");
    row("xl/worksheets/", "/docProps/core.xml", "docProps/core.xml");
    // A "." segment and the empty one between two slashes add nothing to the path.
    row("xl/", "./a//b.xml", "xl/a/b.xml");
    // ".." also undoes a segment of the target itself: "a" is entered, "." changes nothing, ".."
    // leaves "a" again, and "b.xml" lands in "xl/".
    row("xl/", "a/./../b.xml", "xl/b.xml");
    // Never above the package's root.
    row("xl/", "../../../x.xml", "x.xml");
    row("", "/", "");
}

void tst_XlsxPackage::resolveTarget()
{
    QFETCH(QString, folder);
    QFETCH(QString, target);
    QFETCH(QString, part);
    QCOMPARE(text(xlsx::resolveTarget(folder.toStdString(), target.toStdString())), part);
}

void tst_XlsxPackage::relativeTarget_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("target");
    QTest::newRow("beside") << "xl/"
                            << "xl/sharedStrings.xml"
                            << "sharedStrings.xml";
    QTest::newRow("below") << "xl/"
                           << "xl/a/b.xml"
                           << "a/b.xml";
    // A part outside the folder is named from the package root with a leading slash, not by
    // climbing with "..".
    QTest::newRow("elsewhere, absolute") << "xl/"
                                         << "docProps/x.xml"
                                         << "/docProps/x.xml";
    // The folder has to match including its slash. Comparing with "xl" alone would accept this
    // part and cut its name to "sx/a.xml".
    QTest::newRow("a folder that only starts alike") << "xl/"
                                                     << "xlsx/a.xml"
                                                     << "/xlsx/a.xml";
    QTest::newRow("at the root") << ""
                                 << "a.xml"
                                 << "a.xml";
}

void tst_XlsxPackage::relativeTarget()
{
    QFETCH(QString, folder);
    QFETCH(QString, part);
    QFETCH(QString, target);
    const std::string made = xlsx::relativeTarget(folder.toStdString(), part.toStdString());
    QCOMPARE(text(made), target);
    // And it resolves back to the part.
    QCOMPARE(text(xlsx::resolveTarget(folder.toStdString(), made)), part);
}

void tst_XlsxPackage::relationshipsPart_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("rels");
    // The relationships of a part lie in a "_rels" folder beside it, under the part's full file
    // name with ".rels" added.
    QTest::newRow("workbook") << "xl/workbook.xml"
                              << "xl/"
                              << "xl/_rels/workbook.xml.rels";
    QTest::newRow("deeper") << "xl/worksheets/sheet1.xml"
                            << "xl/worksheets/"
                            << "xl/worksheets/_rels/sheet1.xml.rels";
    // A part without a folder yields an empty string and not "/", so joining the folder and a name
    // gives no leading slash.
    QTest::newRow("at the root") << "workbook.xml"
                                 << ""
                                 << "_rels/workbook.xml.rels";
}

void tst_XlsxPackage::relationshipsPart()
{
    QFETCH(QString, part);
    QFETCH(QString, folder);
    QFETCH(QString, rels);
    QCOMPARE(text(xlsx::partFolder(part.toStdString())), folder);
    QCOMPARE(text(xlsx::relationshipsPartOf(part.toStdString())), rels);
}

void tst_XlsxPackage::openStatus_data()
{
    using S = xlsx::WorkbookPackage::Status;
    QTest::addColumn<QString>("kind");
    QTest::addColumn<S>("status");       // Ok for a file the zip reader refuses: see `refused`
    QTest::addColumn<QString>("detail"); // the part named, where one is
    QTest::addColumn<int>("refused");    // the ZipReadError::Kind thrown, or -1
    using K = xlsx::ZipReadError::Kind;
    QTest::newRow("a workbook") << "ok" << S::Ok << "" << -1;
    QTest::newRow("no such file") << "missing" << S::Ok << "" << int(K::Missing);
    QTest::newRow("a folder") << "folder" << S::Ok << "" << int(K::NotZip);
    QTest::newRow("a text file") << "text" << S::Ok << "" << int(K::NotZip);
    QTest::newRow("a zip of something else") << "other zip" << S::NotWorkbook << "" << -1;
    // A missing part makes the file no workbook, whereas the rows below, where the part exists but
    // cannot be parsed, expect Broken with the name of that part as detail.
    QTest::newRow("no workbook part") << "no workbook" << S::NotWorkbook << "" << -1;
    QTest::newRow("no workbook relationships") << "no workbook rels" << S::NotWorkbook << "" << -1;
    QTest::newRow("content types broken")
        << "broken [Content_Types].xml" << S::Broken << "[Content_Types].xml" << -1;
    QTest::newRow("package relationships broken")
        << "broken _rels/.rels" << S::Broken << "_rels/.rels" << -1;
    QTest::newRow("workbook broken")
        << "broken xl/workbook.xml" << S::Broken << "xl/workbook.xml" << -1;
    QTest::newRow("workbook relationships broken")
        << "broken xl/_rels/workbook.xml.rels" << S::Broken << "xl/_rels/workbook.xml.rels" << -1;
    // Part names ignore case: two that differ only by it are the same part twice.
    QTest::newRow("a part twice, by case")
        << "twice by case" << S::Ok << "XL/Workbook.xml" << int(K::EntryTwice);
}

void tst_XlsxPackage::openStatus()
{
    QFETCH(QString, kind);
    QFETCH(xlsx::WorkbookPackage::Status, status);
    QFETCH(QString, detail);
    QFETCH(int, refused);
    // Starts from the full template, and each kind spoils one thing in it. Whatever status comes
    // back can then be traced to that one change.
    auto parts = templateParts(Template());
    QString path = m_dir.filePath(QStringLiteral("status-%1.xlsx").arg(++m_made));
    if (kind == QLatin1String("missing")) {
        path += QStringLiteral(".gone");
    } else if (kind == QLatin1String("folder")) {
        // Creates a folder under the very path that is opened next, so the path exists but is no
        // file.
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("text")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("just some text, no zip at all");
    } else {
        auto drop = [&](const std::string &name) {
            std::erase_if(parts, [&](const auto &p) { return p.first == name; });
        };
        if (kind == QLatin1String("other zip"))
            parts = {{"readme.txt", "hello"}};
        else if (kind == QLatin1String("no workbook"))
            drop("xl/workbook.xml");
        else if (kind == QLatin1String("no workbook rels"))
            drop("xl/_rels/workbook.xml.rels");
        else if (kind == QLatin1String("twice by case"))
            parts.emplace_back("XL/Workbook.xml", "<workbook/>");
        else if (kind.startsWith(QLatin1String("broken "))) {
            // The 7 is the length of "broken " with its blank, so "broken _rels/.rels" gives
            // "_rels/.rels". A name that matches no part would leave the template intact, and the
            // row would fail because open() returns Ok.
            const std::string name = kind.mid(7).toStdString();
            for (auto &p : parts) {
                if (p.first == name)
                    p.second = "<unclosed>";
            }
        }
        QVERIFY(writeParts(path, parts));
    }
    xlsx::WorkbookPackage package;
    QString got;
    // A file can be turned down in two ways: open() returns a status for a zip that is not a
    // usable workbook, and the zip reader throws for a file it cannot take as a zip. Each row
    // expects one of them.
    try {
        QCOMPARE(package.open(QFile::encodeName(path), got), status);
        // Reached when nothing was thrown, so a row that expects a refusal fails here even though
        // its status column says Ok.
        QCOMPARE(refused, -1);
    } catch (const xlsx::ZipReadError &e) {
        QCOMPARE(int(e.kind), refused);
        // Puts the entry named by the exception where open() would have put its detail, so the
        // check below serves both ways.
        got = QString::fromStdString(e.entry);
    }
    if (!detail.isEmpty())
        QCOMPARE(got, detail);
}

void tst_XlsxPackage::structure_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("workbook");
    QTest::addColumn<QString>("sheets");
    QTest::addColumn<QString>("strings");
    QTest::addColumn<QString>("styles");
    QTest::addColumn<QString>("calcChain");
    QTest::newRow("full") << "full"
                          << "xl/workbook.xml"
                          << "Kolvex=xl/worksheets/sheet1.xml Other=xl/worksheets/sheet2.xml"
                          << "xl/sharedStrings.xml"
                          << "xl/styles.xml"
                          << "xl/calcChain.xml";
    // A calculation chain is dropped whether or not the zip has its part.
    QTest::newRow("dangling calc chain")
        << "dangling calc chain"
        << "xl/workbook.xml"
        << "Kolvex=xl/worksheets/sheet1.xml Other=xl/worksheets/sheet2.xml"
        << "xl/sharedStrings.xml"
        << "xl/styles.xml"
        << "xl/calcChain.xml";
    // External relationships are no parts.
    QTest::newRow("bare") << "bare"
                          << "xl/workbook.xml"
                          << "Kolvex=xl/worksheets/sheet1.xml Other=xl/worksheets/sheet2.xml"
                          << ""
                          << ""
                          << "";
    QTest::newRow("workbook in another folder")
        << "subfolder"
        << "book/workbook.xml"
        << "Kolvex=book/worksheets/sheet1.xml Other=book/worksheets/sheet2.xml"
        << ""
        << ""
        << "";
}

void tst_XlsxPackage::structure()
{
    QFETCH(QString, variant);
    QFETCH(QString, workbook);
    QFETCH(QString, sheets);
    QFETCH(QString, strings);
    QFETCH(QString, styles);
    QFETCH(QString, calcChain);
    xlsx::WorkbookPackage package;
    QString detail;
    // The class name is needed in front of the call because QFETCH has declared a local `variant`
    // that hides the function. assembly() does the same, and uses :: to reach the free functions
    // its columns hide.
    QCOMPARE(package.open(QFile::encodeName(make(tst_XlsxPackage::variant(variant))), detail),
             xlsx::WorkbookPackage::Status::Ok);
    QCOMPARE(text(package.workbookPart()), workbook);
    QStringList names;
    for (const auto &s : package.sheets())
        names << s.name + QLatin1Char('=') + text(s.part);
    QCOMPARE(names.join(QLatin1Char(' ')), sheets);
    QCOMPARE(text(package.sharedStringsPart()), strings);
    QCOMPARE(text(package.stylesPart()), styles);
    QCOMPARE(text(package.calcChainPart()), calcChain);

    std::string data;
    QVERIFY(package.read(package.sheets().front().part, data));
    QVERIFY(data.find("<sheetData/>") != std::string::npos);
    // Asking for a part the package lacks gives false and does not throw.
    QVERIFY(!package.read("xl/none.xml", data));
}

void tst_XlsxPackage::sheetByName_data()
{
    QTest::addColumn<QString>("names"); // the workbook's sheets, in order
    QTest::addColumn<QString>("asked");
    QTest::addColumn<int>("found"); // -1: none
    QTest::newRow("exact") << "Other,Kolvex"
                           << "Kolvex" << 1;
    QTest::newRow("another case") << "Other,Kolvex"
                                  << "KOLVEX" << 1;
    QTest::newRow("exact wins over an earlier case match") << "kolvex,Kolvex"
                                                           << "Kolvex" << 1;
    QTest::newRow("first of the case matches") << "kolvex,KOLVEX"
                                               << "Kolvex" << 0;
    QTest::newRow("Japanese") << "一覧,Kolvex"
                              << "一覧" << 0;
    QTest::newRow("none") << "Other"
                          << "Kolvex" << -1;
    QTest::newRow("no blanks trimmed") << "Kolvex"
                                       << "Kolvex " << -1;
}

void tst_XlsxPackage::sheetByName()
{
    QFETCH(QString, names);
    QFETCH(QString, asked);
    QFETCH(int, found);
    auto parts = templateParts(Template());
    const QStringList list = names.split(QLatin1Char(','));
    std::string sheets;
    // Sheet i takes relationship rId(i + 1). In the template rId1 and rId2 lead to worksheets but
    // rId3 leads to the shared strings, so a row may list at most two names. They go into the XML
    // unescaped and must not contain markup characters or the comma that separates them.
    for (int i = 0; i < int(list.size()); ++i) {
        sheets += "<sheet name=\"" + list[i].toStdString() + "\" sheetId=\"" +
                  std::to_string(i + 1) + "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
    }
    for (auto &p : parts) {
        if (p.first == "xl/workbook.xml") {
            // The 8 is the length of "<sheets>", so the replacement starts right after the tag and
            // ends before the closing one. It also removes the template's third sheet, and the
            // count of sheets below equals the count of names.
            const size_t from = p.second.find("<sheets>") + 8;
            p.second.replace(from, p.second.find("</sheets>") - from, sheets);
        }
    }
    const QString path = m_dir.filePath(QStringLiteral("names-%1.xlsx").arg(++m_made));
    QVERIFY(writeParts(path, parts));
    xlsx::WorkbookPackage package;
    QString detail;
    QCOMPARE(package.open(QFile::encodeName(path), detail), xlsx::WorkbookPackage::Status::Ok);
    QCOMPARE(int(package.sheets().size()), int(list.size()));
    const xlsx::WorkbookPackage::Sheet *sheet = package.sheet(asked);
    // The difference of two pointers gives the index, which works because sheet() returns a
    // pointer into the very array that sheets() exposes. A null pointer becomes -1.
    QCOMPARE(sheet ? int(sheet - package.sheets().data()) : -1, found);
}

void tst_XlsxPackage::templateSheetLimits_data()
{
    using L = xlsx::SheetTemplate::Load;
    QTest::addColumn<QString>("rows"); // the content of sheetData
    QTest::addColumn<L>("load");
    // A sheet has 1048576 rows and 16384 columns, the last of them XFD: 24 * 676 + 6 * 26 + 4 =
    // 16384. The rows below test both sides of each limit.
    QTest::newRow("the last row") << R"(<row r="1048576"><c r="A1048576"/></row>)" << L::Ok;
    QTest::newRow("a row past it") << R"(<row r="1048577"/>)" << L::RowLimit;
    QTest::newRow("a row number no integer holds")
        << R"(<row r="99999999999999999999999"/>)" << L::RowLimit;
    // A row without a number follows the one before it, so this one would be 1048577 and is over
    // the limit although no number says so.
    QTest::newRow("an unnumbered row after the last")
        << R"(<row r="1048576"/><row/>)" << L::RowLimit;
    QTest::newRow("a malformed number, taken as the next row") << R"(<row r="x1"/>)" << L::Ok;
    QTest::newRow("the last column") << R"(<row r="1"><c r="XFD1"/></row>)" << L::Ok;
    QTest::newRow("a cell past it") << R"(<row r="1"><c r="XFE1"/></row>)" << L::ColumnLimit;
    // Cells count on in the same way: after XFD, column 16384, the unnumbered cell would be column
    // 16385.
    QTest::newRow("an unnumbered cell after the last")
        << R"(<row r="1"><c r="XFD1"/><c/></row>)" << L::ColumnLimit;
    // Empty content stands for another root element and not for an empty sheetData;
    // templateSheetLimits() makes a workbook root from it.
    QTest::newRow("no worksheet") << "" << L::NotSheet;
}

// A template sheet that already passes a sheet's limits is refused when it is loaded: written
// out again, it would make a book no spreadsheet opens.
void tst_XlsxPackage::templateSheetLimits()
{
    QFETCH(QString, rows);
    QFETCH(xlsx::SheetTemplate::Load, load);
    const std::string xml =
        rows.isEmpty()
            ? std::string("<workbook/>")
            : "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
              "<sheetData>" +
                  rows.toStdString() + "</sheetData></worksheet>";
    xlsx::SheetTemplate sheet;
    QCOMPARE(sheet.load(xml), load);
}

void tst_XlsxPackage::assembly_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("idPrefix");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<bool>("structureChanged");
    QTest::addColumn<QString>("overrides");
    QTest::addColumn<QString>("relationships");
    QTest::addColumn<QString>("parts");

    const std::string templateOverrides =
        std::string("/xl/workbook.xml /xl/worksheets/sheet1.xml /xl/worksheets/sheet2.xml");
    const std::string templateRels =
        std::string("rId1=worksheets/sheet1.xml rId2=worksheets/sheet2.xml rId3=sharedStrings.xml "
                    "rId4=styles.xml");
    const std::string copies =
        std::string("_rels/.rels:copy xl/workbook.xml:copy xl/_rels/workbook.xml.rels:copy "
                    "xl/worksheets/sheet1.xml:copy xl/worksheets/sheet2.xml:copy");

    // With no change, both texts are empty and the content types and relationships are copied like
    // any other part.
    QTest::newRow("full, nothing changes")
        << "full"
        << ""
        << "" << false << ""
        << ""
        << Q("[Content_Types].xml:copy " + copies +
             " xl/sharedStrings.xml:copy xl/styles.xml:copy xl/calcChain.xml:copy "
             "docProps/app.xml:copy");
    // Dropping the chain removes it in three places: its Override, its relationship rId5 and its
    // part. The two parts that list it become data, and the rest are still copied.
    QTest::newRow("full, calc chain dropped")
        << "full"
        << ""
        << "drop" << true << Q(templateOverrides + " /xl/sharedStrings.xml /xl/styles.xml")
        << Q(templateRels)
        << "[Content_Types].xml:data _rels/.rels:copy xl/workbook.xml:copy "
           "xl/_rels/workbook.xml.rels:data xl/worksheets/sheet1.xml:copy "
           "xl/worksheets/sheet2.xml:copy xl/sharedStrings.xml:copy xl/styles.xml:copy "
           "docProps/app.xml:copy";
    // New content under an existing name leaves the list of parts as it was, so the content types
    // and relationships stay copies. The second sheet is in the change set without content and
    // remains a copy too.
    QTest::newRow("full, parts replaced, calc chain kept")
        << "full"
        << ""
        << "replace" << false << ""
        << ""
        << "[Content_Types].xml:copy _rels/.rels:copy xl/workbook.xml:copy "
           "xl/_rels/workbook.xml.rels:copy xl/worksheets/sheet1.xml:stream "
           "xl/worksheets/sheet2.xml:copy xl/sharedStrings.xml:copy xl/styles.xml:data "
           "xl/calcChain.xml:copy docProps/app.xml:copy";
    QTest::newRow("full, parts replaced, calc chain dropped")
        << "full"
        << ""
        << "replace drop" << true << Q(templateOverrides + " /xl/sharedStrings.xml /xl/styles.xml")
        << Q(templateRels)
        << "[Content_Types].xml:data _rels/.rels:copy xl/workbook.xml:copy "
           "xl/_rels/workbook.xml.rels:data xl/worksheets/sheet1.xml:stream "
           "xl/worksheets/sheet2.xml:copy xl/sharedStrings.xml:copy xl/styles.xml:data "
           "docProps/app.xml:copy";
    QTest::newRow("content types come first wherever the zip has them")
        << "types last"
        << ""
        << "drop" << true << Q(templateOverrides + " /xl/sharedStrings.xml /xl/styles.xml")
        << Q(templateRels)
        << "[Content_Types].xml:data _rels/.rels:copy xl/workbook.xml:copy "
           "xl/_rels/workbook.xml.rels:data xl/worksheets/sheet1.xml:copy "
           "xl/worksheets/sheet2.xml:copy xl/sharedStrings.xml:copy xl/styles.xml:copy "
           "docProps/app.xml:copy";
    QTest::newRow("dangling calc chain dropped")
        << "dangling calc chain"
        << ""
        << "drop" << true << Q(templateOverrides + " /xl/sharedStrings.xml /xl/styles.xml")
        << Q(templateRels)
        << "[Content_Types].xml:data _rels/.rels:copy xl/workbook.xml:copy "
           "xl/_rels/workbook.xml.rels:data xl/worksheets/sheet1.xml:copy "
           "xl/worksheets/sheet2.xml:copy xl/sharedStrings.xml:copy xl/styles.xml:copy "
           "docProps/app.xml:copy";

    const std::string bareRels = std::string("rId1=worksheets/sheet1.xml "
                                             "rId2=worksheets/sheet2.xml "
                                             "rIdKolvex1=https://example.com/");
    // Asking to drop a chain the template does not have is no structural change, so nothing is
    // rewritten.
    QTest::newRow("bare, nothing to drop or add")
        << "bare"
        << ""
        << "drop" << false << ""
        << "" << Q("[Content_Types].xml:copy " + copies + " docProps/app.xml:copy");
    // Without a prefix set, the new ids go on from the template's: rId1 and rId2 are taken, so
    // strings get rId3 and styles rId4. The new parts follow the last copied one.
    QTest::newRow("bare, strings and styles added")
        << "bare"
        << ""
        << "drop strings styles" << true
        << Q(templateOverrides + " /xl/sharedStrings.xml /xl/styles.xml")
        << Q(bareRels + " rId3=sharedStrings.xml rId4=styles.xml")
        << "[Content_Types].xml:data _rels/.rels:copy xl/workbook.xml:copy "
           "xl/_rels/workbook.xml.rels:data xl/worksheets/sheet1.xml:copy "
           "xl/worksheets/sheet2.xml:copy docProps/app.xml:copy xl/sharedStrings.xml:stream "
           "xl/styles.xml:data";
    // Every id differs: from the external relationship and from each other.
    QTest::newRow("bare, added with a prefix an id has")
        << "bare"
        << "rIdKolvex"
        << "strings styles" << true
        << Q(templateOverrides + " /xl/sharedStrings.xml /xl/styles.xml")
        << Q(bareRels + " rIdKolvex2=sharedStrings.xml rIdKolvex3=styles.xml")
        << "[Content_Types].xml:data _rels/.rels:copy xl/workbook.xml:copy "
           "xl/_rels/workbook.xml.rels:data xl/worksheets/sheet1.xml:copy "
           "xl/worksheets/sheet2.xml:copy docProps/app.xml:copy xl/sharedStrings.xml:stream "
           "xl/styles.xml:data";
    // A part added alone takes the first free id, here number 2, because the template's external
    // relationship holds number 1.
    QTest::newRow("bare, styles only")
        << "bare"
        << "rIdKolvex"
        << "styles" << true << Q(templateOverrides + " /xl/styles.xml")
        << Q(bareRels + " rIdKolvex2=styles.xml")
        << "[Content_Types].xml:data _rels/.rels:copy xl/workbook.xml:copy "
           "xl/_rels/workbook.xml.rels:data xl/worksheets/sheet1.xml:copy "
           "xl/worksheets/sheet2.xml:copy docProps/app.xml:copy xl/styles.xml:data";
    // New parts go into the workbook's own folder, not into "xl/", while their relationship
    // targets stay relative and so look the same as elsewhere.
    QTest::newRow("workbook in another folder")
        << "subfolder"
        << ""
        << "strings" << true
        << "/book/workbook.xml /book/worksheets/sheet1.xml /book/worksheets/sheet2.xml "
           "/book/sharedStrings.xml"
        << "rId1=worksheets/sheet1.xml rId2=worksheets/sheet2.xml rId3=sharedStrings.xml"
        << "[Content_Types].xml:data _rels/.rels:copy book/workbook.xml:copy "
           "book/_rels/workbook.xml.rels:data book/worksheets/sheet1.xml:copy "
           "book/worksheets/sheet2.xml:copy docProps/app.xml:copy "
           "book/sharedStrings.xml:stream";
}

void tst_XlsxPackage::assembly()
{
    QFETCH(QString, variant);
    QFETCH(QString, idPrefix);
    QFETCH(QString, changes);
    QFETCH(bool, structureChanged);
    QFETCH(QString, overrides);
    QFETCH(QString, relationships);
    QFETCH(QString, parts);
    xlsx::WorkbookPackage package;
    if (!idPrefix.isEmpty())
        package.setRelationshipIdPrefix(idPrefix.toStdString());
    QString detail;
    QCOMPARE(package.open(QFile::encodeName(make(tst_XlsxPackage::variant(variant))), detail),
             xlsx::WorkbookPackage::Status::Ok);
    ChangeSet set(changes, package);
    const xlsx::WorkbookPackage::Assembly assembly(package, set.changes);
    QCOMPARE(assembly.structureChanged(), structureChanged);
    // For an unchanged structure the expected text is empty whatever the row says, since the
    // assembly makes no text of its own then.
    QCOMPARE(::overrides(assembly.contentTypes()), structureChanged ? overrides : QString());
    QCOMPARE(::relationships(assembly.workbookRelationships()),
             structureChanged ? relationships : QString());
    QCOMPARE(partList(assembly.parts()), parts);
}

void tst_XlsxPackage::addedPartsAsTheSchemaWants()
{
    // Prefixed roots get prefixed children; the new parts' types and relationship types are
    // the spreadsheet's own.
    xlsx::WorkbookPackage package;
    QString detail;
    QCOMPARE(package.open(QFile::encodeName(make(variant(QStringLiteral("subfolder")))), detail),
             xlsx::WorkbookPackage::Status::Ok);
    ChangeSet set(QStringLiteral("strings styles"), package);
    const xlsx::WorkbookPackage::Assembly assembly(package, set.changes);
    const std::string &types = assembly.contentTypes();
    const std::string &rels = assembly.workbookRelationships();
    QVERIFY(types.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"));
    // Checks the end of the text, which shows at once that the new elements come after the
    // template's, carry the root's prefix and stand in the order strings, then styles.
    const std::string typesTail =
        "<ct:Override PartName=\"/book/sharedStrings.xml\" ContentType=\"" + kTypeBase +
        "sharedStrings+xml\"/><ct:Override PartName=\"/book/styles.xml\" ContentType=\"" +
        kTypeBase + "styles+xml\"/></ct:Types>";
    QVERIFY2(types.ends_with(typesTail), types.c_str());
    const std::string relsTail = "<pr:Relationship Id=\"rId3\" Type=\"" + kRelBase +
                                 "sharedStrings\" Target=\"sharedStrings.xml\"/>"
                                 "<pr:Relationship Id=\"rId4\" Type=\"" +
                                 kRelBase + "styles\" Target=\"styles.xml\"/></pr:Relationships>";
    QVERIFY2(rels.ends_with(relsTail), rels.c_str());
}

void tst_XlsxPackage::writtenAndReadBack()
{
    // The new package is a workbook again: it names the added parts, has no calculation
    // chain, and holds every part's bytes, copied, made or streamed.
    const Template t;
    // The texts the template is made from, kept to compare the copied parts byte for byte after
    // the round trip.
    const auto templateData = templateParts(t);
    xlsx::WorkbookPackage package;
    QString detail;
    QCOMPARE(package.open(QFile::encodeName(make(t)), detail), xlsx::WorkbookPackage::Status::Ok);
    ChangeSet set(QStringLiteral("replace drop"), package);
    const xlsx::WorkbookPackage::Assembly assembly(package, set.changes);
    const QString out = m_dir.filePath(QStringLiteral("assembled.xlsx"));
    QString error;
    QVERIFY2(zipfile::write(QFile::encodeName(out), assembly, 1, error), qPrintable(error));

    xlsx::WorkbookPackage again;
    QCOMPARE(again.open(QFile::encodeName(out), detail), xlsx::WorkbookPackage::Status::Ok);
    QCOMPARE(text(again.calcChainPart()), QString());
    QCOMPARE(text(again.sharedStringsPart()), QStringLiteral("xl/sharedStrings.xml"));
    QCOMPARE(int(again.sheets().size()), 2);
    std::string data;
    QVERIFY(!again.read("xl/calcChain.xml", data));
    QVERIFY(again.read("xl/worksheets/sheet1.xml", data));
    // The stream's head, its one item and its tail have to come back as one text with nothing in
    // between.
    QCOMPARE(text(data),
             QStringLiteral("<worksheet><sheetData><row r=\"1\"/></sheetData></worksheet>"));
    QVERIFY(again.read("xl/styles.xml", data));
    QCOMPARE(text(data), text(set.stylesXml));
    QVERIFY(again.read("[Content_Types].xml", data));
    QVERIFY(data == assembly.contentTypes());
    for (const auto &[name, bytes] : templateData) {
        // Leaves out the parts that were replaced, dropped or rewritten. The second sheet is still
        // compared, which proves that a replacement without content kept the template's bytes.
        if (name == "xl/worksheets/sheet1.xml" || name == "xl/styles.xml" ||
            name == "xl/calcChain.xml" || name == "[Content_Types].xml" ||
            name == "xl/_rels/workbook.xml.rels")
            continue;
        QVERIFY2(again.read(name, data) && data == bytes, name.c_str());
    }

    // A template without tables gets them as new parts, the streamed one whole.
    xlsx::WorkbookPackage bare;
    QCOMPARE(bare.open(QFile::encodeName(make(variant(QStringLiteral("bare")))), detail),
             xlsx::WorkbookPackage::Status::Ok);
    ChangeSet added(QStringLiteral("strings styles"), bare);
    const xlsx::WorkbookPackage::Assembly more(bare, added.changes);
    const QString out2 = m_dir.filePath(QStringLiteral("assembled-bare.xlsx"));
    QVERIFY2(zipfile::write(QFile::encodeName(out2), more, 0, error), qPrintable(error));
    xlsx::WorkbookPackage third;
    QCOMPARE(third.open(QFile::encodeName(out2), detail), xlsx::WorkbookPackage::Status::Ok);
    QCOMPARE(text(third.sharedStringsPart()), QStringLiteral("xl/sharedStrings.xml"));
    QCOMPARE(text(third.stylesPart()), QStringLiteral("xl/styles.xml"));
    QVERIFY(third.read("xl/sharedStrings.xml", data));
    QCOMPARE(text(data), QStringLiteral("<sst><si><t>a</t></si><si><t>b</t></si></sst>"));
}

void tst_XlsxPackage::assembledAgainAfterAFailedWrite()
{
    // A failed write changes nothing: the next assembly is the same, with each part once.
    xlsx::WorkbookPackage package;
    QString detail;
    QCOMPARE(package.open(QFile::encodeName(make(variant(QStringLiteral("bare")))), detail),
             xlsx::WorkbookPackage::Status::Ok);
    ChangeSet set(QStringLiteral("drop strings styles"), package);
    std::string types, rels;
    {
        // The first assembly lives in a block of its own and is gone before the second is made;
        // its two texts are copied out for the comparison. Both writes draw on the same stream in
        // `set`, so the second has to start it over.
        const xlsx::WorkbookPackage::Assembly first(package, set.changes);
        QString error;
        // On Linux this device accepts an open but fails writes for lack of space, so the failure
        // comes while the package is being written.
        QVERIFY(!zipfile::write("/dev/full", first, 1, error));
        QVERIFY(!error.isEmpty());
        types = first.contentTypes();
        rels = first.workbookRelationships();
    }
    const xlsx::WorkbookPackage::Assembly second(package, set.changes);
    QVERIFY(second.contentTypes() == types);
    QVERIFY(second.workbookRelationships() == rels);
    // Equal texts alone could both hold a part twice, so the entries are counted as well.
    QCOMPARE(overrides(types).count(QStringLiteral("/xl/sharedStrings.xml")), 1);
    QCOMPARE(relationships(rels).count(QStringLiteral("=sharedStrings.xml")), 1);
    QString error;
    QVERIFY2(zipfile::write(QFile::encodeName(m_dir.filePath(QStringLiteral("second-try.xlsx"))),
                            second, 1, error),
             qPrintable(error));
}

void tst_XlsxPackage::piecesJoinIntoOnePart_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QList<qsizetype>>("sizes");
    QTest::addColumn<bool>("noise");
    // Deflate looks back at most 32768 bytes. The 33000 is just over that, while the pieces of 0,
    // 1 and 5 bytes are far too short to fill the window for the piece after them.
    const QList<qsizetype> mixed = {100, 0, 70000, 5, 1500000, 40000, 1, 33000, 200000};
    // Forty pieces from 20000 to 58883 bytes, so with eight threads each has to take several and
    // they finish at different times.
    QList<qsizetype> many;
    for (int i = 0; i < 40; ++i)
        many << 20000 + 997 * i;
    for (int level : {0, 1, 6}) {
        QTest::addRow("level %d, pieces of mixed sizes", level) << level << mixed << false;
        QTest::addRow("level %d, more pieces than threads", level) << level << many << false;
        QTest::addRow("level %d, one empty piece", level) << level << QList<qsizetype>{0} << false;
        QTest::addRow("level %d, pieces that do not compress", level) << level << mixed << true;
    }
}

void tst_XlsxPackage::piecesJoinIntoOnePart()
{
    // Pieces compressed apart on several threads read back as the one part they make, the
    // same bytes as on one thread, beside parts made whole and streamed.
    QFETCH(int, level);
    QFETCH(QList<qsizetype>, sizes);
    QFETCH(bool, noise);
    const SizedPieces pieces(std::vector<size_t>(sizes.begin(), sizes.end()), SIZE_MAX, noise);
    const std::string small = "<small/>";
    ItemStream stream("<s>", {"<i>1</i>", "<i>2</i>"}, "</s>");
    // Puts the part made of pieces between one of plain data and a streamed one, so an error in
    // its length or end would also upset what follows it.
    std::vector<xlsx::OutputPart> parts(3);
    parts[0].name = "a.xml";
    parts[0].data = &small;
    parts[1].name = "big.xml";
    parts[1].pieces = &pieces;
    parts[2].name = "streamed.xml";
    parts[2].stream = &stream;

    std::string first;
    // The single thread goes first, and its compressed bytes become the reference for the run with
    // eight.
    for (int threads : {1, 8}) {
        const QString out = m_dir.filePath(QStringLiteral("pieces-%1.zip").arg(threads));
        QString error;
        parallel::Pool workers(threads);
        QVERIFY2(zipfile::write(QFile::encodeName(out), parts, level, error, workers),
                 qPrintable(error));
        xlsx::TemplatePackage zip;
        zip.open(QFile::encodeName(out));
        // The reader checks each part's size and CRC as it reads it to the end.
        auto part = [&](const char *name) {
            const xlsx::TemplatePackage::Entry *e = zip.find(name);
            if (!e)
                return std::string("(missing)");
            try {
                return zip.read(*e);
            } catch (const xlsx::ZipReadError &error) {
                // Turns a read error into text that cannot equal the expected content, so the
                // comparison fails as an ordinary check instead of an exception leaving the test.
                return "(unreadable: " + error.detail.toStdString() + ")";
            }
        };
        QVERIFY(part("big.xml") == pieces.whole());
        QVERIFY(part("a.xml") == small);
        QVERIFY(part("streamed.xml") == "<s><i>1</i><i>2</i></s>");
        // ISA-L's fastest level does not always choose the same encoding for a small part
        // from one call to the next (seen under load: 19 or 21 bytes for the streamed part),
        // so its compressed bytes are not compared; what they decompress to is, above.
        if (level == 1 && std::string_view(xlsx::Deflater::engine()) == "ISA-L")
            continue;
        const std::string stored = storedParts(zip);
        if (first.empty())
            first = stored;
        else
            QVERIFY2(stored == first, "the threads changed the parts' compressed bytes");
    }
}

void tst_XlsxPackage::aFailingPieceTravels()
{
    // A piece that throws ends the write on whichever thread made it: the failure reaches the
    // caller, on one job as on eight, whether the first, a middle or the last piece threw.
    std::vector<size_t> sizes(30, 300000);
    for (const int jobs : {1, 8}) {
        parallel::Pool workers(jobs);
        for (size_t failing : {size_t(0), size_t(17), size_t(29)}) {
            const SizedPieces pieces(sizes, failing);
            std::vector<xlsx::OutputPart> parts(1);
            parts[0].name = "big.xml";
            parts[0].pieces = &pieces;
            QString error;
            // The exception must arrive as a std::runtime_error. A write that returned false with
            // an error text, or threw some other type, would fail the check.
            QVERIFY_THROWS_EXCEPTION(
                std::runtime_error,
                zipfile::write(QFile::encodeName(m_dir.filePath(QStringLiteral("failed.zip"))),
                               parts, 1, error, workers));
        }
    }
}

// Sheets added after the template's: parts, content types and relationships of their own, in
// the workbook right after it; the names of its own copied to them, the later sheets' names,
// the open tab and the extended properties' list moved along.
void tst_XlsxPackage::sheetsAdded()
{
    Template t;
    // Tabs are counted from 0, so the second sheet is open. Two sheets inserted before it move it
    // to 3, as checked below.
    t.bookViews = "<bookViews><workbookView activeTab=\"1\"/></bookViews>";
    // One name belongs to the sheet that is followed by new ones, one to a later sheet and one to
    // the whole workbook. The expected result treats each differently: copied, renumbered, left
    // alone.
    t.definedNames =
        "<definedNames>"
        "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">Kolvex!$1:$1</definedName>"
        "<definedName name=\"mine\" localSheetId=\"1\">Other!$A$1</definedName>"
        "<definedName name=\"all\">Kolvex!$B$2</definedName></definedNames>";
    t.app = "<Properties xmlns:vt=\"v\"><HeadingPairs><vt:vector size=\"2\" baseType=\"variant\">"
            "<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>"
            "<vt:variant><vt:i4>2</vt:i4></vt:variant></vt:vector></HeadingPairs>"
            "<TitlesOfParts><vt:vector size=\"2\" baseType=\"lpstr\"><vt:lpstr>Kolvex</vt:lpstr>"
            "<vt:lpstr>Other</vt:lpstr></vt:vector></TitlesOfParts></Properties>";
    t.appRel = true;
    xlsx::WorkbookPackage package;
    QString detail;
    QCOMPARE(package.open(QFile::encodeName(make(t)), detail), xlsx::WorkbookPackage::Status::Ok);
    // The changes hold the addresses of these texts, so they must stay alive until the package is
    // written.
    const std::string second = "<worksheet>2</worksheet>", third = "<worksheet>3</worksheet>";
    xlsx::WorkbookPackage::Changes changes;
    // The place is given as a part name, not as the sheet's name in the workbook.
    changes.addedAfter = "xl/worksheets/sheet1.xml";
    changes.addedSheets.push_back({QStringLiteral("Kolvex (2)"), {&second}});
    changes.addedSheets.push_back({QStringLiteral("Kolvex (3)"), {&third}});
    const xlsx::WorkbookPackage::Assembly assembly(package, changes);
    const QString out = m_dir.filePath(QStringLiteral("sheets-added.xlsx"));
    QString error;
    QVERIFY2(zipfile::write(QFile::encodeName(out), assembly, 1, error), qPrintable(error));

    xlsx::WorkbookPackage again;
    QCOMPARE(again.open(QFile::encodeName(out), detail), xlsx::WorkbookPackage::Status::Ok);
    QStringList names;
    for (const auto &sheet : again.sheets())
        names << sheet.name + QLatin1Char('=') + text(sheet.part);
    // New parts take the next free numbers, 3 and 4, because sheet1 and sheet2 exist. Their place
    // among the sheets comes from the workbook's list, so sheet2 now stands last.
    QCOMPARE(names, (QStringList{QStringLiteral("Kolvex=xl/worksheets/sheet1.xml"),
                                 QStringLiteral("Kolvex (2)=xl/worksheets/sheet3.xml"),
                                 QStringLiteral("Kolvex (3)=xl/worksheets/sheet4.xml"),
                                 QStringLiteral("Other=xl/worksheets/sheet2.xml")}));
    std::string data;
    QVERIFY(again.read("xl/worksheets/sheet4.xml", data) && data == third);
    QVERIFY(again.read("[Content_Types].xml", data));
    QCOMPARE(overrides(data).count(QStringLiteral("/xl/worksheets/sheet3.xml")), 1);
    QVERIFY(again.read("xl/workbook.xml", data));
    const QString workbook = text(data);
    QVERIFY2(workbook.contains(QStringLiteral("activeTab=\"3\"")), qPrintable(workbook));
    // The copied print titles get the new sheets' positions 1 and 2 and refer to the new sheets,
    // whose names are quoted because they contain a blank and parentheses. "mine" moves from 1 to
    // 3 with its sheet, while "all" has no position and keeps its text.
    QVERIFY2(
        workbook.contains(QStringLiteral(
            "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">Kolvex!$1:$1</definedName>"
            "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"1\">'Kolvex "
            "(2)'!$1:$1</definedName>"
            "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"2\">'Kolvex "
            "(3)'!$1:$1</definedName>"
            "<definedName name=\"mine\" localSheetId=\"3\">Other!$A$1</definedName>"
            "<definedName name=\"all\">Kolvex!$B$2</definedName>")),
        qPrintable(workbook));
    QVERIFY(again.read("docProps/app.xml", data));
    // Both counts rise from 2 to 4, the number of worksheets and the size of the title list, and
    // the new titles stand right after the sheet they follow.
    QVERIFY2(text(data).contains(QStringLiteral(
                 "<vt:i4>4</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts>"
                 "<vt:vector size=\"4\" baseType=\"lpstr\"><vt:lpstr>Kolvex</vt:lpstr>"
                 "<vt:lpstr>Kolvex (2)</vt:lpstr><vt:lpstr>Kolvex (3)</vt:lpstr>"
                 "<vt:lpstr>Other</vt:lpstr></vt:vector>")),
             data.c_str());
}

void tst_XlsxPackage::writtenIntoDescriptor_data()
{
    QTest::addColumn<QString>("target"); // "file": a new file here; else a path opened as is
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("error"); // empty: written
    QTest::newRow("new file") << QStringLiteral("file") << int(O_RDWR) << QString();
    QTest::newRow("full device") << QStringLiteral("/dev/full") << int(O_WRONLY)
                                 << QStringLiteral("No space left on device");
    // The file exists and opens, but for reading, so the first write to the descriptor fails. The
    // error texts are compared word for word with the system's English messages.
    QTest::newRow("descriptor not open for writing")
        << QStringLiteral("file") << int(O_RDONLY) << QStringLiteral("Bad file descriptor");
}

// The package goes into a descriptor its caller owns, streamed parts of many pieces
// included; a write that fails is told in the system's words.
void tst_XlsxPackage::writtenIntoDescriptor()
{
    QFETCH(QString, target);
    QFETCH(int, flags);
    QFETCH(QString, error);

    // Sixty thousand rows make the streamed part far larger than a single item, so it has to be
    // gathered, compressed and written in many steps.
    std::vector<std::string> rows;
    rows.reserve(60000);
    for (int i = 0; i < 60000; ++i)
        rows.push_back("<row r=\"" + std::to_string(i + 1) + "\"><c><v>" + std::to_string(i * 7) +
                       "</v></c></row>");
    ItemStream sheet("<worksheet><sheetData>", rows, "</sheetData></worksheet>");
    const std::string types = "<Types/>";
    std::vector<xlsx::OutputPart> parts(2);
    parts[0].name = "[Content_Types].xml";
    parts[0].data = &types;
    parts[1].name = "xl/worksheets/sheet1.xml";
    parts[1].stream = &sheet;

    const QString path =
        target == QLatin1String("file") ? m_dir.filePath(QStringLiteral("fd.zip")) : target;
    // Removes what an earlier row left and creates an empty file, because the open below does not
    // pass O_CREAT and the row with O_RDONLY needs a file to exist.
    if (target == QLatin1String("file")) {
        QFile::remove(path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    QVERIFY(fd >= 0);
    QString why;
    // Writes into the open descriptor and leaves it open; closing it stays with the caller, here
    // right after the call.
    const bool written = xlsx::writeZip(fd, parts, 1, why);
    ::close(fd);
    // A row without an error text expects success, and then `why` must have stayed empty as well.
    QCOMPARE(written, error.isEmpty());
    QCOMPARE(why, error);
    if (!written)
        return;

    xlsx::TemplatePackage back;
    back.open(QFile::encodeName(path));
    QCOMPARE(int(back.entries().size()), 2);
    const std::string data = back.read(*back.find("xl/worksheets/sheet1.xml"));
    // The write has used up the stream, so it is started over to collect the expected bytes from
    // the same source.
    sheet.rewind();
    std::string expected, piece;
    while (sheet.next(piece)) {
        expected += piece;
        // The stream's items are appended to what the string already holds, so without this the
        // earlier pieces would be added to the expected text again.
        piece.clear();
    }
    QVERIFY(data == expected);
}

// Supplies a main() that runs the tests without creating an application object.
QTEST_APPLESS_MAIN(tst_XlsxPackage)
#include "tst_xlsxpackage.moc"
