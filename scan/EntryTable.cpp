/*
 * Packs rows into chunks of fixed-size records and shared text, and hands them back as views. A
 * row goes from push_back into the Builder; at 4096 rows, or when seal is called, the Builder is
 * flattened into one immutable block and listed in m_chunks, after which the oldest blocks may
 * move to a temporary file. RowReader asks locate for the chunk of a row, takes it from memory,
 * from its previous read or from the file, and decodes the records. One thread adds rows;
 * m_sealing guards the step from Builder to chunk and m_mutex the chunk list, taken in that order.
 */
#include "scan/EntryTable.h"

#include "base/NameText.h"
#include "base/OutputFile.h"
#include "scan/ScanError.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// One row in its fixed part; its texts are in the chunk's text.
struct Record
{
    qint64 size;
    quint64 when; // the date's and time's digits, packed (see pack)
    quint32 name; // offset of the name in the chunk's text, in UTF-16 units
    quint32 nameLength;
    // 16 bits are enough: a row adds at most one context, and a chunk is sealed at 4096 rows.
    quint16 context; // the chunk's folder and label
    quint8 type;
    quint8 flags; // kRawDate, kRawTime: those texts follow the name as they are
    // Set only with kRawDate; a packed date is always 10 characters and a raw time always 8, so
    // neither needs a length.
    quint8 dateLength;
};
constexpr quint8 kRawDate = 1;
constexpr quint8 kRawTime = 2;

// Offsets and lengths count UTF-16 units in the same text area the rows use. Holding offsets
// rather than pointers lets the block be read back at another address.
struct ContextRecord
{
    quint32 serial;
    quint32 directory;
    quint32 directoryLength;
    quint32 volume;
    quint32 volumeLength;
};

struct Header
{
    quint32 rows;
    quint32 contexts;
    quint32 textUnits;
    quint32 reserved;
};

// Rounds up to a multiple of 8, so the 64-bit fields of the records are aligned: a 16-byte header
// and one 20-byte context end at 36, and the records start at 40.
constexpr size_t align8(size_t n)
{
    return (n + 7) & ~size_t(7);
}

bool digits(const char *p, int n)
{
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
    }
    return true;
}

// Both characters must already have passed digits().
int twoDigits(const char *p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// "yyyy/mm/dd" in 28 bits, "hh:mm:ss" in 21: every text of that form comes back as it was;
// any other is kept as its characters.
quint8 pack(const DateText &date, const std::array<char, 8> &time, quint64 &when)
{
    quint8 flags = 0;
    when = 0;
    const char *d = date.chars.data();
    // Tests the form, not the calendar: "2024/99/99" is packed too and comes back unchanged, since
    // two digits reach at most 99 and fit in 7 bits.
    if (date.length == 10 && d[4] == '/' && d[7] == '/' && digits(d, 4) && digits(d + 5, 2) &&
        digits(d + 8, 2)) {
        const auto year = quint64(twoDigits(d)) * 100 + quint64(twoDigits(d + 2));
        // The year takes 14 bits (9999 is below 16384), month and day 7 each. "2024/03/15" gives
        // 2024 * 16384 + 3 * 128 + 15 = 33161615.
        when = year << 14 | quint64(twoDigits(d + 5)) << 7 | quint64(twoDigits(d + 8));
    } else {
        flags |= kRawDate;
    }
    const char *t = time.data();
    if (t[2] == ':' && t[5] == ':' && digits(t, 2) && digits(t + 3, 2) && digits(t + 6, 2)) {
        // The time sits above the date's 28 bits, so either half can be raw while the other stays
        // packed. "23:59:07" gives 23 * 16384 + 59 * 128 + 7 = 384391 before the shift.
        when |= (quint64(twoDigits(t)) << 14 | quint64(twoDigits(t + 3)) << 7 |
                 quint64(twoDigits(t + 6)))
                << 28;
    } else {
        flags |= kRawTime;
    }
    return flags;
}

// Writes only the halves that were packed. A raw half is left untouched, so the caller has to fill
// it from the chunk's text.
void unpack(quint64 when, quint8 flags, DateText &date, std::array<char, 8> &time)
{
    if (!(flags & kRawDate)) {
        const int year = int(when >> 14 & 0x3fff);
        char *d = date.chars.data();
        putTwoDigits(d, year / 100);
        putTwoDigits(d + 2, year % 100);
        d[4] = '/';
        putTwoDigits(d + 5, int(when >> 7 & 0x7f));
        d[7] = '/';
        putTwoDigits(d + 8, int(when & 0x7f));
        date.length = 10;
    }
    if (!(flags & kRawTime)) {
        const quint64 t = when >> 28;
        putTwoDigits(time.data(), int(t >> 14 & 0x7f));
        time[2] = ':';
        putTwoDigits(time.data() + 3, int(t >> 7 & 0x7f));
        time[5] = ':';
        putTwoDigits(time.data() + 6, int(t & 0x7f));
    }
}

// Strings sharing one buffer are told apart by length alone, which spares comparing a folder's
// characters for row after row.
bool sameText(const QString &a, const QString &b)
{
    return a.constData() == b.constData() ? a.size() == b.size() : a == b;
}

std::atomic<bool> namedTemporaryOnly{false};

} // namespace

// A sealed chunk: one block of bytes, the same in memory and in the temporary file.
struct EntryTable::Chunk
{
    std::unique_ptr<char[]> data;
    size_t bytes = 0;

    const Header &header() const { return *reinterpret_cast<const Header *>(data.get()); }
    const ContextRecord *contexts() const
    {
        return reinterpret_cast<const ContextRecord *>(data.get() + sizeof(Header));
    }
    const Record *records() const
    {
        // Must follow the same layout arithmetic as Builder::seal, or every record is read from
        // the wrong place.
        return reinterpret_cast<const Record *>(
            data.get() + align8(sizeof(Header) + header().contexts * sizeof(ContextRecord)));
    }
    const char16_t *text() const
    {
        return reinterpret_cast<const char16_t *>(records() + header().rows);
    }
};

// The rows being added, until the chunk is full.
struct EntryTable::Builder
{
    struct Context
    {
        quint32 serial;
        QString directory;
        QString volume;
    };
    std::vector<Record> records;
    std::vector<char16_t> text;
    std::vector<Context> contexts;

    // `serial` is the table's running folder number, updated here. Only the latest context is
    // compared, so a folder that comes back after another counts as a new run: folders A, A, B, A
    // in a new table get serials 1, 1, 2, 3 and three contexts.
    void add(const QString &directory, QStringView fileName, qint64 size, const DateText &date,
             const std::array<char, 8> &time, EntryKind type, const QString &volume,
             quint32 &serial)
    {
        // A new Builder remembers empty texts as its last folder and label, so a first row with an
        // empty folder would seem to continue them; the test for serial 0 makes numbering start at
        // 1 even then.
        const bool fresh = contexts.empty();
        if (fresh || !sameText(contexts.back().directory, directory) ||
            !sameText(contexts.back().volume, volume)) {
            // The rows of a chunk carry their folder with them; a folder that goes on past the
            // chunk's start keeps its serial.
            if (!(fresh && serial != 0 && continues(directory, volume)))
                ++serial;
            contexts.push_back({serial, directory, volume});
        }
        Record r{};
        r.size = size;
        r.flags = pack(date, time, r.when);
        r.type = quint8(type);
        r.context = quint16(contexts.size() - 1);
        // Taken before the name is appended. The order name, raw date, raw time is fixed, because
        // the reader finds the raw texts by stepping past the name.
        r.name = quint32(text.size());
        r.nameLength = quint32(fileName.size());
        const auto *name = reinterpret_cast<const char16_t *>(fileName.data());
        text.insert(text.end(), name, name + fileName.size());
        if (r.flags & kRawDate) {
            r.dateLength = date.length;
            text.insert(text.end(), date.chars.begin(), date.chars.begin() + date.length);
        }
        if (r.flags & kRawTime)
            text.insert(text.end(), time.begin(), time.end());
        records.push_back(r);
    }

    // The folder and label the previous chunk ended with, for a chunk's first row.
    QString lastDirectory;
    QString lastVolume;
    bool continues(const QString &directory, const QString &volume) const
    {
        return sameText(lastDirectory, directory) && sameText(lastVolume, volume);
    }

    // Lays out header, contexts, padding, records, then text, in one block. The Builder itself is
    // unchanged; restart() must follow before more rows are added.
    std::shared_ptr<const Chunk> seal() const
    {
        size_t units = text.size();
        for (const Context &c : contexts)
            units += size_t(c.directory.size() + c.volume.size());
        const size_t recordsAt = align8(sizeof(Header) + contexts.size() * sizeof(ContextRecord));
        const size_t textAt = recordsAt + records.size() * sizeof(Record);
        auto chunk = std::make_shared<Chunk>();
        chunk->bytes = textAt + units * sizeof(char16_t);
        // make_unique zeroes the block, so the padding before the records has a defined value when
        // the block is written to the file.
        chunk->data = std::make_unique<char[]>(chunk->bytes);
        char *base = chunk->data.get();
        Header h{quint32(records.size()), quint32(contexts.size()), quint32(units), 0};
        std::memcpy(base, &h, sizeof h);
        std::memcpy(base + recordsAt, records.data(), records.size() * sizeof(Record));
        auto *out = reinterpret_cast<char16_t *>(base + textAt);
        std::copy(text.begin(), text.end(), out);
        // Folder and label texts go after the rows' texts, so the name offsets recorded by add()
        // stay valid.
        auto at = quint32(text.size());
        auto *ctx = reinterpret_cast<ContextRecord *>(base + sizeof(Header));
        for (size_t i = 0; i < contexts.size(); ++i) {
            const Context &c = contexts[i];
            ContextRecord r{c.serial, at, quint32(c.directory.size()), 0, quint32(c.volume.size())};
            std::copy_n(reinterpret_cast<const char16_t *>(c.directory.constData()),
                        c.directory.size(), out + at);
            at += r.directoryLength;
            r.volume = at;
            std::copy_n(reinterpret_cast<const char16_t *>(c.volume.constData()), c.volume.size(),
                        out + at);
            at += r.volumeLength;
            std::memcpy(ctx + i, &r, sizeof r);
        }
        return chunk;
    }

    // Remembers the last folder and label before clearing, so the next chunk can carry on the same
    // serial. Clearing the vectors keeps their capacity for the next chunk's rows.
    void restart()
    {
        if (!contexts.empty()) {
            lastDirectory = contexts.back().directory;
            lastVolume = contexts.back().volume;
        }
        records.clear();
        text.clear();
        contexts.clear();
    }
};

// The temporary file the oldest chunks go to: without a name where the system can make one,
// else named only for the moment between making it and removing its name.
struct EntryTable::Spill
{
    int fd = -1;
    // Copies of a table share the Spill but each has its own m_mutex, so appending needs a lock
    // that belongs to the file.
    std::mutex mutex;
    qint64 end = 0;

    // The file has no name by now, so closing its last descriptor also gives its disk space back.
    ~Spill()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Returns null when no file can be made in TMPDIR, or in /tmp if that is unset or empty; the
    // table then keeps its chunks in memory.
    static std::shared_ptr<Spill> open()
    {
        QByteArray folder = qgetenv("TMPDIR");
        if (folder.isEmpty())
            folder = "/tmp";
        auto spill = std::make_shared<Spill>();
#if defined(O_TMPFILE)
        // A file system without support for O_TMPFILE fails here, and the negative descriptor
        // leads on to the named file below.
        if (!namedTemporaryOnly.load())
            spill->fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
        if (spill->fd < 0) {
            QByteArray name = folder + "/.kolvex-rows-XXXXXX";
            // An interrupt between the two calls would leave the name behind: held back till
            // it is gone.
            sigset_t block;
            sigset_t old;
            sigemptyset(&block);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
                sigaddset(&block, s);
            pthread_sigmask(SIG_BLOCK, &block, &old);
            // mkostemp replaces the X's in `name` with the name it made, which is the one unlink
            // needs.
            spill->fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (spill->fd >= 0)
                ::unlink(name.constData());
            // Restores the saved mask instead of unblocking, so signals the thread had already
            // blocked stay blocked.
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
        }
        return spill->fd >= 0 ? spill : nullptr;
    }

    // Where the chunk now is; false when it cannot be written (the disk is full): it stays.
    bool write(const Chunk &chunk, qint64 &offset)
    {
        const std::lock_guard lock(mutex);
        size_t done = 0;
        while (done < chunk.bytes) {
            // pwrite may take fewer bytes than asked, so the loop goes on from `done`.
            const ssize_t n = ::pwrite(fd, chunk.data.get() + done, chunk.bytes - done,
                                       off_t(end + qint64(done)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        // `end` moves only after the whole chunk is written; what a failed attempt left behind is
        // overwritten by the next write.
        offset = end;
        end += qint64(chunk.bytes);
        return true;
    }

    // Needs no lock: pread uses its own offset, and the range of a written chunk is never written
    // again.
    std::shared_ptr<const Chunk> read(qint64 offset, size_t bytes) const
    {
        auto chunk = std::make_shared<Chunk>();
        chunk->bytes = bytes;
        chunk->data = std::make_unique_for_overwrite<char[]>(bytes);
        size_t done = 0;
        while (done < bytes) {
            const ssize_t n =
                ::pread(fd, chunk->data.get() + done, bytes - done, off_t(offset + qint64(done)));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes means the file ended early. That sets no errno, so EIO is reported in its
            // place.
            if (n <= 0)
                throw ScanError(QStringLiteral("一時ファイルを読めません (") +
                                systemReason(n < 0 ? errno : EIO) + QLatin1Char(')'));
            done += size_t(n);
        }
        return chunk;
    }
};

FileEntry RowView::entry() const
{
    FileEntry e;
    e.Directory = Directory.toString();
    e.FileName = FileName.toString();
    e.Volume = Volume.toString();
    e.Size = Size;
    e.Date = Date;
    e.Time = Time;
    e.Type = Type;
    return e;
}

// A Builder always exists, so the other methods use m_open without a null test.
EntryTable::EntryTable() : m_open(std::make_unique<Builder>()) {}

EntryTable::~EntryTable() = default;

EntryTable::EntryTable(const EntryTable &other) : m_open(std::make_unique<Builder>())
{
    // Sealed chunks never change, in memory or in the file: the copy shares them.
    const std::lock_guard lock(other.m_mutex);
    m_chunks = other.m_chunks;
    *m_open = *other.m_open;
    m_spill = other.m_spill;
    m_size = other.m_size;
    m_sealed = other.m_sealed;
    m_inMemory = other.m_inMemory;
    m_firstInMemory = other.m_firstInMemory;
    m_memoryBound = other.m_memoryBound;
    m_folderSerial = other.m_folderSerial;
}

// The copy is complete before this table is touched, so a failure while copying leaves it as it
// was.
EntryTable &EntryTable::operator=(const EntryTable &other)
{
    if (this != &other) {
        EntryTable copy(other);
        *this = std::move(copy);
    }
    return *this;
}

EntryTable::EntryTable(EntryTable &&other) noexcept : m_open(std::make_unique<Builder>())
{
    *this = std::move(other);
}

EntryTable &EntryTable::operator=(EntryTable &&other) noexcept
{
    if (this != &other) {
        // Takes both mutexes together, so two threads moving between the same tables in opposite
        // directions cannot deadlock.
        const std::scoped_lock lock(m_mutex, other.m_mutex);
        m_chunks = std::move(other.m_chunks);
        // Swapped rather than moved, so `other` keeps a Builder and can take rows again.
        std::swap(m_open, other.m_open);
        m_spill = std::move(other.m_spill);
        m_size = std::exchange(other.m_size, 0);
        m_sealed = std::exchange(other.m_sealed, 0);
        m_inMemory = std::exchange(other.m_inMemory, 0);
        m_firstInMemory = std::exchange(other.m_firstInMemory, 0);
        m_memoryBound = other.m_memoryBound;
        m_folderSerial = other.m_folderSerial;
        other.m_chunks.clear();
        *other.m_open = Builder();
    }
    return *this;
}

bool EntryTable::push_back(const FileEntry &e, const QString &volume)
{
    m_open->add(e.Directory, e.FileName, e.Size, e.Date, e.Time, e.Type, volume, m_folderSerial);
    ++m_size;
    // The 4096th row of a chunk seals it and returns true; the rows before it return false.
    if (m_open->records.size() < kChunkRows)
        return false;
    seal();
    return true;
}

bool EntryTable::push_back(const QString &directory, QStringView name, const RowFields &fields,
                           const QString &volume)
{
    m_open->add(directory, name, fields.Size, fields.Date, fields.Time, fields.Type, volume,
                m_folderSerial);
    ++m_size;
    if (m_open->records.size() < kChunkRows)
        return false;
    seal();
    return true;
}

// Grows with blank rows or empties the table; an `n` between 1 and the current size changes
// nothing.
void EntryTable::resize(size_t n)
{
    if (n == 0) {
        clear();
        return;
    }
    const FileEntry blank;
    while (m_size < n)
        push_back(blank);
}

void EntryTable::clear()
{
    const std::lock_guard lock(m_mutex);
    m_chunks.clear();
    *m_open = Builder();
    // Drops this table's hold on the file only; a copy that shares it can still read its chunks.
    m_spill.reset();
    m_size = m_sealed = m_inMemory = m_firstInMemory = 0;
    m_folderSerial = 0;
}

// When several readers reach the unsealed rows together, the first one seals them and the others,
// after waiting on m_sealing, find no records and return.
void EntryTable::seal()
{
    const std::lock_guard sealing(m_sealing);
    if (m_open->records.empty())
        return;
    // The block is built before m_mutex is taken, so readers of earlier chunks are not held up by
    // the copying.
    std::shared_ptr<const Chunk> chunk = m_open->seal();
    const size_t rows = m_open->records.size();
    m_open->restart();
    const std::lock_guard lock(m_mutex);
    Placed placed;
    // Each chunk starts where the sealed rows end. This keeps m_chunks sorted and without gaps, as
    // the search in locate() requires.
    placed.first = m_sealed;
    placed.rows = rows;
    placed.bytes = chunk->bytes;
    placed.memory = std::move(chunk);
    m_chunks.push_back(std::move(placed));
    m_sealed += rows;
    m_inMemory += m_chunks.back().bytes;
    spillOldest();
}

size_t EntryTable::sealedRows() const
{
    const std::lock_guard lock(m_mutex);
    return m_sealed;
}

bool EntryTable::spilled() const
{
    const std::lock_guard lock(m_mutex);
    return m_firstInMemory > 0;
}

void EntryTable::setNamedTemporaryOnly(bool named)
{
    namedTemporaryOnly.store(named);
}

// Runs with m_mutex held by seal(). Chunks go out oldest first, so the spilled ones are exactly
// those before m_firstInMemory. With a bound of 16 MiB and chunks of 6 MiB, the third makes 18
// MiB, the first is written out and 12 MiB remain.
void EntryTable::spillOldest()
{
    // The newest chunk stays: the streams are reading it now.
    while (m_inMemory > m_memoryBound && m_firstInMemory + 1 < m_chunks.size()) {
        if (!m_spill) {
            m_spill = Spill::open();
            if (!m_spill) {
                m_memoryBound = SIZE_MAX; // nowhere to put them: the rows stay in memory
                return;
            }
        }
        Placed &p = m_chunks[m_firstInMemory];
        if (!m_spill->write(*p.memory, p.offset)) {
            // The chunk keeps its memory, and with this bound the loop never runs again, so a full
            // disk is not tried anew at each seal. Chunks spilled earlier are still read from the
            // file.
            m_memoryBound = SIZE_MAX;
            return;
        }
        p.memory.reset(); // a reader that holds it keeps it till it is done
        m_inMemory -= p.bytes;
        ++m_firstInMemory;
    }
}

// Returns a copy, because m_chunks may reallocate once the lock is gone; its shared pointer also
// keeps the block alive if the chunk is spilled meanwhile.
EntryTable::Placed EntryTable::locate(size_t i) const
{
    std::unique_lock lock(m_mutex);
    if (i >= m_sealed) {
        // The last rows, read once none are added any more.
        lock.unlock();
        // m_mutex had to be released first: seal() locks it again, and it is not recursive.
        const_cast<EntryTable &>(*this).seal();
        lock.lock();
    }
    // Finds the first chunk that starts after row i; the one before it holds the row. With chunks
    // starting at 0, 4096 and 8192, row 5000 stops at 8192 and steps back to 4096. Dividing by
    // kChunkRows would not do, as seal() can close a chunk early.
    const auto at = std::upper_bound(m_chunks.begin(), m_chunks.end(), i,
                                     [](size_t row, const Placed &p) { return row < p.first; });
    Q_ASSERT(at != m_chunks.begin() && i < m_sealed);
    return *(at - 1);
}

// Makes a new reader each time, so a row in a spilled chunk costs reading that whole chunk from
// the file.
FileEntry EntryTable::operator[](size_t i) const
{
    RowReader reader(*this);
    return reader.read(i, i + 1)[0].entry();
}

// Works chunk by chunk. With full chunks, read(4000, 4200) takes rows 4000 to 4095 from the first
// and 4096 to 4199 from the second. The views point into the blocks, which stay in m_held until
// the next read replaces them.
std::span<const RowView> RowReader::read(size_t first, size_t end)
{
    m_rows.clear();
    std::vector<std::shared_ptr<const EntryTable::Chunk>> held;
    std::vector<size_t> heldFirst;
    for (size_t at = first; at < end;) {
        const EntryTable::Placed p = m_table.locate(at);
        std::shared_ptr<const EntryTable::Chunk> chunk = p.memory;
        if (!chunk) {
            // A spilled chunk used by the previous read is taken from there, so short consecutive
            // runs do not load it again for each call.
            for (size_t h = 0; h < m_held.size() && !chunk; ++h) {
                if (m_heldFirst[h] == p.first)
                    chunk = m_held[h];
            }
            if (!chunk) {
                std::shared_ptr<EntryTable::Spill> spill;
                {
                    const std::lock_guard lock(m_table.m_mutex);
                    // Only the pointer is copied under the lock; the slow read from disk happens
                    // without it.
                    spill = m_table.m_spill;
                }
                chunk = spill->read(p.offset, p.bytes);
            }
        }
        const size_t stop = std::min(end, p.first + p.rows);
        const ContextRecord *contexts = chunk->contexts();
        const Record *records = chunk->records();
        const char16_t *text = chunk->text();
        for (size_t k = at; k < stop; ++k) {
            const Record &r = records[k - p.first];
            const ContextRecord &c = contexts[r.context];
            RowView &v = m_rows.emplace_back();
            v.FileName = QStringView(text + r.name, qsizetype(r.nameLength));
            v.Directory = QStringView(text + c.directory, qsizetype(c.directoryLength));
            v.Volume = QStringView(text + c.volume, qsizetype(c.volumeLength));
            v.Size = r.size;
            v.Type = EntryKind(r.type);
            v.folder = c.serial;
            // Raw texts start right after the name. Each unit was widened from a char in add(), so
            // narrowing it restores the original.
            const char16_t *raw = text + r.name + r.nameLength;
            if (r.flags & kRawDate) {
                v.Date.length = r.dateLength;
                for (size_t j = 0; j < r.dateLength; ++j)
                    v.Date.chars[j] = char(raw[j]);
                raw += r.dateLength;
            }
            if (r.flags & kRawTime) {
                for (size_t j = 0; j < v.Time.size(); ++j)
                    v.Time[j] = char(raw[j]);
            }
            unpack(r.when, r.flags, v.Date, v.Time);
        }
        held.push_back(std::move(chunk));
        heldFirst.push_back(p.first);
        at = stop;
    }
    // Replaced only now, since the loop may still need the old blocks. If a read throws, they are
    // kept for the next call.
    m_held = std::move(held);
    m_heldFirst = std::move(heldFirst);
    return m_rows;
}
