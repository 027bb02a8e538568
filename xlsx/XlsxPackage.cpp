/*
 * Reads the parts of a template zip, writes the parts of a new one and works out part names in
 * relationships. TemplatePackage lists the entries once in open(), and its reads then go to the
 * zip reader with the limit that fits the kind of read. On the way out, writeZip passes the parts
 * to a ZipWriter in the order given and turns its write errors into text. FramedStream supplies
 * head, body and tail to whoever pulls a streamed part.
 */
#include "xlsx/XlsxPackage.h"

#include "xlsx/XlsxZipWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>

namespace xlsx {

namespace {

char lower(char c)
{
    // ASCII letters only, whatever the locale; the bytes of UTF-8 characters beyond ASCII stay as
    // they are.
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

std::string folded(std::string_view name)
{
    std::string out(name);
    for (char &c : out)
        c = lower(c);
    return out;
}

} // namespace

void TemplatePackage::open(const QByteArray &path, PartLimits limits)
{
    m_entries.clear();
    m_limits = limits;
    m_zip.open(path);
    std::unordered_set<std::string> names;
    for (const Entry &e : m_zip.entries()) {
        if (e.name.empty() || e.name.back() == '/')
            continue; // folders are no parts of a package
        // "xl/Styles.xml" next to "xl/styles.xml" ends here, so find() has at most one match when
        // it ignores case.
        if (!names.insert(folded(e.name)).second)
            throw ZipReadError{ZipReadError::Kind::EntryTwice, e.name, QString()};
        m_entries.push_back(e);
    }
}

const TemplatePackage::Entry *TemplatePackage::find(std::string_view name) const
{
    for (const Entry &e : m_entries) {
        if (e.name == name)
            return &e;
    }
    for (const Entry &e : m_entries) {
        // The sizes must be compared first: std::equal reads name.size() characters from e.name
        // without checking where that ends.
        if (e.name.size() == name.size() &&
            std::equal(name.begin(), name.end(), e.name.begin(),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return &e;
    }
    return nullptr;
}

std::string TemplatePackage::read(const Entry &entry) const
{
    return m_zip.read(entry, m_limits.whole);
}

ZipReader::Stream TemplatePackage::stream(const Entry &entry, ZipReader::Chunks chunks) const
{
    return m_zip.stream(entry, m_limits.streamed, chunks);
}

void TemplatePackage::verify() const
{
    for (const Entry &e : m_entries)
        m_zip.verify(e, m_limits.streamed);
}

void FramedStream::rewind()
{
    m_phase = 0;
    rewindBody();
}

bool FramedStream::next(std::string &out)
{
    // Phases go 0 head, 1 body, 2 tail, 3 done. The call that finds the body complete still
    // returns true, perhaps having added nothing, and the tail follows with the next call; an
    // empty piece is therefore not the end.
    switch (m_phase) {
    case 0:
        out += m_head;
        m_phase = 1;
        return true;
    case 1:
        // Pieces of some 64 KiB: big enough for deflate, small enough to stay in cache.
        while (out.size() < 65536) {
            if (!nextItem(out)) {
                m_phase = 2;
                break;
            }
        }
        return true;
    case 2:
        out += m_tail;
        m_phase = 3;
        return true;
    default:
        return false;
    }
}

namespace {
// The parts into `fd`; throws ZipWriteError.
void writeParts(int fd, const std::vector<OutputPart> &parts, int level, parallel::Pool &workers,
                const std::function<void(uint64_t)> &onWritten)
{
    ZipWriter zip(fd, level, workers);
    zip.onWritten = onWritten;
    for (const OutputPart &part : parts) {
        // The first source set wins, in this order. `entry` must be set along with `copy`, and
        // `data` must be set when the other three are null, as both are dereferenced unchecked.
        if (part.copy)
            zip.addCopy(part.name, *part.copy, *part.entry);
        else if (part.pieces)
            zip.addPieces(part.name, *part.pieces);
        else if (part.stream)
            zip.addStream(part.name, *part.stream);
        else
            zip.addData(part.name, *part.data);
    }
    zip.finish();
}
} // namespace

bool writeZip(int fd, const std::vector<OutputPart> &parts, int level, QString &error,
              parallel::Pool &workers, const std::function<void(uint64_t)> &onWritten)
{
    try {
        writeParts(fd, parts, level, workers, onWritten);
    } catch (const ZipWriteError &e) {
        error = e.text();
        return false;
    }
    return true;
}

std::string partFolder(const std::string &part)
{
    const size_t slash = part.rfind('/');
    // Keeps the slash: "xl/workbook.xml" gives "xl/", and a name without a folder gives "". The
    // functions below join names to it directly.
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string resolveTarget(const std::string &folder, const std::string &target)
{
    // A leading slash means the target counts from the package root, so the folder is left out.
    std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos)
            end = joined.size();
        const std::string segment = joined.substr(start, end - start);
        if (segment == "..") {
            // A ".." above the root is ignored. With folder "xl/worksheets/", "../media/a.png"
            // drops "worksheets" and gives "xl/media/a.png".
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string &s : segments) {
        if (!out.empty())
            out += '/';
        out += s;
    }
    return out;
}

std::string relationshipsPartOf(const std::string &part)
{
    // "xl/workbook.xml" becomes "xl/_rels/workbook.xml.rels"; an empty name gives "_rels/.rels",
    // the package's own relationships.
    return partFolder(part) + "_rels/" + part.substr(partFolder(part).size()) + ".rels";
}

std::string relativeTarget(const std::string &folder, const std::string &part)
{
    // `folder` needs its trailing slash, as partFolder returns it. From "xl/", "xl/media/a.png"
    // becomes "media/a.png", while "docProps/app.xml" lies outside and becomes
    // "/docProps/app.xml"; resolveTarget turns both back into the part name.
    if (part.compare(0, folder.size(), folder) == 0)
        return part.substr(folder.size());
    return "/" + part;
}

} // namespace xlsx
