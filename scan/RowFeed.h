#pragma once
// A list's rows for readers on other threads while the walk still adds rows: a writer that
// starts on the first rows before the last are found. The list publishes each row once it is
// complete (FileList::setFeed); a reader waits for the rows it needs and reads them through a
// copy of its own of where the rows are, never through the growing table itself.

#include "scan/FileEntry.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class EntryTable;
class FileList;

class RowFeed
{
public:
    // Where a reader has seen the rows' blocks; one per reading thread.
    using Blocks = std::vector<const FileEntry *>;

    // Waits until the list holds `count` rows, no more will come (finish), or the readers are
    // to stop (abandon). Returns the rows there are, at most `count`; 0 after abandon.
    size_t waitFor(size_t count);
    // Row `i`, below what waitFor returned to this reader.
    const FileEntry &row(size_t i, Blocks &blocks) const;

    // From the list's thread.
    void added(const EntryTable &table, size_t count); // the row count - 1 is complete
    void finish();                                     // the walk is over
    void abandon();                                    // readers stop waiting
    size_t finalCount() const;                         // the rows there are once finished

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Blocks m_blocks; // under the mutex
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

    // Runs `read` on a thread of its own; false when no thread can be had. From the list's
    // thread, before the list holds a row.
    bool start(std::function<void(RowFeed &)> read);
    bool running() const { return m_thread.joinable(); }
    // Finished: the walk is over, and the reader reads the last rows before it is joined.
    // Otherwise it is told to stop waiting, and joined.
    void stop(bool finished);

private:
    FileList &m_list;
    RowFeed m_feed;
    std::thread m_thread;
};
