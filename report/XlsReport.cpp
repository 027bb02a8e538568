#include "report/XlsReport.h"

#include "base/NameText.h"
#include "base/OutputFile.h"
#include "base/ProgramPaths.h"
#include "parallel/Pool.h"
#include "report/Viewer.h"
#include "report/XlsxError.h"
#include "xlsx/XlsxCells.h"
#include "xlsx/XlsxSharedStrings.h"
#include "xlsx/XlsxSheet.h"
#include "xlsx/XlsxSheetAhead.h"
#include "xlsx/XlsxStyles.h"
#include "xlsx/XlsxText.h"
#include "xlsx/XlsxWorkbookPackage.h"

#include <QDir>
#include <QFile>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <algorithm>
#include <new>
#include <optional>

namespace {

// Deflate is most of the time ProduceBook takes. On a million-row list level 1 deflates the
// sheet about four times as fast as the usual 6, for a file about a third larger.
constexpr int kDefaultLevel = 1;
constexpr double kMaxRowHeight = 409; // points, the most a spreadsheet row can be
constexpr qsizetype kMaxFooterLength = 255;
constexpr int kCachedColumns = 32;
// Parts this size or smaller are parsed as soon as they are known, so a damaged template
// shows at LoadBook or BeginSheet; bigger ones wait until something is written into them.
constexpr uint64_t kEagerSize = 16u << 20;
// A template is small, and a part parsed takes some times its size: no part read whole, and no
// part of a template, may inflate past this, whatever its entry declares.
constexpr uint64_t kPartCap = 64u << 20;
// The relationships the component adds to a workbook: "rIdKolvex1", ...
const char kRelationshipIdPrefix[] = "rIdKolvex";

enum class State { Closed, Loaded, SheetOpen, SheetEnded, Abandoned };

// The rows a sheet may hold: the spreadsheet's, unless KOLVEX_SHEET_ROWS asks for fewer, so
// that a book of continuation sheets can be made of a few hundred rows.
int initialRowLimit()
{
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("KOLVEX_SHEET_ROWS", &ok);
    return ok && asked >= 2 && asked < xlsx::kMaxRows ? asked : xlsx::kMaxRows;
}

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

// The component's state behind XlsReport and XlsRange: where it stands in the call order, the
// last failure, and the open book.
class XlsReportPrivate
{
public:
    // The open workbook: the template's package and everything written since LoadBook.
    struct OpenBook
    {
        QString path;        // the book's, as people read it
        bool chosen = false; // XlsReport::BookUse::Chosen
        xlsx::WorkbookPackage package;

        // Parts are read when first needed: a big book reopened without changes is copied as
        // it is, never parsed.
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
        xlsx::CellStore firstCells;
        // The sheets that go on from the first one, each made from the template's sheet as it
        // is; the cells written now are the last sheet's.
        struct Continuation
        {
            QString name;
            std::unique_ptr<xlsx::SheetTemplate> sheet;
            xlsx::CellStore cells;
        };
        std::vector<std::unique_ptr<Continuation>> continuations;
        xlsx::CellStore *cells = &firstCells;
        bool footerSet = false;
        std::string footer;
        QString span;
        std::optional<xlsx::DocumentProperties> properties;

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
        // The sheets' pieces of rows made while the rows come (makeRowsAhead); last, so its
        // threads stop before anything else goes.
        std::unique_ptr<xlsx::SheetAhead> ahead;

        // Before a write into row `y` of the sheet written now: pieces made of it are dropped.
        void touch(int y)
        {
            if (ahead)
                ahead->touched(continuations.size(), uint32_t(y));
        }
        // Held while the cells change: the pieces made ahead read them meanwhile.
        std::unique_lock<std::mutex> lockCells()
        {
            return ahead ? std::unique_lock(ahead->cellsMutex()) : std::unique_lock<std::mutex>();
        }
        // For a write into rows from `y` on that begins now: touch(y), then the cells held.
        std::unique_lock<std::mutex> changing(int y)
        {
            touch(y);
            return lockCells();
        }

        uint32_t textNumber(int column, const QString &text)
        {
            // Cells written one at a time (the heading rows of every page) repeat the text of
            // the one above them in their column, often the very same string.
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

    QByteArray bookPath;
    Viewer *viewer = nullptr;
    int level = kDefaultLevel;
    int rowLimit = initialRowLimit();
    parallel::Pool *workers = &parallel::Pool::callerOnly();
    int startSetting = 0;
    int endSetting = 0;
    int madeAhead = 0; // of the last book produced
    int errorCode = 0;
    QString errorText;
    XlsxBook bookRole = XlsxBook::Template; // whose texts the book's failures take
    State state = State::Closed;
    std::unique_ptr<OpenBook> wb;

    [[noreturn]] void fail(XlsxError error, const QString &a1 = QString(),
                           const QString &a2 = QString(), const QString &a3 = QString())
    {
        errorCode = int(error);
        errorText = xlsxErrorText(error, a1, a2, a3, bookRole);
        throw ReportError(errorCode, errorText);
    }

    // Called as an operation ends without failing.
    void succeeded()
    {
        if (errorCode != 0) {
            errorCode = 0;
            errorText.clear();
        }
    }

    OpenBook &book()
    {
        if (state == State::Abandoned)
            fail(XlsxError::Abandoned);
        if (!wb)
            fail(XlsxError::NoBook);
        return *wb;
    }

    OpenBook &openSheet()
    {
        OpenBook &w = book();
        if (state != State::SheetOpen)
            fail(XlsxError::NoSheet);
        return w;
    }

    // A write that cannot be done: the book remembers it, so it is never produced without it.
    [[noreturn]] void refuse(XlsxError error, const QString &a1 = QString(),
                             const QString &a2 = QString(), const QString &a3 = QString())
    {
        if (wb && wb->refused == XlsxError::None) {
            wb->refused = error;
            wb->refusedText = xlsxErrorText(error, a1, a2, a3, bookRole);
        }
        fail(error, a1, a2, a3);
    }

    // The book's zip failed: `path` names it, the error the part.
    [[noreturn]] void failZip(const xlsx::ZipReadError &e, const QString &path, bool remember);
    [[noreturn]] void failSheet(xlsx::SheetTemplate::Load status, const OpenBook &w);

    void checkPosition(int x, int y)
    {
        if (x < 0 || y < 0)
            refuse(XlsxError::BadPosition, QString::number(x), QString::number(y));
        if (x >= xlsx::kMaxColumns)
            refuse(XlsxError::ColumnLimit);
        if (y >= rowLimit)
            refuse(XlsxError::RowLimit);
    }

    // The sheet, parsed, before anything changes in it.
    OpenBook &changeSheet()
    {
        OpenBook &w = openSheet();
        if (!w.sheet)
            loadSheet(w);
        w.sheetChanged = true;
        return w;
    }
    OpenBook &writeTexts()
    {
        OpenBook &w = changeSheet();
        if (!w.stringsLoaded)
            loadStrings(w);
        return w;
    }
    OpenBook &writeStyles()
    {
        OpenBook &w = changeSheet();
        if (!w.stylesLoaded)
            loadStyles(w);
        return w;
    }

    void putRows(OpenBook &w, int x1, int x2, int y1, int y2, XlsPreparedRows &prepared);
    // "Kolvex (2)", "Kolvex (3)", ...: the next number whose name no sheet of the book has
    // (as a spreadsheet compares them, case aside), within the 31 characters a name may have.
    static QString continuationName(const OpenBook &w)
    {
        constexpr qsizetype kMostCharacters = 31;
        for (size_t n = w.continuations.size() + 2;; ++n) {
            const QString tail = QStringLiteral(" (%1)").arg(n);
            QString base = w.sheetName.left(kMostCharacters - tail.size());
            if (!base.isEmpty() && base.back().isHighSurrogate())
                base.chop(1);
            const QString name = base + tail;
            bool taken = false;
            for (const auto &s : w.package.sheets())
                taken = taken || s.name.compare(name, Qt::CaseInsensitive) == 0;
            for (const auto &c : w.continuations)
                taken = taken || c->name.compare(name, Qt::CaseInsensitive) == 0;
            if (!taken)
                return name;
        }
    }
    std::string readPart(OpenBook &w, const std::string &name);
    void loadSheet(OpenBook &w);
    void loadStrings(OpenBook &w);
    void loadStyles(OpenBook &w);
    void load(XlsReport::BookUse use);
    void beginSheet(const QString &name, const QString &span);
    QByteArray produce(const QByteArray &target, OutputFile::Claim claim, int firstNumber);
    void writeZip(OpenBook &w, OutputFile &out, const QString &shownPath);
};

void XlsReportPrivate::failZip(const xlsx::ZipReadError &e, const QString &path, bool remember)
{
    using Kind = xlsx::ZipReadError::Kind;
    const QString shown = QDir::toNativeSeparators(path);
    const QString part = QString::fromStdString(e.entry);
    XlsxError error = XlsxError::PartDamaged;
    QString a2 = part, a3 = e.detail;
    switch (e.kind) {
    case Kind::Missing:
        error = XlsxError::TemplateMissing;
        break;
    case Kind::NotZip:
        error = XlsxError::TemplateNotBook;
        break;
    case Kind::Unreadable:
    case Kind::EntryTwice:
        // Without a part: the zip as a whole, which could not even be read to say which.
        if (part.isEmpty()) {
            error = XlsxError::TemplateUnreadable;
            a2 = e.detail;
        } else {
            error = e.kind == Kind::EntryTwice ? XlsxError::EntryTwice : XlsxError::PartDamaged;
        }
        break;
    case Kind::EntryName:
        error = XlsxError::EntryName;
        break;
    case Kind::Method:
        error = XlsxError::PartMethod;
        break;
    case Kind::Encrypted:
        error = XlsxError::PartEncrypted;
        break;
    case Kind::TooLarge:
        error = XlsxError::PartTooLarge;
        a3 = QStringLiteral("%1 MiB").arg(kPartCap >> 20);
        break;
    case Kind::Damaged:
        break;
    }
    if (remember)
        refuse(error, shown, a2, a3);
    fail(error, shown, a2, a3);
}

void XlsReportPrivate::failSheet(xlsx::SheetTemplate::Load status, const OpenBook &w)
{
    const QString shown = QDir::toNativeSeparators(w.path);
    const QString part = QString::fromStdString(w.sheetPart);
    switch (status) {
    case xlsx::SheetTemplate::Load::RowLimit:
        refuse(XlsxError::SheetRowLimit, shown, part);
    case xlsx::SheetTemplate::Load::ColumnLimit:
        refuse(XlsxError::SheetColumnLimit, shown, part);
    case xlsx::SheetTemplate::Load::Ok:
    case xlsx::SheetTemplate::Load::NotSheet:
        break;
    }
    refuse(XlsxError::TemplateBroken, shown, part);
}

std::string XlsReportPrivate::readPart(OpenBook &w, const std::string &name)
{
    std::string data;
    bool found = false;
    try {
        found = w.package.read(name, data);
    } catch (const xlsx::ZipReadError &e) {
        failZip(e, w.path, true);
    }
    if (!found)
        refuse(XlsxError::TemplateBroken, QDir::toNativeSeparators(w.path),
               QString::fromStdString(name));
    return data;
}

void XlsReportPrivate::loadSheet(OpenBook &w)
{
    auto sheet = std::make_unique<xlsx::SheetTemplate>();
    const xlsx::SheetTemplate::Load status = sheet->load(readPart(w, w.sheetPart));
    if (status != xlsx::SheetTemplate::Load::Ok)
        failSheet(status, w);
    w.sheet = std::move(sheet);
}

void XlsReportPrivate::loadStrings(OpenBook &w)
{
    const std::string &part = w.package.sharedStringsPart();
    if (!part.empty() && !w.sharedStrings.load(readPart(w, part), w.pool))
        refuse(XlsxError::TemplateBroken, QDir::toNativeSeparators(w.path),
               QString::fromStdString(part));
    w.stringsLoaded = true;
}

void XlsReportPrivate::loadStyles(OpenBook &w)
{
    const std::string &part = w.package.stylesPart();
    if (part.empty())
        w.styles.createDefault();
    else if (!w.styles.load(readPart(w, part)))
        refuse(XlsxError::TemplateBroken, QDir::toNativeSeparators(w.path),
               QString::fromStdString(part));
    w.stylesLoaded = true;
}

void XlsReportPrivate::load(XlsReport::BookUse use)
{
    wb.reset();
    state = State::Closed;
    const bool chosen = use == XlsReport::BookUse::Chosen;
    bookRole = chosen ? XlsxBook::Chosen : XlsxBook::Template;
    auto w = std::make_unique<OpenBook>();
    w->path = NameText::fromBytes(bookPath);
    w->chosen = chosen;
    w->package.setRelationshipIdPrefix(kRelationshipIdPrefix);
    const QString shown = QDir::toNativeSeparators(w->path);
    if (bookPath.isEmpty())
        fail(XlsxError::TemplateMissing, shown);

    // A chosen book may be a big list made earlier: its parts are only streamed through, each
    // held to what its entry declares.
    xlsx::PartLimits limits;
    limits.whole = kPartCap;
    limits.streamed = chosen ? UINT64_MAX : kPartCap;
    QString detail;
    xlsx::WorkbookPackage::Status status = xlsx::WorkbookPackage::Status::Ok;
    try {
        status = w->package.open(bookPath, detail, limits);
    } catch (const xlsx::ZipReadError &e) {
        failZip(e, w->path, false);
    }
    switch (status) {
    case xlsx::WorkbookPackage::Status::Ok:
        break;
    case xlsx::WorkbookPackage::Status::NotWorkbook:
        fail(XlsxError::TemplateNotBook, shown);
    case xlsx::WorkbookPackage::Status::Broken:
        fail(XlsxError::TemplateBroken, shown, detail);
    }

    wb = std::move(w);
    try {
        // A template's tables are small: read them now, so a damaged one shows here.
        if (!chosen) {
            const auto *strings = wb->package.zip().find(wb->package.sharedStringsPart());
            if (!strings || strings->size <= kEagerSize)
                loadStrings(*wb);
            loadStyles(*wb);
        }
        // Every part, as a book would be made of it: a part that is damaged, compressed in a
        // way no spreadsheet reads, or past its bounds shows now, not in the book.
        try {
            wb->package.zip().verify();
        } catch (const xlsx::ZipReadError &e) {
            failZip(e, wb->path, false);
        }
    } catch (const ReportError &) {
        wb.reset();
        throw;
    }
    state = State::Loaded;
}

void XlsReportPrivate::beginSheet(const QString &name, const QString &span)
{
    OpenBook &w = book();
    if (state == State::SheetOpen)
        fail(XlsxError::SheetOpen, w.sheetName);
    const xlsx::WorkbookPackage::Sheet *found = w.package.sheet(name);
    const xlsx::TemplatePackage::Entry *entry = found ? w.package.zip().find(found->part) : nullptr;
    if (!entry)
        fail(XlsxError::SheetMissing, name, QDir::toNativeSeparators(w.path));
    if (w.sheetBegun && entry->name != w.sheetPart) {
        if (w.sheetChanged)
            fail(XlsxError::OtherSheet, w.sheetName, name);
        w.sheet.reset();
    }
    w.sheetPart = entry->name;
    w.sheetName = found->name;
    w.sheetBegun = true;
    w.span = span;
    // A chosen book's sheet was streamed through when it was loaded; it is parsed only when
    // something is written into it.
    if (!w.sheet && !w.chosen && entry->size <= kEagerSize)
        loadSheet(w);
    state = State::SheetOpen;
}

namespace {
bool appendLatin1CellText(std::string &out, QLatin1StringView text)
{
    char16_t wide[64];
    if (text.size() > qsizetype(std::size(wide)))
        return xlsx::appendCellText(out, QString(text));
    // Dates and times: printable ASCII that the XML holds as it stands, no blank at either
    // end to keep, and nothing that could read as an escape; appendCellText gives the same.
    const char *p = text.data();
    bool plain = true;
    for (qsizetype i = 0; i < text.size() && plain; ++i) {
        const auto c = uchar(p[i]);
        plain = c > 0x20 && c < 0x7f && c != '&' && c != '<' && c != '>' && c != '_';
    }
    if (plain) {
        out.append(p, size_t(text.size()));
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i)
        wide[i] = char16_t(uchar(text.at(i).toLatin1()));
    return xlsx::appendCellText(out, QStringView(wide, text.size()));
}

bool sameText(const XlsRowSource::Value &a, const XlsRowSource::Value &b)
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == XlsRowSource::Value::Text)
        return a.text.size() == b.text.size() &&
               (a.text.data() == b.text.data() || a.text == b.text);
    return a.kind == XlsRowSource::Value::Latin1Text && a.latin1 == b.latin1;
}

} // namespace

struct XlsPreparedRows::Data
{
    // What a position of a block of rows holds once its values are read.
    enum class Slot : uint8_t { Empty, Text, Repeat, Number };
    // A part of the rows, read on one thread: its texts' XML, and a text that repeats the row
    // above (a folder's rows, a date) only marked.
    struct Part
    {
        size_t firstRow = 0, endRow = 0;
        std::string xml;
        std::vector<xlsx::PreparedText> texts;
    };

    size_t rows = 0;
    std::vector<int> columns;
    double height = -1;
    std::vector<Part> parts; // never resized once read: the texts point into their XML
    std::vector<Slot> slots;
    std::vector<int64_t> numbers;
};

namespace {
// A thread is worth starting for some thousands of rows, not for a page of them.
size_t threadsFor(size_t rows, const parallel::Pool &workers)
{
    constexpr size_t kRowsPerThread = 4096;
    return std::max<size_t>(1, std::min(size_t(workers.jobs()), rows / kRowsPerThread));
}
} // namespace

XlsPreparedRows::XlsPreparedRows(const XlsRowSource &source, qint32 rowCount,
                                 parallel::Pool &workers) noexcept
{
    using Slot = Data::Slot;
    try {
        m_d = std::make_unique<Data>();
        Data &d = *m_d;
        d.rows = size_t(std::max(rowCount, 0));
        d.columns = source.columns();
        d.height = source.rowHeight();
        const size_t rows = d.rows;
        const size_t width = d.columns.size();
        const size_t threads = threadsFor(rows, workers);
        const size_t partCount = std::min(rows, threads > 1 ? threads * 4 : 1);
        d.parts.resize(partCount);
        d.slots.resize(rows * width);
        d.numbers.resize(rows * width);
        for (size_t p = 0; p < partCount; ++p) {
            d.parts[p].firstRow = rows * p / partCount;
            d.parts[p].endRow = rows * (p + 1) / partCount;
        }
        auto readPart = [&](size_t p) {
            Data::Part &part = d.parts[p];
            std::vector<XlsRowSource::Value> above(width);
            if (part.firstRow > 0) {
                for (size_t k = 0; k < width; ++k)
                    above[k] = source.value(qint32(part.firstRow - 1), int(k));
            }
            std::vector<uint32_t> offsets;
            for (size_t r = part.firstRow; r < part.endRow; ++r) {
                for (size_t k = 0; k < width; ++k) {
                    const size_t at = r * width + k;
                    XlsRowSource::Value v = source.value(qint32(r), int(k));
                    switch (v.kind) {
                    case XlsRowSource::Value::Empty:
                        d.slots[at] = Slot::Empty;
                        break;
                    case XlsRowSource::Value::Number:
                        d.slots[at] = Slot::Number;
                        d.numbers[at] = v.number;
                        break;
                    case XlsRowSource::Value::Text:
                    case XlsRowSource::Value::Latin1Text: {
                        if (r > 0 && sameText(v, above[k])) {
                            d.slots[at] = Slot::Repeat;
                            break;
                        }
                        d.slots[at] = Slot::Text;
                        const size_t start = part.xml.size();
                        const bool preserve = v.kind == XlsRowSource::Value::Text
                                                  ? xlsx::appendCellText(part.xml, v.text)
                                                  : appendLatin1CellText(part.xml, v.latin1);
                        xlsx::PreparedText t{};
                        t.length = uint32_t(part.xml.size() - start);
                        t.hash = xlsx::StringPool::hash(
                            std::string_view(part.xml.data() + start, t.length));
                        t.preserve = preserve ? 1u : 0u;
                        offsets.push_back(uint32_t(start));
                        part.texts.push_back(t);
                        break;
                    }
                    }
                    above[k] = v;
                }
            }
            // The XML is complete: the texts can point into it now.
            for (size_t i = 0; i < part.texts.size(); ++i)
                part.texts[i].data = part.xml.data() + offsets[i];
        };
        workers.forEach(partCount, readPart, int(threads));
    } catch (...) {
        m_failure = std::current_exception();
    }
}

XlsPreparedRows::XlsPreparedRows(XlsPreparedRows &&) noexcept = default;
XlsPreparedRows &XlsPreparedRows::operator=(XlsPreparedRows &&) noexcept = default;
XlsPreparedRows::~XlsPreparedRows() = default;

void XlsReportPrivate::putRows(OpenBook &w, int x1, int x2, int y1, int y2,
                               XlsPreparedRows &prepared)
{
    using Slot = XlsPreparedRows::Data::Slot;
    const size_t rows = size_t(y2) - size_t(y1) + 1;
    try {
        if (prepared.m_failure)
            std::rethrow_exception(prepared.m_failure);
    } catch (const std::bad_alloc &) {
        refuse(XlsxError::OutOfMemory);
    }
    if (!prepared.m_d || prepared.m_d->rows != rows)
        refuse(XlsxError::BadPosition, QString::number(x1), QString::number(y2 + 1));
    XlsPreparedRows::Data &d = *prepared.m_d;
    const std::vector<int> &columns = d.columns;
    const size_t width = columns.size();
    for (const int c : columns) {
        if (c < 0 || c > x2 - x1)
            refuse(XlsxError::BadPosition, QString::number(x1 + c), QString::number(y1));
    }
    const double height = d.height;
    if (height >= 0 && !(height <= kMaxRowHeight))
        refuse(XlsxError::BadRowHeight, QString::number(height));
    if (width == 0 && height < 0)
        return;
    w.touch(y1);

    try {
        const size_t threads = threadsFor(rows, *workers);
        std::vector<xlsx::PreparedText> texts;
        size_t total = 0;
        for (const auto &part : d.parts)
            total += part.texts.size();
        texts.reserve(total);
        for (const auto &part : d.parts)
            texts.insert(texts.end(), part.texts.begin(), part.texts.end());
        std::vector<uint32_t> textNumbers(total);
        w.pool.internAll(texts.data(), total, textNumbers.data(), *workers, int(threads));

        // The cells go in one row after another, as they would one by one.
        const std::unique_lock cellsLock = w.lockCells();
        std::vector<uint32_t> written(rows * width);
        std::vector<xlsx::Cell> row(width);
        const float rowHeight = height >= 0 ? float(height) : NAN;
        size_t nextText = 0;
        for (size_t r = 0; r < rows; ++r) {
            size_t n = 0;
            for (size_t k = 0; k < width; ++k) {
                const size_t at = r * width + k;
                const int x = x1 + columns[k];
                xlsx::Cell cell{};
                cell.column = uint32_t(x);
                cell.hasValue = 1;
                cell.kind = uint32_t(xlsx::CellKind::Text);
                switch (d.slots[at]) {
                case Slot::Empty:
                    continue;
                case Slot::Number:
                    cell = w.cells->numberCell(x, d.numbers[at]);
                    break;
                case Slot::Text:
                    cell.value = written[at] = textNumbers[nextText++];
                    break;
                case Slot::Repeat:
                    cell.value = written[at] = written[at - width];
                    break;
                }
                row[n++] = cell;
            }
            w.cells->putRow(y1 + int(r), row.data(), n, rowHeight);
        }
    } catch (const std::bad_alloc &) {
        refuse(XlsxError::OutOfMemory);
    }
}

void XlsReportPrivate::writeZip(OpenBook &w, OutputFile &out, const QString &shownPath)
{
    std::unique_ptr<xlsx::SheetStream> sheet;
    std::vector<std::unique_ptr<xlsx::SheetStream>> more;
    if (w.sheetChanged) {
        // Every sheet carries the footer, and makes every heading format it needs, so the
        // styles part is complete before it is written, wherever it stands in the package.
        // The pieces made ahead stand still from here on.
        if (w.ahead)
            w.ahead->stop();
        auto stream = [&](xlsx::SheetTemplate &t, xlsx::CellStore &cells, size_t index) {
            if (w.footerSet)
                t.setFooter(w.footer);
            cells.finish();
            return std::make_unique<xlsx::SheetStream>(t, cells, w.styles,
                                                       w.ahead ? w.ahead->made(index) : nullptr);
        };
        sheet = stream(*w.sheet, w.firstCells, 0);
        for (size_t k = 0; k < w.continuations.size(); ++k)
            more.push_back(stream(*w.continuations[k]->sheet, w.continuations[k]->cells, k + 1));
    }
    madeAhead = 0;
    if (sheet)
        madeAhead += int(sheet->compressedAhead());
    for (const auto &m : more)
        madeAhead += int(m->compressedAhead());
    xlsx::SharedStrings::Stream strings(w.sharedStrings, w.pool);
    const std::string stylesXml = w.styles.changed() ? w.styles.save() : std::string();

    const xlsx::WorkbookPackage &package = w.package;
    xlsx::WorkbookPackage::Changes changes;
    // Whatever was written: cells may have replaced formula cells, and the spreadsheet
    // rebuilds a missing chain.
    changes.dropCalcChain = true;
    if (sheet)
        changes.replaced.push_back({w.sheetPart, {nullptr, nullptr, sheet.get()}});
    if (!more.empty()) {
        changes.addedAfter = w.sheetPart;
        for (size_t k = 0; k < more.size(); ++k)
            changes.addedSheets.push_back(
                {w.continuations[k]->name, {nullptr, nullptr, more[k].get()}});
    }
    if (w.stringsLoaded && !package.sharedStringsPart().empty() &&
        w.pool.size() > w.sharedStrings.templateItems())
        changes.replaced.push_back({package.sharedStringsPart(), {nullptr, nullptr, &strings}});
    if (w.styles.changed() && !package.stylesPart().empty())
        changes.replaced.push_back({package.stylesPart(), {&stylesXml, nullptr}});
    if (w.stringsLoaded && package.sharedStringsPart().empty() && w.pool.size() > 0)
        changes.sharedStrings.pieces = &strings;
    if (w.stylesLoaded && package.stylesPart().empty() && w.styles.changed())
        changes.styles.data = &stylesXml;
    if (w.properties)
        changes.properties = &*w.properties;

    QString error;
    bool written = false;
    try {
        const xlsx::WorkbookPackage::Assembly assembly(package, changes);
        written = assembly.write(out.fd(), level, error, *workers,
                                 [&out](uint64_t end) { out.written(qint64(end)); });
    } catch (const xlsx::ZipReadError &e) {
        // A part copied or read from the template changed since LoadBook found it sound.
        failZip(e, w.path, false);
    }
    if (!written)
        fail(XlsxError::OutputUnwritable, shownPath, error);
}

QByteArray XlsReportPrivate::produce(const QByteArray &target, OutputFile::Claim claim,
                                     int firstNumber)
{
    OpenBook &w = book();
    if (state == State::SheetOpen)
        fail(XlsxError::SheetOpen, w.sheetName);
#ifdef __GLIBC__
    // The rows went in on several threads, whose freed blocks the allocator keeps; the parts
    // made next would come on top of them.
    malloc_trim(0);
#endif
    if (w.refused != XlsxError::None)
        fail(XlsxError::IncompleteBook, w.refusedText);

    // The book is made in a file of its own that takes its name only when complete: a new
    // name is claimed only while free, a named file is replaced whole, and an interrupted
    // run leaves nothing (OutputFile).
    QByteArray path = target;
    if (target.isEmpty()) {
        claim = OutputFile::Claim::Proposed;
        try {
            path = QFile::encodeName(ProgramPaths::proposedName(ProgramPaths::ensureUserFolder(),
                                                                QStringLiteral(".xlsx")));
        } catch (const OutputError &e) {
            fail(XlsxError::OutputUnwritable, QDir::toNativeSeparators(e.path()), e.reason());
        }
    }
    OutputFile out(path, claim, OutputFile::Access::Seekable, firstNumber);
    out.setWorkers(*workers);
    try {
        out.open();
        writeZip(w, out, QDir::toNativeSeparators(NameText::ofOutputPath(path)));
        path = out.commit();
    } catch (const OutputError &e) {
        fail(XlsxError::OutputUnwritable, QDir::toNativeSeparators(e.path()), e.reason());
    }
    wb.reset();
    state = State::Closed;
    // A device or a pipe holds nothing to show.
    if (viewer && !out.isDirectTarget())
        viewer->open(path);
    return path;
}

XlsReport::XlsReport() : m_d(std::make_unique<XlsReportPrivate>()) {}

XlsReport::~XlsReport() = default;

void XlsReport::setBookPath(const QByteArray &path)
{
    m_d->bookPath = path;
    m_d->succeeded();
}

QByteArray XlsReport::BookPath() const
{
    return m_d->bookPath;
}

void XlsReport::LoadBook(BookUse use)
{
    try {
        m_d->load(use);
    } catch (const std::bad_alloc &) {
        m_d->wb.reset();
        m_d->fail(XlsxError::OutOfMemory);
    }
    m_d->succeeded();
}

void XlsReport::setStartSetting(int value)
{
    m_d->startSetting = value;
    m_d->succeeded();
}

void XlsReport::BeginSheet(const QString &name, const QString &span)
{
    m_d->beginSheet(name, span);
    m_d->succeeded();
}

void XlsReport::PageText(const QString &left, const QString &centre, const QString &right)
{
    XlsReportPrivate::OpenBook &w = m_d->changeSheet();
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
    m_d->succeeded();
}

XlsRange XlsReport::CellByRef(QStringView ref)
{
    m_d->openSheet();
    int x = 0, y = 0;
    switch (xlsx::parseCellRef(ref, x, y)) {
    case xlsx::RefStatus::Ok:
        break;
    case xlsx::RefStatus::Malformed:
        m_d->refuse(XlsxError::BadReference, ref.toString());
    case xlsx::RefStatus::RowBeyond:
        m_d->refuse(XlsxError::RowLimit);
    case xlsx::RefStatus::ColumnBeyond:
        m_d->refuse(XlsxError::ColumnLimit);
    }
    m_d->succeeded();
    return XlsRange(this, x, y, x, y);
}

XlsRange XlsReport::CellAt(int x, int y)
{
    m_d->openSheet();
    m_d->checkPosition(x, y);
    m_d->succeeded();
    return XlsRange(this, x, y, x, y);
}

XlsRange XlsReport::RangeAt(int x1, int y1, int x2, int y2)
{
    m_d->openSheet();
    m_d->checkPosition(x1, y1);
    m_d->checkPosition(x2, y2);
    m_d->succeeded();
    return XlsRange(this, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

void XlsReport::makeRowsAhead()
{
    XlsReportPrivate::OpenBook &w = m_d->openSheet();
    if (w.sheet && m_d->level != 0 && m_d->workers->jobs() > 1) {
        try {
            if (!w.ahead)
                w.ahead = std::make_unique<xlsx::SheetAhead>(*m_d->workers, m_d->level);
        } catch (const std::bad_alloc &) {
            m_d->fail(XlsxError::OutOfMemory);
        }
        w.ahead->advance(0, *w.sheet, w.firstCells);
        for (size_t k = 0; k < w.continuations.size(); ++k)
            w.ahead->advance(k + 1, *w.continuations[k]->sheet, w.continuations[k]->cells);
    }
    m_d->succeeded();
}

void XlsReport::waitForRowsAhead()
{
    XlsReportPrivate::OpenBook &w = m_d->book();
    if (w.ahead)
        w.ahead->wait();
    m_d->succeeded();
}

int XlsReport::piecesMadeAhead() const
{
    return m_d->madeAhead;
}

void XlsReport::EndSheet()
{
    m_d->openSheet();
    m_d->state = State::SheetEnded;
    m_d->succeeded();
}

QString XlsReport::SheetName() const
{
    return m_d->wb && m_d->wb->sheetBegun ? m_d->wb->sheetName : QString();
}

void XlsReport::ContinueSheet()
{
    XlsReportPrivate::OpenBook &w = m_d->changeSheet();
    try {
        auto c = std::make_unique<XlsReportPrivate::OpenBook::Continuation>();
        c->name = m_d->continuationName(w);
        c->sheet = std::make_unique<xlsx::SheetTemplate>();
        const xlsx::SheetTemplate::Load status = c->sheet->load(m_d->readPart(w, w.sheetPart));
        if (status != xlsx::SheetTemplate::Load::Ok)
            m_d->failSheet(status, w);
        c->sheet->deselect();
        w.continuations.push_back(std::move(c));
        w.cells = &w.continuations.back()->cells;
    } catch (const std::bad_alloc &) {
        m_d->refuse(XlsxError::OutOfMemory);
    }
    m_d->succeeded();
}

QStringList XlsReport::SheetNames() const
{
    QStringList names;
    if (!m_d->wb || !m_d->wb->sheetBegun)
        return names;
    names << m_d->wb->sheetName;
    for (const auto &c : m_d->wb->continuations)
        names << c->name;
    return names;
}

int XlsReport::RowLimit() const
{
    return m_d->rowLimit;
}

void XlsReport::setRowLimit(int rows)
{
    m_d->rowLimit = rows >= 2 && rows <= xlsx::kMaxRows ? rows : xlsx::kMaxRows;
    m_d->succeeded();
}

void XlsReport::setDocumentProperties(const xlsx::DocumentProperties &properties)
{
    XlsReportPrivate::OpenBook &w = m_d->book();
    try {
        w.properties = properties;
    } catch (const std::bad_alloc &) {
        m_d->fail(XlsxError::OutOfMemory);
    }
    m_d->succeeded();
}

void XlsReport::setEndSetting(int value)
{
    m_d->endSetting = value;
    m_d->succeeded();
}

QByteArray XlsReport::ProduceBook(const QByteArray &target, OutputFile::Claim claim,
                                  int firstNumber)
{
    QByteArray path;
    try {
        path = m_d->produce(target, claim, firstNumber);
    } catch (const std::bad_alloc &) {
        m_d->fail(XlsxError::OutOfMemory);
    }
    m_d->succeeded();
    return path;
}

void XlsReport::AbandonBook()
{
    m_d->wb.reset();
    m_d->state = State::Abandoned;
    m_d->succeeded();
}

int XlsReport::ErrorCode() const
{
    return m_d->errorCode;
}

QString XlsReport::ErrorText() const
{
    return m_d->errorText;
}

void XlsReport::repeatFailure(const ReportError &earlier)
{
    m_d->errorCode = earlier.code();
    m_d->errorText = earlier.text();
    throw earlier;
}

void XlsReport::setViewer(Viewer *viewer)
{
    m_d->viewer = viewer;
    m_d->succeeded();
}

void XlsReport::setWorkers(parallel::Pool *workers)
{
    m_d->workers = workers ? workers : &parallel::Pool::callerOnly();
    m_d->succeeded();
}

void XlsReport::setCompressionLevel(int level)
{
    m_d->level = level >= 0 && level <= 9 ? level : kDefaultLevel;
    m_d->succeeded();
}

namespace {
// Puts one cell after another over the range; running out of memory refuses the book rather
// than leaving it with some of the range's cells.
template <typename Put> void putEach(XlsReportPrivate &d, int x1, int y1, int x2, int y2, Put put)
{
    try {
        for (int y = y1; y <= y2; ++y) {
            for (int x = x1; x <= x2; ++x)
                put(y, x);
        }
    } catch (const std::bad_alloc &) {
        d.refuse(XlsxError::OutOfMemory);
    }
}
} // namespace

void XlsRange::setCellValue(const QString &text)
{
    XlsReportPrivate &d = *m_report->m_d;
    XlsReportPrivate::OpenBook &w = d.writeTexts();
    const std::unique_lock cellsLock = w.changing(m_y1);
    putEach(d, m_x1, m_y1, m_x2, m_y2,
            [&](int y, int x) { w.cells->putText(y, x, w.textNumber(x, text)); });
    d.succeeded();
}

void XlsRange::setCellValue(qint64 number)
{
    XlsReportPrivate &d = *m_report->m_d;
    XlsReportPrivate::OpenBook &w = d.changeSheet();
    const std::unique_lock cellsLock = w.changing(m_y1);
    putEach(d, m_x1, m_y1, m_x2, m_y2, [&](int y, int x) { w.cells->putNumber(y, x, number); });
    d.succeeded();
}

void XlsRange::setCellValues(const XlsRowSource &source)
{
    XlsReportPrivate &d = *m_report->m_d;
    XlsReportPrivate::OpenBook &w = d.writeTexts();
    XlsPreparedRows prepared(source, m_y2 - m_y1 + 1, *d.workers);
    d.putRows(w, m_x1, m_x2, m_y1, m_y2, prepared);
    d.succeeded();
}

void XlsRange::setCellValues(XlsPreparedRows &&rows)
{
    XlsReportPrivate &d = *m_report->m_d;
    XlsReportPrivate::OpenBook &w = d.writeTexts();
    XlsPreparedRows prepared(std::move(rows));
    d.putRows(w, m_x1, m_x2, m_y1, m_y2, prepared);
    d.succeeded();
}

void XlsRange::setRowHeight(double points)
{
    XlsReportPrivate &d = *m_report->m_d;
    XlsReportPrivate::OpenBook &w = d.changeSheet();
    if (!(points >= 0 && points <= kMaxRowHeight))
        d.refuse(XlsxError::BadRowHeight, QString::number(points));
    const std::unique_lock cellsLock = w.changing(m_y1);
    try {
        for (int y = m_y1; y <= m_y2; ++y)
            w.cells->setRowHeight(y, float(points));
    } catch (const std::bad_alloc &) {
        d.refuse(XlsxError::OutOfMemory);
    }
    d.succeeded();
}

void XlsRange::setHeadingFormat(int attribute)
{
    XlsReportPrivate &d = *m_report->m_d;
    XlsReportPrivate::OpenBook &w = d.writeStyles();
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
        d.succeeded();
        return;
    }
    const std::unique_lock cellsLock = w.changing(m_y1);
    putEach(d, m_x1, m_y1, m_x2, m_y2, [&](int y, int x) { w.cells->putHeading(y, x, bits); });
    d.succeeded();
}
