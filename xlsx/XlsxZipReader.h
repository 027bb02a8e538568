#pragma once
// A zip read as input that may be hostile. Memory follows what a part really holds, never what
// its entry claims; only stored and deflated parts are read; every part is checked against the
// size and the CRC its entry declares; a name that could reach outside a folder ("..", a
// leading "/", a drive letter) or that the zip holds twice is refused at open. One reader is
// for one thread at a time; several streams of it may be open at once, and end before the
// reader is opened again or goes.

#include "base/Failure.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using zip_t = struct zip;

namespace xlsx {

// What ZipReader throws: the kind of fault (its code), the entry it concerns (empty for the
// file as a whole) and a detail for people. Its text is the entry and the detail: the reader
// of a book says which book it is.
struct ZipReadError : public Failure
{
    enum class Kind {
        Missing,    // no such file
        NotZip,     // a folder, or a file that is no zip
        Unreadable, // the file cannot be read; detail: the system's or libzip's words
        EntryTwice, // the zip holds `entry` twice
        EntryName,  // `entry` holds "..", or starts with "/" or a drive letter; detail: which
        Method,     // compressed neither stored nor deflated; detail: the method's name
        Encrypted,
        TooLarge, // inflates past the cap the caller set
        Damaged,  // the data do not inflate, or differ from the declared size or CRC; detail
    };
    ZipReadError(Kind kind, const std::string &entry, const QString &detail);

    Kind kind;
    std::string entry;
    QString detail;
};

class ZipReader
{
public:
    struct Entry
    {
        std::string name; // as the zip spells it
        uint64_t index = 0;
        uint16_t method = 0;     // 0 stored, 8 deflated; others are refused when read
        bool encrypted = false;  // refused when read
        uint64_t size = 0;       // declared, inflated
        uint64_t compressed = 0; // the bytes it takes in the zip
        uint32_t crc = 0;        // declared
        time_t mtime = 0;        // 0 when the zip gives none
    };
    // What a stream gives: the part's bytes, or its bytes as they stand in the zip (for copying
    // it into another zip), inflated and checked all the same as they pass.
    enum class Chunks { Inflated, AsStored };
    class Stream;

    // Chunks a stream hands out are at most this long.
    static constexpr size_t kChunkBytes = size_t(256) << 10;

    ZipReader();
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    // `path` as the file system holds it (UTF-8 on Windows). Throws ZipReadError.
    void open(const QByteArray &path);
    // Every entry, folders too, in the zip's order.
    const std::vector<Entry> &entries() const { return m_entries; }

    // The part whole: refused past `cap` bytes, whatever the entry declares.
    std::string read(const Entry &entry, uint64_t cap) const;
    // The part chunk by chunk: refused once it passes `cap` bytes or its declared size, and at
    // its end when its CRC or size differs. Throws ZipReadError when it is begun (method,
    // encryption) and from Stream::next.
    Stream stream(const Entry &entry, uint64_t cap = UINT64_MAX,
                  Chunks chunks = Chunks::Inflated) const;
    // Reads the part to its end, keeping nothing: all a stream checks.
    void verify(const Entry &entry, uint64_t cap = UINT64_MAX) const;

private:
    zip_t *m_zip = nullptr;
    std::vector<Entry> m_entries;
};

class ZipReader::Stream
{
public:
    Stream(Stream &&) noexcept;
    Stream &operator=(Stream &&) noexcept;
    ~Stream();

    // Sets `chunk` to the next bytes, valid until the next call, and returns true; returns
    // false at the end, once the part's size and CRC have been found right.
    bool next(std::string_view &chunk);
    // Bytes of the part inflated so far.
    uint64_t inflated() const;

private:
    friend class ZipReader;
    struct State;
    explicit Stream(std::unique_ptr<State> state);
    std::unique_ptr<State> m_s;
};

} // namespace xlsx
