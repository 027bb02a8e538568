/*
 * Reads the template's shared string table and writes it back with the new texts behind its items.
 * Loading seeds the pool once per template item, in order, so that cells can go on using the old
 * numbers and written texts can share an item that says the same. The stream is built once the
 * pool has all its texts, because the head already states their number and the exact size is
 * summed up then. After that its pieces only read the table and the pool, both of which must
 * outlive it.
 */
#include "xlsx/XlsxSharedStrings.h"

#include "xlsx/XlsxCells.h"
#include "xlsx/XlsxText.h"
#include "xlsx/XlsxXml.h"

#include <QString>
#include <algorithm>
#include <string_view>

namespace xlsx {

namespace {
const char kMainNamespace[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The key under which a template item may be shared with a written text: only an item that
// is one plain run whose stored form is the text itself (no _xHHHH_ sequence) can be.
bool plainKey(const pugi::xml_node &item, std::string &key)
{
    pugi::xml_node only;
    for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        if (only || localName(c.name()) != "t")
            return false;
        only = c;
    }
    if (!only)
        return false;
    const char *text = only.child_value();
    if (std::string_view(text).find("_x") != std::string_view::npos ||
        std::string_view(text).find("_X") != std::string_view::npos)
        return false;
    const QString logical = QString::fromUtf8(text);
    if (logical.size() > kMaxTextLength)
        return false;
    // The key is spelled by the same escaping as written cell texts, so equal texts give equal
    // keys.
    key.clear();
    appendCellText(key, logical);
    return true;
}
} // namespace

bool SharedStrings::load(const std::string &xml, StringPool &pool)
{
    if (!loadXml(m_doc, xml) || localName(m_doc.document_element().name()) != "sst")
        return false;
    std::string key;
    for (pugi::xml_node item = m_doc.document_element().first_child(); item;
         item = item.next_sibling()) {
        if (item.type() != pugi::node_element || localName(item.name()) != "si")
            continue;
        if (plainKey(item, key)) {
            pool.seed(key);
        } else {
            // A key no written text can have: control characters are always escaped.
            key.assign(1, '\x01');
            appendUnsigned(key, m_items);
            pool.seed(key);
        }
        ++m_items;
    }
    return true;
}

SharedStrings::Stream::Stream(const SharedStrings &table, const StringPool &pool)
    : m_table(table), m_pool(pool)
{
    m_head = kXmlDeclaration;
    const pugi::xml_node root = table.m_doc.document_element();
    const std::string prefix = root ? prefixOf(root) : std::string();
    m_itemOpen = "<" + prefix + "si><" + prefix + "t";
    m_itemClose = "</" + prefix + "t></" + prefix + "si>";
    if (root) {
        // The reference count is left out: it is optional, and nothing here counts them. The
        // count of items is made anew below.
        static constexpr std::string_view kCounts[] = {"count", "uniqueCount"};
        m_head += '<';
        m_head += root.name();
        appendAttributes(m_head, root, kCounts);
    } else {
        m_head += "<sst xmlns=\"";
        m_head += kMainNamespace;
        m_head += '"';
    }
    // Covers template items and written texts alike, as the pool holds both.
    m_head += " uniqueCount=\"";
    appendUnsigned(m_head, pool.size());
    m_head += "\">";
    if (root) {
        for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_element && localName(c.name()) == "si")
                appendNode(m_head, c);
        }
        for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_element && localName(c.name()) != "si")
                appendNode(m_tail, c); // extLst stays after the items
        }
    }
    m_tail += "</" + (root ? std::string(root.name()) : std::string("sst")) + ">";

    m_size = m_head.size() + m_tail.size();
    // The 21 is the length of the xml:space attribute with its leading space, and the 1 is the
    // bracket closing the start tag. Both must follow any change in makePiece.
    for (size_t k = table.templateItems(); k < pool.size(); ++k)
        m_size += m_itemOpen.size() + (pool.preserve(k) ? 21 : 0) + 1 + pool.text(k).size() +
                  m_itemClose.size();
}

size_t SharedStrings::Stream::pieceCount() const
{
    const size_t items = m_pool.size() - m_table.templateItems();
    // Head and tail, plus the written items divided by the piece size and rounded up: 20000 items
    // make 2 + 2 = 4 pieces, and none make just 2.
    return 2 + (items + kItemsPerPiece - 1) / kItemsPerPiece;
}

void SharedStrings::Stream::makePiece(size_t i, std::string &out) const
{
    const size_t count = pieceCount();
    if (i == 0) {
        out += m_head;
        return;
    }
    if (i + 1 == count) {
        out += m_tail;
        return;
    }
    // Piece 1 starts at the first written text. With 100 template items and 20000 written ones,
    // piece 2 runs from 100 + 16384 = 16484 up to 20100, where the pool ends.
    const size_t first = m_table.templateItems() + (i - 1) * kItemsPerPiece;
    const size_t end = std::min(m_pool.size(), first + kItemsPerPiece);
    for (size_t k = first; k < end; ++k) {
        out += m_itemOpen;
        if (m_pool.preserve(k))
            out += " xml:space=\"preserve\"";
        out += '>';
        out += m_pool.text(k);
        out += m_itemClose;
    }
}

} // namespace xlsx
