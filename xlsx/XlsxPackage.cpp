#include "xlsx/XlsxPackage.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <memory>
#include <zip.h>

namespace xlsx {

namespace {

QString zipErrorText(zip_error_t *error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

// libzip takes file names as bytes on POSIX and as UTF-8 on Windows.
QByteArray fileName(const QString &path)
{
#ifdef Q_OS_WIN
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

} // namespace

TemplatePackage::~TemplatePackage()
{
    if (m_zip)
        zip_discard(m_zip);
}

ReadStatus TemplatePackage::open(const QString &path, QString &detail)
{
    const QFileInfo info(path);
    if (!info.exists())
        return ReadStatus::Missing;
    if (info.isDir()) {
        detail = QStringLiteral("folder");
        return ReadStatus::NotZip;
    }
    int code = 0;
    m_zip = zip_open(fileName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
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

uint64_t PartStream::size()
{
    if (!m_measured) {
        std::string piece;
        uint64_t total = 0;
        rewind();
        while (next(piece)) {
            total += piece.size();
            piece.clear();
        }
        total += piece.size();
        rewind();
        m_size = total;
        m_measured = true;
    }
    return m_size;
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

// Feeds one stream to libzip. The size is told up front so that libzip writes plain zip
// headers; without it every streamed part would carry Zip64 fields some readers refuse.
struct StreamFeed
{
    PartStream *stream;
    std::string piece;
    size_t at = 0;
    bool done = false;
    zip_error_t error;
    std::exception_ptr failure;
};

zip_int64_t feed(void *userdata, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *f = static_cast<StreamFeed *>(userdata);
    try {
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            f->stream->rewind();
            f->piece.clear();
            f->at = 0;
            f->done = false;
            return 0;
        case ZIP_SOURCE_READ: {
            auto *out = static_cast<char *>(data);
            zip_uint64_t filled = 0;
            while (filled < len) {
                if (f->at == f->piece.size()) {
                    if (f->done)
                        break;
                    f->piece.clear();
                    f->at = 0;
                    f->done = !f->stream->next(f->piece);
                    continue;
                }
                const size_t n = std::min<size_t>(size_t(len - filled), f->piece.size() - f->at);
                // Bytes of a part, not a C string.
                std::memcpy(out + filled, f->piece.data() + f->at, n); // NOLINT(bugprone-not-null-terminated-result)
                f->at += n;
                filled += n;
            }
            return zip_int64_t(filled);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *st = static_cast<zip_stat_t *>(data);
            zip_stat_init(st);
            st->size = f->stream->size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&f->error, data, len);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&f->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    } catch (...) {
        // Nothing may unwind through libzip; the failure is raised again after it gave up.
        f->failure = std::current_exception();
        zip_error_set(&f->error, ZIP_ER_INTERNAL, 0);
        return -1;
    }
}

} // namespace

bool writeZip(const QString &path, const std::vector<OutputPart> &parts, int level, QString &error)
{
    int code = 0;
    zip_t *za = zip_open(fileName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        error = zipErrorText(&e);
        zip_error_fini(&e);
        return false;
    }
    std::vector<std::unique_ptr<StreamFeed>> feeds;
    auto giveUp = [&](zip_error_t *e) {
        error = zipErrorText(e);
        zip_discard(za);
        for (const auto &f : feeds) {
            if (f->failure)
                std::rethrow_exception(f->failure);
        }
        return false;
    };
    for (const OutputPart &part : parts) {
        zip_source_t *src = nullptr;
        if (part.copy) {
            // The whole file from the start: libzip copies its compressed data unchanged.
            src = zip_source_zip(za, part.copy->archive(), part.index, 0, 0, -1);
        } else if (part.stream) {
            feeds.push_back(std::make_unique<StreamFeed>());
            StreamFeed *f = feeds.back().get();
            f->stream = part.stream;
            zip_error_init(&f->error);
            src = zip_source_function(za, feed, f);
        } else {
            src = zip_source_buffer(za, part.data->data(), part.data->size(), 0);
        }
        if (!src)
            return giveUp(zip_get_error(za));
        const zip_int64_t index = zip_file_add(za, part.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            return giveUp(zip_get_error(za));
        }
        if (part.copy)
            continue;
        if (zip_set_file_compression(za, zip_uint64_t(index), level ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                     zip_uint32_t(level)) != 0)
            return giveUp(zip_get_error(za));
    }
    if (zip_close(za) != 0)
        return giveUp(zip_get_error(za));
    for (const auto &f : feeds)
        zip_error_fini(&f->error);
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
