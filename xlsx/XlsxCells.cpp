#include "xlsx/XlsxCells.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace xlsx {

namespace {
constexpr size_t kArenaBlock = size_t(1) << 20;

uint32_t hashOf(std::string_view s)
{
    // FNV-1a over 8-byte words then the tail: quick and good enough for file names.
    uint64_t h = 0xcbf29ce484222325ull;
    const char *p = s.data();
    size_t n = s.size();
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0x100000001b3ull;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    while (n--) {
        h = (h ^ uint8_t(*p++)) * 0x100000001b3ull;
    }
    h ^= h >> 32;
    return uint32_t(h) & 0x7fffffffu;
}
} // namespace

StringPool::StringPool() : m_slots(1024, 0) {}

const char *StringPool::store(std::string_view xml)
{
    if (xml.size() > kArenaBlock / 4) {
        // A long text gets a block of its own, so the shared block is not wasted.
        auto block = std::make_unique<char[]>(xml.size());
        std::memcpy(block.get(), xml.data(), xml.size());
        const char *at = block.get();
        // Keep the current shared block last, where the next short text goes.
        m_arena.insert(m_arena.end() - (m_arena.empty() ? 0 : 1), std::move(block));
        return at;
    }
    if (m_arenaFree < xml.size()) {
        m_arena.push_back(std::make_unique<char[]>(kArenaBlock));
        m_arenaNext = m_arena.back().get();
        m_arenaFree = kArenaBlock;
    }
    char *at = m_arenaNext;
    std::memcpy(at, xml.data(), xml.size());
    m_arenaNext += xml.size();
    m_arenaFree -= xml.size();
    return at;
}

void StringPool::grow()
{
    std::vector<uint32_t> slots(m_slots.size() * 2, 0);
    const size_t mask = slots.size() - 1;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        size_t s = m_entries[i].hash & mask;
        while (slots[s])
            s = (s + 1) & mask;
        slots[s] = uint32_t(i + 1);
    }
    m_slots.swap(slots);
}

size_t StringPool::find(std::string_view xml, uint32_t hash, uint32_t &entry) const
{
    const size_t mask = m_slots.size() - 1;
    size_t s = hash & mask;
    while (const uint32_t e = m_slots[s]) {
        const Entry &candidate = m_entries[e - 1];
        if (candidate.hash == hash && candidate.length == xml.size() &&
            std::memcmp(candidate.data, xml.data(), xml.size()) == 0) {
            entry = e - 1;
            return s;
        }
        s = (s + 1) & mask;
    }
    entry = UINT32_MAX;
    return s;
}

uint32_t StringPool::intern(std::string_view xml, bool preserve)
{
    const uint32_t h = hashOf(xml);
    uint32_t found;
    const size_t slot = find(xml, h, found);
    if (found != UINT32_MAX)
        return found;
    const auto number = uint32_t(m_entries.size());
    m_entries.push_back(Entry{store(xml), uint32_t(xml.size()), h, preserve ? 1u : 0u});
    m_slots[slot] = number + 1;
    if (m_entries.size() * 2 > m_slots.size())
        grow();
    return number;
}

void StringPool::seed(std::string_view xml)
{
    const uint32_t h = hashOf(xml);
    uint32_t found;
    const size_t slot = find(xml, h, found);
    const auto number = uint32_t(m_entries.size());
    m_entries.push_back(Entry{store(xml), uint32_t(xml.size()), h, 0u});
    if (found == UINT32_MAX)
        m_slots[slot] = number + 1;
    if (m_entries.size() * 2 > m_slots.size())
        grow();
}

void CellStore::note(int row, int column)
{
    m_minRow = std::min(m_minRow, row);
    m_maxRow = std::max(m_maxRow, row);
    m_minColumn = std::min(m_minColumn, column);
    m_maxColumn = std::max(m_maxColumn, column);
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

    if (!m_rows.empty() && m_rows.back().row == uint32_t(row)) {
        if (column > m_lastColumn) {
            m_cells.push_back(cell);
            m_lastColumn = column;
            return;
        }
        for (size_t i = m_rows.back().firstCell; i < m_cells.size(); ++i) {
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
        m_cells.push_back(cell);
        return;
    }
    if (m_rows.empty() || uint32_t(row) > m_rows.back().row) {
        m_rows.push_back(Row{uint32_t(row), uint32_t(m_cells.size()), NAN});
        m_cells.push_back(cell);
        m_lastColumn = column;
        return;
    }
    m_lateCells.push_back(LateCell{uint32_t(row), uint32_t(m_lateCells.size()), cell});
}

void CellStore::setRowHeight(int row, float height)
{
    if (!m_rows.empty() && m_rows.back().row == uint32_t(row)) {
        m_rows.back().height = height;
    } else if (m_rows.empty() || uint32_t(row) > m_rows.back().row) {
        m_rows.push_back(Row{uint32_t(row), uint32_t(m_cells.size()), height});
        m_lastColumn = -1;
    } else {
        m_lateHeights.push_back(LateHeight{uint32_t(row), height});
    }
}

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

void CellStore::Reader::seek(uint32_t row)
{
    const CellStore &s = m_store;
    size_t lo = 0, hi = s.m_rows.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (s.m_rows[mid].row < row)
            lo = mid + 1;
        else
            hi = mid;
    }
    m_nextRow = lo;
    m_nextLateCell =
        size_t(std::lower_bound(s.m_lateCells.begin(), s.m_lateCells.end(), row,
                                [](const LateCell &c, uint32_t r) { return c.row < r; }) -
               s.m_lateCells.begin());
    m_nextLateHeight =
        size_t(std::lower_bound(s.m_lateHeights.begin(), s.m_lateHeights.end(), row,
                                [](const LateHeight &h, uint32_t r) { return h.row < r; }) -
               s.m_lateHeights.begin());
}

uint32_t CellStore::Reader::upcoming() const
{
    constexpr uint32_t kNone = UINT32_MAX;
    const CellStore &s = m_store;
    const uint32_t mainRow = m_nextRow < s.m_rows.size() ? s.m_rows[m_nextRow].row : kNone;
    const uint32_t lateRow =
        m_nextLateCell < s.m_lateCells.size() ? s.m_lateCells[m_nextLateCell].row : kNone;
    const uint32_t heightRow =
        m_nextLateHeight < s.m_lateHeights.size() ? s.m_lateHeights[m_nextLateHeight].row : kNone;
    return std::min({mainRow, lateRow, heightRow});
}

bool CellStore::Reader::next()
{
    constexpr uint32_t kNone = UINT32_MAX;
    const CellStore &s = m_store;
    const uint32_t mainRow = m_nextRow < s.m_rows.size() ? s.m_rows[m_nextRow].row : kNone;
    const uint32_t row = upcoming();
    if (row == kNone)
        return false;
    m_row = int(row);
    m_height = NAN;
    m_cells.clear();
    if (mainRow == row) {
        const Row &r = s.m_rows[m_nextRow];
        m_height = r.height;
        const size_t end = s.rowEnd(m_nextRow);
        for (size_t i = r.firstCell; i < end; ++i) {
            // Usually in column order already (the list writer puts F after G).
            const Cell &c = s.m_cells[i];
            auto at = m_cells.end();
            while (at != m_cells.begin() && (at - 1)->column > c.column)
                --at;
            m_cells.insert(at, c);
        }
        ++m_nextRow;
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
