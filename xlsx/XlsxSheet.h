#pragma once
// One worksheet of the template and the stream that writes it out again: the template's rows
// merged with the written cells (written cells win), everything else in the sheet as it was.

#include "xlsx/XlsxCells.h"
#include "xlsx/XlsxPackage.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

namespace xlsx {

class Styles;

class SheetTemplate
{
public:
    enum class Load {
        Ok,
        NotSheet,    // the part is no worksheet
        RowLimit,    // it holds a row past the last a sheet can have
        ColumnLimit, // or a cell past its last column
    };
    Load load(const std::string &xml);
    // Sets the page footer ("&L…&C…&R…"); an empty text removes it.
    void setFooter(const std::string &utf8);
    // Not among the sheets a spreadsheet opens with selected: a copy of a selected sheet would
    // open grouped with it.
    void deselect();

private:
    friend class SheetRows;
    friend class SheetStream;
    struct TemplateCell
    {
        uint32_t column;
        uint32_t style;
        pugi::xml_node node;
    };
    struct TemplateRow
    {
        uint32_t row;
        int64_t style; // the row's own cell format, -1 when it has none
        pugi::xml_node node;
        std::vector<TemplateCell> cells;
    };
    pugi::xml_node placeChild(const char *local); // found, or made where the schema wants it
    uint32_t columnStyle(uint32_t column) const
    {
        return column < m_columnStyles.size() ? m_columnStyles[column] : 0;
    }

    pugi::xml_document m_doc;
    pugi::xml_node m_sheetData;
    std::string m_prefix;
    std::vector<TemplateRow> m_rows;
    std::vector<uint32_t> m_columnStyles;
    int64_t m_minRow = INT64_MAX, m_maxRow = -1, m_minColumn = INT64_MAX, m_maxColumn = -1;
};

// The rows of a sheet as its part holds them: the template's rows merged with the written
// cells, a range of row numbers at a time.
class SheetRows
{
public:
    SheetRows(const SheetTemplate &sheet, const CellStore &cells);
    SheetRows(const SheetRows &) = delete;
    SheetRows &operator=(const SheetRows &) = delete;

    // The written rows a piece of the part holds; a piece's first row is the number of the
    // written row it begins with, by its place among the rows written in order.
    static constexpr size_t kRowsPerPiece = 4096;

    // Appends the rows numbered `first` to `end` - 1, as the part holds them once the sheet is
    // complete, to `out`; false, and nothing certain in `out`, where one holds a heading
    // format, which is known only then. The cells must all have been written in order.
    bool makeRows(uint32_t first, uint32_t end, std::string &out) const;

protected:
    struct Cursor;

    // Cursor at the first row numbered `first`, template rows included.
    void seekRows(Cursor &c, uint32_t first) const;
    // Rows numbered below `end` from where the cursor stands.
    void writeRows(Cursor &c, uint32_t end, std::string &out) const;
    // `out` may hold room past `used`, where the piece ends: see writeRows.
    void writeRow(Cursor &c, std::string &out, size_t &used,
                  const SheetTemplate::TemplateRow *templateRow) const;
    void writePlainRow(Cursor &c, std::string &out, size_t &used) const;
    uint32_t styleOf(Cursor &c, const Cell &cell, const SheetTemplate::TemplateCell *templateCell,
                     const SheetTemplate::TemplateRow *templateRow) const;
    uint32_t baseStyle(const Cell &cell, const SheetTemplate::TemplateCell *templateCell,
                       const SheetTemplate::TemplateRow *templateRow) const;
    void writeCell(Cursor &c, std::string &out, const Cell &cell,
                   const SheetTemplate::TemplateCell *templateCell,
                   const SheetTemplate::TemplateRow *templateRow) const;

    const SheetTemplate &m_rowsOf;
    const CellStore &m_cells;
    std::string m_rowOpen, m_rowClose, m_cellOpen, m_cellEmptyClose, m_valueOpen, m_valueClose;
    bool m_plainNames = false; // the sheet uses no prefix, so the quick row writer applies
    // The format of each cell with heading bits, by row and column, in sheet order.
    std::vector<std::pair<uint64_t, uint32_t>> m_headingStyles;
};

// A piece of a sheet's rows made before the sheet is complete (SheetRows::makeRows), with the
// rows it holds: numbered `first` to `end` - 1.
struct MadeRows
{
    uint32_t first = 0, end = 0;
    bool made = false; // `piece` holds them
    MadePiece piece;
};

// The sheet as a part: its head, the rows in pieces that several threads can make at once, and
// its tail. Every heading format the cells need is added to the styles when it is made, so
// the styles part is complete before it is written, wherever it stands in the package.
// Pieces of rows made beforehand (`ahead`, in order from the first) are taken where they hold
// just the rows this part's piece holds.
class SheetStream final : public PiecedPart, private SheetRows
{
public:
    SheetStream(SheetTemplate &sheet, const CellStore &cells, Styles &styles,
                const std::deque<MadeRows> *ahead = nullptr);
    ~SheetStream() override;

    size_t pieceCount() const override { return m_bounds.size() + 2; }
    void makePiece(size_t i, std::string &out) const override;
    uint64_t sizeBound() const override { return m_sizeBound; }
    const MadePiece *madePiece(size_t i) const override;
    // The pieces madePiece gives compressed.
    size_t compressedAhead() const;

private:
    void prepareHeadings(Styles &styles);

    std::string m_head, m_tail;
    std::vector<uint32_t> m_bounds; // the first row number of each piece of rows
    const std::deque<MadeRows> *m_ahead;
    uint64_t m_sizeBound = 0;
};

} // namespace xlsx
