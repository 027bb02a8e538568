/*
 * Holds rows in raw blocks that emplace_back in the header fills in place, so rows are destroyed
 * by hand before their block is released. Copying builds the rows again in new blocks; moving
 * hands over the block pointers and leaves the source empty.
 */
#include "scan/EntryTable.h"

#include <algorithm>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
// operator new and operator delete must be given the same alignment.
constexpr std::align_val_t kAlign{size_t(2) << 20};
}

EntryTable::~EntryTable()
{
    clear();
}

EntryTable::EntryTable(const EntryTable &other)
{
    for (size_t i = 0; i < other.m_size; ++i)
        emplace_back(other[i]);
}

EntryTable &EntryTable::operator=(const EntryTable &other)
{
    if (this != &other) {
        // Copied before anything is freed, so a copy that throws leaves this table's rows as they
        // were.
        EntryTable copy(other);
        *this = std::move(copy);
    }
    return *this;
}

EntryTable::EntryTable(EntryTable &&other) noexcept
    : m_blocks(std::move(other.m_blocks)), m_size(std::exchange(other.m_size, 0))
{
    other.m_blocks.clear();
}

EntryTable &EntryTable::operator=(EntryTable &&other) noexcept
{
    if (this != &other) {
        clear();
        m_blocks = std::move(other.m_blocks);
        m_size = std::exchange(other.m_size, 0);
        other.m_blocks.clear();
    }
    return *this;
}

void EntryTable::clear(parallel::Pool &workers)
{
    // A million rows take tens of milliseconds to free, each text touched once: blocks are
    // freed on several threads where there are many.
    constexpr size_t kBlocksPerThread = 8;
    // Rounded up to take in a part-filled last block; 40 blocks give 5 threads, fewer than 16 give
    // one.
    const size_t blocks = (m_size + kBlockRows - 1) / kBlockRows;
    const int threads = int(std::max<size_t>(1, blocks / kBlocksPerThread));
    workers.forEach(
        blocks,
        [this](size_t b) {
            const size_t end = std::min(m_size, (b + 1) * kBlockRows);
            for (size_t i = b * kBlockRows; i < end; ++i)
                (*this)[i].~FileEntry();
        },
        threads);
    m_size = 0;
    // Goes by m_blocks, not by the row count: blocks emptied by resize are released too.
    for (FileEntry *block : m_blocks)
        ::operator delete(block, kAlign);
    m_blocks.clear();
}

void EntryTable::resize(size_t n)
{
    while (m_size < n)
        emplace_back();
    for (; m_size > n; --m_size)
        (*this)[m_size - 1].~FileEntry();
}

void EntryTable::addBlock()
{
    static_assert(kBlockRows > 0);
    // Room for the pointer comes first, so push_back cannot throw and lose the new block.
    m_blocks.reserve(m_blocks.size() + 1);
    void *block = ::operator new(kBlockBytes, kAlign);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(block, kBlockBytes, MADV_HUGEPAGE); // a hint: small pages serve as well, slower
#endif
    m_blocks.push_back(static_cast<FileEntry *>(block));
}
