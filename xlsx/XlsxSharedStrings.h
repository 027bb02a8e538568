#pragma once
// The workbook's shared string table: the template's items first, unchanged and at their
// numbers (other sheets and kept cells refer to them), then the texts written into the sheet.

#include "xlsx/XlsxPackage.h"

#include <pugixml.hpp>
#include <string>

namespace xlsx {

class StringPool;

class SharedStrings
{
public:
    // Reads the template's table and numbers its items in `pool`. False when it is no table.
    bool load(const std::string &xml, StringPool &pool);
    size_t templateItems() const { return m_items; }

    class Stream;

private:
    pugi::xml_document m_doc;
    size_t m_items = 0;
};

// The table as a part: its head (the template's items), the written texts in pieces that
// several threads can make at once, and its tail.
class SharedStrings::Stream final : public PiecedPart
{
public:
    Stream(const SharedStrings &table, const StringPool &pool);

    size_t pieceCount() const override;
    void makePiece(size_t i, std::string &out) const override;
    uint64_t sizeBound() const override { return m_size; }

private:
    static constexpr size_t kItemsPerPiece = 16384;

    const SharedStrings &m_table;
    const StringPool &m_pool;
    std::string m_head, m_tail;
    std::string m_itemOpen, m_itemClose; // "<si><t" and "</t></si>", with the part's prefix
    uint64_t m_size = 0;                 // exactly
};

} // namespace xlsx
