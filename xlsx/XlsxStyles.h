#pragma once
// The workbook's xl/styles.xml, kept as the template has it, with cell formats appended for
// the heading style: each existing format an index keeps, so the template's cells look the
// same.

#include <cstdint>
#include <map>
#include <pugixml.hpp>
#include <string>

namespace xlsx {

class Styles
{
public:
    bool load(const std::string &xml); // false when the part is no style sheet
    void createDefault();              // for a template without styles

    // The cell format that is `base` with the heading bits (XlsxCells.h) added: bold font,
    // centred, light fill and thin borders. Made once per pair.
    uint32_t withHeading(uint32_t base, uint8_t bits);
    bool changed() const { return m_changed; }
    std::string save() const;

private:
    pugi::xml_node section(const char *local); // found or made in the schema's order
    pugi::xml_node add(pugi::xml_node parent, const char *local);
    uint32_t boldFont(uint32_t font);
    uint32_t headingFill();
    uint32_t headingBorder();
    static void setCount(pugi::xml_node section);

    pugi::xml_document m_doc;
    std::string m_prefix;
    uint32_t m_xfCount = 0;
    std::map<uint32_t, uint32_t> m_derived; // base * 8 + bits -> format
    std::map<uint32_t, uint32_t> m_boldFonts;
    int64_t m_fill = -1, m_border = -1;
    bool m_changed = false;
};

} // namespace xlsx
