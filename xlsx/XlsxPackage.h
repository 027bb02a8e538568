#pragma once
// The zip side of a workbook: the template's parts (read with libzip), and a new package
// written by ZipWriter: small parts from memory, big ones made and compressed in pieces,
// unchanged ones copied as they are compressed.

#include "parallel/Pool.h"
#include "xlsx/XlsxZipReader.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// How much of one part a package reads: a part read whole (to be parsed), and one streamed
// (copied or checked), are refused past these many inflated bytes.
struct PartLimits
{
    uint64_t whole = UINT64_MAX;
    uint64_t streamed = UINT64_MAX;
};

// The template's zip, open from LoadBook to ProduceBook: parts are read when needed, and the
// ones nobody changes are copied into the new book as they are, still compressed, and checked
// as they pass. Every read throws ZipReadError (XlsxZipReader.h) when the part cannot be had.
class TemplatePackage
{
public:
    using Entry = ZipReader::Entry;
    TemplatePackage() = default;
    TemplatePackage(const TemplatePackage &) = delete;
    TemplatePackage &operator=(const TemplatePackage &) = delete;

    // `path` as the file system holds it (ZipReader::open). Throws ZipReadError, also for two
    // names that differ only by case: part names ignore it.
    void open(const QByteArray &path, PartLimits limits = {});
    const PartLimits &limits() const { return m_limits; }
    const std::vector<Entry> &entries() const { return m_entries; } // the parts: no folders
    const Entry *find(std::string_view name) const;                 // part names ignore case
    std::string read(const Entry &entry) const;                     // up to limits().whole
    // Up to limits().streamed.
    ZipReader::Stream stream(const Entry &entry,
                             ZipReader::Chunks chunks = ZipReader::Chunks::Inflated) const;
    // Reads every part through, so that one the book could not be made from shows now.
    void verify() const;

private:
    ZipReader m_zip;
    std::vector<Entry> m_entries;
    PartLimits m_limits;
};

// A part made while it is written: next() appends the following piece to `out` and returns
// false once nothing is left; rewind() starts again, giving the very same bytes.
class PartStream
{
public:
    virtual ~PartStream() = default;
    virtual void rewind() = 0;
    virtual bool next(std::string &out) = 0;
    // At least the part's length, if known: a zip header takes 64-bit fields only for a part
    // that could reach 4 GiB.
    virtual uint64_t sizeBound() const { return UINT64_MAX; }
};

// A piece of a part made before the part is written: its bytes, or their compressed form, and
// the end of them that the piece after it is compressed against.
struct MadePiece
{
    std::string raw;    // the bytes; emptied once `packed` holds them
    std::string packed; // with `level` above 0: the bytes deflated after the kDeflateWindow
                        // (XlsxDeflate.h) bytes before them, the stream not ended
    int level = 0;
    uint32_t crc = 0;  // of the bytes, with `packed`
    uint64_t size = 0; // of the bytes
    std::string tail;  // their last kDeflateWindow bytes
};

// A part made in pieces that several threads may make at once, each piece once and in any
// order: piece i's bytes follow piece i - 1's.
class PiecedPart
{
public:
    virtual ~PiecedPart() = default;
    virtual size_t pieceCount() const = 0;
    virtual void makePiece(size_t i, std::string &out) const = 0;
    // At least the part's length (see PartStream::sizeBound).
    virtual uint64_t sizeBound() const = 0;
    // Piece i as it was made beforehand, never the last piece; null: made by makePiece. Its
    // packed bytes count only where they were compressed at the level the part is written at,
    // after the very bytes piece i - 1 ends with.
    virtual const MadePiece *madePiece(size_t /*i*/) const { return nullptr; }
};

// A part of three pieces: a fixed head, a body made item by item, a fixed tail.
class FramedStream : public PartStream
{
public:
    void rewind() final;
    bool next(std::string &out) final;

protected:
    virtual void rewindBody() = 0;
    // Appends the body's next item; false once the body is complete.
    virtual bool nextItem(std::string &out) = 0;

    std::string m_head, m_tail;

private:
    int m_phase = 0;
};

struct OutputPart
{
    std::string name;
    const std::string *data = nullptr;             // bytes made in memory,
    PartStream *stream = nullptr;                  // or bytes made while written,
    const PiecedPart *pieces = nullptr;            // or bytes made in pieces on several threads,
    const TemplatePackage *copy = nullptr;         // or a template part copied as it is
    const TemplatePackage::Entry *entry = nullptr; // (which one)
};

// Writes the package into `fd`, an empty file open for writing that the caller owns and puts
// in place: where the package ends up, and what becomes of a failed one, is the caller's.
// Headers are finished by positioned writes, so `fd` is a file, not a pipe. On failure
// `error` holds the system's own reason ("No space left on device").
// `level` 0 stores, 1-9 deflates the parts made here, their pieces made and compressed on
// `workers`. `onWritten` is told the file's size as it grows. An exception thrown by a stream,
// or the ZipReadError of a copied part, is passed on.
bool writeZip(int fd, const std::vector<OutputPart> &parts, int level, QString &error,
              parallel::Pool &workers = parallel::Pool::callerOnly(),
              const std::function<void(uint64_t)> &onWritten = {});

// Part names in relationships: the folder of a part, a target resolved against a folder
// ("../media/a.png", "/xl/styles.xml"), the relationships part of a part.
std::string partFolder(const std::string &part);
std::string resolveTarget(const std::string &folder, const std::string &target);
std::string relationshipsPartOf(const std::string &part);
// The relative target from a part in `folder` to `part`.
std::string relativeTarget(const std::string &folder, const std::string &part);

} // namespace xlsx
