/*
 * Collects the texts and cells of a worksheet compactly in memory and hands the rows back in
 * ascending order. Texts are numbered and kept once in a hash table split into shards, so that
 * internAll can look up many at a time on several threads. Cells arrive row by row: neighbouring
 * rows with the same columns, kinds and height share one shape and store just their values, other
 * rows store whole cells, and rows arriving behind the ones already stored go to late lists. After
 * the last write, finish sorts those late lists, and a Reader then merges them with the segments
 * one row at a time.
 */
#include "xlsx/XlsxCells.h"

#include "parallel/Pool.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace xlsx {

namespace {
constexpr size_t kArenaBlock = size_t(1) << 20;
// Must be a power of two: probing masks the hash with the slot count less one, and grow keeps this
// true by doubling.
constexpr size_t kFirstShardSlots = 64;
} // namespace

// The result has 31 bits. The highest of them choose the shard and the lowest choose the slot
// inside it, so texts that share a shard still spread over its slots.
uint32_t StringPool::hash(std::string_view s)
{
    // Words of eight bytes, each multiplied in, then the tail, then a finish that spreads every
    // bit over the low ones the table uses: a plain FNV leaves the last bytes of "hh:mm:ss" in
    // the high bits only, and the times of a day crowd a few slots.
    uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
    const char *p = s.data();
    size_t n = s.size();
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
        p += 8;
        n -= 8;
    }
    // The last one to seven bytes are padded with zeros. The length mixed in at the start keeps a
    // text apart from the same text with zero bytes after it.
    if (n) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
    }
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return uint32_t(h) & 0x7fffffffu;
}

StringPool::StringPool() : m_shards(size_t(1) << kShardBits)
{
    for (Shard &shard : m_shards)
        shard.slots.assign(kFirstShardSlots, Slot{});
}

const char *StringPool::store(std::string_view xml)
{
    // Each text is stored after its length, so the look-up table can point at it alone.
    const auto length = uint32_t(xml.size());
    // The length takes four bytes in front of the text, so a text of 3 bytes uses 7 and the next
    // one may start at an odd address. That is why the length is copied with memcpy here and in
    // storedText.
    const size_t need = xml.size() + sizeof length;
    char *at;
    if (need > kArenaBlock / 4) {
        // A long text gets a block of its own, so the shared block is not wasted.
        auto block = std::make_unique<char[]>(need);
        at = block.get();
        // Keep the current shared block last, where the next short text goes.
        m_arena.insert(m_arena.end() - (m_arena.empty() ? 0 : 1), std::move(block));
    } else {
        // What is left of the old block is given up. It is less than a quarter of a block, since
        // anything larger than that never gets here.
        if (m_arenaFree < need) {
            m_arena.push_back(std::make_unique<char[]>(kArenaBlock));
            m_arenaNext = m_arena.back().get();
            m_arenaFree = kArenaBlock;
        }
        at = m_arenaNext;
        m_arenaNext += need;
        m_arenaFree -= need;
    }
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, xml.data(), xml.size());
    return at + sizeof length;
}

namespace {
// Works only on a pointer that store returned, because it reads the length from the four bytes
// before it.
std::string_view storedText(const char *text)
{
    uint32_t length;
    std::memcpy(&length, text - sizeof length, sizeof length);
    return {text, length};
}
} // namespace

// Moves each key as it is, pending and lost ones included. The hash is in the key's upper half, so
// no text is read: hash 70 sits from slot 6 in a table of 64 and from slot 70 in one of 128. Slot
// positions found before the call are no longer valid.
void StringPool::grow(Shard &shard)
{
    std::vector<Slot> slots(shard.slots.size() * 2);
    const size_t mask = slots.size() - 1;
    for (const Slot &slot : shard.slots) {
        if (!slot.key)
            continue;
        size_t s = size_t(slot.key >> 32) & mask;
        while (slots[s].key)
            s = (s + 1) & mask;
        slots[s] = slot;
    }
    shard.slots.swap(slots);
}

// Walks from the hash's own slot to the first empty one. On a match, value is the key's lower
// half: the number plus one, or kPending with an index into texts. Otherwise value is 0 and the
// returned slot is the empty one where the text belongs. The walk ends only because reserveSlot
// keeps empty slots in the table. texts may be null only while no slot is pending.
size_t StringPool::find(const Shard &shard, std::string_view xml, uint32_t h, uint32_t &value,
                        const PreparedText *texts) const
{
    const size_t mask = shard.slots.size() - 1;
    size_t s = h & mask;
    while (const uint64_t key = shard.slots[s].key) {
        const auto v = uint32_t(key);
        // The 32-bit hash is compared first, so the bytes are read only for a likely match. A lost
        // slot has no text to compare and is stepped over, which keeps the texts placed behind it
        // reachable.
        if (uint32_t(key >> 32) == h && v != kLost) {
            const std::string_view candidate =
                (v & kPending) ? texts[v & ~kPending].xml() : storedText(shard.slots[s].text);
            if (candidate == xml) {
                value = v;
                return s;
            }
        }
        s = (s + 1) & mask;
    }
    value = 0;
    return s;
}

void StringPool::reserveSlot(Shard &shard)
{
    // Keeps the table at most half full: with 64 slots the 32nd text still fits, and the 33rd
    // doubles the table first.
    if ((shard.used + 1) * 2 > shard.slots.size())
        grow(shard);
}

// Returns the number of the text, adding it if it is new. A text already present keeps the
// preserve flag it first came with. h must be what hash gives for xml, or texts put in by seed are
// not found.
uint32_t StringPool::intern(std::string_view xml, bool preserve, uint32_t h)
{
    Shard &shard = shardOf(h);
    // Room is made before the search, since growing afterwards would leave the found slot pointing
    // into the old layout.
    reserveSlot(shard);
    uint32_t found;
    const size_t slot = find(shard, xml, h, found, nullptr);
    if (found)
        return found - 1;
    const auto number = uint32_t(m_entries.size());
    const char *stored = store(xml);
    m_entries.push_back(Entry{stored, uint32_t(xml.size()), h, preserve ? 1u : 0u});
    // The key holds the number plus one, so that number 0 with hash 0 does not look like an empty
    // slot.
    shard.slots[slot] = Slot{(uint64_t(h) << 32) | (number + 1), stored};
    ++shard.used;
    return number;
}

// Every call takes a new number, even for a text already present, so numbers follow the order of
// the calls. Seeding a, b, a into an empty pool gives 0, 1 and 2, and a later intern of a returns
// 0, because the table keeps the first.
void StringPool::seed(std::string_view xml)
{
    const uint32_t h = hash(xml);
    Shard &shard = shardOf(h);
    reserveSlot(shard);
    uint32_t found;
    const size_t slot = find(shard, xml, h, found, nullptr);
    const auto number = uint32_t(m_entries.size());
    const char *stored = store(xml);
    m_entries.push_back(Entry{stored, uint32_t(xml.size()), h, 0u});
    if (!found) {
        shard.slots[slot] = Slot{(uint64_t(h) << 32) | (number + 1), stored};
        ++shard.used;
    }
}

// Gives every text its number in steps: sort by shard, look up each shard, number the new texts in
// one sequential pass, then fill in slots and repeats. For x, y, x in an empty pool the look-up
// leaves pending 0, pending 1, pending 0, and the result is 0, 1, 0. The numbers do not depend on
// the thread count.
void StringPool::internAll(const PreparedText *texts, size_t count, uint32_t *numbers,
                           parallel::Pool &workers, int threads)
{
    // Pending slots name texts by their index, below kPending.
    constexpr size_t kMostAtOnce = size_t(1) << 30;
    while (count > kMostAtOnce) {
        internAll(texts, kMostAtOnce, numbers, workers, threads);
        texts += kMostAtOnce;
        numbers += kMostAtOnce;
        count -= kMostAtOnce;
    }
    if (count == 0)
        return;
    constexpr size_t kShards = size_t(1) << kShardBits;
    const size_t parts = threads > 1 ? std::min(count, size_t(threads) * 4) : 1;
    // Rounded up, so the last parts may be empty: 10 texts on 2 threads make 8 parts of 2, of
    // which parts 5 to 7 start at or beyond the end and do nothing.
    const size_t per = (count + parts - 1) / parts;
    auto forEach = [&](size_t n, const auto &fn) { workers.forEach(n, fn, threads); };
    try {
        // Each part of the texts, in order, sorted by shard.
        std::vector<std::vector<uint32_t>> lists(parts * kShards);
        forEach(parts, [&](size_t p) {
            const size_t end = std::min(count, (p + 1) * per);
            for (size_t i = p * per; i < end; ++i)
                lists[p * kShards + (texts[i].hash >> (31 - kShardBits))].push_back(uint32_t(i));
        });
        // Each shard looks up its texts in their order. One new to the pool is held pending at
        // its first index; so are its repeats.
        std::vector<std::vector<uint32_t>> added(kShards);
        // One task handles one shard and writes only that shard's slots, its own added list and
        // the numbers of its own texts, so no lock is needed. Taking the parts in order makes the
        // pending index the lowest one for that text.
        forEach(kShards, [&](size_t s) {
            Shard &shard = m_shards[s];
            for (size_t p = 0; p < parts; ++p) {
                for (const uint32_t i : lists[p * kShards + s]) {
                    const PreparedText &t = texts[i];
                    reserveSlot(shard);
                    uint32_t v;
                    const size_t slot = find(shard, t.xml(), t.hash, v, texts);
                    if (v) {
                        numbers[i] = (v & kPending) ? v : v - 1;
                        continue;
                    }
                    added[s].push_back(i);
                    shard.slots[slot] = Slot{(uint64_t(t.hash) << 32) | (kPending | i), nullptr};
                    ++shard.used;
                    numbers[i] = kPending | i;
                }
            }
        });
        // The new texts take their numbers in the order they first came.
        for (size_t i = 0; i < count; ++i) {
            // Only the first occurrence of a new text carries its own index. This pass runs on the
            // calling thread, as it appends to the arena and to m_entries.
            if (numbers[i] != (kPending | i))
                continue;
            const PreparedText &t = texts[i];
            const auto number = uint32_t(m_entries.size());
            m_entries.push_back(Entry{store(t.xml()), t.length, t.hash, t.preserve});
            numbers[i] = number;
        }
        forEach(kShards, [&](size_t s) {
            Shard &shard = m_shards[s];
            const size_t mask = shard.slots.size() - 1;
            for (const uint32_t i : added[s]) {
                // The slot is searched for again because the shard may have grown after the
                // pending key was put in. No slot is added here, so the mask stays right.
                size_t at = texts[i].hash & mask;
                while (uint32_t(shard.slots[at].key) != (kPending | i))
                    at = (at + 1) & mask;
                shard.slots[at] = Slot{(uint64_t(texts[i].hash) << 32) | (numbers[i] + 1),
                                       m_entries[numbers[i]].data};
            }
        });
        // A repeat of a new text takes the number of its first.
        forEach(parts, [&](size_t p) {
            const size_t end = std::min(count, (p + 1) * per);
            for (size_t i = p * per; i < end; ++i) {
                // The first occurrence already has its final number and is not written in this
                // pass, so other tasks can read it while they resolve repeats.
                if (numbers[i] & kPending)
                    numbers[i] = numbers[numbers[i] & ~kPending];
            }
        });
    } catch (...) {
        // Slots still pending would point into texts that are about to go: they are lost
        // (a text numbered before the failure may later come in twice; the book is refused).
        for (Shard &shard : m_shards) {
            // The slot is marked instead of emptied: an empty slot would cut the probe path to
            // texts stored beyond it. The hash half is kept for grow.
            for (Slot &slot : shard.slots) {
                if (slot.key && (uint32_t(slot.key) & kPending))
                    slot.key = (slot.key & ~uint64_t(UINT32_MAX)) | kLost;
            }
        }
        throw;
    }
}

// Widens the used range of the sheet. Only cells do this; a row that has just a height leaves the
// range alone.
void CellStore::note(int row, int column)
{
    m_minRow = std::min(m_minRow, row);
    m_maxRow = std::max(m_maxRow, row);
    m_minColumn = std::min(m_minColumn, column);
    m_maxColumn = std::max(m_maxColumn, column);
}

// Numbers from 0 to 4294967295 fit in the cell itself. Negative or larger ones, such as
// 5000000000, go to m_big and the cell holds their index, so the cell is meaningful only together
// with this store.
Cell CellStore::numberCell(int column, int64_t number)
{
    Cell cell{};
    cell.column = uint32_t(column);
    cell.hasValue = 1;
    if (number >= 0 && number <= int64_t(UINT32_MAX)) {
        cell.kind = uint32_t(CellKind::Small);
        cell.value = uint32_t(number);
    } else {
        m_big.push_back(number);
        cell.kind = uint32_t(CellKind::Big);
        cell.value = uint32_t(m_big.size() - 1);
    }
    return cell;
}

// Takes a whole row at once when its columns are distinct and below 64 and the row is not behind
// the stored ones. Any other row goes through put cell by cell, which merges repeated columns. A
// height of NAN means none was given.
void CellStore::putRow(int row, const Cell *cells, size_t count, float height)
{
    uint64_t columns = 0;
    bool distinct = true;
    int highest = -1;
    for (size_t i = 0; i < count && distinct; ++i) {
        const uint32_t c = cells[i].column;
        // One bit per column detects repeats. Columns 3 and 1 give binary 1010, from which the
        // lowest column, 1, is later read as the count of trailing zeros.
        distinct = c < 64 && !(columns & (uint64_t(1) << c));
        columns |= uint64_t(1) << (c & 63);
        highest = std::max(highest, int(c));
    }
    if (!distinct || count == 0 || behind(row)) {
        for (size_t i = 0; i < count; ++i) {
            const Cell &c = cells[i];
            put(row, int(c.column), CellKind(c.kind), c.value, uint8_t(c.heading), c.hasValue);
        }
        if (!std::isnan(height))
            setRowHeight(row, height);
        return;
    }
    m_minRow = std::min(m_minRow, row);
    m_maxRow = std::max(m_maxRow, row);
    m_minColumn = std::min(m_minColumn, int(std::countr_zero(columns)));
    m_maxColumn = std::max(m_maxColumn, highest);
    m_lastColumn = highest;
    m_cellCount += count;
    const int32_t shape = shapeOf(cells, count, height);
    if (shape < 0) {
        m_segments.push_back(Segment{uint32_t(row), 1, uint32_t(m_cells.size()), uint32_t(count),
                                     m_inOrder, -1, height});
        for (size_t i = 0; i < count; ++i)
            m_cells.push_back(cells[i]);
    } else {
        // A run goes on only with the same shape and the very next row. A gap or another shape
        // starts a new segment with zero rows, which the increment below makes one.
        if (m_segments.empty() || m_segments.back().shape != shape ||
            m_segments.back().lastRow() + 1 != uint32_t(row))
            m_segments.push_back(Segment{uint32_t(row), 0, uint32_t(m_values.size()),
                                         uint32_t(count), m_inOrder, shape, NAN});
        ++m_segments.back().rows;
        for (size_t i = 0; i < count; ++i)
            m_values.push_back(cells[i].value);
    }
    ++m_inOrder;
}

// Returns the index of the row's shape, adding it if it is new, or -1 if a cell is a heading or
// has no value, since a shape cannot record either. Two NAN heights count as equal, which a plain
// comparison would deny.
int32_t CellStore::shapeOf(const Cell *cells, size_t count, float height)
{
    for (size_t i = 0; i < count; ++i) {
        if (cells[i].heading || !cells[i].hasValue)
            return -1;
    }
    auto same = [&](const Shape &s) {
        if (s.given.size() != count ||
            !(s.height == height || (std::isnan(s.height) && std::isnan(height))))
            return false;
        for (size_t i = 0; i < count; ++i) {
            if (s.given[i].column != cells[i].column || s.given[i].kind != cells[i].kind)
                return false;
        }
        return true;
    };
    // Usually the last run's, else one seen before (a big number changes a row's shape).
    if (!m_segments.empty() && m_segments.back().shape >= 0 &&
        same(m_shapes[size_t(m_segments.back().shape)]))
        return m_segments.back().shape;
    for (size_t k = 0; k < m_shapes.size(); ++k) {
        if (same(m_shapes[k]))
            return int32_t(k);
    }
    Shape s;
    s.height = height;
    for (size_t i = 0; i < count; ++i) {
        Cell c = cells[i];
        // In a shape, value is the cell's position in the order given, not data. A row given as
        // columns 6, 5 has positions 0, 1; sorted, column 5 comes first but still points at
        // position 1, where its value is stored.
        c.value = uint32_t(i);
        s.given.push_back(c);
    }
    s.sorted = s.given;
    std::sort(s.sorted.begin(), s.sorted.end(),
              [](const Cell &a, const Cell &b) { return a.column < b.column; });
    m_shapes.push_back(std::move(s));
    return int32_t(m_shapes.size() - 1);
}

// Finds the row number of the row stored in order at this index; late rows are not counted. With
// rows 1 to 3 in one segment and row 10 in the next, index 2 gives 3 and index 3 gives 10. There
// must be at least one segment.
uint32_t CellStore::rowAt(size_t index) const
{
    size_t lo = 0, hi = m_segments.size();
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (m_segments[mid].index <= index)
            lo = mid;
        else
            hi = mid;
    }
    return m_segments[lo].row + uint32_t(index - m_segments[lo].index);
}

void CellStore::putNumber(int row, int column, int64_t number)
{
    if (number >= 0 && number <= int64_t(UINT32_MAX)) {
        put(row, column, CellKind::Small, uint32_t(number), 0);
    } else {
        m_big.push_back(number);
        put(row, column, CellKind::Big, uint32_t(m_big.size() - 1), 0);
    }
}

// Adds a cell to the last row, starts a new row, or files the cell as late. A column put twice
// keeps the union of its heading bits, and its value changes only if the new cell has one.
void CellStore::put(int row, int column, CellKind kind, uint32_t value, uint8_t heading,
                    bool hasValue)
{
    note(row, column);
    Cell cell{};
    cell.column = uint32_t(column);
    cell.kind = uint32_t(kind);
    cell.heading = heading;
    cell.hasValue = hasValue ? 1u : 0u;
    cell.value = value;

    if (!m_segments.empty() && m_segments.back().lastRow() == uint32_t(row)) {
        // The last row must own its cells before one can be added. This may replace the last
        // segment, so the reference is taken afterwards.
        unpackLast();
        Segment &last = m_segments.back();
        if (column > m_lastColumn) {
            m_cells.push_back(cell);
            ++last.count;
            ++m_cellCount;
            m_lastColumn = column;
            return;
        }
        for (size_t i = last.first; i < m_cells.size(); ++i) {
            Cell &c = m_cells[i];
            if (c.column != uint32_t(column))
                continue;
            c.heading |= heading;
            if (hasValue) {
                c.kind = cell.kind;
                c.value = value;
                c.hasValue = 1;
            }
            return;
        }
        // The column is lower than the highest so far but new to the row. It is appended out of
        // order and the Reader sorts it in; m_lastColumn stays the highest.
        m_cells.push_back(cell);
        ++last.count;
        ++m_cellCount;
        return;
    }
    if (!behind(row)) {
        m_segments.push_back(
            Segment{uint32_t(row), 1, uint32_t(m_cells.size()), 1, m_inOrder, -1, NAN});
        ++m_inOrder;
        m_cells.push_back(cell);
        ++m_cellCount;
        m_lastColumn = column;
        return;
    }
    // The position in the list serves as arrival order, by which finish keeps later cells after
    // earlier ones of the same row.
    m_lateCells.push_back(LateCell{uint32_t(row), uint32_t(m_lateCells.size()), cell});
}

// Splits the last row off a run into a segment with its own cells, so that it can be changed
// without touching the rows that share its shape. A run over rows 5 to 8 with index 4 becomes rows
// 5 to 7, plus row 8 with index 7.
void CellStore::unpackLast()
{
    Segment &run = m_segments.back();
    if (run.shape < 0)
        return;
    const Shape &shape = m_shapes[size_t(run.shape)];
    const size_t values = m_values.size() - run.count;
    Segment own{run.lastRow(), 1, uint32_t(m_cells.size()), run.count, run.index + run.rows - 1, -1,
                shape.height};
    for (size_t i = 0; i < shape.given.size(); ++i) {
        Cell c = shape.given[i];
        c.value = m_values[values + i];
        m_cells.push_back(c);
    }
    for (size_t i = 0; i < run.count; ++i)
        m_values.pop_back();
    // A run of one row would be left empty, so it is removed before its replacement is added.
    if (--run.rows == 0)
        m_segments.pop_back();
    m_segments.push_back(own);
}

void CellStore::setRowHeight(int row, float height)
{
    if (!m_segments.empty() && m_segments.back().lastRow() == uint32_t(row)) {
        unpackLast();
        m_segments.back().height = height;
    } else if (!behind(row)) {
        // A segment without cells carries the height. With m_lastColumn at -1, the first cell put
        // into this row is simply appended.
        m_segments.push_back(
            Segment{uint32_t(row), 1, uint32_t(m_cells.size()), 0, m_inOrder, -1, height});
        ++m_inOrder;
        m_lastColumn = -1;
    } else {
        m_lateHeights.push_back(LateHeight{uint32_t(row), height});
    }
}

// Has to run after the last write and before reading, as the Reader searches and walks the late
// lists by row. Within a row the arrival order is kept, so the last value or height given wins.
void CellStore::finish()
{
    std::sort(m_lateCells.begin(), m_lateCells.end(), [](const LateCell &a, const LateCell &b) {
        return a.row != b.row ? a.row < b.row : a.order < b.order;
    });
    std::stable_sort(m_lateHeights.begin(), m_lateHeights.end(),
                     [](const LateHeight &a, const LateHeight &b) { return a.row < b.row; });
}

CellStore::Reader::Reader(const CellStore &store) : m_store(store)
{
    m_cells.reserve(16);
}

// Merges one late cell into the current row, which stays sorted by column, under the same rule as
// put.
void CellStore::Reader::apply(const Cell &cell)
{
    auto at = std::lower_bound(m_cells.begin(), m_cells.end(), cell.column,
                               [](const Cell &c, uint32_t column) { return c.column < column; });
    if (at == m_cells.end() || at->column != cell.column) {
        m_cells.insert(at, cell);
        return;
    }
    at->heading |= cell.heading;
    if (cell.hasValue) {
        at->kind = cell.kind;
        at->value = cell.value;
        at->hasValue = 1;
    }
}

// Places the reader so that next returns the first stored row at or after this one. In a run over
// rows 5 to 8, row 7 gives m_inRun 2, while row 3 gives 0 and starts at row 5.
void CellStore::Reader::seek(uint32_t row)
{
    const CellStore &s = m_store;
    size_t lo = 0, hi = s.m_segments.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (s.m_segments[mid].lastRow() < row)
            lo = mid + 1;
        else
            hi = mid;
    }
    m_nextRow = lo;
    m_inRun =
        lo < s.m_segments.size() && s.m_segments[lo].row < row ? row - s.m_segments[lo].row : 0;
    m_nextLateCell =
        size_t(std::lower_bound(s.m_lateCells.begin(), s.m_lateCells.end(), row,
                                [](const LateCell &c, uint32_t r) { return c.row < r; }) -
               s.m_lateCells.begin());
    m_nextLateHeight =
        size_t(std::lower_bound(s.m_lateHeights.begin(), s.m_lateHeights.end(), row,
                                [](const LateHeight &h, uint32_t r) { return h.row < r; }) -
               s.m_lateHeights.begin());
}

// The lowest row waiting in the segments, late cells or late heights, without moving the reader;
// UINT32_MAX when all three are used up.
uint32_t CellStore::Reader::upcoming() const
{
    constexpr uint32_t kNone = UINT32_MAX;
    const CellStore &s = m_store;
    const uint32_t mainRow =
        m_nextRow < s.m_segments.size() ? s.m_segments[m_nextRow].row + m_inRun : kNone;
    const uint32_t lateRow =
        m_nextLateCell < s.m_lateCells.size() ? s.m_lateCells[m_nextLateCell].row : kNone;
    const uint32_t heightRow =
        m_nextLateHeight < s.m_lateHeights.size() ? s.m_lateHeights[m_nextLateHeight].row : kNone;
    return std::min({mainRow, lateRow, heightRow});
}

// Loads the next row from whichever sources have it, and returns false at the end. The stored row
// comes first and the late cells and heights are laid over it, so late ones win.
bool CellStore::Reader::next()
{
    constexpr uint32_t kNone = UINT32_MAX;
    const CellStore &s = m_store;
    const uint32_t mainRow =
        m_nextRow < s.m_segments.size() ? s.m_segments[m_nextRow].row + m_inRun : kNone;
    const uint32_t row = upcoming();
    if (row == kNone)
        return false;
    m_row = int(row);
    m_height = NAN;
    m_cells.clear();
    if (mainRow == row) {
        const Segment &r = s.m_segments[m_nextRow];
        if (r.shape < 0) {
            m_height = r.height;
            for (size_t i = r.first; i < size_t(r.first) + r.count; ++i) {
                // Usually in column order already (the list writer puts F after G).
                const Cell &c = s.m_cells[i];
                auto at = m_cells.end();
                while (at != m_cells.begin() && (at - 1)->column > c.column)
                    --at;
                m_cells.insert(at, c);
            }
            ++m_nextRow;
        } else {
            const Shape &shape = s.m_shapes[size_t(r.shape)];
            m_height = shape.height;
            // Values of a run lie row after row: with first 100, count 3 and m_inRun 2, this row
            // starts at 106, and a cell at position 1 reads 107.
            const size_t values = size_t(r.first) + size_t(m_inRun) * r.count;
            for (Cell c : shape.sorted) {
                c.value = s.m_values[values + c.value];
                m_cells.push_back(c);
            }
            if (++m_inRun == r.rows) {
                m_inRun = 0;
                ++m_nextRow;
            }
        }
    }
    for (; m_nextLateCell < s.m_lateCells.size() && s.m_lateCells[m_nextLateCell].row == row;
         ++m_nextLateCell)
        apply(s.m_lateCells[m_nextLateCell].cell);
    for (;
         m_nextLateHeight < s.m_lateHeights.size() && s.m_lateHeights[m_nextLateHeight].row == row;
         ++m_nextLateHeight)
        m_height = s.m_lateHeights[m_nextLateHeight].height;
    return true;
}

} // namespace xlsx
