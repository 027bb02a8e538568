/*
 * Builds the two document property parts of a package as XML text. For the core part the
 * template's tree is loaded, or a fresh root made when the template's cannot be used; each value
 * that is set then replaces or adds one element, found by namespace and local name, and the tree
 * is saved again. The custom part is made from nothing out of a list of typed values. Both send
 * texts through one escaping routine and times through one formatter, and nothing is kept between
 * calls.
 */
#include "xlsx/XlsxProperties.h"

#include "xlsx/XlsxXml.h"

#include <QSet>
#include <QTimeZone>
#include <pugixml.hpp>
#include <utility>

namespace xlsx {

namespace {

// Elements are matched by these addresses and not by prefix, since a template may bind other
// prefixes to the same namespaces.
const char kCoreNs[] = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
const char kDcNs[] = "http://purl.org/dc/elements/1.1/";
const char kDcTermsNs[] = "http://purl.org/dc/terms/";
const char kDcmiTypeNs[] = "http://purl.org/dc/dcmitype/";
const char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kCustomNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";
const char kVtNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
// The format id every application gives the properties a person or a program defines.
const char kUserDefinedFmtid[] = "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}";

bool isHex(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Writes the low 16 bits as four upper-case hex digits, highest first: 0x0B becomes _x000B_.
void appendCode(std::string &out, unsigned code)
{
    static const char hex[] = "0123456789ABCDEF";
    out += "_x";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(code >> shift) & 15];
    out += '_';
}

// A property's text in UTF-8 as XML may hold it, spelled as cell texts are: a character XML
// cannot carry as _xHHHH_, an underscore that would read as such an escape as _x005F_, a lone
// surrogate half as the replacement character. Entities are the XML writer's.
std::string propertyText(const QString &text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    const char16_t *p = QStringView(text).utf16();
    const char16_t *end = p + text.size();
    while (p != end) {
        const char16_t c = *p;
        // Seven units make up a whole escape, so the length is tested before p[1] to p[6] are
        // read. Only the underscore is replaced and the rest follows as ordinary text: _x0041_
        // comes out as _x005F_x0041_, which reads back as the seven characters typed. A closing
        // underscore that also opens another escape is met again on its own turn.
        if (c == u'_' && end - p >= 7 && (p[1] == u'x' || p[1] == u'X') && isHex(p[2]) &&
            isHex(p[3]) && isHex(p[4]) && isHex(p[5]) && p[6] == u'_') {
            out += "_x005F_";
            ++p;
        } else if ((c < 0x20 && c != u'\t' && c != u'\n') || c == 0xFFFE || c == 0xFFFF) {
            // A carriage return comes here too, as _x000D_: an XML parser would turn a raw one
            // into a line feed.
            appendCode(out, c);
            ++p;
        } else if (QChar::isHighSurrogate(c) && end - p >= 2 && QChar::isLowSurrogate(p[1])) {
            // Both halves are converted together, because half a pair has no UTF-8 form of its
            // own.
            out += QStringView(p, 2).toUtf8().toStdString();
            p += 2;
        } else if (QChar::isSurrogate(c)) {
            out += "\xEF\xBF\xBD";
            ++p;
        } else {
            out += QStringView(p, 1).toUtf8().toStdString();
            ++p;
        }
    }
    return out;
}

// The namespace an element's name is in, by the declarations on it and its ancestors.
std::string_view namespaceOf(pugi::xml_node node)
{
    const std::string prefix = prefixOf(node);
    const std::string attribute =
        prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix.substr(0, prefix.size() - 1);
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
        if (const pugi::xml_attribute a = n.attribute(attribute.c_str()))
            return a.value();
    }
    return {};
}

// The prefix ("dc:", or empty for the default namespace) `root` binds to `ns`; declared on
// it, as `preferred` or a free variant of it, when it binds none.
std::string prefixFor(pugi::xml_node root, const char *ns, const char *preferred)
{
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = a.name();
        if (std::string_view(a.value()) != ns)
            continue;
        if (name == "xmlns")
            return {};
        if (name.starts_with("xmlns:"))
            return std::string(name.substr(6)) + ':';
    }
    // A preferred prefix already bound to another namespace must not be bound again, so a number
    // is added until a free one turns up: dc, then dc1, then dc2.
    std::string prefix = preferred;
    for (int n = 1; root.attribute(("xmlns:" + prefix).c_str()); ++n)
        prefix = preferred + std::to_string(n);
    root.append_attribute(("xmlns:" + prefix).c_str()) = ns;
    return prefix + ':';
}

struct CoreElement
{
    const char *ns;
    // Used only when the root binds no prefix to the namespace yet.
    const char *preferredPrefix;
    const char *local;
};

// Puts `text` into the root's first child of that name, made when missing; further ones go.
void setCore(pugi::xml_node root, const CoreElement &e, const std::string &text,
             bool w3cdtf = false)
{
    pugi::xml_node found;
    for (pugi::xml_node child = root.first_child(); child;) {
        // Taken before the child may be removed, since a removed node cannot be asked for its
        // sibling.
        const pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_element && localName(child.name()) == e.local &&
            namespaceOf(child) == e.ns) {
            if (found)
                root.remove_child(child);
            else
                found = child;
        }
        child = next;
    }
    if (!found)
        found = root.append_child((prefixFor(root, e.ns, e.preferredPrefix) + e.local).c_str());
    // Only the content goes; the element keeps its place and its attributes. An empty text
    // therefore leaves an empty element, which differs from a property left unset.
    while (found.first_child())
        found.remove_child(found.first_child());
    if (w3cdtf) {
        // The type names the date form; its QName needs the prefix of the terms' namespace.
        const std::string xsi = prefixFor(root, kXsiNs, "xsi");
        const std::string terms = prefixFor(root, kDcTermsNs, "dcterms");
        // An old type attribute has to go before the new one is appended, because an element with
        // the same attribute twice is not well-formed XML.
        for (pugi::xml_attribute a = found.first_attribute(); a;) {
            const pugi::xml_attribute next = a.next_attribute();
            if (std::string_view(a.name()) == xsi + "type")
                found.remove_attribute(a);
            a = next;
        }
        found.append_attribute((xsi + "type").c_str()) = (terms + "W3CDTF").c_str();
    }
    found.append_child(pugi::node_pcdata).set_value(text.c_str());
}

pugi::xml_node newRoot(pugi::xml_document &doc)
{
    // Drops whatever a failed or unsuitable load left in the document, so that it ends up with one
    // root. The prefixes declared here are the ones prefixFor then finds.
    doc.reset();
    pugi::xml_node root = doc.append_child("cp:coreProperties");
    root.append_attribute("xmlns:cp") = kCoreNs;
    root.append_attribute("xmlns:dc") = kDcNs;
    root.append_attribute("xmlns:dcterms") = kDcTermsNs;
    root.append_attribute("xmlns:dcmitype") = kDcmiTypeNs;
    root.append_attribute("xmlns:xsi") = kXsiNs;
    return root;
}

} // namespace

CustomProperty::CustomProperty(QString name, Value value)
    : m_name(std::move(name)), m_value(std::move(value))
{
}

// Each factory names the variant's alternative by index, and customPropertiesXml picks the XML
// type by the same index. Reordering the types in Value means changing the factories and that
// switch together.
CustomProperty CustomProperty::text(QString name, QString value)
{
    return CustomProperty(std::move(name), Value(std::in_place_index<0>, std::move(value)));
}

CustomProperty CustomProperty::int4(QString name, qint32 value)
{
    return CustomProperty(std::move(name), Value(std::in_place_index<1>, value));
}

CustomProperty CustomProperty::boolean(QString name, bool value)
{
    return CustomProperty(std::move(name), Value(std::in_place_index<2>, value));
}

CustomProperty CustomProperty::fileTime(QString name, QDateTime value)
{
    return CustomProperty(std::move(name), Value(std::in_place_index<3>, std::move(value)));
}

// Converts to UTC before formatting and drops fractions of a second: 09:08:09.700 at two hours
// east of UTC becomes 07:08:09Z. Callers here leave out invalid times first, as those have no text
// form.
std::string propertyTime(const QDateTime &time)
{
    return time.toTimeZone(QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))
        .toStdString();
}

std::string corePropertiesXml(const std::string *templatePart, const CoreProperties &core)
{
    pugi::xml_document doc;
    pugi::xml_node root;
    // The root must match by local name and namespace both; any other document is replaced by a
    // new root, and its content is not carried over.
    if (templatePart && loadXml(doc, *templatePart) &&
        localName(doc.document_element().name()) == "coreProperties" &&
        namespaceOf(doc.document_element()) == kCoreNs)
        root = doc.document_element();
    else
        root = newRoot(doc);

    auto text = [&](const std::optional<QString> &value, const CoreElement &e) {
        if (value)
            setCore(root, e, propertyText(*value));
    };
    auto time = [&](const std::optional<QDateTime> &value, const CoreElement &e) {
        // An invalid time counts as unset, so the template's value stays.
        if (value && value->isValid())
            setCore(root, e, propertyTime(*value), true);
    };
    text(core.title, {kDcNs, "dc", "title"});
    text(core.subject, {kDcNs, "dc", "subject"});
    text(core.creator, {kDcNs, "dc", "creator"});
    text(core.keywords, {kCoreNs, "cp", "keywords"});
    text(core.description, {kDcNs, "dc", "description"});
    text(core.lastModifiedBy, {kCoreNs, "cp", "lastModifiedBy"});
    text(core.category, {kCoreNs, "cp", "category"});
    time(core.created, {kDcTermsNs, "dcterms", "created"});
    time(core.modified, {kDcTermsNs, "dcterms", "modified"});
    return saveXml(doc);
}

std::string customPropertiesXml(const std::vector<CustomProperty> &properties)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Properties");
    root.append_attribute("xmlns") = kCustomNs;
    root.append_attribute("xmlns:vt") = kVtNs;
    QSet<QString> names;
    int pid = 2; // 0 and 1 are reserved
    for (const CustomProperty &p : properties) {
        // The first property of a name wins, compared without case. An invalid time is skipped
        // before its name is recorded, so a later property of that name is still written.
        const QString folded = p.name().toCaseFolded();
        if (names.contains(folded) || (p.value().index() == 3 && !std::get<3>(p.value()).isValid()))
            continue;
        names.insert(folded);
        pugi::xml_node property = root.append_child("property");
        property.append_attribute("fmtid") = kUserDefinedFmtid;
        // Counts up only for properties that are written, which leaves no gaps: Client, client,
        // Site get 2, none and 3.
        property.append_attribute("pid") = pid++;
        property.append_attribute("name") = propertyText(p.name()).c_str();
        std::string value;
        const char *type = "vt:lpwstr";
        switch (p.value().index()) {
        case 0:
            value = propertyText(std::get<0>(p.value()));
            break;
        case 1:
            type = "vt:i4";
            value = std::to_string(std::get<1>(p.value()));
            break;
        case 2:
            type = "vt:bool";
            value = std::get<2>(p.value()) ? "true" : "false";
            break;
        default:
            type = "vt:filetime";
            value = propertyTime(std::get<3>(p.value()));
            break;
        }
        property.append_child(type).append_child(pugi::node_pcdata).set_value(value.c_str());
    }
    return saveXml(doc);
}

} // namespace xlsx
