#pragma once
// One worksheet of the template and the stream that writes it out again: the template's rows
// merged with the written cells (written cells win), everything else in the sheet as it was.

#include "xlsx/XlsxCells.h"
#include "xlsx/XlsxPackage.h"

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace xlsx {

class Styles;

class SheetTemplate
{
public:
    bool load(const std::string &xml); // false when the part is no worksheet
    // Sets the page footer ("&L…&C…&R…"); an empty text removes it.
    void setFooter(const std::string &utf8);

private:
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

class SheetStream final : public FramedStream
{
public:
    SheetStream(SheetTemplate &sheet, const CellStore &cells, Styles &styles);
    ~SheetStream() override;

private:
    void rewindBody() override;
    bool nextItem(std::string &out) override; // the next row
    void writeRow(std::string &out, const SheetTemplate::TemplateRow *templateRow);
    void writePlainRow(std::string &out);
    uint32_t styleOf(const Cell &cell, const SheetTemplate::TemplateCell *templateCell,
                     const SheetTemplate::TemplateRow *templateRow);
    const std::string &heightText(float height);
    void writeCell(std::string &out, const Cell &cell,
                   const SheetTemplate::TemplateCell *templateCell,
                   const SheetTemplate::TemplateRow *templateRow);

    SheetTemplate &m_sheet;
    const CellStore &m_cells;
    Styles &m_styles;
    std::string m_rowOpen, m_rowClose, m_cellOpen, m_cellEmptyClose, m_valueOpen, m_valueClose;
    std::unique_ptr<CellStore::Reader> m_reader;
    size_t m_nextTemplateRow = 0;
    bool m_haveWritten = false, m_writtenDone = false;
    char m_rowDigits[12] = {};
    size_t m_rowDigitCount = 0;
    float m_lastHeight = -1;
    std::string m_lastHeightText;
    bool m_plainNames = false; // the sheet uses no prefix, so the quick row writer applies
};

} // namespace xlsx
