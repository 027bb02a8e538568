#include "xlsx/XlsxPackage.h"

#include "xlsx/XlsxZipWriter.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <zip.h>

namespace xlsx {

namespace {

QString zipErrorText(zip_error_t *error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

} // namespace

TemplatePackage::~TemplatePackage()
{
    if (m_zip)
        zip_discard(m_zip);
}

ReadStatus TemplatePackage::open(const QByteArray &path, QString &detail)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return ReadStatus::Missing;
    if (S_ISDIR(st.st_mode)) {
        detail = QStringLiteral("folder");
        return ReadStatus::NotZip;
    }
    int code = 0;
    m_zip = zip_open(path.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!m_zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        detail = zipErrorText(&error);
        zip_error_fini(&error);
        switch (code) {
        case ZIP_ER_NOENT:
            return ReadStatus::Missing;
        case ZIP_ER_NOZIP:
        case ZIP_ER_INCONS:
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
            return ReadStatus::NotZip;
        default:
            return ReadStatus::Unreadable;
        }
    }
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    m_entries.reserve(size_t(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) != 0) {
            detail = zipErrorText(zip_get_error(m_zip));
            return ReadStatus::Unreadable;
        }
        const std::string name = st.name;
        if (name.empty() || name.back() == '/')
            continue; // folders are no parts of a package
        m_entries.push_back(Entry{name, zip_uint64_t(i), st.size});
    }
    return ReadStatus::Ok;
}

const TemplatePackage::Entry *TemplatePackage::find(std::string_view name) const
{
    for (const Entry &e : m_entries) {
        if (e.name == name)
            return &e;
    }
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    for (const Entry &e : m_entries) {
        if (e.name.size() == name.size() &&
            std::equal(name.begin(), name.end(), e.name.begin(),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return &e;
    }
    return nullptr;
}

bool TemplatePackage::read(const Entry &entry, std::string &data, QString &detail) const
{
    zip_file_t *file = zip_fopen_index(m_zip, entry.index, 0);
    if (!file) {
        detail = zipErrorText(zip_get_error(m_zip));
        return false;
    }
    data.resize(size_t(entry.size));
    const zip_int64_t n = zip_fread(file, data.data(), entry.size);
    const bool ok = n == zip_int64_t(entry.size);
    if (!ok)
        detail = zipErrorText(zip_file_get_error(file));
    zip_fclose(file);
    return ok;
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

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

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
            zip.addCopy(part.name, *part.copy, part.index);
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
        error = systemText(file.error());
        return false;
    }
    try {
        writeParts(file.fd(), parts, level, threads);
    } catch (const ZipWriteError &e) {
        error = e.text;
        return false;
    }
    if (const int failed = file.place()) {
        error = systemText(failed);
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
        error = e.text;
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
