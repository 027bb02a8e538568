#pragma once
// The zip side of a workbook: every part of a template read into memory, and a new package
// written with libzip, small parts from memory and big ones streamed piece by piece.

#include <QString>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace xlsx {

struct Part
{
    std::string name; // as in the zip, no leading "/"
    std::string data;
    bool stored = false; // the template kept it uncompressed
};

enum class ReadStatus { Ok, Missing, NotZip, Unreadable };

// Reads every file of the zip at `path` in its order. `detail` says why when it fails.
ReadStatus readZip(const QString &path, std::vector<Part> &parts, QString &detail);

// A part made while it is written: next() appends the following piece to `out` and returns
// false once nothing is left; rewind() starts again, giving the very same bytes.
class PartStream
{
public:
    virtual ~PartStream() = default;
    virtual void rewind() = 0;
    virtual bool next(std::string &out) = 0;
    // The length of the whole part, found by making it once (kept after the first call).
    uint64_t size();

private:
    uint64_t m_size = 0;
    bool m_measured = false;
};

struct OutputPart
{
    std::string name;
    const std::string *data = nullptr; // either this ...
    PartStream *stream = nullptr;      // ... or this
    bool stored = false;
};

// Writes the package to `path` through a temporary file beside it that replaces `path` only
// when complete. `level` 0 stores, 1-9 deflates. Returns false with `error` set on failure;
// an exception thrown by a stream is passed on after the temporary file is gone.
bool writeZip(const QString &path, const std::vector<OutputPart> &parts, int level, QString &error);

// Part names in relationships: the folder of a part, a target resolved against a folder
// ("../media/a.png", "/xl/styles.xml"), the relationships part of a part.
std::string partFolder(const std::string &part);
std::string resolveTarget(const std::string &folder, const std::string &target);
std::string relationshipsPartOf(const std::string &part);
// The relative target from a part in `folder` to `part`.
std::string relativeTarget(const std::string &folder, const std::string &part);

} // namespace xlsx
