/*
 * Turns a worksheet from the template and the cells written into it into one finished worksheet
 * part. SheetTemplate::load parses the sheet, repairs row and cell numbers and indexes rows, cells
 * and column formats, and setFooter and deselect can then change the tree. The SheetStream
 * constructor fixes everything that goes before and after the rows, the row bounds of the pieces
 * and the heading formats. After that the pieces only read shared state, with a Cursor of their
 * own, so threads can make them at once. Changes to the template therefore have to come between
 * load and the stream's construction. Rows and columns are counted from 0 in memory and from 1 in
 * the XML.
 */
#include "xlsx/XlsxSheet.h"

#include "xlsx/XlsxStyles.h"
#include "xlsx/XlsxText.h"
#include "xlsx/XlsxXml.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <string_view>

namespace xlsx {

namespace {

// The children of worksheet in the order the schema gives them.
constexpr const char *kSheetChildren[] = {"sheetPr",
                                          "dimension",
                                          "sheetViews",
                                          "sheetFormatPr",
                                          "cols",
                                          "sheetData",
                                          "sheetCalcPr",
                                          "sheetProtection",
                                          "protectedRanges",
                                          "scenarios",
                                          "autoFilter",
                                          "sortState",
                                          "dataConsolidate",
                                          "customSheetViews",
                                          "mergeCells",
                                          "phoneticPr",
                                          "conditionalFormatting",
                                          "dataValidations",
                                          "hyperlinks",
                                          "printOptions",
                                          "pageMargins",
                                          "pageSetup",
                                          "headerFooter",
                                          "rowBreaks",
                                          "colBreaks",
                                          "customProperties",
                                          "cellWatches",
                                          "ignoredErrors",
                                          "smartTags",
                                          "drawing",
                                          "legacyDrawing",
                                          "legacyDrawingHF",
                                          "drawingHF",
                                          "picture",
                                          "oleObjects",
                                          "controls",
                                          "webPublishItems",
                                          "tableParts",
                                          "extLst"};

// Position in the schema's order, so "cols" gives 4 and "sheetData" 5. A name not in the list
// gives -1, which ranks below every known one.
int childRank(std::string_view local)
{
    for (int i = 0; i < int(std::size(kSheetChildren)); ++i) {
        if (local == kSheetChildren[i])
            return i;
    }
    return -1;
}

// Column letters of every column, made once: the sheet writer needs them for each cell.
struct ColumnNames
{
    // Up to three letters and no terminator: the length stands beside it. The fixed four bytes let
    // the quick row writer copy an entry whole, whatever its length.
    char text[kMaxColumns][4];
    uint8_t length[kMaxColumns];
    ColumnNames()
    {
        std::string s;
        for (int c = 0; c < kMaxColumns; ++c) {
            s.clear();
            appendColumnName(s, c);
            std::memcpy(text[c], s.data(), s.size());
            length[c] = uint8_t(s.size());
        }
    }
};

const ColumnNames &columnNames()
{
    // A static local is initialised once even when several threads making pieces get here
    // together, and the table is only read afterwards.
    static const ColumnNames names;
    return names;
}

// Sets `column` and `row`, counted from 0, only when the reference is Ok; on any other status the
// caller's values stay as they were.
RefStatus parseRef(const char *text, uint32_t &column, uint32_t &row)
{
    const size_t n = std::strlen(text);
    std::u16string wide(text, text + n);
    int c = 0, r = 0;
    const RefStatus status = parseCellRef(QStringView(wide.data(), qsizetype(wide.size())), c, r);
    if (status == RefStatus::Ok) {
        column = uint32_t(c);
        row = uint32_t(r);
    }
    return status;
}

// A row number: false when `text` is none; a number too big for `value` is UINT64_MAX.
bool parseNumber(const char *text, uint64_t &value)
{
    // The whole text has to be digits: "12x" stops at the x and is refused, and so is an empty
    // text, which is what a missing attribute gives. On overflow from_chars leaves `value` alone
    // but still passes over all the digits, so the end is compared there too.
    const char *end = text + std::strlen(text);
    const auto r = std::from_chars(text, end, value);
    if (r.ec == std::errc::result_out_of_range && r.ptr == end) {
        value = UINT64_MAX;
        return true;
    }
    return r.ec == std::errc() && r.ptr == end;
}

// The two spellings XML has for true. A missing attribute has an empty value and so counts as
// false.
bool isTrue(const pugi::xml_attribute &a)
{
    const std::string_view v = a.value();
    return v == "1" || v == "true";
}

// Writes the cell's own address over whatever it had: column 2 and row 4, counted from 0, become
// "C5".
void setReference(pugi::xml_node cell, uint32_t column, uint32_t row)
{
    std::string ref;
    appendColumnName(ref, int(column));
    appendUnsigned(ref, row + 1);
    pugi::xml_attribute r = cell.attribute("r");
    if (!r)
        r = cell.prepend_attribute("r");
    r = ref.c_str();
}

} // namespace

// A new child goes before the first element that ranks higher. With sheetPr and sheetViews
// present, "dimension" (rank 1) passes sheetPr (0) and lands before sheetViews (2). Elements
// unknown to the list rank -1, so they are passed over and do not stop the search. The order
// matters because spreadsheets may reject a worksheet whose children are out of sequence.
pugi::xml_node SheetTemplate::placeChild(const char *local)
{
    pugi::xml_node root = m_doc.document_element();
    if (pugi::xml_node found = childNamed(root, local))
        return found;
    const int rank = childRank(local);
    const std::string name = m_prefix + local;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && childRank(localName(c.name())) > rank)
            return root.insert_child_before(name.c_str(), c);
    }
    return root.append_child(name.c_str());
}

// Numbers are repaired in the tree itself, not just in the index, because rows and cells that are
// kept are written out from their nodes. Any result but Ok can leave the tree and the index half
// done, so the object is of use only after Ok.
SheetTemplate::Load SheetTemplate::load(const std::string &xml)
{
    if (!loadXml(m_doc, xml) || localName(m_doc.document_element().name()) != "worksheet")
        return Load::NotSheet;
    pugi::xml_node root = m_doc.document_element();
    // The prefix has to be known before placeChild, which names new elements with it. A sheet
    // without sheetData gets an empty one here, so the stream has a place at which to divide head
    // from tail.
    m_prefix = prefixOf(root);
    m_sheetData = placeChild("sheetData");

    if (pugi::xml_node cols = childNamed(root, "cols")) {
        for (pugi::xml_node col = cols.first_child(); col; col = col.next_sibling()) {
            // Format 0 is what columnStyle answers for a column it has no entry for, so such
            // columns need no room in the list.
            const uint32_t style = col.attribute("style").as_uint();
            if (style == 0 || localName(col.name()) != "col")
                continue;
            // The XML counts columns from 1 and includes both ends: min 2, max 4 and style 7 set
            // entries 1 to 3 to 7. A missing min reads as 0 and is raised to 1, and max is cut to
            // the sheet's last column, which bounds the list. Where ranges overlap, the later one
            // wins.
            const uint32_t first = std::max(1u, col.attribute("min").as_uint());
            const uint32_t last = std::min(uint32_t(kMaxColumns), col.attribute("max").as_uint());
            if (m_columnStyles.size() < last)
                m_columnStyles.resize(last, 0);
            for (uint32_t c = first; c <= last; ++c)
                m_columnStyles[c - 1] = style;
        }
    }

    // The number a row takes when it has no usable one of its own: one after the row before it in
    // the file. A row numbered 5 followed by one without a number gives rows 5 and 6.
    uint32_t nextRow = 0;
    for (pugi::xml_node row = m_sheetData.first_child(); row; row = row.next_sibling()) {
        if (row.type() != pugi::node_element || localName(row.name()) != "row")
            continue;
        TemplateRow tr;
        uint64_t number = 0;
        // A number past the last row becomes kMaxRows before it is narrowed to 32 bits, so it
        // cannot wrap round to a small row and is caught by the limit test below. That test also
        // catches an unnumbered row after the last one. A number of 0 counts as missing.
        if (parseNumber(row.attribute("r").value(), number) && number >= 1)
            tr.row = number > uint64_t(kMaxRows) ? uint32_t(kMaxRows) : uint32_t(number - 1);
        else
            tr.row = nextRow;
        // Written again as they stand, such rows would make a book no spreadsheet opens.
        if (tr.row >= uint32_t(kMaxRows))
            return Load::RowLimit;
        nextRow = tr.row + 1;
        // Taken out and put in front, so the number is there once, comes first and is the one the
        // index uses, even if the file had none or a wrong one.
        row.remove_attribute("r");
        row.prepend_attribute("r") = tr.row + 1;
        // A row's format applies only with customFormat set. A 0 then is a real choice of format 0
        // that overrides the column's, while -1 lets the column's through.
        tr.style =
            isTrue(row.attribute("customFormat")) ? int64_t(row.attribute("s").as_uint()) : -1;
        tr.node = row;
        uint32_t nextColumn = 0;
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || localName(c.name()) != "c")
                continue;
            // Starts as the column after the previous cell, the place of a cell without a usable
            // reference.
            uint32_t column = nextColumn, cellRow = 0;
            switch (parseRef(c.attribute("r").value(), column, cellRow)) {
            case RefStatus::Ok:
                // A reference naming another row is not believed at all: "B7" inside row 3 takes
                // the next free place in row 3, not column B.
                if (cellRow != tr.row)
                    column = nextColumn;
                break;
            case RefStatus::ColumnBeyond:
                return Load::ColumnLimit;
            case RefStatus::RowBeyond: // the cell takes its row's number, as a wrong one does
            case RefStatus::Malformed:
                column = nextColumn;
                break;
            }
            // Cells placed by counting have had no limit test yet; this one stops them from
            // running past the last column.
            if (column >= uint32_t(kMaxColumns))
                return Load::ColumnLimit;
            nextColumn = column + 1;
            setReference(c, column, tr.row);
            // The node is a handle into m_doc, not a copy, so the index is good only as long as
            // the document and that element are.
            tr.cells.push_back(TemplateCell{column, c.attribute("s").as_uint(), c});
            m_minColumn = std::min<int64_t>(m_minColumn, column);
            m_maxColumn = std::max<int64_t>(m_maxColumn, column);
        }
        // Files may list cells out of order, but writeRow and prepareHeadings walk these beside
        // the written cells in step, which needs ascending columns.
        std::stable_sort(
            tr.cells.begin(), tr.cells.end(),
            [](const TemplateCell &a, const TemplateCell &b) { return a.column < b.column; });
        // Only rows that hold cells widen the used range; a row there just for its height or
        // format does not.
        if (!tr.cells.empty()) {
            m_minRow = std::min<int64_t>(m_minRow, tr.row);
            m_maxRow = std::max<int64_t>(m_maxRow, tr.row);
        }
        m_rows.push_back(std::move(tr));
    }
    // seekRows searches the rows by halves and writeRows merges them by number, so both depend on
    // this order.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [](const TemplateRow &a, const TemplateRow &b) { return a.row < b.row; });
    return Load::Ok;
}

// Only oddFooter is touched; the other children of headerFooter stay. An empty text never creates
// an element, it only removes the one there.
void SheetTemplate::setFooter(const std::string &utf8)
{
    pugi::xml_node root = m_doc.document_element();
    pugi::xml_node hf = childNamed(root, "headerFooter");
    if (utf8.empty()) {
        if (pugi::xml_node odd = childNamed(hf, "oddFooter"))
            hf.remove_child(odd);
        return;
    }
    if (!hf)
        hf = placeChild("headerFooter");
    pugi::xml_node odd = childNamed(hf, "oddFooter");
    if (!odd) {
        const std::string name = m_prefix + "oddFooter";
        // The schema wants oddFooter straight after oddHeader, or first when there is no such
        // header.
        const pugi::xml_node header = childNamed(hf, "oddHeader");
        odd = header ? hf.insert_child_after(name.c_str(), header) : hf.prepend_child(name.c_str());
    }
    // The old text may be split over several nodes, so all go before the new one is added.
    while (odd.first_child())
        odd.remove_child(odd.first_child());
    odd.append_child(pugi::node_pcdata).set_value(utf8.c_str());
}

// Goes through every view of the sheet, as there can be more than one. Removing an attribute that
// is not there does nothing.
void SheetTemplate::deselect()
{
    for (pugi::xml_node views = childNamed(m_doc.document_element(), "sheetViews"),
                        v = views.first_child();
         v; v = v.next_sibling())
        v.remove_attribute("tabSelected");
}

// The tags are put together once with the sheet's prefix, so writing a cell only appends them.
// m_valueOpen begins with the bracket that ends the cell's start tag, so attributes have to be
// appended before it, and m_valueClose ends both the value and the cell. `sheet` and `cells` are
// held by reference and have to outlive this object.
SheetRows::SheetRows(const SheetTemplate &sheet, const CellStore &cells)
    : m_rowsOf(sheet), m_cells(cells)
{
    const std::string &p = sheet.m_prefix;
    m_rowOpen = "<" + p + "row r=\"";
    m_rowClose = "</" + p + "row>";
    m_cellOpen = "<" + p + "c r=\"";
    m_cellEmptyClose = "/>";
    m_valueOpen = "><" + p + "v>";
    m_valueClose = "</" + p + "v></" + p + "c>";
    m_plainNames = p.empty();
}

// Does all the work that changes something: it rewrites the template's dimension and adds formats
// to `styles`. What is left for the pieces is const.
SheetStream::SheetStream(SheetTemplate &sheet, const CellStore &cells, Styles &styles,
                         const std::deque<MadeRows> *ahead)
    : SheetRows(sheet, cells), m_ahead(ahead)
{
    // The used range covers the template's cells and the written ones.
    int64_t minRow = sheet.m_minRow, maxRow = sheet.m_maxRow;
    int64_t minColumn = sheet.m_minColumn, maxColumn = sheet.m_maxColumn;
    if (cells.hasCells()) {
        minRow = std::min<int64_t>(minRow, cells.minRow());
        maxRow = std::max<int64_t>(maxRow, cells.maxRow());
        minColumn = std::min<int64_t>(minColumn, cells.minColumn());
        maxColumn = std::max<int64_t>(maxColumn, cells.maxColumn());
    }
    std::string ref;
    // The maxima start at -1, so a negative one here means neither the template nor the store has
    // a cell. An empty sheet's range is given as A1.
    if (maxRow < 0) {
        ref = "A1";
    } else {
        // Rows 1 to 9 and columns 1 to 3 give "B2:D10"; a single cell gives just "B2", without the
        // colon.
        appendColumnName(ref, int(minColumn));
        appendUnsigned(ref, uint64_t(minRow + 1));
        if (minRow != maxRow || minColumn != maxColumn) {
            ref += ':';
            appendColumnName(ref, int(maxColumn));
            appendUnsigned(ref, uint64_t(maxRow + 1));
        }
    }
    // Has to be done before the head is built below, since the head is made from the tree and
    // would otherwise carry the old range.
    pugi::xml_node dimension = sheet.placeChild("dimension");
    dimension.remove_attribute("ref");
    dimension.append_attribute("ref") = ref.c_str();

    const pugi::xml_node root = sheet.m_doc.document_element();
    m_head = kXmlDeclaration;
    appendStartTag(m_head, root);
    // Where the next child goes: to the head until sheetData is met, to the tail after it. Of
    // sheetData itself only the start tag goes to the head and the end tag to the tail; its rows
    // come from the pieces.
    std::string *side = &m_head;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        if (c == sheet.m_sheetData) {
            appendStartTag(m_head, c);
            m_tail = "</" + std::string(c.name()) + ">";
            side = &m_tail;
            continue;
        }
        appendNode(*side, c);
    }
    m_tail += "</" + std::string(root.name()) + ">";

    // The first piece starts at row 0 and not at the first written row, so template rows above
    // that are included. With 10000 rows written in order the bounds are 0 and the numbers of the
    // written rows at 4096 and 8192, which makes three pieces of rows. Template rows in between
    // fall to the piece whose range covers them.
    m_bounds.push_back(0);
    for (size_t i = kRowsPerPiece; i < cells.inOrderRows(); i += kRowsPerPiece)
        m_bounds.push_back(cells.rowAt(i));
    // Has to come before any piece is made: styleOf only looks formats up and cannot add them.
    prepareHeadings(styles);

    // What a row and a cell can take at most, the template's parts included: the zip header
    // needs to know whether the part could pass 4 GiB, without making it first.
    uint64_t templateBytes = 0;
    // The row measure takes the whole row with its cells, not just its tag, so it errs on the high
    // side, as a bound may.
    size_t longestRowTag = 0, longestCell = 0;
    std::string scratch;
    for (const SheetTemplate::TemplateRow &r : sheet.m_rows) {
        scratch.clear();
        appendNode(scratch, r.node);
        templateBytes += scratch.size();
        longestRowTag = std::max(longestRowTag, scratch.size());
        for (const SheetTemplate::TemplateCell &tc : r.cells) {
            scratch.clear();
            appendNode(scratch, tc.node);
            longestCell = std::max(longestCell, scratch.size());
        }
    }
    // With no template rows, 1000 written rows of 5 cells count as 128000 + 640000 bytes beside
    // the head and tail. The allowance of 128 covers tags, reference, format and number; the
    // longest template row and cell are added for what a written one may take over from them.
    m_sizeBound = m_head.size() + m_tail.size() + 2 * templateBytes +
                  uint64_t(cells.rowCount()) * (128 + longestRowTag) +
                  uint64_t(cells.cellCount()) * (128 + longestCell);
}

SheetStream::~SheetStream() = default;

// Where making a piece of rows stands: its own reader and the texts it reuses row to row.
struct SheetRows::Cursor
{
    explicit Cursor(const CellStore &cells) : reader(cells) {}

    // Neighbouring rows often share a height, so the number is turned into text only when it
    // changes. The reference returned is good until a call with another height.
    const std::string &heightText(float height)
    {
        if (height != lastHeight) {
            lastHeight = height;
            lastHeightText.clear();
            appendDouble(lastHeightText, double(height));
        }
        return lastHeightText;
    }

    CellStore::Reader reader;
    size_t nextTemplateRow = 0;
    // The current row's number as text, counted from 1, set by writeRow and used again for every
    // cell reference in the row. Ten digits are the most a 32-bit number needs.
    char rowDigits[12] = {};
    size_t rowDigitCount = 0;
    float lastHeight = -1;
    std::string lastHeightText;
    bool heading = false; // a cell with heading bits was written
};

namespace {
// Orders cells by row, then by column, because a column fits in the low 14 bits. Row 2, column 5
// gives 2 * 16384 + 5 = 32773.
uint64_t cellKey(uint32_t row, uint32_t column)
{
    return (uint64_t(row) << 14) | column;
}
} // namespace

// Sets both sources to the same point, so the merge in writeRows neither repeats nor skips rows.
// With template rows 0, 4 and 9, a start at 5 puts the template index at 2.
void SheetRows::seekRows(Cursor &c, uint32_t first) const
{
    c.reader.seek(first);
    const auto &rows = m_rowsOf.m_rows;
    c.nextTemplateRow = size_t(std::lower_bound(rows.begin(), rows.end(), first,
                                                [](const SheetTemplate::TemplateRow &r,
                                                   uint32_t at) { return r.row < at; }) -
                               rows.begin());
}

// The cursor lives only for this call, so calls for different ranges share nothing that changes.
// Before the heading formats are known styleOf falls back to the plain format and marks the
// cursor; the false returned tells the caller to drop the text.
bool SheetRows::makeRows(uint32_t first, uint32_t end, std::string &out) const
{
    Cursor c(m_cells);
    seekRows(c, first);
    writeRows(c, end, out);
    return !c.heading;
}

// With three bounds, piece 0 is the head, 1 to 3 are rows and 4 is the tail. The last piece of
// rows has no upper bound, so it also takes in template rows below the last written one.
void SheetStream::makePiece(size_t i, std::string &out) const
{
    if (i == 0) {
        out += m_head;
        return;
    }
    if (i == m_bounds.size() + 1) {
        out += m_tail;
        return;
    }
    const size_t j = i - 1;
    // Its heading formats are in the styles already (prepareHeadings).
    makeRows(m_bounds[j], j + 1 < m_bounds.size() ? m_bounds[j + 1] : UINT32_MAX, out);
}

const MadePiece *SheetStream::madePiece(size_t i) const
{
    // Taken only where it holds the very rows of this piece; compressed, only after the piece
    // before it as made with it (the first piece of rows follows the head, known only now).
    const size_t j = i - 1;
    // The test for i == 0 comes before `j` is used, as `j` has wrapped round by then. The last
    // piece of rows is refused since its end is open, and the tail with it.
    if (!m_ahead || i == 0 || j + 1 >= m_bounds.size() || j >= m_ahead->size())
        return nullptr;
    const MadeRows &m = (*m_ahead)[j];
    if (!m.made || m.first != m_bounds[j] || m.end != m_bounds[j + 1])
        return nullptr;
    // For the first piece of rows this refuses compressed data outright. For a later one, the
    // entry before it has to cover exactly the range of the piece before, ending where this one
    // starts. A level of 0 means the piece is not compressed and does not depend on what precedes
    // it.
    if (m.piece.level != 0 && (j == 0 || (*m_ahead)[j - 1].first != m_bounds[j - 1] ||
                               (*m_ahead)[j - 1].end != m.first))
        return nullptr;
    return &m.piece;
}

size_t SheetStream::compressedAhead() const
{
    size_t n = 0;
    for (size_t i = 1; i <= m_bounds.size(); ++i) {
        const MadePiece *m = madePiece(i);
        n += m && m->level != 0 ? 1 : 0;
    }
    return n;
}

// With rows 3 and 7 written and rows 5 and 7 in the template, the output is 3 as written, 5 as
// kept and 7 merged from both.
void SheetRows::writeRows(Cursor &c, uint32_t end, std::string &out) const
{
    // The template's rows and the written ones merged by number; a written row takes in the
    // template's row of the same number. Plain rows go into room made ahead for many of them,
    // so that room is cleared once and not row by row: `used` is where the piece ends, and
    // `out` is cut back to it before anything else is appended.
    const auto &rows = m_rowsOf.m_rows;
    size_t used = out.size();
    for (;;) {
        const uint32_t written = c.reader.upcoming();
        const uint32_t kept =
            c.nextTemplateRow < rows.size() ? rows[c.nextTemplateRow].row : UINT32_MAX;
        // A source that has run out reports UINT32_MAX, which is not below any `end`, so the loop
        // also finishes when `end` is UINT32_MAX itself.
        if (std::min(written, kept) >= end) {
            out.resize(used);
            return;
        }
        if (kept < written) {
            // Without the cut the row would land behind the spare room, leaving stray bytes in the
            // part.
            out.resize(used);
            appendNode(out, rows[c.nextTemplateRow++].node);
            used = out.size();
            continue;
        }
        // Moves the reader on to the row just looked at. The template's row of the same number is
        // stepped over below, or it would be written a second time.
        c.reader.next();
        const SheetTemplate::TemplateRow *templateRow =
            kept == written ? &rows[c.nextTemplateRow++] : nullptr;
        writeRow(c, out, used, templateRow);
    }
}

void SheetRows::writeRow(Cursor &c, std::string &out, size_t &used,
                           const SheetTemplate::TemplateRow *templateRow) const
{
    const CellStore::Reader &r = c.reader;
    const auto digits =
        std::to_chars(c.rowDigits, c.rowDigits + sizeof c.rowDigits, uint32_t(r.row()) + 1);
    c.rowDigitCount = size_t(digits.ptr - c.rowDigits);
    // The quick writer has unprefixed tags built in and knows nothing of template cells, so it
    // serves only rows that need neither.
    if (!templateRow && m_plainNames) {
        writePlainRow(c, out, used);
        return;
    }

    out.resize(used);
    out += m_rowOpen;
    out.append(c.rowDigits, c.rowDigitCount);
    out += '"';
    const bool height = r.hasHeight();
    if (templateRow) {
        // The number is written above; the spans may no longer hold, and a height written
        // into the row replaces the template's.
        static constexpr std::string_view kMade[] = {"r", "spans", "ht", "customHeight"};
        appendAttributes(out, templateRow->node, std::span(kMade).first(height ? 4 : 2));
    }
    if (height) {
        out += " ht=\"";
        out += c.heightText(r.height());
        out += R"(" customHeight="1")";
    }
    out += '>';

    const std::vector<Cell> &cells = r.cells();
    static const std::vector<SheetTemplate::TemplateCell> none;
    const auto &kept = templateRow ? templateRow->cells : none;
    size_t i = 0, j = 0;
    // A merge by column: with cells written at 1 and 3 and template cells at 0 and 3, the order is
    // template 0, written 1, then both at 3. The first branch takes everything left once the
    // written cells run out, so the later ones can read cells[i].
    while (i < cells.size() || j < kept.size()) {
        if (j < kept.size() && (i == cells.size() || kept[j].column < cells[i].column)) {
            appendNode(out, kept[j++].node);
        } else if (j < kept.size() && kept[j].column == cells[i].column) {
            writeCell(c, out, cells[i++], &kept[j++], templateRow);
        } else {
            writeCell(c, out, cells[i++], nullptr, templateRow);
        }
    }
    out += m_rowClose;
    used = out.size();
}

// The template cell's format counts even when it is 0, and so does a row format of 0; only a row
// without one (-1) passes the choice on to the column.
uint32_t SheetRows::baseStyle(const Cell &cell, const SheetTemplate::TemplateCell *templateCell,
                                const SheetTemplate::TemplateRow *templateRow) const
{
    // A written cell looks like the template's cell there, else like its row or column.
    if (templateCell)
        return templateCell->style;
    if (templateRow && templateRow->style >= 0)
        return uint32_t(templateRow->style);
    return m_rowsOf.columnStyle(cell.column);
}

uint32_t SheetRows::styleOf(Cursor &c, const Cell &cell,
                              const SheetTemplate::TemplateCell *templateCell,
                              const SheetTemplate::TemplateRow *templateRow) const
{
    if (!cell.heading)
        return baseStyle(cell, templateCell, templateRow);
    c.heading = true;
    const uint64_t key = cellKey(uint32_t(c.reader.row()), cell.column);
    // The search relies on prepareHeadings having added the keys in ascending order.
    const auto at = std::lower_bound(
        m_headingStyles.begin(), m_headingStyles.end(), key,
        [](const std::pair<uint64_t, uint32_t> &e, uint64_t k) { return e.first < k; });
    return at != m_headingStyles.end() && at->first == key
               ? at->second
               : baseStyle(cell, templateCell, templateRow);
}

// The heading formats, made in the order the cells that need them come in the sheet (the
// styles part numbers them so), before any piece is made.
void SheetStream::prepareHeadings(Styles &styles)
{
    // Saves a walk over all written rows when there is nothing to prepare.
    if (!m_cells.hasHeadings())
        return;
    Cursor c(m_cells);
    const auto &rows = m_rowsOf.m_rows;
    static const std::vector<SheetTemplate::TemplateCell> none;
    while (c.reader.upcoming() != UINT32_MAX) {
        const uint32_t written = c.reader.upcoming();
        // Template rows without written cells cannot need a heading format. The pairing of rows
        // and cells here has to match that in writeRow, or baseStyle would start from a different
        // format than the one the cell is written over.
        while (c.nextTemplateRow < rows.size() && rows[c.nextTemplateRow].row < written)
            ++c.nextTemplateRow;
        const SheetTemplate::TemplateRow *templateRow =
            c.nextTemplateRow < rows.size() && rows[c.nextTemplateRow].row == written
                ? &rows[c.nextTemplateRow]
                : nullptr;
        c.reader.next();
        const auto &kept = templateRow ? templateRow->cells : none;
        size_t j = 0;
        for (const Cell &cell : c.reader.cells()) {
            while (j < kept.size() && kept[j].column < cell.column)
                ++j;
            const SheetTemplate::TemplateCell *templateCell =
                j < kept.size() && kept[j].column == cell.column ? &kept[j] : nullptr;
            // The format is derived from the one the cell would have had, so number formats and
            // the like in the template's style are the starting point.
            if (cell.heading)
                m_headingStyles.emplace_back(
                    cellKey(written, cell.column),
                    styles.withHeading(baseStyle(cell, templateCell, templateRow),
                                       uint8_t(cell.heading)));
        }
    }
}

namespace {
// Copies a literal without its closing zero and returns the new end. It checks no bounds: the
// caller has to have made the room.
template <size_t N> char *put(char *p, const char (&text)[N])
{
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

// Twenty characters hold any 64-bit integer, the sign of the lowest negative one included.
template <typename T> char *putNumber(char *p, T value)
{
    return std::to_chars(p, p + 20, value).ptr;
}
} // namespace

// The rows the list writer makes, written straight into place: most of a sheet is these.
void SheetRows::writePlainRow(Cursor &c, std::string &out, size_t &used) const
{
    const CellStore::Reader &r = c.reader;
    const std::vector<Cell> &cells = r.cells();
    const std::string *height = r.hasHeight() ? &c.heightText(r.height()) : nullptr;
    // Room for the row's tags and height, and per cell the longest reference, format, type
    // and value there can be.
    // The row number's digits are copied whole, the unused ones overwritten next, which is
    // quicker than a copy of a length known only here.
    constexpr size_t kRowRoom = 64, kCellRoom = 96, kAhead = size_t(64) << 10;
    // A cell with a seven-digit row, a ten-digit format and a twenty-character number takes 64
    // bytes, inside the 96 allowed. Three cells without a height ask for 64 + 3 * 96 = 352.
    const size_t need = kRowRoom + (height ? height->size() : 0) + cells.size() * kCellRoom;
    if (out.size() < used + need)
        out.resize(used + need + kAhead);
    // Taken after the resize, which may move the buffer.
    char *p = out.data() + used;
    p = put(p, "<row r=\"");
    std::memcpy(p, c.rowDigits, sizeof c.rowDigits);
    p += c.rowDigitCount;
    *p++ = '"';
    if (height) {
        p = put(p, " ht=\"");
        // A run of bytes in a buffer, not a C string.
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
        std::memcpy(p, height->data(), height->size());
        p += height->size();
        p = put(p, R"(" customHeight="1")");
    }
    *p++ = '>';
    const ColumnNames &names = columnNames();
    for (const Cell &cell : cells) {
        // A plain cell has its column's format: the look-up is for headings.
        const uint32_t style = cell.heading ? styleOf(c, cell, nullptr, nullptr)
                                            : m_rowsOf.columnStyle(cell.column);
        p = put(p, "<c r=\"");
        // Copies four bytes but steps on by the real length, so the surplus is overwritten by what
        // follows.
        std::memcpy(p, names.text[cell.column], 4);
        p += names.length[cell.column];
        std::memcpy(p, c.rowDigits, sizeof c.rowDigits);
        p += c.rowDigitCount;
        *p++ = '"';
        // A cell without the attribute has format 0, so writing that would only add bytes.
        if (style) {
            p = put(p, " s=\"");
            p = putNumber(p, style);
            *p++ = '"';
        }
        if (!cell.hasValue) {
            p = put(p, "/>");
            continue;
        }
        // A Text value is an index into the shared string table, a Small one is the number itself,
        // and a Big one is looked up in the cell store.
        switch (CellKind(cell.kind)) {
        case CellKind::Text:
            p = put(p, " t=\"s\"><v>");
            p = putNumber(p, cell.value);
            break;
        case CellKind::Small:
            p = put(p, "><v>");
            p = putNumber(p, cell.value);
            break;
        case CellKind::Big:
            p = put(p, "><v>");
            p = putNumber(p, m_cells.bigNumber(cell.value));
            break;
        case CellKind::StyleOnly:
            p = put(p, "><v>");
            break;
        }
        p = put(p, "</v></c>");
    }
    p = put(p, "</row>");
    // Only the end mark moves; the spare room stays for the next row, and writeRows cuts it off.
    used = size_t(p - out.data());
}

void SheetRows::writeCell(Cursor &c, std::string &out, const Cell &cell,
                            const SheetTemplate::TemplateCell *templateCell,
                            const SheetTemplate::TemplateRow *templateRow) const
{
    const uint32_t style = styleOf(c, cell, templateCell, templateRow);

    // The cell's other attributes and its children are copied, so its type, formula and value
    // still belong together; only the format is replaced.
    if (!cell.hasValue && templateCell) {
        // A heading format over a template cell: its value stays, its format changes.
        const pugi::xml_node node = templateCell->node;
        static constexpr std::string_view kFormat[] = {"s"};
        out += '<';
        out += node.name();
        appendAttributes(out, node, kFormat);
        out += " s=\"";
        appendUnsigned(out, style);
        out += "\">";
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
            appendNode(out, c);
        out += "</";
        out += node.name();
        out += '>';
        return;
    }

    const ColumnNames &names = columnNames();
    // From here on a template cell in this place gives nothing but its format: its value and
    // formula are dropped for the written value.
    out += m_cellOpen;
    out.append(names.text[cell.column], names.length[cell.column]);
    out.append(c.rowDigits, c.rowDigitCount);
    out += '"';
    if (style) {
        out += " s=\"";
        appendUnsigned(out, style);
        out += '"';
    }
    if (!cell.hasValue) {
        out += m_cellEmptyClose;
        return;
    }
    // The same mapping of kinds as in writePlainRow, with prefixed tags. A change to one has to be
    // made in the other, or cells would differ depending on whether the template has their row.
    switch (CellKind(cell.kind)) {
    case CellKind::Text:
        out += " t=\"s\"";
        out += m_valueOpen;
        appendUnsigned(out, cell.value);
        break;
    case CellKind::Small:
        out += m_valueOpen;
        appendUnsigned(out, cell.value);
        break;
    case CellKind::Big:
        out += m_valueOpen;
        appendSigned(out, m_cells.bigNumber(cell.value));
        break;
    case CellKind::StyleOnly:
        break;
    }
    out += m_valueClose;
}

} // namespace xlsx
