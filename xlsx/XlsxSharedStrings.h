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

class SharedStrings::Stream final : public FramedStream
{
public:
    Stream(const SharedStrings &table, const StringPool &pool);

private:
    void rewindBody() override;
    bool nextItem(std::string &out) override;

    const SharedStrings &m_table;
    const StringPool &m_pool;
    std::string m_itemOpen, m_itemClose; // "<si><t" and "</t></si>", with the part's prefix
    size_t m_next = 0;
};

} // namespace xlsx
