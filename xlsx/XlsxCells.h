#pragma once
// The written cells of one sheet, kept compact. Rows arrive mostly in order. Rows written
// whole (putRow) one after another with the same columns, kinds and height are a run: the
// pattern once, then 4 bytes a cell, so a million rows of seven cells take 28 MB plus their
// distinct texts. Other rows hold 8-byte cells of their own; cells written into rows already
// left behind go to a side list that is merged in when the sheet is written out.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parallel {
class Pool;
}

namespace xlsx {

// A growable array in fixed blocks: no reallocation, so no moment with two copies.
template <typename T, int BlockBits = 16> class BlockVector
{
public:
    static constexpr size_t kBlock = size_t(1) << BlockBits;
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T &operator[](size_t i) { return m_blocks[i >> BlockBits][i & (kBlock - 1)]; }
    const T &operator[](size_t i) const { return m_blocks[i >> BlockBits][i & (kBlock - 1)]; }
    T &back() { return (*this)[m_size - 1]; }
    const T &back() const { return (*this)[m_size - 1]; }
    void pop_back() { --m_size; }
    void push_back(const T &value)
    {
        if ((m_size & (kBlock - 1)) == 0 && (m_size >> BlockBits) == m_blocks.size())
            m_blocks.push_back(std::make_unique<T[]>(kBlock));
        (*this)[m_size++] = value;
    }

private:
    std::vector<std::unique_ptr<T[]>> m_blocks;
    size_t m_size = 0;
};

// A cell text in its XML form, with StringPool::hash of it and appendCellText's verdict.
struct PreparedText
{
    const char *data;
    uint32_t length;
    uint32_t hash : 31;
    uint32_t preserve : 1;
    std::string_view xml() const { return {data, length}; }
};

// Distinct cell texts, already in their XML form, numbered in the order first seen. The table
// that finds them is cut into shards by hash, so that many texts can be looked up at once on
// several threads (internAll) and still be numbered as one after another.
class StringPool
{
public:
    StringPool();
    // The number of `xml` (the escaped text; `preserve` as appendCellText said), adding it
    // when new.
    uint32_t intern(std::string_view xml, bool preserve)
    {
        return intern(xml, preserve, hash(xml));
    }
    // The same with `h` = hash(xml) worked out beforehand.
    uint32_t intern(std::string_view xml, bool preserve, uint32_t h);
    // numbers[i] = intern(texts[i]) for each i in turn, on up to `threads` of `workers`.
    void internAll(const PreparedText *texts, size_t count, uint32_t *numbers,
                   parallel::Pool &workers, int threads);
    // Adds a text of the template's table at the next number, even when it is there already.
    void seed(std::string_view xml);
    size_t size() const { return m_entries.size(); }
    std::string_view text(size_t i) const { return {m_entries[i].data, m_entries[i].length}; }
    bool preserve(size_t i) const { return m_entries[i].preserve; }

    static uint32_t hash(std::string_view xml);

private:
    struct Entry
    {
        const char *data;
        uint32_t length;
        uint32_t hash : 31;
        uint32_t preserve : 1;
    };
    // One shard of the look-up table, open addressing. A slot's key holds the text's hash above
    // and its entry number + 1 below; during internAll a text new to the pool is held as
    // kPending | its index among the texts, until its number is known.
    // With the text itself at hand: a look-up reads the slot and the text, nothing between.
    struct Slot
    {
        uint64_t key = 0;           // hash << 32 | value; 0 is free
        const char *text = nullptr; // a stored text (its length before it); null while pending
    };
    struct Shard
    {
        std::vector<Slot> slots;
        size_t used = 0;
    };
    static constexpr int kShardBits = 6;
    static constexpr uint32_t kPending = 0x80000000u;
    static constexpr uint32_t kLost = 0xffffffffu; // a slot left by a failed internAll
    Shard &shardOf(uint32_t h) { return m_shards[h >> (31 - kShardBits)]; }
    static void reserveSlot(Shard &shard);
    const char *store(std::string_view xml);
    // The slot of `xml` in its shard, or the free slot where it goes; `value` is what the
    // slot holds (0 when free). `texts` resolves pending slots.
    size_t find(const Shard &shard, std::string_view xml, uint32_t h, uint32_t &value,
                const PreparedText *texts) const;
    static void grow(Shard &shard);

    BlockVector<Entry, 14> m_entries;
    std::vector<Shard> m_shards;
    std::vector<std::unique_ptr<char[]>> m_arena;
    size_t m_arenaFree = 0;
    char *m_arenaNext = nullptr;
};

enum class CellKind : uint8_t {
    StyleOnly = 0, // a heading format without a value (yet)
    Text = 1,      // value: string pool number
    Small = 2,     // value: a number 0..2^32-1
    Big = 3,       // value: index into the big numbers
};

// The heading format bits a cell collects from setHeadingFormat.
enum HeadingBits : uint8_t { HeadingBold = 1, HeadingCentred = 2, HeadingBoxed = 4 };

struct Cell
{
    uint32_t column : 14;
    uint32_t kind : 2;
    uint32_t heading : 3;
    uint32_t hasValue : 1;
    uint32_t unused : 12;
    uint32_t value;
};
static_assert(sizeof(Cell) == 8);

class CellStore
{
public:
    void putText(int row, int column, uint32_t text) { put(row, column, CellKind::Text, text, 0); }
    void putNumber(int row, int column, int64_t number);
    void putHeading(int row, int column, uint8_t bits)
    {
        m_hasHeadings = true;
        put(row, column, CellKind::StyleOnly, 0, bits, false);
    }
    void setRowHeight(int row, float height);
    // The same as put of each of `cells` (column, kind and value set) in turn, then
    // setRowHeight when `height` is not NaN; quicker for a new row past the others.
    void putRow(int row, const Cell *cells, size_t count, float height);
    // A number as putNumber stores it.
    Cell numberCell(int column, int64_t number);

    bool empty() const
    {
        return m_segments.empty() && m_lateCells.empty() && m_lateHeights.empty();
    }
    bool hasCells() const { return m_maxColumn >= 0; }
    bool hasHeadings() const { return m_hasHeadings; }
    // Rows and cells held, counting those written out of order (a row may count twice).
    size_t rowCount() const { return m_inOrder + m_lateCells.size() + m_lateHeights.size(); }
    size_t cellCount() const { return m_cellCount + m_lateCells.size(); }
    // The row number of the row at `index` among the rows written in order.
    uint32_t rowAt(size_t index) const;
    size_t inOrderRows() const { return m_inOrder; }
    // The rectangle of the written cells (heights alone do not count).
    int minRow() const { return m_minRow; }
    int maxRow() const { return m_maxRow; }
    int minColumn() const { return m_minColumn; }
    int maxColumn() const { return m_maxColumn; }
    int64_t bigNumber(uint32_t i) const { return m_big[i]; }

    // Walks the rows in increasing order, each once with its cells in column order, each
    // column once (later writes win; heading bits add up).
    class Reader
    {
    public:
        explicit Reader(const CellStore &store);
        // Starts again at the first written row numbered `row` or more.
        void seek(uint32_t row);
        // The number of the row next() moves to; UINT32_MAX at the end.
        uint32_t upcoming() const;
        bool next(); // moves to the next written row; false at the end
        int row() const { return m_row; }
        bool hasHeight() const { return !std::isnan(m_height); }
        float height() const { return m_height; }
        const std::vector<Cell> &cells() const { return m_cells; }

    private:
        void apply(const Cell &cell);
        const CellStore &m_store;
        size_t m_nextRow = 0; // the segment
        uint32_t m_inRun = 0; // rows of a run already read
        size_t m_nextLateCell = 0;
        size_t m_nextLateHeight = 0;
        int m_row = -1;
        float m_height = 0;
        std::vector<Cell> m_cells;
    };
    // Sorts what came out of order; call once before reading.
    void finish();

private:
    // Rows written in order: a row of its own (rows = 1, its cells in m_cells from `first`)
    // or a run of rows of one shape (their values in m_values from `first`, `count` a row).
    struct Segment
    {
        uint32_t row;   // the first row's number
        uint32_t rows;  // 1 for a row of its own
        uint32_t first; // the first cell, or value
        uint32_t count; // cells of the row; values of each row of a run
        uint64_t index; // rows written in order before it
        int32_t shape;  // -1: a row of its own
        float height;   // a row of its own's; NaN: not set
        uint32_t lastRow() const { return row + rows - 1; }
    };
    // A run's cells: column and kind, `value` the place of its value in the row as written;
    // in column order.
    struct Shape
    {
        std::vector<Cell> given; // as written, values left out
        std::vector<Cell> sorted;
        float height;
    };
    struct LateCell
    {
        uint32_t row;
        uint32_t order;
        Cell cell;
    };
    struct LateHeight
    {
        uint32_t row;
        float height;
    };

    void put(int row, int column, CellKind kind, uint32_t value, uint8_t heading,
             bool hasValue = true);
    void note(int row, int column);
    bool behind(int row) const
    {
        return !m_segments.empty() && uint32_t(row) <= m_segments.back().lastRow();
    }
    // The last row as a row of its own, where it is the last of a run.
    void unpackLast();
    int32_t shapeOf(const Cell *cells, size_t count, float height);

    BlockVector<Segment, 12> m_segments;
    BlockVector<Cell> m_cells;
    BlockVector<uint32_t> m_values;
    std::vector<Shape> m_shapes;
    size_t m_inOrder = 0;   // rows written in order
    size_t m_cellCount = 0; // their cells
    std::vector<LateCell> m_lateCells;
    std::vector<LateHeight> m_lateHeights;
    std::vector<int64_t> m_big;
    int m_lastColumn = -1; // the highest column of the last row so far
    bool m_hasHeadings = false;
    int m_minRow = INT32_MAX, m_maxRow = -1, m_minColumn = INT32_MAX, m_maxColumn = -1;
};

} // namespace xlsx
