/*
 * Wraps pugixml for parts whose prefixes vary: lookups compare names with the prefix stripped, and
 * the writers append UTF-8 text to a string the caller owns. A document comes in through loadXml,
 * is searched with childNamed and prefixedAttribute, and goes out whole through saveXml or
 * piecemeal through the append functions. Nothing is kept between calls.
 */
#include "xlsx/XlsxXml.h"

#include "xlsx/XlsxText.h"

#include <algorithm>
#include <cstring>

namespace xlsx {

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

namespace {
// Lets pugixml print by appending to a string, which is held by reference and must outlive the
// writer.
class StringWriter final : public pugi::xml_writer
{
public:
    explicit StringWriter(std::string &out) : m_out(out) {}
    void write(const void *data, size_t size) override
    {
        m_out.append(static_cast<const char *>(data), size);
    }

private:
    std::string &m_out;
};
} // namespace

std::string_view localName(const char *name)
{
    // The result points into `name`, so it is good only as long as that text is.
    const char *colon = std::strchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

std::string prefixOf(const pugi::xml_node &node)
{
    const char *name = node.name();
    const char *colon = std::strchr(name, ':');
    return colon ? std::string(name, size_t(colon - name + 1)) : std::string();
}

pugi::xml_node childNamed(const pugi::xml_node &parent, std::string_view local)
{
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && localName(child.name()) == local)
            return child;
    }
    return {};
}

pugi::xml_attribute prefixedAttribute(const pugi::xml_node &node, std::string_view local)
{
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const char *name = a.name();
        // An attribute without a colon is passed over, so a plain `id` is not taken for `r:id`.
        if (std::strchr(name, ':') && localName(name) == local)
            return a;
    }
    return {};
}

bool loadXml(pugi::xml_document &doc, const std::string &data)
{
    // A text of blanks alone (a cell text " ") must survive; blanks between elements need not.
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
    const pugi::xml_parse_result r =
        doc.load_buffer(data.data(), data.size(), options, pugi::encoding_auto);
    return r && doc.document_element();
}

void appendNode(std::string &out, const pugi::xml_node &node)
{
    StringWriter writer(out);
    node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
}

void appendAttributes(std::string &out, const pugi::xml_node &node,
                      std::span<const std::string_view> skip)
{
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = a.name();
        // Names are compared whole, prefix included: `id` in `skip` does not leave out `r:id`.
        if (std::find(skip.begin(), skip.end(), name) != skip.end())
            continue;
        out += ' ';
        out += name;
        out += "=\"";
        appendAttributeText(out, a.value());
        out += '"';
    }
}

void appendStartTag(std::string &out, const pugi::xml_node &node, bool close)
{
    out += '<';
    out += node.name();
    appendAttributes(out, node);
    out += close ? "/>" : ">";
}

std::string saveXml(const pugi::xml_document &doc)
{
    std::string out = kXmlDeclaration;
    StringWriter writer(out);
    // loadXml's options drop a part's own declaration and this flag stops pugixml from adding one,
    // so a loaded part is saved with just the one above.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out;
}

} // namespace xlsx
