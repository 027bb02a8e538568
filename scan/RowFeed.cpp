#include "scan/RowFeed.h"

#include "parallel/Pool.h"
#include "scan/FileList.h"

#include <algorithm>
#include <exception>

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

void RowFeed::published(size_t rows)
{
    {
        // Under the mutex, so a reader that saw too few rows is waiting by now and hears this.
        const std::lock_guard lock(m_mutex);
        m_count.store(rows, std::memory_order_release);
    }
    m_changed.notify_all();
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

bool FeedReader::start(std::function<void(RowFeed &)> read, parallel::Pool &pool)
{
    if (!pool.startThread(
            m_thread, [this, read = std::move(read)] { read(m_feed); }, "kolvex-feed"))
        return false;
    m_list.setFeed(&m_feed);
    return true;
}

void FeedReader::stop(bool finished)
{
    if (!m_thread.running())
        return;
    if (finished)
        m_list.sealRows();
    m_list.setFeed(nullptr);
    if (finished)
        m_feed.finish();
    else
        m_feed.abandon();
    try {
        m_thread.join();
    } catch (...) {
        // The readers keep their own failures; nothing else is thrown on their thread.
    }
}
