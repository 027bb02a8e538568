#include "xlsx/XlsxZipWriter.h"

#include "parallel/OrderedPieces.h"
#include "xlsx/XlsxDeflate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <unistd.h>

namespace xlsx {

namespace {
constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr uint16_t kUtf8Name = 0x0800;
constexpr uint16_t kFastDeflate = 0x0004; // the "fast" compression option bits (1-2)
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr size_t kBufferBytes = size_t(1) << 20;
// Made on Unix; files readable by everyone.
constexpr uint32_t kExternal = 0100644u << 16;

// The version a reader needs: 2.0, or 4.5 for 64-bit fields.
uint16_t needed(bool wide)
{
    return wide ? 45 : 20;
}
// The 3 in the high byte names Unix as the host, which is what makes readers take kExternal as a
// file mode.
uint16_t madeBy(bool wide)
{
    return uint16_t(0x0300 | needed(wide));
}

void le16(std::string &out, uint16_t v)
{
    out += char(v & 0xFF);
    out += char(v >> 8);
}
void le32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}
void le64(std::string &out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

// Packs local time into the two 16-bit DOS fields. Seconds are halved to fit five bits: 13:45:31
// gives 13 << 11 | 45 << 5 | 15 = 28079. tm_year 100, tm_mon 2, day 5 gives 20 << 9 | 3 << 5 | 5 =
// 10341. Times before 1980 cannot be stored and become its first day.
void dosTime(time_t t, uint16_t &time, uint16_t &date)
{
    struct tm parts
    {
    };
    if (!localtime_r(&t, &parts) || parts.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1; // 1980-01-01
        return;
    }
    time = uint16_t((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
    date = uint16_t(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
}

bool ascii(const std::string &name)
{
    // The cast matters where char is signed: there a byte of 0x80 or more would be negative and
    // pass the test.
    return std::all_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x80; });
}

} // namespace

ZipWriter::ZipWriter(int fd, int level, parallel::Pool &workers)
    : m_fd(fd), m_level(level < 0   ? 0
                        : level > 9 ? 9
                                    : level),
      m_workers(workers)
{
    dosTime(::time(nullptr), m_time, m_date);
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    m_base = at < 0 ? 0 : at;
    m_buffer.reserve(kBufferBytes + 4096);
}

void ZipWriter::put(const void *data, size_t n)
{
    m_buffer.append(static_cast<const char *>(data), n);
    // Counts what has been handed over, buffered or not, so it is the zip offset of the next byte.
    m_offset += n;
    if (m_buffer.size() >= kBufferBytes)
        flush();
}

void ZipWriter::writeOut(const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t done = ::write(m_fd, data, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            throw ZipWriteError{systemReason(errno)};
        }
        data += done;
        n -= size_t(done);
    }
}

void ZipWriter::flush()
{
    writeOut(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    if (onWritten)
        onWritten(uint64_t(m_base) + m_offset);
}

void ZipWriter::putLarge(const char *data, size_t n)
{
    // Straight from where they stand, past the buffer.
    if (n < kBufferBytes / 4) {
        put(data, n);
        return;
    }
    flush();
    writeOut(data, n);
    m_offset += uint64_t(n);
    if (onWritten)
        onWritten(uint64_t(m_base) + m_offset);
}

void ZipWriter::writeAt(uint64_t offset, const std::string &bytes)
{
    flush();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done,
                                   off_t(m_base + int64_t(offset + done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw ZipWriteError{systemReason(errno)};
        }
        done += size_t(n);
    }
}

ZipWriter::Entry &ZipWriter::begin(const std::string &name, uint16_t method, uint64_t sizeBound)
{
    Entry &e = m_entries.emplace_back();
    e.name = name;
    e.method = method;
    e.flags = uint16_t((ascii(name) ? 0 : kUtf8Name) |
                       (method == kDeflated && m_level == 1 ? kFastDeflate : 0));
    e.time = m_time;
    e.date = m_date;
    e.offset = m_offset;
    // Deflate may grow what does not compress by a little.
    e.wide = sizeBound >= kMax32 || sizeBound + sizeBound / 64 + 65536 >= kMax32;

    std::string h;
    le32(h, 0x04034b50);
    le16(h, needed(e.wide));
    le16(h, e.flags);
    le16(h, e.method);
    le16(h, e.time);
    le16(h, e.date);
    le32(h, 0);                   // crc, filled in by end()
    le32(h, e.wide ? kMax32 : 0); // sizes likewise
    le32(h, e.wide ? kMax32 : 0);
    le16(h, uint16_t(name.size()));
    le16(h, e.wide ? 20 : 0);
    h += name;
    // The zip64 field: its id, the length 16, then both sizes, blank until end().
    if (e.wide) {
        le16(h, 0x0001);
        le16(h, 16);
        le64(h, 0);
        le64(h, 0);
    }
    put(h.data(), h.size());
    return e;
}

void ZipWriter::end(Entry &e)
{
    // A narrow header has only 32 bits for each size, and all ones is taken as the zip64 mark, so
    // a part that outgrew its bound cannot be finished.
    if (!e.wide && (e.size >= kMax32 || e.compressed >= kMax32))
        throw ZipWriteError{QStringLiteral("part larger than its header allows: ") +
                            QString::fromStdString(e.name)};
    std::string fields;
    le32(fields, e.crc);
    if (e.wide) {
        le32(fields, kMax32);
        le32(fields, kMax32);
    } else {
        le32(fields, uint32_t(e.compressed));
        le32(fields, uint32_t(e.size));
    }
    // The CRC follows 14 bytes of signature, version, flags, method, time and date, and the two
    // sizes follow it.
    writeAt(e.offset + 14, fields);
    if (e.wide) {
        std::string sizes;
        // Here the plain size comes first, the reverse of the 32-bit fields. The place is 30 fixed
        // bytes, the name, and 4 bytes of id and length: 35 for a one-letter name.
        le64(sizes, e.size);
        le64(sizes, e.compressed);
        writeAt(e.offset + 30 + e.name.size() + 4, sizes);
    }
}

namespace {
// One piece of a part on its way into the zip.
struct Piece
{
    std::string raw, packed;
    std::string before; // the end of the piece ahead: what the compressor may refer back into
    uint32_t crc = 0;
    bool last = false;
    const MadePiece *made = nullptr; // made beforehand, its bytes in made->raw

    std::string_view bytes() const { return made ? std::string_view(made->raw) : raw; }
};
} // namespace

// The pieces are made (in order, or on any thread as the part allows) and compressed on the
// workers while this thread writes them out in order. A piece takes the last 32 KiB of the one
// ahead as its dictionary: handed on in order, so a piece's bytes need not outlive it. Pieces
// made beforehand are taken as they are: written from where they stand where they were
// compressed at this level, else only compressed here.
void ZipWriter::writePieces(size_t entry, size_t count, bool inOrder, const MakePiece &make,
                            const MadeFor &made)
{
    // The pieces still to make, in order (all of them when their count is open), and beside
    // each the pieces ready before it.
    auto ready = [&](size_t i) -> const MadePiece * {
        if (!made || m_level == 0 || i + 1 >= count)
            return nullptr;
        const MadePiece *m = made(i);
        return m && m->level == m_level ? m : nullptr;
    };
    const bool mapped = made && count != SIZE_MAX;
    std::vector<size_t> toMake;
    if (mapped) {
        for (size_t i = 0; i < count; ++i) {
            if (!ready(i))
                toMake.push_back(i);
        }
    }
    const size_t makeCount = mapped ? toMake.size() : count;
    auto pieceAt = [&](size_t k) { return mapped ? toMake[k] : k; };

    Entry &e = m_entries[entry];
    e.crc = 0;
    e.size = e.compressed = 0;
    size_t written = 0; // pieces in the file
    auto joinPiece = [&](uint32_t crc, uint64_t size, uint64_t compressed) {
        e.crc = written == 0 ? crc : crc32Join(e.crc, crc, size);
        e.size += size;
        e.compressed += compressed;
        ++written;
    };
    // The ready pieces up to piece `end`.
    auto writeReady = [&](size_t end) {
        while (written < end) {
            const MadePiece &m = *ready(written);
            putLarge(m.packed.data(), m.packed.size());
            joinPiece(m.crc, m.size, m.packed.size());
        }
    };

    parallel::PieceLimits limits;
    limits.threads = int(std::min<size_t>(size_t(m_workers.jobs()), std::max<size_t>(makeCount, 1)));
    parallel::OrderedPieces<Piece> run(m_workers, limits);
    // Each made on its worker's first piece, where a failure to allocate it fails the part
    // instead of ending the process.
    std::vector<std::optional<Deflater>> deflaters(size_t(run.workers()));
    std::string carry;
    run.make(inOrder ? parallel::Order::InOrder : parallel::Order::Any,
             [&](size_t k, Piece &p, int) {
                 if (k >= makeCount)
                     return parallel::Made::None;
                 const size_t i = pieceAt(k);
                 p.raw.clear();
                 p.made = nullptr;
                 // Made beforehand and not compressed (the last piece, which ends the stream,
                 // never is).
                 if (const MadePiece *m = made && i + 1 < count ? made(i) : nullptr) {
                     if (!m->raw.empty() && m->raw.size() == m->size) {
                         p.made = m;
                         p.last = false;
                         return parallel::Made::Piece;
                     }
                 }
                 p.last = !make(i, p.raw) || i + 1 == count;
                 return p.last || k + 1 == makeCount ? parallel::Made::Last
                                                     : parallel::Made::Piece;
             });
    if (m_level != 0) {
        run.then(parallel::Order::InOrder, [&](size_t k, Piece &p, int) {
            const size_t i = pieceAt(k);
            // After a ready piece, its end; else the end of the piece made before.
            if (i > 0 && (k == 0 || pieceAt(k - 1) != i - 1))
                p.before = ready(i - 1)->tail;
            else
                p.before.swap(carry);
            const std::string_view end = p.bytes();
            const size_t keep = std::min(end.size(), kDeflateWindow);
            carry.assign(end.substr(end.size() - keep));
        });
    }
    run.then(parallel::Order::Any, [&](size_t, Piece &p, int worker) {
        p.crc = crc32Of(p.bytes());
        p.packed.clear();
        if (m_level == 0)
            return;
        std::optional<Deflater> &deflater = deflaters[size_t(worker)];
        if (!deflater)
            deflater.emplace(m_level);
        deflater->piece(p.before, p.bytes(), p.last, p.packed);
    });
    run.run([&](size_t k, Piece &p) {
        writeReady(pieceAt(k));
        const std::string_view out = m_level == 0 ? p.bytes() : std::string_view(p.packed);
        put(out.data(), out.size());
        joinPiece(p.crc, p.bytes().size(), out.size());
        return true;
    });
    if (mapped)
        writeReady(count);
}

void ZipWriter::addData(const std::string &name, std::string_view data)
{
    const uint16_t method = m_level == 0 ? kStored : kDeflated;
    Entry &e = begin(name, method, data.size());
    e.crc = crc32Of(data);
    e.size = data.size();
    if (method == kStored) {
        put(data.data(), data.size());
        e.compressed = data.size();
    } else {
        std::string packed;
        // One piece with no dictionary that is also the last, compressed on the calling thread.
        Deflater(m_level).piece({}, data, true, packed);
        put(packed.data(), packed.size());
        e.compressed = packed.size();
    }
    end(e);
}

void ZipWriter::addStream(const std::string &name, PartStream &stream)
{
    const uint16_t method = m_level == 0 ? kStored : kDeflated;
    const size_t index = m_entries.size();
    begin(name, method, stream.sizeBound());
    stream.rewind();
    // Pieces of about kPieceBytes, made from the stream in order.
    std::string carry, next;
    bool ended = false;
    auto make = [&](size_t, std::string &out) {
        out.swap(carry);
        carry.clear();
        while (!ended && out.size() < kPieceBytes) {
            // A stream appends what it has to a piece of its own.
            next.clear();
            ended = !stream.next(next);
            out += next;
        }
        if (out.size() > kPieceBytes) {
            carry.assign(out, kPieceBytes, std::string::npos);
            out.resize(kPieceBytes);
        }
        return !(ended && carry.empty());
    };
    writePieces(index, SIZE_MAX, true, make);
    end(m_entries[index]);
}

void ZipWriter::addPieces(const std::string &name, const PiecedPart &part)
{
    const uint16_t method = m_level == 0 ? kStored : kDeflated;
    const size_t index = m_entries.size();
    begin(name, method, part.sizeBound());
    const size_t count = part.pieceCount();
    // A part of no pieces is one empty piece.
    writePieces(
        index, std::max<size_t>(count, 1), false,
        [&part, count](size_t i, std::string &out) {
            if (i < count)
                part.makePiece(i, out);
            return i + 1 < count;
        },
        [&part, count](size_t i) { return i < count ? part.madePiece(i) : nullptr; });
    end(m_entries[index]);
}

void ZipWriter::addCopy(const std::string &name, const TemplatePackage &from,
                        const TemplatePackage::Entry &entry)
{
    // Begun before the header, so that a method the reader refuses writes nothing.
    ZipReader::Stream part = from.stream(entry, ZipReader::Chunks::AsStored);
    // Either size may be the larger, and both must fit the header.
    Entry &e = begin(name, entry.method, std::max(entry.size, entry.compressed));
    if (entry.mtime != 0)
        dosTime(entry.mtime, e.time, e.date);
    // The data were not compressed at this writer's level, so its speed mark does not apply.
    e.flags &= uint16_t(~kFastDeflate);
    // The header went out with this writer's time: put the part's own back with the rest.
    std::string stamp;
    le16(stamp, e.flags);
    le16(stamp, e.method);
    le16(stamp, e.time);
    le16(stamp, e.date);
    // These four fields take bytes 6 to 13 of the header, just before the CRC that end() fills in.
    writeAt(e.offset + 6, stamp);

    std::string_view chunk;
    while (part.next(chunk))
        put(chunk.data(), chunk.size());
    // The reader found the part's data to be what its entry declares.
    e.crc = entry.crc;
    e.size = entry.size;
    e.compressed = entry.compressed;
    end(e);
}

void ZipWriter::finish()
{
    const uint64_t cdStart = m_offset;
    std::string cd;
    for (const Entry &e : m_entries) {
        // A part with a wide local header is wide here too, even if its sizes turned out small.
        const bool bigSize = e.wide || e.size >= kMax32 || e.compressed >= kMax32;
        const bool bigOffset = e.offset >= kMax32;
        std::string extra;
        // The field holds only the values whose 32-bit places are all ones, in this order. A small
        // part lying beyond 4 GiB has just its offset, 8 bytes after the 4 of id and length.
        if (bigSize || bigOffset) {
            std::string fields;
            if (bigSize) {
                le64(fields, e.size);
                le64(fields, e.compressed);
            }
            if (bigOffset)
                le64(fields, e.offset);
            le16(extra, 0x0001);
            le16(extra, uint16_t(fields.size()));
            extra += fields;
        }
        le32(cd, 0x02014b50);
        le16(cd, madeBy(!extra.empty()));
        le16(cd, needed(!extra.empty()));
        le16(cd, e.flags);
        le16(cd, e.method);
        le16(cd, e.time);
        le16(cd, e.date);
        le32(cd, e.crc);
        le32(cd, bigSize ? kMax32 : uint32_t(e.compressed));
        le32(cd, bigSize ? kMax32 : uint32_t(e.size));
        le16(cd, uint16_t(e.name.size()));
        le16(cd, uint16_t(extra.size()));
        le16(cd, 0); // comment
        le16(cd, 0); // disk
        le16(cd, 0); // internal attributes
        le32(cd, kExternal);
        le32(cd, bigOffset ? kMax32 : uint32_t(e.offset));
        cd += e.name;
        cd += extra;
    }
    put(cd.data(), cd.size());
    const uint64_t cdSize = cd.size();
    const uint64_t count = m_entries.size();
    // 0xFFFF and kMax32 themselves mean "see the zip64 record", so a value equal to one already
    // needs it.
    const bool wide = count >= 0xFFFF || cdStart >= kMax32 || cdSize >= kMax32;
    std::string tail;
    if (wide) {
        // The directory has just been put, so this is where the zip64 record will start; the
        // locator after it points back here.
        const uint64_t record = m_offset;
        le32(tail, 0x06064b50);
        // The record's length without its first 12 bytes, the signature and this field: 56 - 12 =
        // 44.
        le64(tail, 44);
        le16(tail, madeBy(true));
        le16(tail, needed(true));
        le32(tail, 0);
        le32(tail, 0);
        le64(tail, count);
        le64(tail, count);
        le64(tail, cdSize);
        le64(tail, cdStart);
        le32(tail, 0x07064b50);
        le32(tail, 0);
        le64(tail, record);
        le32(tail, 1);
    }
    le32(tail, 0x06054b50);
    le16(tail, 0);
    le16(tail, 0);
    // Values too large are cut to all ones, which sends a reader to the zip64 record.
    le16(tail, uint16_t(std::min<uint64_t>(count, 0xFFFF)));
    le16(tail, uint16_t(std::min<uint64_t>(count, 0xFFFF)));
    le32(tail, uint32_t(std::min<uint64_t>(cdSize, kMax32)));
    le32(tail, uint32_t(std::min<uint64_t>(cdStart, kMax32)));
    le16(tail, 0);
    put(tail.data(), tail.size());
    flush();
}

} // namespace xlsx
