#pragma once
// A workbook's package as a whole. Reading: the structure of a template (its content types,
// the package's and the workbook's relationships, the sheets, the parts that hold the shared
// strings, the styles and the calculation chain). Writing: the new package assembled from it,
// every part copied as it is unless it is replaced, added or dropped.

#include "xlsx/XlsxPackage.h"
#include "xlsx/XlsxProperties.h"

#include <QString>
#include <functional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xlsx {

class WorkbookPackage
{
public:
    // What a zip that could be read holds; one that cannot throws ZipReadError.
    enum class Status {
        Ok,
        NotWorkbook, // a zip without content types, workbook part or workbook relationships
        Broken,      // `detail` names the structure part that does not parse
    };
    struct Sheet
    {
        QString name;
        std::string part; // resolved, as the zip spells it when the zip has it
    };

    WorkbookPackage() = default;
    WorkbookPackage(const WorkbookPackage &) = delete;
    WorkbookPackage &operator=(const WorkbookPackage &) = delete;

    // Reads the structure parts whole, within `limits`; throws ZipReadError.
    // `path` as the file system holds it.
    Status open(const QByteArray &path, QString &detail, PartLimits limits = {});

    const TemplatePackage &zip() const { return m_zip; }
    // False when the package has no such part; throws ZipReadError when it cannot be read.
    bool read(std::string_view part, std::string &data) const;

    const std::vector<Sheet> &sheets() const { return m_sheets; }
    // The sheet of this name, else the first whose name differs only by case; null if none.
    const Sheet *sheet(const QString &name) const;
    const std::string &workbookPart() const { return m_workbookPart; }
    // Empty when the workbook has no such part.
    const std::string &sharedStringsPart() const { return m_sharedStringsPart; }
    const std::string &stylesPart() const { return m_stylesPart; }
    // As the workbook's relationship names it, whether or not the zip has it.
    const std::string &calcChainPart() const { return m_calcChainPart; }
    // As the package's relationships name them, whether or not the zip has them; empty when
    // they name none.
    const std::string &corePropertiesPart() const { return m_corePart; }
    const std::string &customPropertiesPart() const { return m_customPart; }

    // Relationships added to the workbook or the package take this prefix and the first number that
    // makes an id the workbook does not use yet ("rId" by default).
    void setRelationshipIdPrefix(std::string prefix) { m_idPrefix = std::move(prefix); }

    // The content of a part of the new package: bytes in memory, or a stream. Neither means
    // no content: a part added with none is not added.
    struct Content
    {
        const std::string *data = nullptr;
        PartStream *stream = nullptr;
        const PiecedPart *pieces = nullptr;
        explicit operator bool() const { return data || stream || pieces; }
    };
    struct Changes
    {
        // The calculation chain lists the formula cells: a spreadsheet rebuilds it when it is
        // missing, and repairs the book when it names cells that hold no formula any more.
        bool dropCalcChain = false;
        std::vector<std::pair<std::string, Content>> replaced; // template parts, by zip name
        // For a workbook that has none: added beside the workbook part, with their content
        // types and relationships.
        Content sharedStrings, styles;
        // The document properties set in the core properties part and the custom one, each
        // replaced where the template has it, else added in docProps/ with its content type
        // and package relationship. Not owned.
        const DocumentProperties *properties = nullptr;
        // Sheets added right after the template's sheet `addedAfter` (its part), in this
        // order, each in a part of its own with the template sheet's relationships, print
        // titles and other names of its own, and listed in the extended properties beside it.
        struct AddedSheet
        {
            QString name;
            Content content;
        };
        std::string addedAfter;
        std::vector<AddedSheet> addedSheets;
    };
    class Assembly;

private:
    struct Relationship
    {
        std::string id, type, target; // target resolved to a part name
    };

    TemplatePackage m_zip;
    pugi::xml_document m_contentTypes, m_workbookRels, m_packageRels;
    std::string m_contentTypesPart, m_workbookPart, m_workbookRelsPart, m_packageRelsPart;
    std::vector<Relationship> m_relationships; // the workbook's internal ones
    std::vector<Sheet> m_sheets;
    std::string m_sharedStringsPart, m_stylesPart, m_calcChainPart, m_corePart, m_customPart;
    std::string m_appPart; // the extended properties, as the zip spells it; empty: none
    pugi::xml_document m_workbook;
    std::string m_idPrefix = "rId";
};

// The new package: [Content_Types].xml first, then the template's parts in their order (each
// copied, replaced or left out), then the added parts. The content types and the workbook's
// and the package's relationships are made anew only when they change; the template's
// package itself is never changed, so an assembly can be made again after a failed write.
// Setting core properties reads the template's part: that throws ZipReadError when it cannot
// be read (one that does not parse is made anew).
class WorkbookPackage::Assembly
{
public:
    Assembly(const WorkbookPackage &package, const Changes &changes);
    Assembly(const Assembly &) = delete;
    Assembly &operator=(const Assembly &) = delete;

    const std::vector<OutputPart> &parts() const { return m_parts; }
    // The workbook's relationships change.
    bool structureChanged() const { return m_structureChanged; }
    // The parts made anew (empty when the template's are copied).
    const std::string &contentTypes() const { return m_contentTypes; }
    const std::string &workbookRelationships() const { return m_workbookRels; }
    const std::string &packageRelationships() const { return m_packageRels; }

    // writeZip (XlsxPackage.h) of the parts into a descriptor, the big parts made and
    // compressed on `workers`.
    bool write(int fd, int level, QString &error,
               parallel::Pool &workers = parallel::Pool::callerOnly(),
               const std::function<void(uint64_t)> &onWritten = {}) const;

private:
    void addSheets(const WorkbookPackage &package, const Changes &changes,
                   const std::function<std::string(const std::string &part)> &addRelationship);
    bool m_structureChanged = false;
    std::string m_contentTypes, m_workbookRels, m_packageRels, m_coreXml, m_customXml;
    std::string m_workbookXml, m_appXml;
    std::vector<std::string> m_addedSheetParts; // the parts of Changes::addedSheets
    std::vector<std::string> m_addedSheetRels;  // their relationships' parts; empty: none
    std::vector<OutputPart> m_parts;
};

} // namespace xlsx
