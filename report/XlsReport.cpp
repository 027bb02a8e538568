#include "report/XlsReport.h"

#include "app/ProgramPaths.h"
#include "report/Viewer.h"
#include "report/XlsxCells.h"
#include "report/XlsxError.h"
#include "report/XlsxPackage.h"
#include "report/XlsxSharedStrings.h"
#include "report/XlsxSheet.h"
#include "report/XlsxStyles.h"
#include "report/XlsxText.h"
#include "report/XlsxXml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cmath>
#include <new>
#include <pugixml.hpp>

namespace {

// Deflate is most of the time ProduceBook takes; level 1 is about three times as fast as the
// default 6 for files some 30 % larger (measured on a million-row list).
constexpr int kDefaultLevel = 1;
constexpr double kMaxRowHeight = 409; // points, the most a spreadsheet row can be
constexpr qsizetype kMaxFooterLength = 255;
constexpr int kCachedColumns = 32;

const char kRelOfficeDocument[] = "/officeDocument";
const char kRelSharedStrings[] = "/sharedStrings";
const char kRelStyles[] = "/styles";
const char kRelCalcChain[] = "/calcChain";
const char kTypeSharedStrings[] =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
const char kTypeStyles[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
const char kRelTypeBase[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

bool endsWith(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool sameName(std::string_view a, std::string_view b)
{
    // Part names in a package do not differ by case alone.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

enum class State { Closed, Loaded, SheetOpen, SheetEnded, Abandoned };

struct Relationship
{
    std::string id, type, target; // target resolved to a part name
    pugi::xml_node node;
};

// What a footer section may hold: no character XML cannot carry.
QString footerText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (c.isSurrogate()) {
            out += QChar::ReplacementCharacter;
        } else if ((c.unicode() >= 0x20 && c.unicode() < 0xFFFE) || c == u'\t' || c == u'\n') {
            out += c;
        }
    }
    return out;
}

} // namespace

// The open workbook: the template's parts and everything written since LoadBook.
struct Workbook
{
    QString path;
    std::vector<xlsx::Part> parts;
    pugi::xml_document contentTypes;
    pugi::xml_document workbookRels;
    std::string workbookPart, workbookRelsPart;
    std::vector<Relationship> relationships;
    std::vector<std::pair<QString, std::string>> sheets; // name, part
    std::string sharedStringsPart, stylesPart, calcChainPart;

    xlsx::StringPool pool;
    xlsx::SharedStrings sharedStrings;
    xlsx::Styles styles;

    QString sheetName;
    std::string sheetPart;
    std::unique_ptr<xlsx::SheetTemplate> sheet;
    xlsx::CellStore cells;
    bool footerSet = false;
    std::string footer;
    QString span;

    // The first write refused while the sheet was open: such a book would be incomplete.
    XlsxError refused = XlsxError::None;
    QString refusedText;

    struct LastText
    {
        QString text;
        uint32_t number = 0;
        bool valid = false;
    };
    LastText lastText[kCachedColumns];
    std::string scratch;

    xlsx::Part *findPart(const std::string &name)
    {
        for (xlsx::Part &p : parts) {
            if (p.name == name)
                return &p;
        }
        for (xlsx::Part &p : parts) {
            if (sameName(p.name, name))
                return &p;
        }
        return nullptr;
    }

    uint32_t textNumber(int column, const QString &text)
    {
        // The folder column repeats the same text row after row, often the very same string.
        LastText *last = column < kCachedColumns ? &lastText[column] : nullptr;
        if (last && last->valid &&
            ((last->text.constData() == text.constData() && last->text.size() == text.size()) ||
             last->text == text))
            return last->number;
        scratch.clear();
        const bool preserve = xlsx::appendCellText(scratch, text);
        const uint32_t number = pool.intern(scratch, preserve);
        if (last) {
            last->text = text;
            last->number = number;
            last->valid = true;
        }
        return number;
    }
};

struct XlsReport::Book
{
    QString bookPath;
    Viewer *viewer = nullptr;
    int level = kDefaultLevel;
    int startSetting = 0;
    int endSetting = 0;
    int lastHeadingAttribute = 0;
    int errorCode = 0;
    QString errorText;
    State state = State::Closed;
    std::unique_ptr<Workbook> wb;

    [[noreturn]] void fail(XlsxError error, const QString &a1 = QString(),
                           const QString &a2 = QString())
    {
        errorCode = int(error);
        errorText = xlsxErrorText(error, a1, a2);
        throw ReportError(errorCode, errorText);
    }

    Workbook &book()
    {
        if (state == State::Abandoned)
            fail(XlsxError::Abandoned);
        if (!wb)
            fail(XlsxError::NoBook);
        return *wb;
    }

    Workbook &openSheet()
    {
        Workbook &w = book();
        if (state != State::SheetOpen)
            fail(XlsxError::NoSheet);
        return w;
    }

    // A write that cannot be done: the book remembers it, so it is never produced without it.
    [[noreturn]] void refuse(XlsxError error, const QString &a1 = QString(),
                             const QString &a2 = QString())
    {
        if (wb && wb->refused == XlsxError::None) {
            wb->refused = error;
            wb->refusedText = xlsxErrorText(error, a1, a2);
        }
        fail(error, a1, a2);
    }

    void checkPosition(int x, int y)
    {
        if (x < 0 || y < 0)
            refuse(XlsxError::BadPosition, QString::number(x), QString::number(y));
        if (x >= xlsx::kMaxColumns)
            refuse(XlsxError::ColumnLimit);
        if (y >= xlsx::kMaxRows)
            refuse(XlsxError::RowLimit);
    }

    void load();
    void beginSheet(const QString &name, const QString &span);
    QString produce(const QString &target);
    void writeZip(Workbook &w, const QString &path);
};

namespace {

Relationship *relationshipOfType(std::vector<Relationship> &rels, const char *tail)
{
    for (Relationship &r : rels) {
        if (endsWith(r.type, tail))
            return &r;
    }
    return nullptr;
}

} // namespace

void XlsReport::Book::load()
{
    wb.reset();
    state = State::Closed;
    auto w = std::make_unique<Workbook>();
    w->path = bookPath;
    const QString shown = QDir::toNativeSeparators(bookPath);
    if (bookPath.isEmpty())
        fail(XlsxError::TemplateMissing, shown);

    QString detail;
    switch (xlsx::readZip(bookPath, w->parts, detail)) {
    case xlsx::ReadStatus::Ok:
        break;
    case xlsx::ReadStatus::Missing:
        fail(XlsxError::TemplateMissing, shown);
    case xlsx::ReadStatus::NotZip:
        fail(XlsxError::TemplateNotBook, shown);
    case xlsx::ReadStatus::Unreadable:
        fail(XlsxError::TemplateUnreadable, shown, detail);
    }

    auto broken = [&](const std::string &part) {
        fail(XlsxError::TemplateBroken, shown, QString::fromStdString(part));
    };
    xlsx::Part *types = w->findPart("[Content_Types].xml");
    if (!types)
        fail(XlsxError::TemplateNotBook, shown);
    if (!xlsx::loadXml(w->contentTypes, types->data))
        broken(types->name);

    // The workbook part is what the package's relationships call the office document.
    w->workbookPart = "xl/workbook.xml";
    if (xlsx::Part *rootRels = w->findPart("_rels/.rels")) {
        pugi::xml_document doc;
        if (!xlsx::loadXml(doc, rootRels->data))
            broken(rootRels->name);
        for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
            if (endsWith(r.attribute("Type").value(), kRelOfficeDocument)) {
                w->workbookPart = xlsx::resolveTarget("", r.attribute("Target").value());
                break;
            }
        }
    }
    xlsx::Part *workbook = w->findPart(w->workbookPart);
    if (!workbook)
        fail(XlsxError::TemplateNotBook, shown);
    w->workbookPart = workbook->name;
    pugi::xml_document workbookDoc;
    if (!xlsx::loadXml(workbookDoc, workbook->data))
        broken(workbook->name);

    w->workbookRelsPart = xlsx::relationshipsPartOf(w->workbookPart);
    xlsx::Part *rels = w->findPart(w->workbookRelsPart);
    if (!rels)
        fail(XlsxError::TemplateNotBook, shown);
    w->workbookRelsPart = rels->name;
    if (!xlsx::loadXml(w->workbookRels, rels->data))
        broken(rels->name);
    const std::string folder = xlsx::partFolder(w->workbookPart);
    for (pugi::xml_node r = w->workbookRels.document_element().first_child(); r;
         r = r.next_sibling()) {
        if (r.type() != pugi::node_element ||
            std::string_view(r.attribute("TargetMode").value()) == "External")
            continue;
        w->relationships.push_back(
            Relationship{r.attribute("Id").value(), r.attribute("Type").value(),
                         xlsx::resolveTarget(folder, r.attribute("Target").value()), r});
    }

    const pugi::xml_node sheets = xlsx::childNamed(workbookDoc.document_element(), "sheets");
    for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
        if (s.type() != pugi::node_element)
            continue;
        const std::string_view id = xlsx::prefixedAttribute(s, "id").value();
        for (const Relationship &r : w->relationships) {
            if (r.id == id) {
                w->sheets.emplace_back(QString::fromUtf8(s.attribute("name").value()), r.target);
                break;
            }
        }
    }

    if (Relationship *r = relationshipOfType(w->relationships, kRelSharedStrings)) {
        xlsx::Part *part = w->findPart(r->target);
        if (part) {
            w->sharedStringsPart = part->name;
            if (!w->sharedStrings.load(part->data, w->pool))
                broken(part->name);
        }
    }
    if (Relationship *r = relationshipOfType(w->relationships, kRelStyles)) {
        if (xlsx::Part *part = w->findPart(r->target)) {
            w->stylesPart = part->name;
            if (!w->styles.load(part->data))
                broken(part->name);
        }
    }
    if (w->stylesPart.empty())
        w->styles.createDefault();
    if (Relationship *r = relationshipOfType(w->relationships, kRelCalcChain))
        w->calcChainPart = r->target;

    wb = std::move(w);
    state = State::Loaded;
    errorCode = 0;
    errorText.clear();
}

void XlsReport::Book::beginSheet(const QString &name, const QString &span)
{
    Workbook &w = book();
    if (state == State::SheetOpen)
        fail(XlsxError::SheetOpen, w.sheetName);
    const std::pair<QString, std::string> *found = nullptr;
    for (const auto &s : w.sheets) {
        if (s.first == name) {
            found = &s;
            break;
        }
    }
    if (!found) {
        for (const auto &s : w.sheets) {
            if (s.first.compare(name, Qt::CaseInsensitive) == 0) {
                found = &s;
                break;
            }
        }
    }
    xlsx::Part *part = found ? w.findPart(found->second) : nullptr;
    if (!part)
        fail(XlsxError::SheetMissing, name, QDir::toNativeSeparators(w.path));
    if (w.sheet && part->name != w.sheetPart) {
        if (!w.cells.empty() || w.footerSet)
            fail(XlsxError::OtherSheet, w.sheetName, name);
        w.sheet.reset();
    }
    if (!w.sheet) {
        auto sheet = std::make_unique<xlsx::SheetTemplate>();
        if (!sheet->load(part->data))
            fail(XlsxError::TemplateBroken, QDir::toNativeSeparators(w.path),
                 QString::fromStdString(part->name));
        w.sheet = std::move(sheet);
        w.sheetPart = part->name;
    }
    w.sheetName = found->first;
    w.span = span;
    state = State::SheetOpen;
}

void XlsReport::Book::writeZip(Workbook &w, const QString &path)
{
    const bool newStrings = w.sharedStringsPart.empty() && w.pool.size() > 0;
    const bool newStyles = w.stylesPart.empty();

    // The calculation chain lists formula cells; written cells may have replaced some, and
    // the spreadsheet rebuilds the chain when it is missing.
    if (!w.calcChainPart.empty() || newStrings || newStyles) {
        pugi::xml_node types = w.contentTypes.document_element();
        for (pugi::xml_node o = types.first_child(); o;) {
            const pugi::xml_node next = o.next_sibling();
            const std::string_view partName = o.attribute("PartName").value();
            if (!w.calcChainPart.empty() && partName.size() > 1 &&
                sameName(partName.substr(1), w.calcChainPart))
                types.remove_child(o);
            else if (endsWith(o.attribute("ContentType").value(), "calcChain+xml"))
                types.remove_child(o);
            o = next;
        }
        pugi::xml_node rels = w.workbookRels.document_element();
        for (Relationship &r : w.relationships) {
            if (endsWith(r.type, kRelCalcChain))
                rels.remove_child(r.node);
        }
        const std::string prefix = xlsx::prefixOf(types);
        const std::string folder = xlsx::partFolder(w.workbookPart);
        auto addPart = [&](const std::string &part, const char *type, const char *relType) {
            pugi::xml_node o = types.append_child((prefix + "Override").c_str());
            o.append_attribute("PartName") = ("/" + part).c_str();
            o.append_attribute("ContentType") = type;
            int n = 1;
            std::string id;
            for (bool taken = true; taken; ++n) {
                id = "rIdKolvex" + std::to_string(n);
                taken = false;
                for (const Relationship &r : w.relationships)
                    taken = taken || r.id == id;
            }
            pugi::xml_node r = rels.append_child((xlsx::prefixOf(rels) + "Relationship").c_str());
            r.append_attribute("Id") = id.c_str();
            r.append_attribute("Type") = (std::string(kRelTypeBase) + relType).c_str();
            r.append_attribute("Target") = xlsx::relativeTarget(folder, part).c_str();
        };
        if (newStrings)
            addPart(folder + "sharedStrings.xml", kTypeSharedStrings, kRelSharedStrings);
        if (newStyles)
            addPart(folder + "styles.xml", kTypeStyles, kRelStyles);
    }

    std::unique_ptr<xlsx::SheetStream> sheet;
    if (w.sheet) {
        if (w.footerSet)
            w.sheet->setFooter(w.footer);
        w.cells.finish();
        sheet = std::make_unique<xlsx::SheetStream>(*w.sheet, w.cells, w.styles);
        // Making the sheet once finds every heading format it needs, so the styles part is
        // complete before it is written, wherever it stands in the package.
        sheet->size();
    }
    xlsx::SharedStrings::Stream strings(w.sharedStrings, w.pool);
    const std::string typesXml = xlsx::saveXml(w.contentTypes);
    const std::string relsXml = xlsx::saveXml(w.workbookRels);
    const std::string stylesXml = w.styles.changed() ? w.styles.save() : std::string();

    std::vector<xlsx::OutputPart> out;
    out.push_back({"[Content_Types].xml", &typesXml, nullptr, false});
    for (const xlsx::Part &p : w.parts) {
        xlsx::OutputPart o{p.name, &p.data, nullptr, p.stored};
        if (sameName(p.name, "[Content_Types].xml"))
            continue;
        if (!w.calcChainPart.empty() && sameName(p.name, w.calcChainPart))
            continue;
        if (p.name == w.workbookRelsPart)
            o = {p.name, &relsXml, nullptr, false};
        else if (sheet && p.name == w.sheetPart)
            o = {p.name, nullptr, sheet.get(), false};
        else if (p.name == w.sharedStringsPart)
            o = {p.name, nullptr, &strings, false};
        else if (p.name == w.stylesPart && w.styles.changed())
            o = {p.name, &stylesXml, nullptr, false};
        out.push_back(o);
    }
    const std::string folder = xlsx::partFolder(w.workbookPart);
    if (newStrings)
        out.push_back({folder + "sharedStrings.xml", nullptr, &strings, false});
    if (newStyles)
        out.push_back({folder + "styles.xml", &stylesXml, nullptr, false});

    QString error;
    if (!xlsx::writeZip(path, out, level, error))
        fail(XlsxError::OutputUnwritable, QDir::toNativeSeparators(path), error);
}

QString XlsReport::Book::produce(const QString &target)
{
    Workbook &w = book();
    if (state == State::SheetOpen)
        fail(XlsxError::SheetOpen, w.sheetName);
    if (w.refused != XlsxError::None)
        fail(XlsxError::IncompleteBook, w.refusedText);

    const bool proposed = target.isEmpty();
    QString path = proposed ? ProgramPaths::proposedName(QStringLiteral(".xlsx"))
                            : QFileInfo(target).absoluteFilePath();
    if (!proposed) {
        writeZip(w, path);
    } else {
        // Written under a name of its own first, then renamed: a rename never replaces a
        // file that appeared meanwhile, so no existing file is ever overwritten.
        const QFileInfo info(path);
        const QString partial =
            info.absolutePath() + QStringLiteral("/.") + info.completeBaseName() +
            QStringLiteral("-%1.part")
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        writeZip(w, partial);
        for (int attempt = 0; !QFile::rename(partial, path); ++attempt) {
            if (!QFileInfo::exists(path) || attempt >= 100) {
                QFile::remove(partial);
                fail(XlsxError::OutputUnwritable, QDir::toNativeSeparators(path),
                     QStringLiteral("rename"));
            }
            path = ProgramPaths::proposedName(QStringLiteral(".xlsx"));
        }
    }
    wb.reset();
    state = State::Closed;
    if (viewer)
        viewer->open(path);
    return path;
}

XlsReport::XlsReport() : m_book(std::make_unique<Book>()) {}

XlsReport::~XlsReport() = default;

void XlsReport::setBookPath(const QString &path)
{
    m_book->bookPath = path;
}

QString XlsReport::BookPath() const
{
    return m_book->bookPath;
}

void XlsReport::LoadBook()
{
    try {
        m_book->load();
    } catch (const std::bad_alloc &) {
        m_book->wb.reset();
        m_book->fail(XlsxError::OutOfMemory);
    }
}

void XlsReport::setStartSetting(int value)
{
    m_book->startSetting = value;
}

void XlsReport::BeginSheet(const QString &name, const QString &span)
{
    m_book->beginSheet(name, span);
}

void XlsReport::PageText(const QString &left, const QString &centre, const QString &right)
{
    Workbook &w = m_book->openSheet();
    // Header and footer codes: &L, &C and &R start the sections; empty ones are left out.
    QString text;
    if (!left.isEmpty())
        text += QStringLiteral("&L") + footerText(left);
    if (!centre.isEmpty())
        text += QStringLiteral("&C") + footerText(centre);
    if (!right.isEmpty())
        text += QStringLiteral("&R") + footerText(right);
    if (text.size() > kMaxFooterLength) // the most a spreadsheet keeps
        text.truncate(text.at(kMaxFooterLength - 1).isHighSurrogate() ? kMaxFooterLength - 1
                                                                      : kMaxFooterLength);
    w.footer = text.toStdString();
    w.footerSet = true;
}

XlsRange XlsReport::CellByRef(QStringView ref)
{
    m_book->openSheet();
    int x = 0, y = 0;
    switch (xlsx::parseCellRef(ref, x, y)) {
    case xlsx::RefStatus::Ok:
        break;
    case xlsx::RefStatus::Malformed:
        m_book->refuse(XlsxError::BadReference, ref.toString());
    case xlsx::RefStatus::RowBeyond:
        m_book->refuse(XlsxError::RowLimit);
    case xlsx::RefStatus::ColumnBeyond:
        m_book->refuse(XlsxError::ColumnLimit);
    }
    return XlsRange(this, x, y, x, y);
}

XlsRange XlsReport::CellAt(int x, int y)
{
    m_book->openSheet();
    m_book->checkPosition(x, y);
    return XlsRange(this, x, y, x, y);
}

XlsRange XlsReport::RangeAt(int x1, int y1, int x2, int y2)
{
    m_book->openSheet();
    m_book->checkPosition(x1, y1);
    m_book->checkPosition(x2, y2);
    return XlsRange(this, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

void XlsReport::EndSheet()
{
    m_book->openSheet();
    m_book->state = State::SheetEnded;
}

void XlsReport::setEndSetting(int value)
{
    m_book->endSetting = value;
}

QString XlsReport::ProduceBook(const QString &target)
{
    try {
        return m_book->produce(target);
    } catch (const std::bad_alloc &) {
        m_book->fail(XlsxError::OutOfMemory);
    }
}

void XlsReport::AbandonBook()
{
    m_book->wb.reset();
    m_book->state = State::Abandoned;
}

int XlsReport::ErrorCode() const
{
    return m_book->errorCode;
}

QString XlsReport::ErrorText() const
{
    return m_book->errorText;
}

void XlsReport::setViewer(Viewer *viewer)
{
    m_book->viewer = viewer;
}

void XlsReport::setCompressionLevel(int level)
{
    m_book->level = level >= 0 && level <= 9 ? level : kDefaultLevel;
}

void XlsRange::setCellValue(const QString &text)
{
    XlsReport::Book &b = *m_report->m_book;
    Workbook &w = b.openSheet();
    try {
        for (int y = m_y1; y <= m_y2; ++y) {
            for (int x = m_x1; x <= m_x2; ++x)
                w.cells.putText(y, x, w.textNumber(x, text));
        }
    } catch (const std::bad_alloc &) {
        b.refuse(XlsxError::OutOfMemory);
    }
}

void XlsRange::setCellValue(qint64 number)
{
    XlsReport::Book &b = *m_report->m_book;
    Workbook &w = b.openSheet();
    try {
        for (int y = m_y1; y <= m_y2; ++y) {
            for (int x = m_x1; x <= m_x2; ++x)
                w.cells.putNumber(y, x, number);
        }
    } catch (const std::bad_alloc &) {
        b.refuse(XlsxError::OutOfMemory);
    }
}

void XlsRange::setRowHeight(double points)
{
    XlsReport::Book &b = *m_report->m_book;
    Workbook &w = b.openSheet();
    if (!(points >= 0 && points <= kMaxRowHeight))
        b.refuse(XlsxError::BadRowHeight, QString::number(points));
    try {
        for (int y = m_y1; y <= m_y2; ++y)
            w.cells.setRowHeight(y, float(points));
    } catch (const std::bad_alloc &) {
        b.refuse(XlsxError::OutOfMemory);
    }
}

void XlsRange::setHeadingFormat(int attribute)
{
    XlsReport::Book &b = *m_report->m_book;
    Workbook &w = b.openSheet();
    b.lastHeadingAttribute = attribute;
    uint8_t bits = 0;
    switch (attribute) {
    case 12:
        bits = xlsx::HeadingBold;
        break;
    case 9:
        bits = xlsx::HeadingCentred;
        break;
    case 22:
        bits = xlsx::HeadingBoxed;
        break;
    default:
        return;
    }
    try {
        for (int y = m_y1; y <= m_y2; ++y) {
            for (int x = m_x1; x <= m_x2; ++x)
                w.cells.putHeading(y, x, bits);
        }
    } catch (const std::bad_alloc &) {
        b.refuse(XlsxError::OutOfMemory);
    }
}
