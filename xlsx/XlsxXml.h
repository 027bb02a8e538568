#pragma once
// pugixml helpers for package parts: elements found by local name whatever prefix the part
// uses, and parts written back with the declaration Office expects.

#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>

namespace xlsx {

// The name without its prefix: "x:row" gives "row".
std::string_view localName(const char *name);
// The prefix with its colon ("x:"), or empty.
std::string prefixOf(const pugi::xml_node &node);
pugi::xml_node childNamed(const pugi::xml_node &parent, std::string_view local);
// The first attribute with this local name (any prefix), e.g. "id" finds r:id.
pugi::xml_attribute prefixedAttribute(const pugi::xml_node &node, std::string_view local);

bool loadXml(pugi::xml_document &doc, const std::string &data);
// The node as it would stand in the file, without indentation.
void appendNode(std::string &out, const pugi::xml_node &node);
// Appends ` name="value"` for each attribute of `node`, the value escaped, leaving out the
// attributes named in `skip`.
void appendAttributes(std::string &out, const pugi::xml_node &node,
                      std::span<const std::string_view> skip = {});
// The start tag of an element with all its attributes (`close` adds "/" for an empty one).
void appendStartTag(std::string &out, const pugi::xml_node &node, bool close = false);
std::string saveXml(const pugi::xml_document &doc);
extern const char kXmlDeclaration[];

} // namespace xlsx
