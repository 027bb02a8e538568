#pragma once
// A list's rows, packed: a folder's path and label once per folder, names in an arena, size and
// time in fixed fields, in chunks of rows that never change once sealed. Past a bound of memory
// the oldest sealed chunks go to an unnamed temporary file and are read back from there, so a
// list of any length takes about the same memory. Rows are read through a RowReader.

#include "scan/FileEntry.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

// A row as a reader sees it: its texts are views into what the reader holds, valid until the
// reader reads again.
// A row's fields besides its texts: for rows made elsewhere whose names are kept together.
struct RowFields
{
    qint64 Size = 0;
    std::array<char, 8> Time{};
    DateText Date;
    EntryKind Type = EntryKind::File;
};

struct RowView
{
    QStringView FileName;
    QStringView Directory;
    QStringView Volume;
    qint64 Size = 0;
    DateText Date;
    std::array<char, 8> Time{};
    EntryKind Type = EntryKind::File;
    // The same for the rows of one run of a folder and label: a reader may make the folder's
    // text once for them.
    quint32 folder = 0;

    QString dateText() const { return QString::fromLatin1(Date.chars.data(), Date.length); }
    QString timeText() const { return QString::fromLatin1(Time.data(), qsizetype(Time.size())); }
    char typeLetter() const { return char(Type); }
    FileEntry entry() const; // a copy with texts of its own
};

class EntryTable
{
public:
    // Rows of one chunk: what a sealed piece of the list holds, read and spilled whole.
    static constexpr size_t kChunkRows = 4096;
    // Sealed chunks kept in memory, in bytes, before the oldest go to the temporary file.
    static constexpr size_t kDefaultMemoryBound = size_t(16) << 20;

    EntryTable();
    ~EntryTable();
    EntryTable(const EntryTable &other);
    EntryTable &operator=(const EntryTable &other);
    EntryTable(EntryTable &&other) noexcept;
    EntryTable &operator=(EntryTable &&other) noexcept;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // From the one thread that adds rows. True when the row filled its chunk, which is now
    // sealed.
    bool push_back(const FileEntry &e) { return push_back(e, e.Volume); }
    // The row with `volume` for its Volume.
    bool push_back(const FileEntry &e, const QString &volume);
    // A row given by its parts; `name` is copied.
    bool push_back(const QString &directory, QStringView name, const RowFields &fields,
                   const QString &volume);
    // Empty rows added, or every row dropped (n = 0), until `n` are held.
    void resize(size_t n);
    void clear();
    // Closes the chunk being filled: every row is then readable from any thread.
    void seal();
    // The rows other threads may read while rows are still added: those of sealed chunks.
    size_t sealedRows() const;

    // Bytes of sealed chunks held in memory before the oldest are spilled; tests lower it.
    void setMemoryBound(size_t bytes) { m_memoryBound = bytes; }
    // True once a chunk went to the temporary file.
    bool spilled() const;
    // For tests: as where the system has no unnamed files, the temporary gets a name (removed
    // at once).
    static void setNamedTemporaryOnly(bool named);

    // Row i as a copy; for a few rows (a reader reads many far faster).
    FileEntry operator[](size_t i) const;

    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = FileEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = FileEntry;
        const_iterator(const EntryTable *t, size_t i) : m_table(t), m_index(i) {}
        FileEntry operator*() const { return (*m_table)[m_index]; }
        const_iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator &o) const { return m_index == o.m_index; }

    private:
        const EntryTable *m_table;
        size_t m_index;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_size); }

    struct Chunk;
    struct Spill;

private:
    friend class RowReader;
    struct Builder;
    struct Placed
    {
        size_t first = 0; // its first row
        size_t rows = 0;
        std::shared_ptr<const Chunk> memory; // null once spilled
        qint64 offset = 0;                   // where it is in the temporary file
        size_t bytes = 0;
    };

    // The chunk holding row i and its first row; under the mutex.
    Placed locate(size_t i) const;
    void spillOldest();

    mutable std::mutex m_mutex;   // the placed chunks, against readers on other threads
    mutable std::mutex m_sealing; // the chunk being filled, against a reader that seals it
    std::vector<Placed> m_chunks;
    std::unique_ptr<Builder> m_open; // rows not yet sealed
    std::shared_ptr<Spill> m_spill;  // the temporary file, once one is needed
    size_t m_size = 0;
    size_t m_sealed = 0;
    size_t m_inMemory = 0;      // bytes of sealed chunks in memory
    size_t m_firstInMemory = 0; // the oldest chunk not spilled
    size_t m_memoryBound = kDefaultMemoryBound;
    quint32 m_folderSerial = 0;
};

// Reads rows of a table, a run of them at a time: the rows of sealed chunks from any thread
// while rows are still added, every row once none are. One per thread.
class RowReader
{
public:
    explicit RowReader(const EntryTable &table) : m_table(table) {}

    // Rows [first, end), valid until the next read. Throws ScanError when the temporary file
    // cannot be read back.
    std::span<const RowView> read(size_t first, size_t end);

private:
    const EntryTable &m_table;
    std::vector<RowView> m_rows;
    std::vector<std::shared_ptr<const EntryTable::Chunk>> m_held; // a spilled chunk read back
    std::vector<size_t> m_heldFirst;                              // is kept for the next read
};
