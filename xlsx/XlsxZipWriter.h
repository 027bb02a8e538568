#pragma once
// A zip package written straight into a file: parts made here, stored or deflated (large ones
// in pieces on several threads, joined into one deflate stream), and parts of another zip
// copied as their compressed bytes stand. A part's sizes and checksum are filled into its
// header once it is written, so no part is made twice; a header carries 64-bit fields only
// where a part could reach 4 GiB.

#include "base/Failure.h"
#include "xlsx/XlsxPackage.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace parallel {
class Pool;
}

namespace xlsx {

// Why writing failed, in words (the system's, where it gave them); it has no code.
class ZipWriteError : public Failure
{
public:
    explicit ZipWriteError(const QString &text) : Failure(0, text) {}
};

class ZipWriter
{
public:
    // Writes from the current position of `fd`, which must allow seeking. `level` 0 stores,
    // 1-9 deflates; the pieces of a part are made and compressed on `workers` (where it gives
    // no thread, on this one, with the same bytes).
    ZipWriter(int fd, int level, parallel::Pool &workers);
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    void addData(const std::string &name, std::string_view data);
    void addStream(const std::string &name, PartStream &stream);
    void addPieces(const std::string &name, const PiecedPart &part);
    // The part's compressed bytes as they stand, checked as they pass: a ZipReadError of the
    // part is passed on.
    void addCopy(const std::string &name, const TemplatePackage &from,
                 const TemplatePackage::Entry &entry);
    // The central directory; the file is complete after it.
    void finish();

    // Told the file's size each time the buffer went into the file.
    std::function<void(uint64_t)> onWritten;

    // Pieces of about this size are compressed apart.
    static constexpr size_t kPieceBytes = size_t(1) << 20;

private:
    struct Entry
    {
        std::string name;
        uint16_t method = 0;
        uint16_t flags = 0;
        uint16_t time = 0, date = 0;
        uint32_t crc = 0;
        uint64_t compressed = 0, size = 0;
        uint64_t offset = 0;
        bool wide = false; // the local header has 64-bit sizes
    };
    // make(i, out) appends piece i and tells whether more follow; `count` bounds the pieces
    // (SIZE_MAX: until make says so).
    using MakePiece = std::function<bool(size_t i, std::string &out)>;
    // made(i): piece i made beforehand, or null (PiecedPart::madePiece).
    using MadeFor = std::function<const MadePiece *(size_t i)>;
    void writePieces(size_t entry, size_t count, bool inOrder, const MakePiece &make,
                     const MadeFor &made = {});

    Entry &begin(const std::string &name, uint16_t method, uint64_t sizeBound);
    void end(Entry &e);
    void put(const void *data, size_t n);
    void putLarge(const char *data, size_t n);
    void flush();
    // All of [data, data + n) into the file, as the system takes it.
    void writeOut(const char *data, size_t n);
    void writeAt(uint64_t offset, const std::string &bytes);

    int m_fd;
    int m_level;
    parallel::Pool &m_workers;
    uint16_t m_time = 0, m_date = 0;
    uint64_t m_offset = 0; // of the next byte written, from where the writer started
    int64_t m_base = 0;    // the file position the writer started at
    std::string m_buffer;
    std::vector<Entry> m_entries;
};

} // namespace xlsx
