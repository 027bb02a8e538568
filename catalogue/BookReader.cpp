// A workbook read back: its package's relationships to the workbook, the sheets and the shared
// strings, its document properties, and the rows of its sheets scanned as they inflate.

#include "catalogue/CatalogueDetail.h"
#include "catalogue/XmlScan.h"
#include "scan/LocalTimeTable.h"

#include "parallel/OrderedPieces.h"
#include "parallel/Pool.h"
#include "xlsx/XlsxXml.h"
#include "xlsx/XlsxZipReader.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <pugixml.hpp>
#include <unordered_map>

namespace catalogue_detail {

namespace {

using Kind = CatalogueError::Kind;
using xlsx::ZipReader;
using xlsx::ZipReadError;

// The small parts (relationships, the workbook, the properties) are read whole up to this.
constexpr uint64_t kSmallPart = uint64_t(16) << 20;
// A part may inflate to this many times what it takes in the zip, or to kBombFloor, whichever
// is more: Kolvex's sheets inflate about eightfold, a zip bomb some hundred- to thousandfold.
constexpr uint64_t kBombRatio = 100;
// The two limits meet at 671,089 bytes in the zip: a smaller part gets this floor, a larger one a
// hundred times its own size. Without the floor a tiny but very repetitive part would be refused.
constexpr uint64_t kBombFloor = uint64_t(64) << 20;
// The shared strings are held while the sheets are read: their texts and index at most this.
constexpr uint64_t kSharedStringsMost = uint64_t(256) << 20;
// The longest token (a tag, a text) the scanner holds: far past a row a sheet can hold.
constexpr size_t kTokenMost = size_t(16) << 20;
// The most rows a sheet of this format can have, 2 to the 20th. A greater row number is a fault of
// the part, not a row to skip.
constexpr uint32_t kMaxRows = 1048576;
// Cells from H on are passed over while scanning, so this is also the size of the row's cell
// array.
constexpr int kColumns = 7; // A to G: name, folder, size, date, time, volume, type

QString part(const std::string &name)
{
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

// The shift drops what is left over, so 1.9 MiB is told as 1 MiB.
QString mib(uint64_t bytes)
{
    return QStringLiteral("%1 MiB").arg(bytes >> 20);
}

// Turns a fault of the zip layer into the catalogue's own error, so that callers meet a single
// exception type. Damaged leaves the switch and is thrown at the end, which also keeps the
// function from returning for a kind the switch does not name.
[[noreturn]] void zipFault(const QByteArray &path, const ZipReadError &e)
{
    const QString entry = part(e.entry);
    switch (e.kind) {
    case ZipReadError::Kind::Missing:
        throw CatalogueError(Kind::Missing, path, QStringLiteral("ファイルがありません"));
    case ZipReadError::Kind::NotZip:
        throw CatalogueError(Kind::NotCatalogue, path,
                             QStringLiteral("zip ファイルとして読めません (%1)").arg(e.detail));
    case ZipReadError::Kind::Unreadable:
        throw CatalogueError(Kind::Unreadable, path,
                             entry.isEmpty() ? e.detail
                                             : QStringLiteral("%1: %2").arg(entry, e.detail));
    case ZipReadError::Kind::EntryTwice:
        throw CatalogueError(Kind::Damaged, path, QStringLiteral("%1 が2つあります").arg(entry));
    case ZipReadError::Kind::EntryName:
        throw CatalogueError(
            Kind::Damaged, path,
            QStringLiteral("項目「%1」は名前が%2ため使えません").arg(entry, e.detail));
    case ZipReadError::Kind::Method:
        throw CatalogueError(
            Kind::Damaged, path,
            QStringLiteral("%1 は読み込めない方式 (%2) で圧縮されています").arg(entry, e.detail));
    case ZipReadError::Kind::Encrypted:
        throw CatalogueError(Kind::Damaged, path,
                             QStringLiteral("%1 は暗号化されています").arg(entry));
    case ZipReadError::Kind::TooLarge:
        throw CatalogueError(Kind::TooLarge, path,
                             QStringLiteral("%1 は展開すると大きすぎます (zip 爆弾)").arg(entry));
    case ZipReadError::Kind::Damaged:
        break;
    }
    throw CatalogueError(Kind::Damaged, path,
                         QStringLiteral("%1 が壊れています: %2").arg(entry, e.detail));
}

// A token past kTokenMost is told as too large, everything else the scanner objects to as damage
// to the part.
[[noreturn]] void scanFault(const QByteArray &path, const std::string &name,
                            const XmlScan::Fault &f)
{
    if (f.tooLong)
        throw CatalogueError(
            Kind::TooLarge, path,
            QStringLiteral("%1 に %2 を超える要素があります").arg(part(name), mib(kTokenMost)));
    throw CatalogueError(Kind::Damaged, path,
                         QStringLiteral("%1 の XML が正しくありません: %2")
                             .arg(part(name), QString::fromStdString(f.what)));
}

// A part's inflated bytes, made ahead on a thread of the pool's while the caller scans what
// came before; without a thread, made as they are asked for.
class InflateAhead
{
public:
    // Without a pool of several jobs, or when no thread can be had, m_threaded stays false and
    // next() reads the stream directly. The buffers are reserved one chunk past kBytes because
    // filling stops only after that mark is passed. The flag is set after the thread may have
    // begun, which is fine as produce() does not read it.
    InflateAhead(ZipReader::Stream &stream, parallel::Pool *pool) : m_stream(stream)
    {
        if (pool && pool->jobs() > 1) {
            for (std::string &b : m_spare)
                b.reserve(kBytes + ZipReader::kChunkBytes);
            m_threaded = pool->startThread(
                m_thread, [this] { produce(); }, "kolvex-inflate");
        }
    }
    // The thread uses the stream and the members here, so it has to be joined before either goes
    // away. A thread waiting for a spare buffer is woken by m_stop. One that is busy inflating
    // first finishes its buffer, about 1 MiB, and sees the flag on its next round.
    ~InflateAhead()
    {
        if (!m_threaded)
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_room.notify_all();
        m_thread.join();
    }
    InflateAhead(const InflateAhead &) = delete;
    InflateAhead &operator=(const InflateAhead &) = delete;

    // Gives the next bytes, or false at the end. With a thread, the view points into m_current and
    // holds until the next call, which hands that buffer back to be refilled.
    bool next(std::string_view &chunk)
    {
        if (!m_threaded)
            return m_stream.next(chunk);
        std::unique_lock lock(m_mutex);
        // The buffer given last time is returned only now, since the caller was still reading it
        // until this call. It makes room for the thread to go on.
        if (m_holding) {
            m_spare[m_spareCount++] = std::move(m_current);
            m_holding = false;
            m_room.notify_one();
        }
        // Full buffers go out before the end or a failure is looked at, so what was queued ahead
        // of a fault is still scanned first. The failure is then rethrown on the caller's thread.
        m_filled.wait(lock, [this] { return !m_full.empty() || m_ended; });
        if (m_full.empty()) {
            if (m_failure)
                std::rethrow_exception(m_failure);
            return false;
        }
        m_current = std::move(m_full.front());
        m_full.pop_front();
        m_holding = true;
        chunk = m_current;
        return true;
    }

private:
    static constexpr size_t kBytes = size_t(1) << 20; // handed over at a time, about
    // One is with the caller and the rest are spare, full or being filled, so a part has about 4
    // MiB inflated ahead at most.
    static constexpr int kBuffers = 4;

    // The body of the thread. It inflates without holding the lock, so the caller can take
    // finished buffers meanwhile. An exception may not leave a thread, so it is kept in m_failure
    // and marks the end.
    void produce() noexcept
    {
        try {
            for (;;) {
                std::string buffer;
                {
                    std::unique_lock lock(m_mutex);
                    m_room.wait(lock, [this] { return m_spareCount > 0 || m_stop; });
                    if (m_stop)
                        return;
                    buffer = std::move(m_spare[--m_spareCount]);
                }
                // Clearing keeps the memory the buffer already has, so filling it again needs no
                // new allocation.
                buffer.clear();
                std::string_view piece;
                bool more = true;
                // The size is tested before the stream is asked, otherwise a chunk would be taken
                // and then dropped. When a buffer fills exactly at the end of the part, `more` is
                // still true and the end shows on the next round, with an empty buffer.
                while (buffer.size() < kBytes && (more = m_stream.next(piece)))
                    buffer.append(piece);
                const std::lock_guard lock(m_mutex);
                // An empty buffer goes back to the spares instead of the queue, so the caller does
                // not get a chunk without bytes.
                if (!buffer.empty())
                    m_full.push_back(std::move(buffer));
                else
                    m_spare[m_spareCount++] = std::move(buffer);
                if (!more)
                    m_ended = true;
                m_filled.notify_one();
                if (!more)
                    return;
            }
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            m_failure = std::current_exception();
            m_ended = true;
            m_filled.notify_one();
        }
    }

    // While the thread runs it is the only one to touch the stream.
    ZipReader::Stream &m_stream;
    bool m_threaded = false;
    parallel::Thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_filled, m_room;
    std::deque<std::string> m_full;
    std::string m_spare[kBuffers];
    int m_spareCount = kBuffers;
    std::string m_current;
    bool m_holding = false;
    // m_ended is set by the thread and m_stop by the destructor, both under the mutex, as the two
    // condition variables wait on them.
    bool m_ended = false, m_stop = false;
    std::exception_ptr m_failure;
};

// The zip of a workbook and its parts by name.
class Package
{
public:
    // Opens the zip and indexes its entries. The index holds pointers to the entries kept by
    // m_zip, so they are good only as long as this object lives.
    explicit Package(const QByteArray &path) : m_path(path)
    {
        try {
            m_zip.open(path);
        } catch (const ZipReadError &e) {
            zipFault(path, e);
        }
        for (const ZipReader::Entry &e : m_zip.entries())
            m_byName.emplace(e.name, &e);
    }

    // Null when the zip has no such part. Names are compared exactly, upper and lower case apart.
    const ZipReader::Entry *find(const std::string &name) const
    {
        const auto it = m_byName.find(name);
        return it == m_byName.end() ? nullptr : it->second;
    }
    // For a part that has to be there: its absence is told as damage to the file.
    const ZipReader::Entry &entry(const std::string &name) const
    {
        if (const ZipReader::Entry *e = find(name))
            return *e;
        throw CatalogueError(Kind::Damaged, m_path,
                             QStringLiteral("%1 がありません").arg(part(name)));
    }

    // A small part parsed; null when it is absent and `optional`.
    bool load(const std::string &name, pugi::xml_document &doc, bool optional) const
    {
        const ZipReader::Entry *e = find(name);
        if (!e) {
            if (optional)
                return false;
            // The lookup has just failed, so this call throws and the null pointer is not reached
            // below.
            entry(name);
        }
        std::string data;
        try {
            data = m_zip.read(*e, kSmallPart);
        } catch (const ZipReadError &error) {
            // Caught ahead of zipFault() so that the message names the limit that applied here, 16
            // MiB, instead of speaking of a zip bomb.
            if (error.kind == ZipReadError::Kind::TooLarge)
                throw CatalogueError(Kind::TooLarge, m_path,
                                     QStringLiteral("%1 は展開すると %2 を超えます")
                                         .arg(part(name), mib(kSmallPart)));
            zipFault(m_path, error);
        }
        if (!xlsx::loadXml(doc, data))
            throw CatalogueError(Kind::Damaged, m_path,
                                 QStringLiteral("%1 の XML が正しくありません").arg(part(name)));
        return true;
    }

    // A big part streamed to `body` as it inflates, refused where it inflates like a zip bomb;
    // the faults of the zip and of scanning it become the catalogue's.
    template <typename Body> void withStream(const std::string &name, Body &&body) const
    {
        const ZipReader::Entry &e = entry(name);
        // A sheet of 10 MiB in the zip may grow to 1000 MiB, one of 100 KiB to the floor of 64
        // MiB.
        const uint64_t cap = std::max(kBombFloor, e.compressed * kBombRatio);
        try {
            ZipReader::Stream stream = m_zip.stream(e, cap);
            body(stream);
        } catch (const ZipReadError &error) {
            if (error.kind == ZipReadError::Kind::TooLarge)
                throw CatalogueError(Kind::TooLarge, m_path,
                                     QStringLiteral("%1 は展開すると %2 を超えます (zip 爆弾)")
                                         .arg(part(name), mib(cap)));
            zipFault(m_path, error);
        } catch (const XmlScan::Fault &f) {
            scanFault(m_path, name, f);
        }
    }

    // A big part scanned as it inflates: `scan` is called with the scanner over it. With a
    // pool of several jobs the part is inflated on a thread of its own meanwhile.
    template <typename Scan>
    void scan(const std::string &name, parallel::Pool *pool, Scan &&scan) const
    {
        // The order of the objects matters: the scanner goes first, then InflateAhead, which joins
        // its thread, and last the stream that thread reads. A fault met on the thread comes out
        // of next() in here, so the handlers of withStream() see it as if it had been thrown on
        // this thread.
        withStream(name, [&](ZipReader::Stream &stream) {
            InflateAhead ahead(stream, pool);
            XmlScan scanner([&ahead](std::string_view &chunk) { return ahead.next(chunk); },
                            kTokenMost);
            scan(scanner);
        });
    }

    const QByteArray &path() const { return m_path; }

private:
    QByteArray m_path;
    ZipReader m_zip;
    std::unordered_map<std::string, const ZipReader::Entry *> m_byName;
};

// "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
std::string relsOf(const std::string &partName)
{
    // A part at the top of the package has no slash: "workbook.xml" gives
    // "_rels/workbook.xml.rels".
    const size_t slash = partName.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : partName.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? partName : partName.substr(slash + 1);
    return folder + "_rels/" + file + ".rels";
}

// A relationship's target as a part name: relative to the folder of `from`, or from the root
// with a leading "/"; empty when it would leave the package.
std::string resolve(const std::string &from, std::string target)
{
    // The path is built as a list of segments so that ".." can take one off. From
    // "xl/workbook.xml", "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml", and
    // "../docProps/core.xml" drops "xl" and gives "docProps/core.xml".
    std::vector<std::string> segments;
    if (!target.empty() && target[0] == '/') {
        target.erase(0, 1);
    } else {
        const size_t slash = from.rfind('/');
        if (slash != std::string::npos) {
            // Only the folders of `from` are pushed; its file name, after the last slash, is left
            // out.
            size_t start = 0;
            while (start < slash) {
                const size_t end = from.find('/', start);
                segments.push_back(from.substr(start, std::min(end, slash) - start));
                start = end + 1;
            }
        }
    }
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        const std::string segment = target.substr(start, end - start);
        if (segment == "..") {
            // Nothing is left to go up from, so the target lies outside the package. The empty
            // result makes relationships() drop it.
            if (segments.empty())
                return {};
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            // Empty segments and "." are passed over, so doubled slashes do no harm.
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string &s : segments)
        out += (out.empty() ? "" : "/") + s;
    return out;
}

struct Relationship
{
    std::string type; // the last word of its type ("officeDocument", "worksheet")
    std::string target;
};

// The relationships of `partName` by id; none when it has no relationships part.
std::unordered_map<std::string, Relationship> relationships(const Package &package,
                                                            const std::string &partName)
{
    std::unordered_map<std::string, Relationship> out;
    pugi::xml_document doc;
    // An empty name stands for the package itself, whose relationships lie in a part of their own
    // at the root.
    const std::string rels = partName.empty() ? std::string("_rels/.rels") : relsOf(partName);
    if (!package.load(rels, doc, true))
        return out;
    for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
        if (xlsx::localName(r.name()) != "Relationship")
            continue;
        // An external target is an address outside the file, not a part that could be looked up.
        if (std::string_view(r.attribute("TargetMode").value()) == "External")
            continue;
        std::string type = r.attribute("Type").value();
        // Keeps what follows the last slash. Without a slash, rfind() gives npos, which plus one
        // wraps to 0, so nothing is erased and the type stays whole.
        type.erase(0, type.rfind('/') + 1);
        const std::string target = resolve(partName, r.attribute("Target").value());
        // An id met twice keeps the later relationship.
        if (!target.empty())
            out[r.attribute("Id").value()] = Relationship{type, target};
    }
    return out;
}

// The first relationship of the type wins. The map has no order, so which of several is found is
// not settled; callers ask for types of which a package is expected to have one.
std::string targetOfType(const std::unordered_map<std::string, Relationship> &rels,
                         std::string_view type, const std::string &fallback)
{
    for (const auto &[id, r] : rels)
        if (r.type == type)
            return r.target;
    return fallback;
}

QString nodeText(const pugi::xml_node &node)
{
    return QString::fromUtf8(node.text().get());
}

// Fills in what the two property parts hold. Both may be absent, and a property that is missing or
// unreadable leaves its field as the caller passed it, so a workbook without them can still be
// read.
void readProperties(const Package &package, const std::string &customPart,
                    const std::string &corePart, CatalogueProperties &p)
{
    pugi::xml_document core;
    if (package.load(corePart, core, true)) {
        const pugi::xml_node title = xlsx::childNamed(core.document_element(), "title");
        if (title)
            p.title = nodeText(title);
    }
    pugi::xml_document custom;
    if (!package.load(customPart, custom, true))
        return;
    for (pugi::xml_node prop = custom.document_element().first_child(); prop;
         prop = prop.next_sibling()) {
        if (xlsx::localName(prop.name()) != "property")
            continue;
        const QString name = QString::fromUtf8(prop.attribute("name").value());
        // The value's type as a spreadsheet saved it again may differ (a number for a text):
        // its text is what counts.
        const QString value = nodeText(prop.first_child()).trimmed();
        // Kept untrimmed for labels, paths and patterns, where a leading or trailing blank can be
        // part of the value.
        const QString raw = nodeText(prop.first_child());
        // A spreadsheet may keep a whole number as a real one ("8", "8.0").
        auto number = [&]() -> std::optional<qint64> {
            // Whole numbers are parsed as such first, so large ones stay exact. The way over a
            // double takes "8.0" as 8 and refuses "8.5"; its bound of 9e15 lies just under 2 to
            // the 53rd, up to which a double holds every whole number.
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            if (ok)
                return n;
            const double d = value.toDouble(&ok);
            if (ok && d == std::floor(d) && std::fabs(d) < 9e15)
                return qint64(d);
            return std::nullopt;
        };
        auto is = [&](const char *n) {
            return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
        };
        // Either this property or KolvexVersion is enough to mark the properties as present.
        if (is("KolvexList")) {
            p.present = true;
            p.list = value;
        } else if (is("KolvexVersion")) {
            p.present = true;
            p.version = value;
        } else if (is("VolumeLabel")) {
            p.volumeLabel = raw;
        } else if (is("VolumeUUID")) {
            p.volumeUuid = value;
        } else if (is("FileSystemType")) {
            p.fileSystemType = value;
        } else if (is("VolumeCapacity")) {
            // A negative or unreadable capacity is ignored, so the cast to unsigned cannot turn -1
            // into a huge number.
            if (const auto n = number(); n && *n >= 0)
                p.volumeCapacity = quint64(*n);
        } else if (is("VolumeFree")) {
            if (const auto n = number(); n && *n >= 0)
                p.volumeFree = quint64(*n);
        } else if (is("MountPoint")) {
            p.mountPoint = raw;
        } else if (is("StartFolder")) {
            p.startFolder = raw;
        } else if (is("Depth")) {
            // The range is tested before the cast: 32767 is the most a qint16 holds. Zero is not
            // taken as a depth.
            if (const auto n = number(); n && *n > 0 && *n <= 32767)
                p.depth = qint16(*n);
        } else if (is("Pattern")) {
            p.pattern = raw;
        } else if (is("FolderRows")) {
            // Any other text leaves folderRows as it was, which keeps "not told" apart from
            // "false".
            if (value == QLatin1String("true") || value == QLatin1String("1"))
                p.folderRows = true;
            else if (value == QLatin1String("false") || value == QLatin1String("0"))
                p.folderRows = false;
        } else if (is("RowCount")) {
            if (const auto n = number(); n && *n >= 0)
                p.rowCount = *n;
        } else if (is("Sheets")) {
            // One sheet name to a line. The untrimmed text is split because openBook() compares
            // the names exactly.
            p.sheets = raw.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        } else if (is("WalkStarted")) {
            // A time with an offset is turned to UTC: "2024-05-06T09:00:00+02:00" becomes 07:00.
            // One without is taken by Qt as local time of this machine.
            QDateTime t = QDateTime::fromString(value, Qt::ISODate);
            if (t.isValid())
                p.walkStarted = t.toTimeZone(QTimeZone::utc());
        } else if (is("TimeZone")) {
            p.timeZone = value;
        } else if (is("TimeZoneOffset")) {
            static const QRegularExpression offset(QStringLiteral("^([+-])(\\d\\d):(\\d\\d)$"));
            const QRegularExpressionMatch m = offset.match(value);
            if (m.hasMatch()) {
                // "+09:30" gives 9 * 3600 + 30 * 60 = 34200 seconds. The sign is applied to the
                // sum, so "-03:30" is -12600 and its minutes count the same way as its hours.
                const int seconds = m.captured(2).toInt() * 3600 + m.captured(3).toInt() * 60;
                p.timeZoneOffsetSeconds = m.captured(1) == QLatin1String("-") ? -seconds : seconds;
            }
        }
    }
}

// Matches "Kolvex" itself and names such as "Kolvex (2)", with nothing before or after.
bool isContinuationName(const QString &name)
{
    static const QRegularExpression continuation(QStringLiteral("^Kolvex \\(\\d+\\)$"));
    return name == QLatin1String("Kolvex") || continuation.match(name).hasMatch();
}

// The shared strings, held in blocks so that neither a long table nor its growth ever needs
// one big piece of memory.
class SharedStrings
{
public:
    static constexpr size_t kBlock = size_t(1) << 20;
    // The length is kept in 20 bits of an index entry, and 1,048,575 is the most they hold.
    static constexpr size_t kLongest = kBlock - 1;

    size_t size() const { return m_index.size(); }
    // Unpacks an entry: the block above bit 40, the offset in the 20 bits below it, the length in
    // the lowest 20. The view points into the table and holds as long as the table does. Nothing
    // is written here, so the threads scanning pieces can read the filled table together.
    std::string_view at(size_t i) const
    {
        const uint64_t packed = m_index[i];
        const size_t block = size_t(packed >> 40);
        const size_t offset = size_t((packed >> 20) & 0xFFFFF);
        return std::string_view(m_blocks[block].get() + offset, size_t(packed & 0xFFFFF));
    }
    // False when the table would pass kSharedStringsMost, or the text is longer than kLongest.
    bool add(std::string_view text)
    {
        if (text.size() > kLongest)
            return false;
        // A text is not split over two blocks, so at() can give it as a single view. What is left
        // of the old block stays unused.
        if (m_blocks.empty() || m_used + text.size() > kBlock) {
            // Blocks count in full, with 8 bytes for each index entry, and the test comes before
            // the allocation. Once a string is held, a 256th block is refused, as 256 MiB of
            // blocks leave no room for the index.
            if ((m_blocks.size() + 1) * kBlock + m_index.size() * 8 > kSharedStringsMost)
                return false;
            m_blocks.push_back(std::make_unique<char[]>(kBlock));
            m_used = 0;
        }
        // Tested again for the entry itself, since a text that fits the current block skips the
        // test above. It also bounds a table of empty strings, which take index but no text.
        if (m_blocks.size() * kBlock + (m_index.size() + 1) * 8 > kSharedStringsMost)
            return false;
        std::memcpy(m_blocks.back().get() + m_used, text.data(), text.size());
        // Block 2, offset 100 and length 5 become 2 << 40 | 100 << 20 | 5.
        m_index.push_back((uint64_t(m_blocks.size() - 1) << 40) | (uint64_t(m_used) << 20) |
                          uint64_t(text.size()));
        m_used += text.size();
        return true;
    }

private:
    // The blocks are allocated one by one, so the texts stay where they are when this vector
    // grows.
    std::vector<std::unique_ptr<char[]>> m_blocks;
    size_t m_used = 0;
    std::deque<uint64_t> m_index;
};

// Fills the table with one entry for each <si>, in the part's order. Cells name a string by its
// place in that order, so leaving one out would shift the text of the cells that name later ones.
void readSharedStrings(const Package &package, const std::string &name, parallel::Pool *pool,
                       SharedStrings &table)
{
    package.scan(name, pool, [&](XmlScan &scan) {
        std::string text;
        bool inItem = false, inText = false;
        int phonetic = 0; // inside <rPh>: a reading, not the text
        for (;;) {
            const XmlScan::Token token = scan.next();
            if (token == XmlScan::Token::EndOfPart)
                break;
            const std::string_view n = scan.name();
            if (token == XmlScan::Token::Start) {
                if (n == "si") {
                    text.clear();
                    inItem = !scan.selfClosing();
                    // An empty item still takes a number, so an empty text is added for it.
                    if (scan.selfClosing() && !table.add({}))
                        throw CatalogueError(Kind::TooLarge, package.path(),
                                             QStringLiteral("%1 の共有文字列が %2 を超えます")
                                                 .arg(part(name), mib(kSharedStringsMost)));
                } else if (n == "rPh" && !scan.selfClosing()) {
                    ++phonetic;
                } else if (n == "t" && !scan.selfClosing()) {
                    // Runs of formatted text each have a <t> of their own. They are appended to
                    // the same text, so an item with "Foo" and "bar" becomes "Foobar".
                    inText = inItem && phonetic == 0;
                }
            } else if (token == XmlScan::Token::End) {
                if (n == "t") {
                    inText = false;
                } else if (n == "rPh") {
                    --phonetic;
                } else if (n == "si" && inItem) {
                    inItem = false;
                    // Decoded when the item is complete, since its text can arrive in several
                    // tokens and runs. The length is then tested again by add().
                    decodeCellEscapes(text);
                    if (!table.add(text))
                        throw CatalogueError(
                            Kind::TooLarge, package.path(),
                            text.size() > SharedStrings::kLongest
                                ? QStringLiteral("%1 に長すぎる文字列があります").arg(part(name))
                                : QStringLiteral("%1 の共有文字列が %2 を超えます")
                                      .arg(part(name), mib(kSharedStringsMost)));
                }
            } else if (inText) {
                scan.appendText(text);
                // Tested as the text grows, so an overlong item is refused before it is read to
                // its end.
                if (text.size() > SharedStrings::kLongest)
                    throw CatalogueError(
                        Kind::TooLarge, package.path(),
                        QStringLiteral("%1 に長すぎる文字列があります").arg(part(name)));
            }
        }
    });
}

// A cell of the columns read, as the sheet holds it.
struct Cell
{
    // Empty means the row had no such cell. Number also stands for a cell without a type or with
    // an unknown one, so its value need not be a number.
    enum class Type { Empty, Shared, Text, Number, Boolean, Error, Date };
    Type type = Type::Empty;
    std::string value; // the <v> text, or the inline string
};

// "C12" to column 2; -1 when the reference is not a cell's.
int columnOf(std::string_view ref, uint32_t *row = nullptr)
{
    // The letters are digits of base 26 counted from A = 1: "AB" is 1 * 26 + 2 = 28, so column 27
    // counted from zero. Without `row`, what follows the letters is not looked at.
    int column = 0;
    size_t i = 0;
    while (i < ref.size() &&
           ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        column = column * 26 + ((ref[i] | 0x20) - 'a' + 1);
        // The last column is XFD, 16384. Testing inside the loop also keeps a long run of letters
        // from overflowing the int.
        if (column > 16384)
            return -1;
        ++i;
    }
    if (i == 0)
        return -1;
    // The row is 0 when no number follows the letters or something follows the number; 0 is not
    // the number of a row.
    if (row) {
        uint32_t r = 0;
        const auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
        *row = ec == std::errc() && end == ref.data() + ref.size() ? r : 0;
    }
    return column - 1;
}

// Takes 0 to 99: 7 gives "07".
void two(QString &out, int n)
{
    out.append(QChar(u'0' + n / 10));
    out.append(QChar(u'0' + n % 10));
}

// Kolvex's date text of a day counted from 1970-01-01.
QString dateText(qint64 days)
{
    // Day 19849 gives "2024/05/06". The year is padded to four digits and its minus sign goes in
    // front of the padding, so year -5 begins "-0005".
    const Civil civil = civilFromDays(days);
    const qint64 year = civil.year;
    const int month = civil.month;
    const int day = civil.day;
    QString out = year < 0 ? QStringLiteral("-") : QString();
    QString digits = QString::number(year < 0 ? -year : year);
    while (digits.size() < 4)
        digits.prepend(QLatin1Char('0'));
    out += digits + QLatin1Char('/');
    two(out, month);
    out.append(QLatin1Char('/'));
    two(out, day);
    return out;
}

// Takes the seconds of one day, 0 to 86399: 3661 gives "01:01:01".
QString timeText(qint64 seconds)
{
    QString out;
    two(out, int(seconds / 3600));
    out.append(QLatin1Char(':'));
    two(out, int(seconds / 60 % 60));
    out.append(QLatin1Char(':'));
    two(out, int(seconds % 60));
    return out;
}

// The whole text has to be a number, blanks around it aside. from_chars keeps to the dot as
// decimal point whatever the locale is. It also reads "inf" and "nan", which the test for a finite
// value refuses.
std::optional<double> numberOf(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A size: digits (a minus sign allowed), or a number a spreadsheet wrote ("1.5E+3") that is
// whole.
std::optional<qint64> sizeOf(std::string_view text)
{
    // Parsed as an integer first, so sizes past 2 to the 53rd stay exact. "1.5E+3" stops that
    // parse at the dot and goes on to the double, giving 1500; "1.5" is refused. The bound of
    // 9.2e18 lies below the largest qint64, so the cast is defined. An empty text gives nothing.
    qint64 n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size())
        return n;
    const std::optional<double> d = numberOf(text);
    if (!d || *d != std::floor(*d) || std::fabs(*d) > 9.2e18)
        return std::nullopt;
    return qint64(*d);
}

// The rows of a sheet, or of a piece of one, scanned and given to a sink one by one.
class SheetRows
{
public:
    // One m_row is refilled for each row given, with the sheet's name set once here, so a sink
    // that keeps a row has to copy it. The shared strings are held by reference and must outlive
    // this object.
    SheetRows(const QByteArray &path, const QString &sheet, const SharedStrings &strings,
              bool date1904, CatalogueRowSink sink)
        : m_path(path), m_strings(strings), m_date1904(date1904), m_sink(std::move(sink))
    {
        m_row.sheet = sheet;
    }

    // For a piece that begins inside the sheet's data, after the piece of its start: rows
    // there are rows of the list, and their numbers are what they say.
    void beginPiece()
    {
        // With this set, a row whose size is not a number is a fault instead of a line above the
        // list.
        m_dataSeen = true;
        m_rowNumber = 0;
    }

    // False when the sink stopped. `inData`: the scan begins inside the sheet's data.
    bool scanRows(XmlScan &scan, bool inData = false) { return scanFrom(scan, inData); }

private:
    // Names the row by m_rowNumber, which is that of the row being read.
    [[noreturn]] void rowFault(const QString &what) const
    {
        throw CatalogueError(Kind::Damaged, m_path,
                             QStringLiteral("シート「%1」の %2 行目: %3")
                                 .arg(m_row.sheet)
                                 .arg(m_rowNumber)
                                 .arg(what));
    }

    // A loop over the scanner's tokens, with flags for what is open. Text goes to the open cell, a
    // start tag opens a row or a cell, and the end of a row hands its cells to giveRow(). What
    // lies outside the sheet's data is passed over.
    bool scanFrom(XmlScan &scan, bool inData)
    {
        using Token = XmlScan::Token;
        bool inRow = false, inValue = false, inInline = false, inText = false;
        bool sawData = inData;
        int phonetic = 0;
        int column = -1; // of the cell open; -1: none, or one past G
        // The place of a cell without a reference: the one after the cell before it.
        int nextColumn = 0;
        for (;;) {
            const Token token = scan.next();
            if (token == Token::EndOfPart)
                break;
            const std::string_view n = scan.name();
            if (token == Token::Text) {
                // Text counts in a cell of A to G only, and there inside <v>, or inside an inline
                // string's <t> that is no phonetic reading.
                if (column >= 0 && (inValue || (inText && phonetic == 0)))
                    scan.appendText(m_cells[column].value);
                continue;
            }
            if (!inData) {
                if (token == Token::Start && n == "sheetData" && !scan.selfClosing())
                    inData = sawData = true;
                continue;
            }
            if (token == Token::End) {
                // By length first: most tags of a sheet are "c" and "v".
                if (n.size() == 1) {
                    if (n[0] == 'v')
                        inValue = false;
                    else if (n[0] == 'c')
                        column = -1;
                    else if (n[0] == 't')
                        inText = false;
                } else if (same(n, "row")) {
                    inRow = false;
                    // When the sink wants no more, the scan ends here and the rest of the part is
                    // not scanned.
                    if (!giveRow())
                        return false;
                } else if (n == "rPh") {
                    --phonetic;
                } else if (n == "is") {
                    inInline = false;
                } else if (n == "sheetData") {
                    // What follows the data, such as merged cells, is skipped again; sawData stays
                    // set.
                    inData = false;
                }
                continue;
            }
            // A start tag inside the sheet's data.
            if (n.size() == 1 && n[0] == 'c' && inRow) {
                std::string_view r, t;
                scan.attributes("r", r, "t", t);
                int at = nextColumn;
                // A reference wins over the position: after D5 a cell without one is in column E.
                // One that does not begin with a column's letters is a fault, since the value
                // could land in the wrong field.
                if (!r.empty() && (at = columnOf(r)) < 0)
                    throw XmlScan::Fault{false,
                                         "セル参照「" + std::string(r) + "」が正しくありません"};
                nextColumn = at + 1;
                // A cell past G, or one with no content, opens no column, so nothing is stored for
                // it and its field stays empty.
                column = at < kColumns && !scan.selfClosing() ? at : -1;
                if (column >= 0) {
                    Cell &c = m_cells[column];
                    // A second cell for the same column replaces the first instead of being joined
                    // to it.
                    c.value.clear();
                    c.type = same(t, "s")           ? Cell::Type::Shared
                             : t.empty()            ? Cell::Type::Number
                             : same(t, "inlineStr") ? Cell::Type::Text
                             : same(t, "str")       ? Cell::Type::Text
                             : same(t, "b")         ? Cell::Type::Boolean
                             : same(t, "e")         ? Cell::Type::Error
                             : same(t, "d")         ? Cell::Type::Date
                                                    : Cell::Type::Number;
                }
                inValue = inInline = inText = false;
                // Set anew for each cell, because the end of an <rPh> counts down even in a cell
                // that is not read, where its start did not count up.
                phonetic = 0;
                std::string_view value;
                // The short way for the common cell: its value is taken at once and the cell is
                // done, so the column is closed here. Otherwise the value arrives through the
                // tokens of this loop. A cell past G is taken the same way and its value dropped.
                if (!scan.selfClosing() && scan.takeInnerText("c", "v", value)) {
                    if (column >= 0)
                        m_cells[column].value.assign(value);
                    column = -1;
                }
            } else if (n.size() == 1 && n[0] == 'v') {
                inValue = column >= 0 && !inInline && !scan.selfClosing();
            } else if (same(n, "row")) {
                // Without this test the outer row's cells would be wiped by the inner one and the
                // row lost unnoticed.
                if (inRow)
                    throw XmlScan::Fault{false, "行の中に行があります"};
                const std::string_view r = scan.attribute("r");
                // A row without a number follows the one before it. A number given has to be
                // digits to its end, not zero, and small enough for 32 bits; from_chars reports
                // one that is not.
                uint32_t number = m_rowNumber + 1;
                if (!r.empty()) {
                    const auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), number);
                    if (ec != std::errc() || end != r.data() + r.size() || number == 0)
                        throw XmlScan::Fault{false,
                                             "行番号「" + std::string(r) + "」が正しくありません"};
                }
                if (number > kMaxRows)
                    throw XmlScan::Fault{false, "行番号 " + std::to_string(number) +
                                                    " が上限 (1,048,576) を超えています"};
                m_rowNumber = number;
                nextColumn = 0;
                // A sheet may leave out the cells that are empty, so those of the row before must
                // be cleared, or their values would show in this one.
                for (Cell &c : m_cells) {
                    c.type = Cell::Type::Empty;
                    c.value.clear();
                }
                // A self-closed row has no cells and no end tag, so it moves the numbering on but
                // is not given.
                inRow = !scan.selfClosing();
            } else if (column >= 0 && !scan.selfClosing()) {
                if (n == "is")
                    inInline = true;
                else if (n == "rPh")
                    ++phonetic;
                else if (n == "t")
                    inText = inInline;
            }
        }
        // For a piece that begins inside the data sawData is true from the start, so only a scan
        // from the part's beginning can fail here.
        if (!sawData)
            throw XmlScan::Fault{false, "シートのデータ (sheetData) がありません"};
        return true;
    }

    // The cell's text: the shared string it names, or what it holds; with a kind of what it
    // held.
    std::string_view textOf(int column)
    {
        // The view points into the string table or into the cell, and for a cell it holds until
        // the next row clears it. Escapes are decoded in place, so this may be called just once
        // for a cell of a row, as giveRow() does. Shared strings were decoded when the table was
        // filled.
        Cell &c = m_cells[column];
        if (c.type == Cell::Type::Shared) {
            // The number has to be digits to its end and below the size of the table. With no
            // shared strings in the workbook, any such cell is a fault.
            size_t index = 0;
            const auto [end, ec] =
                std::from_chars(c.value.data(), c.value.data() + c.value.size(), index);
            if (ec != std::errc() || end != c.value.data() + c.value.size() ||
                index >= m_strings.size())
                rowFault(QStringLiteral("共有文字列の番号「%1」が正しくありません")
                             .arg(QString::fromStdString(c.value)));
            return m_strings.at(index);
        }
        if (c.type == Cell::Type::Text)
            decodeCellEscapes(c.value);
        return c.value;
    }

    bool isNumber(int column) const { return m_cells[column].type == Cell::Type::Number; }

    // Checks the row's cells and gives them to the sink as a CatalogueRow. Rows that are skipped
    // return true like those given, so false comes from the sink alone.
    bool giveRow()
    {
        std::string_view text[kColumns];
        bool blank = true;
        for (int i = 0; i < kColumns; ++i) {
            if (m_cells[i].type != Cell::Type::Empty)
                text[i] = textOf(i);
            blank = blank && text[i].empty();
        }
        if (blank)
            return true;
        // The names in columns A and C are enough to tell a heading. It is tested before the size,
        // which its text would fail once data has been seen.
        if (!isNumber(2) && text[0] == heading(0) && text[2] == heading(2))
            return true; // a heading row, the first or one of a page
        std::optional<qint64> size = sizeOf(text[2]);
        if (!size) {
            // A title above the list is skipped, but the same text after the first good row is a
            // fault, so that no damaged row is dropped in silence.
            if (!m_dataSeen)
                return true; // what a template puts above the rows
            rowFault(QStringLiteral("サイズ「%1」が数値ではありません")
                         .arg(QString::fromUtf8(text[2].data(), qsizetype(text[2].size()))));
        }
        if (text[0].empty())
            rowFault(QStringLiteral("ファイル名がありません"));
        const std::string_view type = text[6];
        if (type == "F" || type == "f")
            m_row.kind = EntryKind::File;
        else if (type == "D" || type == "d")
            m_row.kind = EntryKind::Folder;
        else
            rowFault(QStringLiteral("種類「%1」は F でも D でもありません")
                         .arg(QString::fromUtf8(type.data(), qsizetype(type.size()))));
        // Set when the row has passed every check; from here on a size that does not parse is an
        // error.
        m_dataSeen = true;
        m_texts.set(m_row.name, 0, text[0]);
        m_texts.set(m_row.folder, 1, text[1]);
        m_row.size = *size;
        setDateAndTime(text[3], text[4]);
        m_texts.set(m_row.volume, 5, text[5]);
        m_row.line = m_rowNumber;
        // The sink's answer goes back through scanFrom() and ends the scan when it is false.
        return m_sink(m_row);
    }

    // Serial days (from 1899-12-30, or 1904-01-01) to days from 1970-01-01.
    qint64 unixDays(double serial) const
    {
        qint64 days = qint64(std::floor(serial));
        if (m_date1904)
            return days + 24107 - 25569;
        // Serial 59 becomes 60 - 25569 = -25509, which is 1900-02-28, and 61 becomes -25508,
        // 1900-03-01. Serial 60, the day that was not, also gives 28 February.
        if (days < 60) // the calendar of 1900 held a 29 February it never had
            ++days;
        return days - 25569;
    }

    // Takes date and time as a spreadsheet's numbers where the cells hold numbers, and otherwise
    // keeps their text as it stands. In the 1900 system, 45418.25 with an empty time cell gives
    // "2024/05/06" and "06:00:00".
    void setDateAndTime(std::string_view date, std::string_view time)
    {
        std::optional<double> dateSerial, timeSerial;
        if (isNumber(3))
            dateSerial = numberOf(date);
        if (isNumber(4))
            timeSerial = numberOf(time);
        // The length is tested first, as the characters at 4 and 7 are looked at. The copy is a
        // member because `date` goes on pointing into it after this block.
        if (m_cells[3].type == Cell::Type::Date && date.size() >= 10) {
            // An ISO 8601 date ("2024-05-06T07:08:09"): its date part in Kolvex's form.
            m_isoDate.assign(date.substr(0, 10));
            if (m_isoDate[4] == '-' && m_isoDate[7] == '-') {
                m_isoDate[4] = m_isoDate[7] = '/';
                date = m_isoDate;
            }
        }
        // A number out of this range is kept as its text, which also keeps the casts to whole days
        // within bounds.
        if (dateSerial && std::fabs(*dateSerial) < 3e6) {
            const double whole = std::floor(*dateSerial);
            m_row.date = dateText(unixDays(*dateSerial));
            // A date that carries its time of day, and no time cell beside it.
            if (time.empty() && *dateSerial != whole)
                timeSerial = *dateSerial - whole;
        } else {
            m_texts.set(m_row.date, 3, date);
        }
        // Only the fraction of the day counts, so 1.5 gives "12:00:00". Rounding can reach 86400,
        // and the remainder keeps that from being written as 24:00:00.
        if (timeSerial && *timeSerial >= 0 && *timeSerial < 1e6) {
            const double fraction = *timeSerial - std::floor(*timeSerial);
            m_row.time = timeText(qint64(std::llround(fraction * 86400)) % 86400);
        } else {
            m_texts.set(m_row.time, 4, time);
        }
    }

    QByteArray m_path;
    const SharedStrings &m_strings;
    const bool m_date1904;
    CatalogueRowSink m_sink;
    Cell m_cells[kColumns];
    CatalogueRow m_row;
    RowTexts m_texts;
    std::string m_isoDate;
    uint32_t m_rowNumber = 0;
    bool m_dataSeen = false;
};

// A piece of a sheet's part, cut after a row's end tag, and the rows made of it.
struct SheetPiece
{
    std::string bytes;
    bool last = false;
    std::unique_ptr<SheetRows> rows; // the piece's own scanner state, made on first use
    // Kept from piece to piece so that its rows can be overwritten in place. Those from `count` on
    // are left over from an earlier piece and must not be given.
    std::vector<CatalogueRow> made;
    size_t count = 0;
    // What scanning the piece threw after `count` rows: told once they are given, so the rows
    // before a fault are given as one thread gives them.
    std::exception_ptr failure;
};

// A piece is filled to about this size and then cut back to its last complete row; a longer row
// makes a longer piece.
constexpr size_t kPieceBytes = size_t(1) << 20;

// The rows of a sheet scanned on the pool's threads, a piece each, and given to the sink in
// the sheet's order on the calling thread. The part is inflated one piece after the other on
// whichever thread makes the next piece.
bool readSheetInPieces(const Package &package, const std::string &partName, const QString &sheet,
                       const SharedStrings &strings, bool date1904, const CatalogueRowSink &sink,
                       parallel::Pool &pool)
{
    bool whole = true;
    package.withStream(partName, [&](ZipReader::Stream &stream) {
        // What lies past a piece's cut, the beginning of the next one. This and the variables
        // below are used without a lock, as the pieces are made one at a time and in order.
        std::string carry;
        bool ended = false;
        // Written while the first piece is made and just read afterwards, so the threads scanning
        // pieces can share it.
        std::vector<std::string> open; // the root and the sheet's data, as the part names them
        std::string rowEnd;            // "</row>", with the part's prefix
        // Adds one chunk of the part to `into`. Once the stream has ended it is not asked again.
        auto read = [&](std::string &into) {
            std::string_view chunk;
            if (ended || !stream.next(chunk)) {
                ended = true;
                return false;
            }
            into.append(chunk);
            return true;
        };
        // A few pieces ahead keep the threads busy: scanning a piece takes about twice what
        // inflating it takes.
        parallel::PieceLimits limits;
        // With 4 jobs 6 pieces are ahead, with 6 or more 8, which bounds the memory on machines
        // with many cores.
        limits.ahead = size_t(std::min(pool.jobs(), 6)) + 2;
        parallel::OrderedPieces<SheetPiece> pieces(pool, limits);
        pieces.make(parallel::Order::InOrder, [&](size_t i, SheetPiece &piece, int) {
            if (ended && carry.empty())
                return parallel::Made::None;
            // The piece begins with what the one before left over. The swap also passes its old
            // memory on to `carry`, which is cleared of the old bytes.
            piece.bytes.swap(carry);
            carry.clear();
            if (i == 0) {
                // The head, to the start of the sheet's data: what the pieces after this one
                // begin inside of.
                size_t given = 0;
                // This scanner only looks: the bytes stay in the piece and are scanned again with
                // it. `given` marks how far it has seen, and more is read into the piece when it
                // has seen everything. The view is made after reading, since appending can move
                // the bytes.
                XmlScan head(
                    [&](std::string_view &chunk) {
                        while (given == piece.bytes.size()) {
                            if (piece.bytes.size() > kTokenMost)
                                throw XmlScan::Fault{true, {}};
                            if (!read(piece.bytes))
                                return false;
                        }
                        chunk = std::string_view(piece.bytes).substr(given);
                        given = piece.bytes.size();
                        return true;
                    },
                    kTokenMost);
                for (;;) {
                    const XmlScan::Token t = head.next();
                    if (t == XmlScan::Token::EndOfPart)
                        break;
                    if (t == XmlScan::Token::Start && head.name() == "sheetData") {
                        if (!head.selfClosing()) {
                            open = {head.openName(0), head.openName(1)};
                            // 9 is the length of "sheetData", so what comes before it is the
                            // prefix: "x:sheetData" gives "</x:row>", and without a prefix it is
                            // "</row>".
                            rowEnd = "</" + open[1].substr(0, open[1].size() - 9) + "row>";
                        }
                        break;
                    }
                }
            }
            while (piece.bytes.size() < kPieceBytes && read(piece.bytes)) {
            }
            // The piece then holds the entire part, and scanRows() decides what to make of it.
            if (rowEnd.empty()) {
                // No rows to cut between: the rest of the part goes in this piece.
                while (read(piece.bytes))
                    if (piece.bytes.size() > kTokenMost)
                        throw XmlScan::Fault{true, {}};
            } else if (!ended) {
                // Looks for the last row end in the piece and reads on while there is none, so
                // that a row is not split between two pieces. The limit on a token bounds this as
                // well.
                size_t cut;
                while ((cut = piece.bytes.rfind(rowEnd)) == std::string::npos && read(piece.bytes))
                    if (piece.bytes.size() > kTokenMost)
                        throw XmlScan::Fault{true, {}};
                // When the part ended during the search, the piece keeps everything to its end and
                // nothing is carried over.
                if (cut != std::string::npos && !ended) {
                    cut += rowEnd.size();
                    carry.assign(piece.bytes, cut);
                    piece.bytes.resize(cut);
                }
            }
            piece.last = ended && carry.empty();
            return piece.last ? parallel::Made::Last : parallel::Made::Piece;
        });
        pieces.then(parallel::Order::Any, [&](size_t i, SheetPiece &piece, int) {
            piece.count = 0;
            // Made once for each piece object and used again for the later pieces it holds. The
            // sink refers to that same object, so its rows land in the right place.
            if (!piece.rows)
                piece.rows = std::make_unique<SheetRows>(package.path(), sheet, strings, date1904,
                                                         [&piece](const CatalogueRow &row) {
                                                             if (piece.count == piece.made.size())
                                                                 piece.made.push_back(row);
                                                             else
                                                                 piece.made[piece.count] = row;
                                                             ++piece.count;
                                                             return true;
                                                         });
            // The first piece begins at the part's start, the others inside the sheet's data;
            // each but the last ends there.
            const size_t endDepth = piece.last ? 0 : open.size();
            // Cleared because the object may still hold the failure of an earlier piece.
            piece.failure = nullptr;
            XmlScan scan(std::move(piece.bytes), i == 0 ? std::vector<std::string>() : open,
                         endDepth);
            // The piece's bytes go back to it for the next piece the object holds.
            struct GiveBack
            {
                XmlScan &scan;
                std::string &bytes;
                // Declared after the scanner and so destroyed before it, while the buffer still
                // exists. Being a destructor, it also returns the bytes when scanning throws.
                ~GiveBack() { bytes = std::move(scan.buffer()); }
            } giveBack{scan, piece.bytes};
            try {
                if (i > 0)
                    piece.rows->beginPiece();
                // The answer can be ignored, as the sink above returns true for each row.
                piece.rows->scanRows(scan, i > 0);
            } catch (const XmlScan::Fault &) {
                piece.failure = std::current_exception();
            } catch (const CatalogueError &) {
                piece.failure = std::current_exception();
            }
        });
        // Runs in the sheet's order on the calling thread, so the sink needs no lock. A failure is
        // rethrown after the rows before it, inside withStream(), which turns a scanner's fault
        // into the catalogue's error.
        pieces.run([&](size_t, SheetPiece &piece) {
            for (size_t k = 0; k < piece.count; ++k)
                if (!sink(piece.made[k])) {
                    whole = false;
                    return false;
                }
            if (piece.failure)
                std::rethrow_exception(piece.failure);
            return true;
        });
    });
    return whole;
}

} // namespace

// Finds the workbook, reads its properties and chooses the sheets to read, without reading a row.
// `sheets` and parts.sheetParts are filled side by side, one part for each name, as readBookRows()
// needs them. Both are appended to, so they should come in empty.
void openBook(const QByteArray &path, CatalogueProperties &properties, QStringList &sheets,
              BookParts &parts)
{
    const Package package(path);
    const auto root = relationships(package, {});
    const std::string workbook = targetOfType(root, "officeDocument", "xl/workbook.xml");
    // A zip without a workbook is some other kind of file, not a damaged catalogue.
    if (!package.find(workbook))
        throw CatalogueError(
            Kind::NotCatalogue, path,
            QStringLiteral("Excel ブックではありません (%1 がありません)").arg(part(workbook)));
    // Read before the sheets are chosen, as the properties may name them.
    readProperties(package, targetOfType(root, "custom-properties", "docProps/custom.xml"),
                   targetOfType(root, "core-properties", "docProps/core.xml"), properties);

    pugi::xml_document doc;
    package.load(workbook, doc, false);
    const pugi::xml_node book = doc.document_element();
    if (xlsx::localName(book.name()) != "workbook")
        throw CatalogueError(Kind::NotCatalogue, path,
                             QStringLiteral("%1 はブックではありません").arg(part(workbook)));
    // Without this element pugixml gives a null node, whose attribute reads as an empty text, so
    // date1904 is false.
    const pugi::xml_node pr = xlsx::childNamed(book, "workbookPr");
    const std::string_view date1904 = pr.attribute("date1904").value();
    parts.date1904 = date1904 == "1" || date1904 == "true";

    const auto rels = relationships(package, workbook);
    parts.sharedStrings = targetOfType(rels, "sharedStrings", {});
    // A workbook can do without shared strings, so a relationship to an absent part is no fault
    // yet. A cell that then names a shared string is refused when its row is read.
    if (!parts.sharedStrings.empty() && !package.find(parts.sharedStrings))
        parts.sharedStrings.clear();

    // Every sheet in the workbook's order, with its part.
    QStringList names;
    // Has the same length and order as `names`, so one index serves both.
    std::vector<std::string> targets;
    for (pugi::xml_node s = xlsx::childNamed(xlsx::childNamed(book, "sheets"), "sheet"); s;
         s = s.next_sibling()) {
        if (xlsx::localName(s.name()) != "sheet")
            continue;
        const auto it = rels.find(xlsx::prefixedAttribute(s, "id").value());
        if (it == rels.end() || it->second.type != "worksheet")
            continue; // a chart sheet, or a sheet of another kind: no rows
        names << QString::fromUtf8(s.attribute("name").value());
        targets.push_back(it->second.target);
    }
    // The sheets the properties name; else Kolvex's own and its continuations; else the first.
    auto take = [&](qsizetype i) {
        sheets << names[i];
        parts.sheetParts.push_back(targets[size_t(i)]);
    };
    if (!properties.sheets.isEmpty()) {
        // Goes through the workbook's sheets, so they are read in its order and not in that of the
        // properties.
        for (qsizetype i = 0; i < names.size(); ++i)
            if (properties.sheets.contains(names[i]))
                take(i);
        // A named sheet that is gone would mean a list with rows missing, so it is an error and
        // not passed over.
        for (const QString &wanted : properties.sheets)
            if (!names.contains(wanted))
                throw CatalogueError(Kind::Damaged, path,
                                     QStringLiteral("シート「%1」がありません").arg(wanted));
    } else {
        for (qsizetype i = 0; i < names.size(); ++i)
            if (isContinuationName(names[i]))
                take(i);
        if (sheets.isEmpty() && !names.isEmpty())
            take(0);
    }
    if (sheets.isEmpty())
        throw CatalogueError(Kind::Damaged, path, QStringLiteral("シートがありません"));
    // Called for its exception: a sheet whose part is missing is told on opening, before any rows
    // are given.
    for (const std::string &sheetPart : parts.sheetParts)
        package.entry(sheetPart);
}

// Gives the rows of the chosen sheets to the sink, one sheet after the other. False means that the
// sink stopped; faults are thrown. `parts` has to come from openBook() with the same sheets, since
// sheet i is read from part i.
bool readBookRows(const QByteArray &path, const QStringList &sheets, const BookParts &parts,
                  const CatalogueRowSink &sink, parallel::Pool *pool)
{
    const Package package(path);
    // Filled completely before the first sheet, as any cell may name any string, and then shared
    // by all of them.
    SharedStrings strings;
    if (!parts.sharedStrings.empty())
        readSharedStrings(package, parts.sharedStrings, pool, strings);
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        const std::string &sheetPart = parts.sheetParts[size_t(i)];
        // With several jobs the sheet is scanned in pieces. Otherwise it is inflated and scanned
        // on this thread, with no pool passed on. Both ways give the rows in the sheet's order.
        if (pool && pool->jobs() > 1) {
            if (!readSheetInPieces(package, sheetPart, sheets[i], strings, parts.date1904, sink,
                                   *pool))
                return false;
            continue;
        }
        SheetRows rows(path, sheets[i], strings, parts.date1904, sink);
        bool whole = true;
        package.scan(sheetPart, nullptr, [&](XmlScan &scan) { whole = rows.scanRows(scan); });
        // The sheets after it are not opened once the sink has stopped.
        if (!whole)
            return false;
    }
    return true;
}

} // namespace catalogue_detail
