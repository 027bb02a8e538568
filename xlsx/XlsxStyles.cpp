/*
 * Holds the workbook's style sheet as an XML tree and derives heading formats from the cell
 * formats already in it. The tree comes from load or createDefault, and one of them has to run
 * before withHeading, which needs the root element, the prefix and the format count they set.
 * withHeading copies a format, points the copy at a bold font, a fill and a border made on demand,
 * and returns its index for cells to use. Formats, fonts, fills and borders are only appended, so
 * indexes already handed out stay valid and can be cached. save writes the tree out, so formats
 * derived after it are not in that text.
 */
#include "xlsx/XlsxStyles.h"

#include "xlsx/XlsxCells.h"
#include "xlsx/XlsxXml.h"

#include <cstring>
#include <string_view>

namespace xlsx {

namespace {
// The children of styleSheet in the order the schema gives them.
constexpr const char *kSections[] = {"numFmts",      "fonts",   "fills",      "borders",
                                     "cellStyleXfs", "cellXfs", "cellStyles", "dxfs",
                                     "tableStyles",  "colors",  "extLst"};

// Position of a section in the schema order, or -1 for a name not in the table.
int sectionRank(std::string_view local)
{
    for (int i = 0; i < int(std::size(kSections)); ++i) {
        if (local == kSections[i])
            return i;
    }
    return -1;
}

// Counts elements only, since comments and text between them take no index. Past the end it gives
// a null node, which callers can test.
pugi::xml_node nthElement(pugi::xml_node parent, uint32_t n)
{
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        if (n-- == 0)
            return c;
    }
    return {};
}

uint32_t elementCount(pugi::xml_node parent)
{
    uint32_t n = 0;
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        n += c.type() == pugi::node_element;
    return n;
}

// Reads an on/off flag element: absent means off, present without val means on, and val counts as
// off only for "0" or "false".
bool isOn(pugi::xml_node flag)
{
    if (!flag)
        return false;
    const pugi::xml_attribute val = flag.attribute("val");
    if (!val)
        return true;
    const std::string_view v = val.value();
    return v != "0" && v != "false";
}

const char kDefaultStyles[] =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"10\"/><name val=\"Noto Sans CJK JP\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
    "xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
    "</cellStyles></styleSheet>";
} // namespace

bool Styles::load(const std::string &xml)
{
    if (!loadXml(m_doc, xml) || localName(m_doc.document_element().name()) != "styleSheet")
        return false;
    m_prefix = prefixOf(m_doc.document_element());
    // Counts the real elements rather than reading the count attribute, which may be missing or
    // wrong.
    m_xfCount = elementCount(childNamed(m_doc.document_element(), "cellXfs"));
    return true;
}

void Styles::createDefault()
{
    loadXml(m_doc, kDefaultStyles);
    m_prefix.clear();
    // Must match the number of xf elements under cellXfs in kDefaultStyles.
    m_xfCount = 1;
    m_changed = true;
}

pugi::xml_node Styles::section(const char *local)
{
    pugi::xml_node root = m_doc.document_element();
    if (pugi::xml_node found = childNamed(root, local))
        return found;
    const int rank = sectionRank(local);
    pugi::xml_node before;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        // Elements with unknown names rank -1 and are passed over. Making "fills" (2) in a sheet
        // that has "fonts" (1) and "borders" (3) stops at "borders" and inserts before it; with no
        // later section it goes last.
        if (c.type() == pugi::node_element && sectionRank(localName(c.name())) > rank) {
            before = c;
            break;
        }
    }
    const std::string name = m_prefix + local;
    pugi::xml_node made =
        before ? root.insert_child_before(name.c_str(), before) : root.append_child(name.c_str());
    made.append_attribute("count") = "0";
    return made;
}

pugi::xml_node Styles::add(pugi::xml_node parent, const char *local)
{
    return parent.append_child((m_prefix + local).c_str());
}

void Styles::setCount(pugi::xml_node section)
{
    const uint32_t n = elementCount(section);
    pugi::xml_attribute count = section.attribute("count");
    if (!count)
        count = section.append_attribute("count");
    count = n;
}

// Index of a bold version of the font: the font itself if already bold, else an appended copy. An
// index past the end gets a new font holding nothing but the bold flag.
uint32_t Styles::boldFont(uint32_t font)
{
    if (auto it = m_boldFonts.find(font); it != m_boldFonts.end())
        return it->second;
    pugi::xml_node fonts = section("fonts");
    pugi::xml_node base = nthElement(fonts, font);
    uint32_t result = font;
    if (!base || !isOn(childNamed(base, "b"))) {
        pugi::xml_node bold = base ? fonts.append_copy(base) : add(fonts, "font");
        // A flag still here is switched off, so it goes before the new one is added; otherwise the
        // font would hold two.
        if (pugi::xml_node off = childNamed(bold, "b"))
            bold.remove_child(off);
        bold.prepend_child((m_prefix + "b").c_str());
        setCount(fonts);
        result = elementCount(fonts) - 1;
    }
    m_boldFonts[font] = result;
    return result;
}

uint32_t Styles::headingFill()
{
    // Negative means not made yet, so all headings share one fill. With an empty section the loop
    // makes 0 and 1 and the solid fill gets index 2.
    if (m_fill < 0) {
        pugi::xml_node fills = section("fills");
        // Index 0 and 1 are reserved for "none" and "gray125"; a sheet without them would
        // show the first appended fill wrongly, so they are made first when missing.
        for (uint32_t n = elementCount(fills); n < 2; ++n) {
            pugi::xml_node reserved = add(add(fills, "fill"), "patternFill");
            reserved.append_attribute("patternType") = n == 0 ? "none" : "gray125";
        }
        pugi::xml_node pattern = add(add(fills, "fill"), "patternFill");
        pattern.append_attribute("patternType") = "solid";
        add(pattern, "fgColor").append_attribute("rgb") = "FFD9D9D9";
        add(pattern, "bgColor").append_attribute("indexed") = "64";
        setCount(fills);
        m_fill = elementCount(fills) - 1;
    }
    return uint32_t(m_fill);
}

uint32_t Styles::headingBorder()
{
    if (m_border < 0) {
        pugi::xml_node borders = section("borders");
        pugi::xml_node border = add(borders, "border");
        for (const char *side : {"left", "right", "top", "bottom"}) {
            pugi::xml_node s = add(border, side);
            s.append_attribute("style") = "thin";
            add(s, "color").append_attribute("auto") = "1";
        }
        add(border, "diagonal");
        setCount(borders);
        m_border = elementCount(borders) - 1;
    }
    return uint32_t(m_border);
}

// Index of the base format with the heading bits applied, made once for each pair and then taken
// from m_derived.
uint32_t Styles::withHeading(uint32_t base, uint8_t bits)
{
    if (bits == 0)
        return base;
    // Done before the key is built, so every base out of range shares the entries of format 0.
    if (base >= m_xfCount)
        base = 0;
    // Leaves three bits for the heading flags: base 5 with bits 3 gives 43. Bits of 8 or more
    // would run into the next base's keys.
    const uint32_t key = base * 8 + bits;
    if (auto it = m_derived.find(key); it != m_derived.end())
        return it->second;

    pugi::xml_node xfs = section("cellXfs");
    // Without any format there is nothing to copy, so a plain one is made as index 0 and the
    // derived one becomes index 1.
    if (elementCount(xfs) == 0) {
        pugi::xml_node xf = add(xfs, "xf");
        for (const char *a : {"numFmtId", "fontId", "fillId", "borderId", "xfId"})
            xf.append_attribute(a) = "0";
    }
    pugi::xml_node xf = xfs.append_copy(nthElement(xfs, base));
    // Overwrites an attribute the copy brought along and appends only a missing one, so no name
    // appears twice.
    auto set = [&xf](const char *name, uint32_t value) {
        pugi::xml_attribute a = xf.attribute(name);
        if (!a)
            a = xf.append_attribute(name);
        a = value;
    };
    if (bits & HeadingBold) {
        set("fontId", boldFont(xf.attribute("fontId").as_uint()));
        set("applyFont", 1);
    }
    if (bits & HeadingCentred) {
        // An alignment copied from the base is reused, which keeps its other settings, such as
        // text wrapping.
        pugi::xml_node align = childNamed(xf, "alignment");
        if (!align) // it comes first among the children of xf
            align = xf.prepend_child((m_prefix + "alignment").c_str());
        for (const char *a : {"horizontal", "vertical"}) {
            pugi::xml_attribute at = align.attribute(a);
            if (!at)
                at = align.append_attribute(a);
            at = "center";
        }
        set("applyAlignment", 1);
    }
    if (bits & HeadingBoxed) {
        set("fillId", headingFill());
        set("borderId", headingBorder());
        set("applyFill", 1);
        set("applyBorder", 1);
    }
    setCount(xfs);
    // Keeps the range check above in step, so a derived format can itself serve as a base.
    m_xfCount = elementCount(xfs);
    m_changed = true;
    const uint32_t made = m_xfCount - 1;
    m_derived[key] = made;
    return made;
}

std::string Styles::save() const
{
    return saveXml(m_doc);
}

} // namespace xlsx
