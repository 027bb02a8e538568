/*
 * Hands the rows of a growing list to reading threads, with an atomic count as the gate. The
 * list's thread records a new block's address under the mutex before it raises the count, and a
 * reader asks waitFor before row, so what it reads is already complete. FeedReader ties one feed
 * to one thread, from start to stop.
 */
#include "scan/RowFeed.h"

#include "scan/EntryTable.h"
#include "scan/FileList.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace {
// Readers wait for whole pieces of rows: waking them for every row would cost the walk more
// than it saves. A multiple of the writers' piece.
constexpr size_t kWakeEvery = 1024;
} // namespace

size_t RowFeed::waitFor(size_t count)
{
    if (m_count.load(std::memory_order_acquire) >= count)
        return count;
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        return m_abandoned || m_finished || m_count.load(std::memory_order_acquire) >= count;
    });
    if (m_abandoned)
        return 0;
    return std::min(count, m_count.load(std::memory_order_acquire));
}

const FileEntry &RowFeed::row(size_t i, Blocks &blocks) const
{
    const size_t block = i / EntryTable::kBlockRows;
    // Blocks are only appended, so an older copy stays right for those it holds; the mutex is
    // needed just when the reader passes its end.
    if (block >= blocks.size()) {
        const std::lock_guard lock(m_mutex);
        blocks = m_blocks;
    }
    return blocks[block][i % EntryTable::kBlockRows];
}

void RowFeed::added(const EntryTable &table, size_t count)
{
    const size_t last = count - 1;
    if (last % EntryTable::kBlockRows == 0) {
        const std::lock_guard lock(m_mutex);
        m_blocks.push_back(table.block(last / EntryTable::kBlockRows));
    }
    m_count.store(count, std::memory_order_release);
    // A reader waiting for 1200 rows may sleep past that count until 2048 or finish, which covers
    // the last incomplete piece.
    if (count % kWakeEvery == 0) {
        // Taken, so a reader that saw too few rows is waiting by now and hears this.
        {
            const std::lock_guard lock(m_mutex);
        }
        m_changed.notify_all();
    }
}

void RowFeed::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_changed.notify_all();
}

void RowFeed::abandon()
{
    {
        const std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    m_changed.notify_all();
}

size_t RowFeed::finalCount() const
{
    return m_count.load(std::memory_order_acquire);
}

bool FeedReader::start(std::function<void(RowFeed &)> read)
{
    try {
        m_thread = std::thread([this, read = std::move(read)] { read(m_feed); });
    } catch (const std::system_error &) {
        return false;
    }
    m_list.setFeed(&m_feed);
    return true;
}

void FeedReader::stop(bool finished)
{
    if (!m_thread.joinable())
        return;
    // Detached before finish, so the count the reader then takes as final no longer grows.
    m_list.setFeed(nullptr);
    if (finished)
        m_feed.finish();
    else
        m_feed.abandon();
    m_thread.join();
}
