#include "xlsx/XlsxPackage.h"

#include "xlsx/XlsxZipWriter.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace xlsx {

namespace {

char lower(char c)
{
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

// A file beside the target, made for this write alone, removed unless it took the target's
// place.
class TemporaryFile
{
public:
    explicit TemporaryFile(QByteArray target) : m_target(std::move(target))
    {
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_path =
                m_target + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
            m_fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0)
            m_error = errno;
    }
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_placed && !m_path.isEmpty() && m_error == 0)
            ::unlink(m_path.constData());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const { return m_fd; }
    int error() const { return m_error; }
    // Closes the file and puts it in the target's place; the system's error when it fails.
    int place()
    {
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            return errno;
        if (::rename(m_path.constData(), m_target.constData()) != 0)
            return errno;
        m_placed = true;
        return 0;
    }

private:
    QByteArray m_target, m_path;
    int m_fd = -1;
    int m_error = 0;
    bool m_placed = false;
};

} // namespace

namespace {
// The parts into `fd`; throws ZipWriteError.
void writeParts(int fd, const std::vector<OutputPart> &parts, int level, int threads,
                const std::function<void(uint64_t)> &onWritten = {})
{
    ZipWriter zip(fd, level, threads);
    zip.onWritten = onWritten;
    for (const OutputPart &part : parts) {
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

bool writeZip(const QByteArray &path, const std::vector<OutputPart> &parts, int level,
              QString &error, int threads)
{
    TemporaryFile file(path);
    if (file.fd() < 0) {
        error = systemReason(file.error());
        return false;
    }
    try {
        writeParts(file.fd(), parts, level, threads);
    } catch (const ZipWriteError &e) {
        error = e.text();
        return false;
    }
    if (const int failed = file.place()) {
        error = systemReason(failed);
        return false;
    }
    return true;
}

bool writeZip(int fd, const std::vector<OutputPart> &parts, int level, QString &error, int threads,
              const std::function<void(uint64_t)> &onWritten)
{
    try {
        writeParts(fd, parts, level, threads, onWritten);
    } catch (const ZipWriteError &e) {
        error = e.text();
        return false;
    }
    return true;
}

std::string partFolder(const std::string &part)
{
    const size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string resolveTarget(const std::string &folder, const std::string &target)
{
    std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos)
            end = joined.size();
        const std::string segment = joined.substr(start, end - start);
        if (segment == "..") {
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
    return partFolder(part) + "_rels/" + part.substr(partFolder(part).size()) + ".rels";
}

std::string relativeTarget(const std::string &folder, const std::string &part)
{
    if (part.compare(0, folder.size(), folder) == 0)
        return part.substr(folder.size());
    return "/" + part;
}

} // namespace xlsx
