/*
 * Lists the entries of a zip through libzip, but inflates and checks their data itself with zlib.
 * open() builds the entry list, refusing the zip as a whole when a name would reach outside the
 * target folder. stream() turns one entry into a source that is pulled with next(), which fetches
 * compressed bytes, inflates them and keeps a running size and CRC. The final size and CRC checks
 * run only in the call that returns false, so data is not proven intact until the stream is
 * drained. read() and verify() are loops that do just that.
 */
#include "xlsx/XlsxZipReader.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <zip.h>
#include <zlib.h>

namespace xlsx {

// The message joins the entry and the detail with ": ", and leaves out whichever is empty: entry
// "a.xml" without detail gives just "a.xml". The kind also goes to the base class as a number.
ZipReadError::ZipReadError(Kind kind, const std::string &entry, const QString &detail)
    : Failure(int(kind), entry.empty()
                             ? detail
                             : QString::fromStdString(entry) +
                                   (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail)),
      kind(kind), entry(entry), detail(detail)
{
}

namespace {

constexpr uint16_t kStored = 0, kDeflated = 8;
// Compressed bytes read from the zip at a time.
constexpr size_t kRawBytes = size_t(64) << 10;
// Deflate gives at most about 1032 bytes for one it takes.
constexpr uint64_t kMostInflation = 1032;

using Kind = ZipReadError::Kind;

// Being noreturn, it lets callers go on without a return or break after it, as the switch in
// open() does.
[[noreturn]] void fault(Kind kind, const std::string &entry, const QString &detail = QString())
{
    throw ZipReadError{kind, entry, detail};
}

// The text belongs to the error object, so it is copied into the QString before zip_error_fini
// frees it.
QString zipText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Why `name` would reach outside the folder a part is unpacked into; null when it would not.
// Both slashes count: the zip may be unpacked on Windows.
const char16_t *unsafeName(std::string_view name)
{
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return u"「/」で始まる";
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return u"ドライブ名で始まる";
    // Only a whole segment counts: "a/../b" is refused, "a..b" passes. A trailing slash leaves an
    // empty last segment at start == size, which substr still allows.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return u"「..」を含む";
        start = end + 1;
    }
    return nullptr;
}

QString methodName(uint16_t method)
{
    switch (method) {
    case 9:
        return QStringLiteral("Deflate64");
    case 12:
        return QStringLiteral("bzip2");
    case 14:
        return QStringLiteral("LZMA");
    case 93:
        return QStringLiteral("Zstandard");
    case 95:
        return QStringLiteral("XZ");
    case 98:
        return QStringLiteral("PPMd");
    default:
        return QStringLiteral("方式 %1").arg(method);
    }
}

#ifndef Q_OS_WIN
// These three put values together byte by byte, so neither the alignment of the buffer nor the
// byte order of the machine matters. The bytes 50 4b 05 06 read through le32 give 0x06054b50.
uint16_t le16(const unsigned char *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t le64(const unsigned char *p)
{
    return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32);
}

// Fills `out` with exactly `n` bytes or fails; reaching the end of the file early is a failure
// too. pread leaves the descriptor's own position alone.
bool readAt(int fd, uint64_t offset, std::string &out, size_t n)
{
    out.resize(n);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out.data() + done, n - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

// The first name the zip's central directory holds twice: libzip refuses such a zip without
// saying which. Empty when the directory cannot be read.
std::string repeatedName(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 22)
        return {};
    const auto size = uint64_t(st.st_size);
    // The end record takes 22 bytes plus a comment of at most 65535, so it must start within this
    // tail.
    const size_t tailLength = size_t(std::min<uint64_t>(size, 22 + 65535));
    std::string tail;
    if (!readAt(fd, size - tailLength, tail, tailLength))
        return {};
    const auto *t = reinterpret_cast<const unsigned char *>(tail.data());
    // Searches backwards from the last place the record can start. With a tail of 100 bytes, `at`
    // begins at 79 and the first place tested is 78, which leaves exactly 22 bytes. The loop also
    // stops at 0 without a match, so the signature is tested once more below.
    size_t at = tailLength - 22 + 1;
    do {
        --at;
    } while (at > 0 && le32(t + at) != 0x06054b50);
    if (le32(t + at) != 0x06054b50)
        return {};
    uint64_t count = le16(t + at + 10);
    uint64_t cdSize = le32(t + at + 12);
    uint64_t cdOffset = le32(t + at + 16);
    // A field filled with ones means that the real value stands in the ZIP64 record. Its locator
    // is the 20 bytes right before the end record and holds the record's offset at byte 8.
    if ((count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) && at >= 20 &&
        le32(t + at - 20) == 0x07064b50) {
        std::string record;
        if (!readAt(fd, le64(t + at - 20 + 8), record, 56))
            return {};
        const auto *r = reinterpret_cast<const unsigned char *>(record.data());
        if (le32(r) != 0x06064b50)
            return {};
        count = le64(r + 32);
        cdSize = le64(r + 40);
        cdOffset = le64(r + 48);
    }
    // Comparing with `size - cdOffset` cannot overflow as a sum could: in a file of 1000 bytes,
    // offset 900 with size 200 fails because 200 > 100. It also keeps the buffer below from
    // growing larger than the file.
    if (cdOffset > size || cdSize > size - cdOffset)
        return {};
    std::string cd;
    if (!readAt(fd, cdOffset, cd, size_t(cdSize)))
        return {};
    const auto *c = reinterpret_cast<const unsigned char *>(cd.data());
    // The views point into `cd`, which must stay unchanged while the set is in use; the name
    // returned is a copy.
    std::unordered_set<std::string_view> seen;
    size_t pos = 0;
    for (uint64_t i = 0; i < count && pos + 46 <= cd.size() && le32(c + pos) == 0x02014b50; ++i) {
        const size_t nameLength = le16(c + pos + 28);
        // A directory record is 46 fixed bytes followed by the name, the extra field and the
        // comment, so all three lengths are needed to find the next one.
        const size_t next = pos + 46 + nameLength + le16(c + pos + 30) + le16(c + pos + 32);
        if (pos + 46 + nameLength > cd.size())
            break;
        const std::string_view name(cd.data() + pos + 46, nameLength);
        if (!seen.insert(name).second)
            return std::string(name);
        pos = next;
    }
    return {};
}
#endif

} // namespace

// What one open stream holds. The entry is kept by pointer, so it must stay in place as long as
// the stream lives. `raw` holds compressed bytes and `out` inflated ones, and chunks handed out
// are views into one of them.
struct ZipReader::Stream::State
{
    ~State()
    {
        if (zInit)
            inflateEnd(&z);
        if (file)
            zip_fclose(file);
    }

    const Entry *entry = nullptr;
    uint64_t cap = UINT64_MAX;
    Chunks chunks = Chunks::Inflated;
    zip_file_t *file = nullptr;
    z_stream z{};
    bool zInit = false;
    std::string raw, out;
    uint64_t rawLeft = 0; // compressed bytes not yet read from the zip
    uint64_t inflated = 0;
    uLong crc = 0;
    bool streamEnded = false; // the deflate stream's last block has been seen
    bool done = false;

    [[noreturn]] void damaged(const QString &why) const { fault(Kind::Damaged, entry->name, why); }

    // The next compressed bytes into `raw`; false when none are left.
    bool readRaw(size_t most)
    {
        // Never asks for more than the entry still has, so a read of 0 bytes below means that the
        // zip ends before the entry does.
        raw.resize(size_t(std::min<uint64_t>(rawLeft, most)));
        if (raw.empty())
            return false;
        size_t got = 0;
        while (got < raw.size()) {
            const zip_int64_t n = zip_fread(file, raw.data() + got, raw.size() - got);
            if (n < 0)
                fault(Kind::Unreadable, entry->name,
                      QString::fromLocal8Bit(zip_error_strerror(zip_file_get_error(file))));
            if (n == 0)
                damaged(QStringLiteral("データが途中で終わっています"));
            got += size_t(n);
        }
        rawLeft -= raw.size();
        return true;
    }

    // Counts `n` more inflated bytes, refusing them past the cap or the declared size.
    void account(const char *data, size_t n)
    {
        inflated += n;
        // Which limit was passed decides the error. With a declared size of 50 and a cap of 100,
        // byte 51 means damage; with a size of 100 and a cap of 50 the entry is merely too large.
        // The check runs before the chunk is handed out.
        const uint64_t limit = std::min(cap, entry->size);
        if (inflated > limit) {
            if (entry->size < cap)
                damaged(QStringLiteral("展開すると記録されたサイズ (%1 バイト) を超えます")
                            .arg(entry->size));
            fault(Kind::TooLarge, entry->name);
        }
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(data), n);
    }

    // Inflates what `z` holds into `out` until `out` is full, the input is used up or the
    // stream ends; returns the bytes made. With no input left it still gives what the inflater
    // holds back.
    size_t inflateSome()
    {
        out.resize(kChunkBytes);
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        // Z_BUF_ERROR only says that no progress was possible and is not damage; the callers
        // decide whether more input can help.
        while (z.avail_out > 0 && !streamEnded) {
            const int r = inflate(&z, Z_NO_FLUSH);
            if (r == Z_STREAM_END)
                streamEnded = true;
            else if (r == Z_MEM_ERROR)
                throw std::bad_alloc();
            else if (r != Z_OK && r != Z_BUF_ERROR)
                damaged(QStringLiteral("圧縮されたデータが正しくありません"));
            // Nothing more without more input; or all of it taken, nothing held back.
            else if (r == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out > 0))
                break;
        }
        const size_t made = out.size() - z.avail_out;
        account(out.data(), made);
        // The deflate stream must end exactly where the entry's compressed data ends, so bytes
        // left in `z` or still in the zip are refused.
        if (streamEnded && (z.avail_in > 0 || rawLeft > 0))
            damaged(QStringLiteral("圧縮されたデータの後に余分なデータがあります"));
        return made;
    }

    // Points the inflater at `raw` without copying. It may be called only once the earlier input
    // is used up, and `raw` must not change until the inflater has taken it.
    void feed()
    {
        z.next_in = reinterpret_cast<Bytef *>(raw.data());
        z.avail_in = uInt(raw.size());
    }

    // The checks possible only at the end: the deflate stream is complete, the size is exact and
    // the CRC matches. `done` is set only when all pass, so a failed stream never reports a normal
    // end.
    void finish()
    {
        if (entry->method == kDeflated && !streamEnded)
            damaged(QStringLiteral("圧縮されたデータが途中で終わっています"));
        if (inflated != entry->size)
            damaged(QStringLiteral("展開したデータ (%1 バイト) が記録されたサイズ (%2 バイト) "
                                   "と違います")
                        .arg(inflated)
                        .arg(entry->size));
        // uLong may be 64 bits wide, while the recorded CRC has 32.
        if (uint32_t(crc) != entry->crc)
            damaged(QStringLiteral("CRC が記録と一致しません"));
        done = true;
    }

    // The chunk is a view into a buffer that the next call overwrites. A false return means that
    // the data ended and passed finish(); damage throws instead.
    bool next(std::string_view &chunk)
    {
        if (done)
            return false;
        // Here the caller gets the bytes as they stand in the zip. For a deflated entry they are
        // inflated as well, but only to check them; that output is dropped.
        if (entry->method == kStored || chunks == Chunks::AsStored) {
            if (!readRaw(kChunkBytes)) {
                // What the inflater still holds back, to the stream's end.
                while (entry->method == kDeflated && !streamEnded && inflateSome() > 0) {
                }
                finish();
                return false;
            }
            if (entry->method == kStored) {
                account(raw.data(), raw.size());
            } else {
                feed();
                // All of `raw` must be taken before the chunk is returned, because the next
                // readRaw overwrites it. One chunk may fill `out` many times over.
                for (;;) {
                    const size_t made = inflateSome();
                    if (streamEnded || (z.avail_in == 0 && z.avail_out > 0))
                        break;
                    if (made == 0) // neither output nor an error from input it holds
                        damaged(QStringLiteral("圧縮されたデータが正しくありません"));
                }
            }
            chunk = raw;
            return true;
        }
        for (;;) {
            if (streamEnded) {
                finish();
                return false;
            }
            // Inflating comes before reading, so output still held back from the last input is
            // given out first. On the first call there is no input yet; this makes 0 bytes and
            // falls through to readRaw.
            if (const size_t made = inflateSome()) {
                chunk = std::string_view(out.data(), made);
                return true;
            }
            // The stream can end without giving any bytes, as for an empty entry; going round
            // again reaches finish().
            if (streamEnded)
                continue;
            if (z.avail_in > 0) // neither output nor an error from input it holds
                damaged(QStringLiteral("圧縮されたデータが正しくありません"));
            if (!readRaw(kRawBytes)) {
                finish(); // which tells that the data ended early
                return false;
            }
            feed();
        }
    }
};

// State is complete only in this file, so the members that destroy one are defined here. zlib's
// inflate state points back to its z_stream, which must therefore keep its address; moving a
// Stream moves only the pointer to it.
ZipReader::Stream::Stream(std::unique_ptr<State> state) : m_s(std::move(state)) {}
ZipReader::Stream::Stream(Stream &&) noexcept = default;
ZipReader::Stream &ZipReader::Stream::operator=(Stream &&) noexcept = default;
ZipReader::Stream::~Stream() = default;

bool ZipReader::Stream::next(std::string_view &chunk)
{
    return m_s->next(chunk);
}

uint64_t ZipReader::Stream::inflated() const
{
    return m_s->inflated;
}

ZipReader::ZipReader() = default;

ZipReader::~ZipReader()
{
    if (m_zip)
        zip_discard(m_zip);
}

void ZipReader::open(const QByteArray &path)
{
    if (m_zip) {
        zip_discard(m_zip);
        m_zip = nullptr;
    }
    m_entries.clear();
    int code = 0;
#ifdef Q_OS_WIN
    m_zip = zip_open(path.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!m_zip) {
        if (code == ZIP_ER_NOENT)
            fault(Kind::Missing, {});
        if (code == ZIP_ER_EXISTS)
            fault(Kind::EntryTwice, {});
        fault(code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS ? Kind::NotZip : Kind::Unreadable, {},
              zipText(code));
    }
#else
    // Not blocking: a FIFO would wait here for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Saved at once, since later calls may overwrite errno.
        const int error = errno;
        fault(error == ENOENT || error == ENOTDIR ? Kind::Missing : Kind::Unreadable, {},
              systemReason(error));
    }
    struct stat st;
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        const bool folder = statted && S_ISDIR(st.st_mode);
        ::close(fd);
        fault(Kind::NotZip, {}, folder ? QStringLiteral("folder") : QString());
    }
    // libzip reads through a copy of the descriptor and closes this one when it succeeds.
    m_zip = zip_fdopen(fd, ZIP_CHECKCONS, &code);
    if (!m_zip) {
        // After a failure the descriptor is still ours, so the repeated name is looked up through
        // it before it is closed.
        std::string twice = code == ZIP_ER_EXISTS ? repeatedName(fd) : std::string();
        ::close(fd);
        switch (code) {
        case ZIP_ER_EXISTS:
            fault(Kind::EntryTwice, twice, zipText(code));
        case ZIP_ER_NOZIP:
        case ZIP_ER_INCONS:
            fault(Kind::NotZip, {}, zipText(code));
        default:
            fault(Kind::Unreadable, {}, zipText(code));
        }
    }
#endif
    // A zip refused is not half open.
    struct Closer
    {
        // Drops the zip and the entries gathered so far when a fault() in the loop below throws;
        // `done` is set only after the last entry.
        ZipReader &reader;
        bool done = false;
        ~Closer()
        {
            if (done)
                return;
            zip_discard(reader.m_zip);
            reader.m_zip = nullptr;
            reader.m_entries.clear();
        }
    } closer{*this};
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    m_entries.reserve(size_t(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t s;
        if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &s) != 0)
            fault(Kind::Unreadable, {},
                  QString::fromLocal8Bit(zip_error_strerror(zip_get_error(m_zip))));
        Entry e;
        e.name = s.name ? s.name : "";
        e.index = zip_uint64_t(i);
        if (const char16_t *why = unsafeName(e.name))
            fault(Kind::EntryName, e.name, QString::fromUtf16(why));
        e.method = uint16_t(s.comp_method);
        e.encrypted = (s.valid & ZIP_STAT_ENCRYPTION_METHOD) && s.encryption_method != ZIP_EM_NONE;
        e.size = s.size;
        e.compressed = s.comp_size;
        e.crc = s.crc;
        e.mtime = (s.valid & ZIP_STAT_MTIME) ? s.mtime : 0;
        m_entries.push_back(std::move(e));
    }
    closer.done = true;
}

ZipReader::Stream ZipReader::stream(const Entry &entry, uint64_t cap, Chunks chunks) const
{
    // Refused before anything is opened, so entries that cannot be read may still be listed; only
    // using one fails.
    if (entry.encrypted)
        fault(Kind::Encrypted, entry.name);
    if (entry.method != kStored && entry.method != kDeflated)
        fault(Kind::Method, entry.name, methodName(entry.method));
    auto s = std::make_unique<Stream::State>();
    s->entry = &entry;
    s->cap = cap;
    s->chunks = chunks;
    s->rawLeft = entry.compressed;
    s->crc = crc32_z(0, nullptr, 0);
    // Asks libzip for the bytes as stored. It then neither inflates nor checks the CRC, which is
    // why State does both.
    s->file = zip_fopen_index(m_zip, entry.index, ZIP_FL_COMPRESSED);
    if (!s->file)
        fault(Kind::Unreadable, entry.name,
              QString::fromLocal8Bit(zip_error_strerror(zip_get_error(m_zip))));
    if (entry.method == kDeflated) {
        // Raw deflate: a zip part has no zlib header.
        const int r = inflateInit2(&s->z, -MAX_WBITS);
        if (r == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (r != Z_OK)
            fault(Kind::Unreadable, entry.name, QString::fromLatin1(zError(r)));
        // Set only after a successful init, so that the destructor does not end an inflater that
        // never began.
        s->zInit = true;
    }
    return Stream(std::move(s));
}

std::string ZipReader::read(const Entry &entry, uint64_t cap) const
{
    Stream s = stream(entry, cap);
    // Room for what the entry declares, but never for more than its data could inflate to.
    const uint64_t most =
        entry.method == kStored ? entry.compressed : entry.compressed * kMostInflation + 64;
    std::string data;
    // The declared size is only a claim: an entry of 1000 deflated bytes declaring 4 GB reserves
    // at most 1000 * 1032 + 64 = 1032064 bytes.
    data.reserve(size_t(std::min({entry.size, cap, most, uint64_t(SIZE_MAX / 2)})));
    std::string_view chunk;
    while (s.next(chunk))
        data.append(chunk);
    return data;
}

// Returning normally is the success result; damage or passing the cap throws. The data is never
// gathered, so memory use stays at the stream's buffers.
void ZipReader::verify(const Entry &entry, uint64_t cap) const
{
    Stream s = stream(entry, cap, Chunks::AsStored);
    std::string_view chunk;
    while (s.next(chunk)) {
    }
}

} // namespace xlsx
