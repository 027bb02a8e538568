#pragma once
// A list's rows for readers on other threads while the walk still adds rows: a writer that
// starts on the first rows before the last are found. The list publishes its rows a sealed
// chunk at a time (FileList::setFeed); a reader waits for the rows it needs and reads them
// with a RowReader of its own, which never touches the chunk still being filled.

#include "parallel/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

class FileList;
namespace parallel {
class Pool;
}

class RowFeed
{
public:
    // Waits until the list has published `count` rows, no more will come (finish), or the
    // readers are to stop (abandon). Returns the rows there are, at most `count`; 0 after
    // abandon.
    size_t waitFor(size_t count);

    // From the list's thread.
    void published(size_t rows); // rows 0 .. rows - 1 are readable
    void finish();               // the walk is over, every row published
    void abandon();              // readers stop waiting

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<size_t> m_count{0};
    bool m_finished = false;
    bool m_abandoned = false;
};

// A thread that reads a list's rows through a feed of its own while the walk adds them: the
// feed is set on the list while the thread runs. Stopped on destruction.
class FeedReader
{
public:
    explicit FeedReader(FileList &list) : m_list(list) {}
    ~FeedReader() { stop(false); }
    FeedReader(const FeedReader &) = delete;
    FeedReader &operator=(const FeedReader &) = delete;

    // Runs `read` on a thread of `pool`'s; false when it has none to give (one job included).
    // From the list's thread, before the list holds a row.
    bool start(std::function<void(RowFeed &)> read, parallel::Pool &pool);
    bool running() const { return m_thread.running(); }
    // Finished: the walk is over, and the reader reads the last rows before it is joined.
    // Otherwise it is told to stop waiting, and joined.
    void stop(bool finished);

private:
    FileList &m_list;
    RowFeed m_feed;
    parallel::Thread m_thread;
};
