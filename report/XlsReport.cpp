#include "report/XlsReport.h"

#include "base/ProgramPaths.h"
#include "report/Viewer.h"
#include "xlsx/XlsxCells.h"
#include "xlsx/XlsxError.h"
#include "xlsx/XlsxPackage.h"
#include "xlsx/XlsxSharedStrings.h"
#include "xlsx/XlsxSheet.h"
#include "xlsx/XlsxStyles.h"
#include "xlsx/XlsxText.h"
#include "xlsx/XlsxXml.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cmath>
#include <new>
#include <pugixml.hpp>

namespace {

// Deflate is most of the time ProduceBook takes. On a million-row list level 1 deflates the
// sheet about four times as fast as the usual 6, for a file about a third larger.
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

// The open workbook: the template's package and everything written since LoadBook.
struct Workbook
{
    QString path;
    xlsx::TemplatePackage package;
    pugi::xml_document contentTypes;
    pugi::xml_document workbookRels;
    std::string workbookPart, workbookRelsPart;
    std::vector<Relationship> relationships;
    std::vector<std::pair<QString, std::string>> sheets; // name, part
    std::string sharedStringsPart, stylesPart, calcChainPart;

    // Parts are read when first needed: a big book reopened without changes is copied as it
    // is, never parsed.
    bool stringsLoaded = false;
    xlsx::StringPool pool;
    xlsx::SharedStrings sharedStrings;
    bool stylesLoaded = false;
    xlsx::Styles styles;

    QString sheetName;
    std::string sheetPart;
    bool sheetBegun = false;
    bool sheetChanged = false;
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

    // The sheet, parsed, before anything changes in it.
    Workbook &changeSheet()
    {
        Workbook &w = openSheet();
        if (!w.sheet)
            loadSheet(w);
        w.sheetChanged = true;
        return w;
    }
    Workbook &writeTexts()
    {
        Workbook &w = changeSheet();
        if (!w.stringsLoaded)
            loadStrings(w);
        return w;
    }
    Workbook &writeStyles()
    {
        Workbook &w = changeSheet();
        if (!w.stylesLoaded)
            loadStyles(w);
        return w;
    }

    std::string readPart(Workbook &w, const std::string &name);
    void loadSheet(Workbook &w);
    void loadStrings(Workbook &w);
    void loadStyles(Workbook &w);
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

// Parts this size or smaller are parsed as soon as they are known, so a damaged template
// shows at LoadBook or BeginSheet; bigger ones wait until something is written into them.
constexpr uint64_t kEagerSize = 16u << 20;

} // namespace

std::string XlsReport::Book::readPart(Workbook &w, const std::string &name)
{
    const xlsx::TemplatePackage::Entry *entry = w.package.find(name);
    std::string data;
    QString detail;
    if (!entry || !w.package.read(*entry, data, detail))
        refuse(XlsxError::TemplateBroken, QDir::toNativeSeparators(w.path),
               QString::fromStdString(name));
    return data;
}

void XlsReport::Book::loadSheet(Workbook &w)
{
    auto sheet = std::make_unique<xlsx::SheetTemplate>();
    if (!sheet->load(readPart(w, w.sheetPart)))
        refuse(XlsxError::TemplateBroken, QDir::toNativeSeparators(w.path),
               QString::fromStdString(w.sheetPart));
    w.sheet = std::move(sheet);
}

void XlsReport::Book::loadStrings(Workbook &w)
{
    if (!w.sharedStringsPart.empty() &&
        !w.sharedStrings.load(readPart(w, w.sharedStringsPart), w.pool))
        refuse(XlsxError::TemplateBroken, QDir::toNativeSeparators(w.path),
               QString::fromStdString(w.sharedStringsPart));
    w.stringsLoaded = true;
}

void XlsReport::Book::loadStyles(Workbook &w)
{
    if (w.stylesPart.empty())
        w.styles.createDefault();
    else if (!w.styles.load(readPart(w, w.stylesPart)))
        refuse(XlsxError::TemplateBroken, QDir::toNativeSeparators(w.path),
               QString::fromStdString(w.stylesPart));
    w.stylesLoaded = true;
}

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
    switch (w->package.open(bookPath, detail)) {
    case xlsx::ReadStatus::Ok:
        break;
    case xlsx::ReadStatus::Missing:
        fail(XlsxError::TemplateMissing, shown);
    case xlsx::ReadStatus::NotZip:
        fail(XlsxError::TemplateNotBook, shown);
    case xlsx::ReadStatus::Unreadable:
        fail(XlsxError::TemplateUnreadable, shown, detail);
    }

    // Reads and parses a part every workbook has; without it this is no workbook.
    auto parse = [&](const std::string &name, pugi::xml_document &doc) {
        const xlsx::TemplatePackage::Entry *entry = w->package.find(name);
        if (!entry)
            fail(XlsxError::TemplateNotBook, shown);
        std::string data;
        if (!w->package.read(*entry, data, detail) || !xlsx::loadXml(doc, data))
            fail(XlsxError::TemplateBroken, shown, QString::fromStdString(entry->name));
        return entry->name;
    };
    parse("[Content_Types].xml", w->contentTypes);

    // The workbook part is what the package's relationships call the office document.
    w->workbookPart = "xl/workbook.xml";
    if (w->package.find("_rels/.rels")) {
        pugi::xml_document doc;
        parse("_rels/.rels", doc);
        for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
            if (endsWith(r.attribute("Type").value(), kRelOfficeDocument)) {
                w->workbookPart = xlsx::resolveTarget("", r.attribute("Target").value());
                break;
            }
        }
    }
    pugi::xml_document workbookDoc;
    w->workbookPart = parse(w->workbookPart, workbookDoc);
    w->workbookRelsPart = parse(xlsx::relationshipsPartOf(w->workbookPart), w->workbookRels);

    const std::string folder = xlsx::partFolder(w->workbookPart);
    for (pugi::xml_node r = w->workbookRels.document_element().first_child(); r;
         r = r.next_sibling()) {
        if (r.type() != pugi::node_element ||
            std::string_view(r.attribute("TargetMode").value()) == "External")
            continue;
        std::string target = xlsx::resolveTarget(folder, r.attribute("Target").value());
        if (const xlsx::TemplatePackage::Entry *e = w->package.find(target))
            target = e->name;
        w->relationships.push_back(
            Relationship{r.attribute("Id").value(), r.attribute("Type").value(), target, r});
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

    auto partOfType = [&](const char *tail) {
        const Relationship *r = relationshipOfType(w->relationships, tail);
        return r && w->package.find(r->target) ? r->target : std::string();
    };
    w->sharedStringsPart = partOfType(kRelSharedStrings);
    w->stylesPart = partOfType(kRelStyles);
    if (const Relationship *r = relationshipOfType(w->relationships, kRelCalcChain))
        w->calcChainPart = r->target;

    // A template's tables are small: read them now, so a damaged one shows here.
    wb = std::move(w);
    try {
        const auto *strings = wb->package.find(wb->sharedStringsPart);
        if (!strings || strings->size <= kEagerSize)
            loadStrings(*wb);
        loadStyles(*wb);
    } catch (const ReportError &) {
        wb.reset();
        throw;
    }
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
    const xlsx::TemplatePackage::Entry *entry = found ? w.package.find(found->second) : nullptr;
    if (!entry)
        fail(XlsxError::SheetMissing, name, QDir::toNativeSeparators(w.path));
    if (w.sheetBegun && entry->name != w.sheetPart) {
        if (w.sheetChanged)
            fail(XlsxError::OtherSheet, w.sheetName, name);
        w.sheet.reset();
    }
    w.sheetPart = entry->name;
    w.sheetName = found->first;
    w.sheetBegun = true;
    w.span = span;
    if (!w.sheet && entry->size <= kEagerSize) {
        auto sheet = std::make_unique<xlsx::SheetTemplate>();
        if (!sheet->load(readPart(w, w.sheetPart)))
            fail(XlsxError::TemplateBroken, QDir::toNativeSeparators(w.path),
                 QString::fromStdString(w.sheetPart));
        w.sheet = std::move(sheet);
    }
    state = State::SheetOpen;
}

void XlsReport::Book::writeZip(Workbook &w, const QString &path)
{
    const bool newStrings = w.stringsLoaded && w.sharedStringsPart.empty() && w.pool.size() > 0;
    const bool newStyles = w.stylesLoaded && w.stylesPart.empty() && w.styles.changed();
    const bool stringsChanged = w.stringsLoaded && w.pool.size() > w.sharedStrings.templateItems();

    // The calculation chain lists formula cells; written cells may have replaced some, and
    // the spreadsheet rebuilds the chain when it is missing.
    const bool packageChanged = !w.calcChainPart.empty() || newStrings || newStyles;
    if (packageChanged) {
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
    if (w.sheetChanged) {
        if (w.footerSet)
            w.sheet->setFooter(w.footer);
        w.cells.finish();
        sheet = std::make_unique<xlsx::SheetStream>(*w.sheet, w.cells, w.styles);
        // Making the sheet once finds every heading format it needs, so the styles part is
        // complete before it is written, wherever it stands in the package.
        sheet->size();
    }
    xlsx::SharedStrings::Stream strings(w.sharedStrings, w.pool);
    const std::string typesXml = packageChanged ? xlsx::saveXml(w.contentTypes) : std::string();
    const std::string relsXml = packageChanged ? xlsx::saveXml(w.workbookRels) : std::string();
    const std::string stylesXml = w.styles.changed() ? w.styles.save() : std::string();

    std::vector<xlsx::OutputPart> out;
    const xlsx::TemplatePackage::Entry *types = w.package.find("[Content_Types].xml");
    if (packageChanged)
        out.push_back({types->name, &typesXml});
    else
        out.push_back({types->name, nullptr, nullptr, &w.package, types->index});
    for (const xlsx::TemplatePackage::Entry &e : w.package.entries()) {
        if (&e == types || (!w.calcChainPart.empty() && sameName(e.name, w.calcChainPart)))
            continue;
        if (packageChanged && e.name == w.workbookRelsPart)
            out.push_back({e.name, &relsXml});
        else if (sheet && e.name == w.sheetPart)
            out.push_back({e.name, nullptr, sheet.get()});
        else if (stringsChanged && e.name == w.sharedStringsPart)
            out.push_back({e.name, nullptr, &strings});
        else if (w.styles.changed() && e.name == w.stylesPart)
            out.push_back({e.name, &stylesXml});
        else
            out.push_back({e.name, nullptr, nullptr, &w.package, e.index});
    }
    const std::string folder = xlsx::partFolder(w.workbookPart);
    if (newStrings)
        out.push_back({folder + "sharedStrings.xml", nullptr, &strings});
    if (newStyles)
        out.push_back({folder + "styles.xml", &stylesXml});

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
    Workbook &w = m_book->changeSheet();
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

namespace {
// Puts one cell after another over the range; running out of memory refuses the book rather
// than leaving it with some of the range's cells.
template <typename Put>
void putEach(XlsReport::Book &b, int x1, int y1, int x2, int y2, Put put)
{
    try {
        for (int y = y1; y <= y2; ++y) {
            for (int x = x1; x <= x2; ++x)
                put(y, x);
        }
    } catch (const std::bad_alloc &) {
        b.refuse(XlsxError::OutOfMemory);
    }
}
} // namespace

void XlsRange::setCellValue(const QString &text)
{
    XlsReport::Book &b = *m_report->m_book;
    Workbook &w = b.writeTexts();
    putEach(b, m_x1, m_y1, m_x2, m_y2,
            [&](int y, int x) { w.cells.putText(y, x, w.textNumber(x, text)); });
}

void XlsRange::setCellValue(qint64 number)
{
    XlsReport::Book &b = *m_report->m_book;
    Workbook &w = b.changeSheet();
    putEach(b, m_x1, m_y1, m_x2, m_y2, [&](int y, int x) { w.cells.putNumber(y, x, number); });
}

void XlsRange::setRowHeight(double points)
{
    XlsReport::Book &b = *m_report->m_book;
    Workbook &w = b.changeSheet();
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
    Workbook &w = b.writeStyles();
    b.lastHeadingAttribute = attribute;
    uint8_t bits = 0;
    switch (attribute) {
    case kHeadingBold:
        bits = xlsx::HeadingBold;
        break;
    case kHeadingCentred:
        bits = xlsx::HeadingCentred;
        break;
    case kHeadingBoxed:
        bits = xlsx::HeadingBoxed;
        break;
    default:
        return;
    }
    putEach(b, m_x1, m_y1, m_x2, m_y2, [&](int y, int x) { w.cells.putHeading(y, x, bits); });
}
