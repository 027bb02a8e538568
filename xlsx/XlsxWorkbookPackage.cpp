/*
 * Reads the structure of a template workbook's zip and puts together the list of parts for a new
 * zip based on it. open() follows the package's own links, from the content types and package
 * relationships to the workbook, its relationships and its sheets, and must return Ok before an
 * Assembly is made. The Assembly's constructor edits copies of the template's structural XML,
 * saves those that changed into its own strings, and lists each output part as new content or as a
 * reference to the template's entry. write() then gives that list to the zip writer. The parsed
 * documents of the package are never edited, as an Assembly takes them const.
 */
#include "xlsx/XlsxWorkbookPackage.h"

#include "xlsx/XlsxXml.h"

#include <algorithm>
#include <cctype>

namespace xlsx {

namespace {

const char kContentTypesPart[] = "[Content_Types].xml";
const char kPackageRelsPart[] = "_rels/.rels";
const char kDefaultWorkbookPart[] = "xl/workbook.xml";

// Relationship types read from a template are matched by their tail alone, whatever base they
// carry; for the workbook, its sheets, strings and styles, a type written here is this base
// followed by the tail.
const char kRelTypeBase[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kRelOfficeDocument[] = "/officeDocument";
const char kRelSharedStrings[] = "/sharedStrings";
const char kRelStyles[] = "/styles";
const char kRelCalcChain[] = "/calcChain";
const char kTypeSharedStrings[] =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
const char kTypeStyles[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
// Matched against the end of a content type, so the text before it does not matter.
const char kTypeCalcChainTail[] = "calcChain+xml";
// Core properties belong to the package, custom ones to the office document's family.
const char kRelCoreProperties[] = "/metadata/core-properties";
const char kRelCustomProperties[] = "/custom-properties";
const char kRelExtendedProperties[] = "/extended-properties";
const char kRelWorksheet[] = "/worksheet";
const char kTypeWorksheet[] =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
// The two properties types are written in full, because the core one does not share the base
// above.
const char kRelCorePropertiesType[] =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
const char kRelCustomPropertiesType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
const char kTypeCoreProperties[] = "application/vnd.openxmlformats-package.core-properties+xml";
const char kTypeCustomProperties[] =
    "application/vnd.openxmlformats-officedocument.custom-properties+xml";
const char kPackageRelsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
const char kDefaultCorePart[] = "docProps/core.xml";
const char kDefaultCustomPart[] = "docProps/custom.xml";

// The length is compared first: with a shorter `s` the subtraction would wrap round and compare()
// would throw.
bool endsWith(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Part names in a package do not differ by case alone.
bool sameName(std::string_view a, std::string_view b)
{
    // Folds A-Z only; bytes of other letters in a UTF-8 name must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

// Each step needs the names found by the one before it, so the order is fixed. Meant for one call
// per object, as the relationships and sheets are appended to what is there.
WorkbookPackage::Status WorkbookPackage::open(const QByteArray &path, QString &detail,
                                              PartLimits limits)
{
    m_zip.open(path, limits);

    // Reads and parses a part every workbook has; without it this is no workbook. Gives the
    // part's name as the zip spells it, empty on failure.
    Status status = Status::Ok;
    // Failure is reported through the captured `status`, so it has to be checked after each call
    // before the returned name is used. `detail` is set only for a part that is there but does not
    // parse.
    auto parse = [&](const std::string &name, pugi::xml_document &doc) {
        const TemplatePackage::Entry *entry = m_zip.find(name);
        if (!entry) {
            status = Status::NotWorkbook;
            return std::string();
        }
        if (!loadXml(doc, m_zip.read(*entry))) {
            status = Status::Broken;
            detail = QString::fromStdString(entry->name);
            return std::string();
        }
        return entry->name;
    };
    m_contentTypesPart = parse(kContentTypesPart, m_contentTypes);
    if (status != Status::Ok)
        return status;

    // The workbook part is what the package's relationships call the office document.
    m_workbookPart = kDefaultWorkbookPart;
    // A package without this part is accepted: the workbook is then sought by its usual name, and
    // m_packageRelsPart stays empty, which tells the Assembly to make the relationships from
    // nothing.
    if (m_zip.find(kPackageRelsPart)) {
        m_packageRelsPart = parse(kPackageRelsPart, m_packageRels);
        if (status != Status::Ok)
            return status;
        // The other parts show by an empty name that none was found yet; the workbook's name
        // already holds the default and needs a flag. In each case the first relationship of a
        // type wins.
        bool workbookFound = false;
        for (pugi::xml_node r = m_packageRels.document_element().first_child(); r;
             r = r.next_sibling()) {
            if (r.type() != pugi::node_element ||
                std::string_view(r.attribute("TargetMode").value()) == "External")
                continue;
            const std::string_view type = r.attribute("Type").value();
            std::string *part = nullptr;
            if (endsWith(type, kRelOfficeDocument) && !workbookFound) {
                part = &m_workbookPart;
                workbookFound = true;
            } else if (endsWith(type, kRelCoreProperties) && m_corePart.empty()) {
                part = &m_corePart;
            } else if (endsWith(type, kRelCustomProperties) && m_customPart.empty()) {
                part = &m_customPart;
            } else if (endsWith(type, kRelExtendedProperties) && m_appPart.empty()) {
                part = &m_appPart;
            }
            if (part) {
                *part = resolveTarget("", r.attribute("Target").value());
                // From here on names have the zip's spelling, so that later comparisons with entry
                // names can be exact. A target the zip lacks keeps its resolved name; for a
                // properties part that is where the Assembly will write it.
                if (const TemplatePackage::Entry *e = m_zip.find(*part))
                    *part = e->name;
            }
        }
    }
    pugi::xml_document &workbook = m_workbook;
    m_workbookPart = parse(m_workbookPart, workbook);
    if (status != Status::Ok)
        return status;
    // Required as well: without its relationships no sheet of the workbook could be traced to a
    // part, and the result is NotWorkbook.
    m_workbookRelsPart = parse(relationshipsPartOf(m_workbookPart), m_workbookRels);
    if (status != Status::Ok)
        return status;

    const std::string folder = partFolder(m_workbookPart);
    for (pugi::xml_node r = m_workbookRels.document_element().first_child(); r;
         r = r.next_sibling()) {
        if (r.type() != pugi::node_element ||
            std::string_view(r.attribute("TargetMode").value()) == "External")
            continue;
        // Targets are relative to the workbook's folder, so with the workbook in xl/
        // "worksheets/sheet1.xml" means "xl/worksheets/sheet1.xml". One that is not in the zip is
        // still recorded, and read() returns false for it.
        std::string target = resolveTarget(folder, r.attribute("Target").value());
        if (const TemplatePackage::Entry *e = m_zip.find(target))
            target = e->name;
        m_relationships.push_back(
            Relationship{r.attribute("Id").value(), r.attribute("Type").value(), target});
    }

    const pugi::xml_node sheets = childNamed(workbook.document_element(), "sheets");
    for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
        if (s.type() != pugi::node_element)
            continue;
        // This is the attribute with a namespace prefix, commonly r:id, which names a
        // relationship; sheetId is a separate number. A sheet whose id matches no relationship is
        // left out of m_sheets, so an index there need not be its place in the workbook.
        const std::string_view id = prefixedAttribute(s, "id").value();
        for (const Relationship &r : m_relationships) {
            if (r.id == id) {
                m_sheets.push_back(Sheet{QString::fromUtf8(s.attribute("name").value()), r.target});
                break;
            }
        }
    }

    auto ofType = [&](const char *tail) -> const Relationship * {
        for (const Relationship &r : m_relationships) {
            if (endsWith(r.type, tail))
                return &r;
        }
        return nullptr;
    };
    // Gives an empty name when the relationship is missing and also when it leads to a part the
    // zip does not hold, so a name that is not empty can be read.
    auto partOfType = [&](const char *tail) {
        const Relationship *r = ofType(tail);
        return r && m_zip.find(r->target) ? r->target : std::string();
    };
    // addSheets() uses the entry of this part without checking it again, so a name without an
    // entry must not remain.
    if (!m_appPart.empty() && !m_zip.find(m_appPart))
        m_appPart.clear();
    m_sharedStringsPart = partOfType(kRelSharedStrings);
    m_stylesPart = partOfType(kRelStyles);
    // Kept even when the zip has no such part: the name still serves to remove the relationship
    // and content type that mention it.
    if (const Relationship *r = ofType(kRelCalcChain))
        m_calcChainPart = r->target;
    return Status::Ok;
}

// Leaves `data` as it was when the part is not found.
bool WorkbookPackage::read(std::string_view part, std::string &data) const
{
    const TemplatePackage::Entry *entry = m_zip.find(part);
    if (!entry)
        return false;
    data = m_zip.read(*entry);
    return true;
}

// An exact match anywhere wins over one that differs in case: with sheets "data" and "Data",
// asking for "Data" gives the second. The pointer leads into m_sheets, and is null when neither
// pass finds the name.
const WorkbookPackage::Sheet *WorkbookPackage::sheet(const QString &name) const
{
    for (const Sheet &s : m_sheets) {
        if (s.name == name)
            return &s;
    }
    for (const Sheet &s : m_sheets) {
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

WorkbookPackage::Assembly::Assembly(const WorkbookPackage &package, const Changes &changes)
{
    // Empty both when the chain is to stay and when the template has none, so further down it has
    // to be tested before it is compared with a name.
    const std::string calcChain = changes.dropCalcChain ? package.m_calcChainPart : std::string();
    // Covers the changes that touch the workbook's relationships. Properties are not among them:
    // they hang on the package's relationships, so a change of properties alone leaves the
    // workbook's to be copied.
    m_structureChanged = !calcChain.empty() || changes.sharedStrings || changes.styles ||
                         !changes.addedSheets.empty();
    const std::string folder = partFolder(package.m_workbookPart);
    // Neither name is looked up in the zip before the part is added. Changes must therefore give
    // shared strings or styles this way only for a template without them; an existing part is
    // exchanged through `replaced`.
    const std::string stringsPart = folder + "sharedStrings.xml";
    const std::string stylesPart = folder + "styles.xml";

    // Copies of the template's structure, made only when something in them changes.
    pugi::xml_document typesDoc, relsDoc, packageRelsDoc;
    bool typesChanged = false, packageRelsChanged = false;
    // The first call makes the copy and marks the content types as changed, even if no edit
    // follows. Code that only wants to look must read the package's document while typesChanged is
    // false.
    auto types = [&] {
        if (!typesChanged) {
            typesDoc.reset(package.m_contentTypes);
            typesChanged = true;
        }
        return typesDoc.document_element();
    };
    // Ids are unique among all the relationships of a part, external ones and the ones added
    // here included.
    auto freeId = [&](const pugi::xml_node &rels) {
        std::string id;
        // Takes the lowest free number: with 1 and 3 in use after the prefix, the result ends in
        // 2. The existing ids are finite, so the loop ends.
        for (int n = 1;; ++n) {
            id = package.m_idPrefix + std::to_string(n);
            bool taken = false;
            for (pugi::xml_node r = rels.first_child(); r && !taken; r = r.next_sibling())
                taken = r.type() == pugi::node_element && id == r.attribute("Id").value();
            if (!taken)
                return id;
        }
    };
    auto addRelationship = [&](pugi::xml_node rels, const std::string &type,
                               const std::string &target) {
        // The element takes the namespace prefix of its parent, so it belongs to the same
        // namespace. It is already in the list when freeId() runs, but has no Id yet and so cannot
        // block a candidate.
        pugi::xml_node r = rels.append_child((prefixOf(rels) + "Relationship").c_str());
        const std::string id = freeId(rels);
        r.append_attribute("Id") = id.c_str();
        r.append_attribute("Type") = type.c_str();
        r.append_attribute("Target") = target.c_str();
        return id;
    };
    // The override that gives `part` its content type, added or corrected when needed.
    auto findOverride = [](const pugi::xml_node &root, const std::string &part) {
        // Part names in the content types begin with a slash that zip names lack; it is cut off
        // before comparing, and a name with nothing after it is passed over.
        for (pugi::xml_node o = root.first_child(); o; o = o.next_sibling()) {
            const std::string_view name = o.attribute("PartName").value();
            if (localName(o.name()) == "Override" && name.size() > 1 &&
                sameName(name.substr(1), part))
                return o;
        }
        return pugi::xml_node();
    };
    auto override_ = [&](const std::string &part, const char *type) {
        // Looks without calling types(), so an override that is already right does not cause the
        // content types to be rewritten.
        const pugi::xml_node now =
            findOverride(typesChanged ? types() : package.m_contentTypes.document_element(), part);
        if (now && std::string_view(now.attribute("ContentType").value()) == type)
            return;
        // Searched again because the node found above may belong to the template's document, while
        // the edit must go into the copy.
        pugi::xml_node o = findOverride(types(), part);
        if (!o) {
            o = types().append_child((prefixOf(types()) + "Override").c_str());
            o.append_attribute("PartName") = ("/" + part).c_str();
        }
        // Assigning to an attribute that does not exist does nothing in pugixml, so it is made
        // first.
        if (!o.attribute("ContentType"))
            o.append_attribute("ContentType");
        o.attribute("ContentType") = type;
    };

    if (m_structureChanged) {
        relsDoc.reset(package.m_workbookRels);
        pugi::xml_node rels = relsDoc.document_element();
        if (changes.dropCalcChain) {
            // An entry goes if it names the chain's part or has the chain's content type; the
            // second test also finds it when no relationship led to the part. The next sibling is
            // fetched first, since a removed node can no longer be asked for it.
            for (pugi::xml_node o = types().first_child(); o;) {
                const pugi::xml_node next = o.next_sibling();
                const std::string_view partName = o.attribute("PartName").value();
                if ((!calcChain.empty() && partName.size() > 1 &&
                     sameName(partName.substr(1), calcChain)) ||
                    endsWith(o.attribute("ContentType").value(), kTypeCalcChainTail))
                    types().remove_child(o);
                o = next;
            }
            for (pugi::xml_node r = rels.first_child(); r;) {
                const pugi::xml_node next = r.next_sibling();
                if (r.type() == pugi::node_element &&
                    endsWith(r.attribute("Type").value(), kRelCalcChain))
                    rels.remove_child(r);
                r = next;
            }
        }
        // Appends an override without looking for an existing one, unlike override_, which serves
        // parts the template may already list.
        auto add = [&](const std::string &part, const char *type, const char *relType) {
            pugi::xml_node o = types().append_child((prefixOf(types()) + "Override").c_str());
            o.append_attribute("PartName") = ("/" + part).c_str();
            o.append_attribute("ContentType") = type;
            addRelationship(rels, std::string(kRelTypeBase) + relType,
                            relativeTarget(folder, part));
        };
        if (changes.sharedStrings)
            add(stringsPart, kTypeSharedStrings, kRelSharedStrings);
        if (changes.styles)
            add(stylesPart, kTypeStyles, kRelStyles);
        // Runs on the same relationships document as the additions above, so the ids it is given
        // differ from theirs too. If the template's sheet is not found, the callback is never
        // called.
        if (!changes.addedSheets.empty())
            addSheets(package, changes, [&](const std::string &part) {
                override_(part, kTypeWorksheet);
                return addRelationship(rels, std::string(kRelTypeBase) + kRelWorksheet,
                                       relativeTarget(folder, part));
            });
        // Nothing after this edits the workbook's relationships, so they can be saved here; the
        // content types must wait for the properties.
        m_workbookRels = saveXml(relsDoc);
    }

    // The properties parts: where the package's relationships put them, else in docProps/.
    struct PropertiesPart
    {
        std::string name;
        bool inTemplate = false;
        const std::string *xml = nullptr;
    };
    std::vector<PropertiesPart> properties;
    if (changes.properties) {
        // Copied or made at the first call only, as a properties part that already has a
        // relationship needs no change here.
        auto packageRels = [&] {
            if (!packageRelsChanged) {
                packageRelsChanged = true;
                if (!package.m_packageRelsPart.empty()) {
                    packageRelsDoc.reset(package.m_packageRels);
                } else {
                    // A package without relationships: its workbook was found by its usual
                    // name, and the new relationships must still lead to it.
                    pugi::xml_node root = packageRelsDoc.append_child("Relationships");
                    root.append_attribute("xmlns") = kPackageRelsNs;
                    addRelationship(root, std::string(kRelTypeBase) + kRelOfficeDocument,
                                    package.m_workbookPart);
                }
            }
            return packageRelsDoc.document_element();
        };
        // Keeps the address of `xml`, so the caller must pass a string that outlives the
        // constructor, as the members m_coreXml and m_customXml do.
        auto place = [&](const std::string &named, const char *usual, const char *type,
                         const char *relType, const std::string &xml) {
            PropertiesPart part;
            part.name = named.empty() ? usual : named;
            if (const TemplatePackage::Entry *e = package.m_zip.find(part.name)) {
                part.name = e->name;
                part.inTemplate = true;
            }
            part.xml = &xml;
            // A name that came from the package's relationships already has its link, even if the
            // zip lacks the part; only a part placed under its usual name needs a new one.
            if (named.empty())
                addRelationship(packageRels(), relType, part.name);
            override_(part.name, type);
            properties.push_back(part);
        };
        const TemplatePackage::Entry *core =
            package.m_zip.find(package.m_corePart.empty() ? kDefaultCorePart : package.m_corePart);
        const std::string coreTemplate = core ? package.m_zip.read(*core) : std::string();
        // The template's core properties are passed on as the starting point, with null rather
        // than an empty text when there are none. The custom properties below are built from the
        // given ones alone, so an existing custom part is replaced whole.
        m_coreXml = corePropertiesXml(core ? &coreTemplate : nullptr, changes.properties->core);
        place(package.m_corePart, kDefaultCorePart, kTypeCoreProperties, kRelCorePropertiesType,
              m_coreXml);
        if (changes.properties->custom) {
            m_customXml = customPropertiesXml(*changes.properties->custom);
            place(package.m_customPart, kDefaultCustomPart, kTypeCustomProperties,
                  kRelCustomPropertiesType, m_customXml);
        }
    }
    // Saved only now because both the workbook's changes and the properties may have added
    // overrides.
    if (typesChanged)
        m_contentTypes = saveXml(typesDoc);
    if (packageRelsChanged)
        m_packageRels = saveXml(packageRelsDoc);

    auto content = [](const std::string &name, const Content &c) {
        OutputPart part;
        part.name = name;
        part.data = c.data;
        part.stream = c.stream;
        part.pieces = c.pieces;
        return part;
    };
    // Only refers to the entry in the template's zip; nothing is read here, so listing a large
    // part costs no memory for its bytes.
    auto copy = [&](const TemplatePackage::Entry &e) {
        OutputPart part;
        part.name = e.name;
        part.copy = &package.m_zip;
        part.entry = &e;
        return part;
    };

    // The content types are put first wherever the template had them, and the loop below skips
    // this entry by its address so that it is not listed twice. The entry exists because open()
    // fails without it.
    const TemplatePackage::Entry *typesEntry = package.m_zip.find(package.m_contentTypesPart);
    if (typesChanged)
        m_parts.push_back(content(typesEntry->name, Content{&m_contentTypes}));
    else
        m_parts.push_back(copy(*typesEntry));
    // Only for a template without package relationships; otherwise the changed text takes the old
    // entry's place in the loop.
    if (packageRelsChanged && package.m_packageRelsPart.empty())
        m_parts.push_back(content(kPackageRelsPart, Content{&m_packageRels}));
    // Each remaining entry is dropped, exchanged in place or copied, which keeps the template's
    // order. The structural parts are tested before `replaced`, so for those the text made here
    // wins over one the caller supplies.
    for (const TemplatePackage::Entry &e : package.m_zip.entries()) {
        if (&e == typesEntry || (!calcChain.empty() && sameName(e.name, calcChain)))
            continue;
        if (m_structureChanged && e.name == package.m_workbookRelsPart) {
            m_parts.push_back(content(e.name, Content{&m_workbookRels}));
            continue;
        }
        if (packageRelsChanged && e.name == package.m_packageRelsPart) {
            m_parts.push_back(content(e.name, Content{&m_packageRels}));
            continue;
        }
        if (!m_workbookXml.empty() && e.name == package.m_workbookPart) {
            m_parts.push_back(content(e.name, Content{&m_workbookXml}));
            continue;
        }
        if (!m_appXml.empty() && e.name == package.m_appPart) {
            m_parts.push_back(content(e.name, Content{&m_appXml}));
            continue;
        }
        const auto property =
            std::find_if(properties.begin(), properties.end(),
                         [&](const PropertiesPart &p) { return p.name == e.name; });
        if (property != properties.end()) {
            m_parts.push_back(content(e.name, Content{property->xml}));
            continue;
        }
        // Names are compared exactly, so `replaced` has to use the zip's spelling. An entry there
        // without content counts as no replacement and the part is copied.
        const auto replaced =
            std::find_if(changes.replaced.begin(), changes.replaced.end(),
                         [&](const auto &r) { return r.first == e.name && r.second; });
        m_parts.push_back(replaced != changes.replaced.end() ? content(e.name, replaced->second)
                                                             : copy(e));
    }
    // `k` runs over three lists in step: the part names, their relationships' names and the
    // caller's sheets.
    for (size_t k = 0; k < m_addedSheetParts.size(); ++k) {
        m_parts.push_back(content(m_addedSheetParts[k], changes.addedSheets[k].content));
        if (!m_addedSheetRels[k].empty()) {
            // The new sheet gets the template sheet's relationships unchanged under its own name.
            // Both parts lie in the same folder, so the relative targets lead to the same places.
            // The lookup succeeds because the name is filled only when this entry exists.
            OutputPart rels = copy(*package.m_zip.find(relationshipsPartOf(changes.addedAfter)));
            rels.name = m_addedSheetRels[k];
            m_parts.push_back(rels);
        }
    }
    if (changes.sharedStrings)
        m_parts.push_back(content(stringsPart, changes.sharedStrings));
    if (changes.styles)
        m_parts.push_back(content(stylesPart, changes.styles));
    for (const PropertiesPart &p : properties) {
        if (!p.inTemplate)
            m_parts.push_back(content(p.name, Content{p.xml}));
    }
}

namespace {
// A sheet's name as a formula refers to it: quoted, its quotes doubled.
std::string quotedSheet(const std::string &name)
{
    // For example, O'Brien becomes 'O''Brien'.
    std::string out = "'";
    for (char c : name) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// `formula` with every reference to sheet `from` made one to `to`.
std::string withSheet(std::string formula, const std::string &from, const std::string &to)
{
    // The new name is always written quoted, whichever way the old one stood: from "List" to "List
    // 2", List!$1:$2 becomes 'List 2'!$1:$2. The two passes look for the quoted spelling, then the
    // bare one.
    const std::string target = quotedSheet(to) + "!";
    for (const std::string &given : {quotedSheet(from) + "!", from + "!"}) {
        for (size_t at = 0; (at = formula.find(given, at)) != std::string::npos;) {
            // Not the tail of a longer name.
            const bool inside =
                at > 0 && (std::isalnum(uint8_t(formula[at - 1])) || formula[at - 1] == '_' ||
                           formula[at - 1] == '.' || formula[at - 1] == '\'');
            // Applies to the bare spelling only, which has no mark where it starts: for "List",
            // the reference OldList!A1 is left alone.
            if (inside && given[0] != '\'') {
                at += given.size();
                continue;
            }
            formula.replace(at, given.size(), target);
            // Going on behind the text just written keeps a new name that contains the old one
            // from being found again in the same pass.
            at += target.size();
        }
    }
    return formula;
}

// A snapshot of node handles, not copies of nodes: a caller can insert siblings while walking it
// without meeting the ones it added.
std::vector<pugi::xml_node> elements(const pugi::xml_node &parent)
{
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element)
            out.push_back(n);
    }
    return out;
}
} // namespace

// Makes the workbook's XML and, where possible, the extended properties with the added sheets in
// them. A text left empty tells the constructor to copy the template's part.
void WorkbookPackage::Assembly::addSheets(
    const WorkbookPackage &package, const Changes &changes,
    const std::function<std::string(const std::string &part)> &addRelationship)
{
    pugi::xml_document doc;
    doc.reset(package.m_workbook);
    const pugi::xml_node root = doc.document_element();
    pugi::xml_node sheets = childNamed(root, "sheets");
    const std::vector<pugi::xml_node> listed = elements(sheets);
    // The template's sheet, by its place among the sheets.
    size_t source = listed.size();
    std::string sourceName;
    uint64_t lastId = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        // The highest id of all sheets, not just those up to the template's: with ids 1 and 4 the
        // added sheets get 5 and 6.
        lastId = std::max<uint64_t>(lastId, listed[i].attribute("sheetId").as_ullong());
        const std::string_view id = prefixedAttribute(listed[i], "id").value();
        for (const Relationship &r : package.m_relationships) {
            if (source == listed.size() && r.id == id && sameName(r.target, changes.addedAfter)) {
                source = i;
                sourceName = listed[i].attribute("name").value();
            }
        }
    }
    // Without the template's sheet there is nothing to copy; no part is added and the workbook
    // stays as it is.
    if (source == listed.size())
        return;
    const size_t added = changes.addedSheets.size();

    // Parts beside the template's sheet: "sheet2.xml", ... as the zip has none of them yet.
    const std::string folder = partFolder(changes.addedAfter);
    const bool hasRels = package.m_zip.find(relationshipsPartOf(changes.addedAfter)) != nullptr;
    pugi::xml_node after = listed[source];
    std::vector<std::string> names;
    // `n` carries on from sheet to sheet and is raised before use, so the first name tried is
    // sheet2.xml. If the zip has sheet2 and sheet3, two added sheets become sheet4 and sheet5.
    for (size_t k = 0, n = 1; k < added; ++k) {
        std::string part;
        do
            part = folder + "sheet" + std::to_string(++n) + ".xml";
        while (package.m_zip.find(part) ||
               std::find(m_addedSheetParts.begin(), m_addedSheetParts.end(), part) !=
                   m_addedSheetParts.end());
        m_addedSheetParts.push_back(part);
        m_addedSheetRels.push_back(hasRels ? relationshipsPartOf(part) : std::string());
        const std::string id = addRelationship(part);
        const std::string name = changes.addedSheets[k].name.toStdString();
        names.push_back(name);
        // A copy keeps the other attributes of the template's entry. Each goes in after the one
        // before it; inserting always behind the template's would reverse the order.
        pugi::xml_node sheet = sheets.insert_copy_after(listed[source], after);
        sheet.attribute("name") = name.c_str();
        sheet.attribute("sheetId") = std::to_string(++lastId).c_str();
        prefixedAttribute(sheet, "id") = id.c_str();
        after = sheet;
    }

    // Names of a sheet's own (print titles, print area) follow the sheets' places.
    if (pugi::xml_node defined = childNamed(root, "definedNames")) {
        // localSheetId is a place counted from 0, not a sheetId; names without it belong to the
        // whole workbook and stay. With the template's sheet at 1 and two added, a name at 2 moves
        // to 4, and one at 1 stays and is copied for 2 and 3.
        for (const pugi::xml_node &d : elements(defined)) {
            pugi::xml_attribute local = d.attribute("localSheetId");
            if (!local)
                continue;
            const uint64_t at = local.as_ullong();
            if (at > source) {
                local = std::to_string(at + added).c_str();
            } else if (at == source) {
                pugi::xml_node last = d;
                for (size_t k = 0; k < added; ++k) {
                    pugi::xml_node copy = defined.insert_copy_after(d, last);
                    copy.attribute("localSheetId") = std::to_string(source + 1 + k).c_str();
                    // Only references to the template's sheet are turned to the new one; those to
                    // other sheets remain.
                    copy.text().set(withSheet(d.text().get(), sourceName, names[k]).c_str());
                    last = copy;
                }
            }
        }
    }
    if (const pugi::xml_node views = childNamed(root, "bookViews")) {
        for (const pugi::xml_node &v : elements(views)) {
            for (const char *index : {"activeTab", "firstSheet"}) {
                pugi::xml_attribute a = v.attribute(index);
                // These are places too, and move only when behind the template's sheet: with it at
                // 0 and two sheets added, an active tab of 1 becomes 3, while 0 still means the
                // template's.
                if (a && a.as_ullong() > source)
                    a = std::to_string(a.as_ullong() + added).c_str();
            }
        }
    }
    // Saved before the extended properties are tried, so that giving up on those loses none of the
    // sheets.
    m_workbookXml = saveXml(doc);

    // The extended properties list the sheets' names under their kind's heading.
    if (package.m_appPart.empty())
        return;
    pugi::xml_document app;
    if (!loadXml(app, package.m_zip.read(*package.m_zip.find(package.m_appPart))))
        return;
    const pugi::xml_node headings =
        childNamed(childNamed(app.document_element(), "HeadingPairs"), "vector");
    pugi::xml_node titles =
        childNamed(childNamed(app.document_element(), "TitlesOfParts"), "vector");
    const std::vector<pugi::xml_node> titleNodes = elements(titles);
    // Again the count stands for "not found"; the first title equal to the sheet's name is taken.
    size_t title = titleNodes.size();
    for (size_t i = 0; i < titleNodes.size() && title == titleNodes.size(); ++i) {
        if (titleNodes[i].text().get() == sourceName)
            title = i;
    }
    const std::vector<pugi::xml_node> pairs = elements(headings);
    pugi::xml_node count;
    // The headings alternate between a kind's name and its number of titles, while the titles form
    // one flat list; `first` is where the current kind begins in it. With counts 3 and 2, title 1
    // falls into the first kind, places 0 to 2, and title 4 into the second, places 3 and 4.
    for (size_t i = 1, first = 0; i < pairs.size() && title < titleNodes.size(); i += 2) {
        const pugi::xml_node n = pairs[i].first_child();
        const uint64_t c = n.text().as_ullong();
        if (title >= first && title < first + c) {
            count = n;
            break;
        }
        first += c;
    }
    // Also reached when the title was not found, as the loop then never runs. The template's part
    // is copied rather than written with a count that does not fit its list.
    if (!count)
        return;
    count.text().set(std::to_string(count.text().as_ullong() + added).c_str());
    pugi::xml_node last = titleNodes[title];
    for (const std::string &name : names) {
        last = titles.insert_copy_after(titleNodes[title], last);
        last.text().set(name.c_str());
    }
    // The size covers the titles of all kinds, so it grows from the whole list's length, not from
    // the kind's count. No heading is added, so that vector's size stays.
    titles.attribute("size") = std::to_string(titleNodes.size() + added).c_str();
    m_appXml = saveXml(app);
}

// The parts hold pointers, not bytes: this object, the package and the contents named in Changes
// have to remain in place until this returns.
bool WorkbookPackage::Assembly::write(int fd, int level, QString &error, parallel::Pool &workers,
                                      const std::function<void(uint64_t)> &onWritten) const
{
    return writeZip(fd, m_parts, level, error, workers, onWritten);
}

} // namespace xlsx
