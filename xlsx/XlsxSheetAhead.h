#pragma once
// The pieces of a book's sheet rows made while the rows still come in, so that writing the
// book finds most of its sheets made and compressed. Each piece of rows whose rows are all in
// is made on threads of their own, between the writes into the cells (cellsMutex), and
// compressed after the end of the piece before it, as the zip writer would compress it
// (SheetStream::madePiece).

#include "parallel/Thread.h"
#include "xlsx/XlsxDeflate.h"
#include "xlsx/XlsxSheet.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace parallel {
class Pool;
}

namespace xlsx {

class SheetAhead
{
public:
    // Compressed at `level` (1-9) on threads started through `workers`; with one job, or where
    // no thread can be had, nothing is made ahead.
    SheetAhead(parallel::Pool &workers, int level);
    // Stops the threads.
    ~SheetAhead();
    SheetAhead(const SheetAhead &) = delete;
    SheetAhead &operator=(const SheetAhead &) = delete;

    // Held by the thread that writes the cells while it changes them: the pieces' threads read
    // the cells under it. Never held across touched().
    std::mutex &cellsMutex() { return m_cellsMutex; }
    // From the thread that writes the cells, between writes: the pieces of sheet `index`
    // (numbered from 0 in the book) whose rows are all written, the rows after them begun, go
    // to the threads. `sheet` and `cells` stay where they are until stop().
    void advance(size_t index, const SheetTemplate &sheet, const CellStore &cells);
    // From the same thread, before a write into row `row` of sheet `index`: the pieces that
    // hold it or rows after it are dropped, and that sheet gets no more.
    void touched(size_t index, uint32_t row);
    // Ends the making: the pieces made stay so, those not yet begun are left out. Afterwards
    // nothing changes, and no other call may follow but made().
    void stop();
    // For a caller with time to spare (the tests): waits until every piece handed over so far
    // is made and compressed.
    void wait();
    // The pieces of sheet `index` in order from its first (MadeRows::made where made); null
    // where it has none.
    const std::deque<MadeRows> *made(size_t index) const;

    // Compressed bytes past which nothing more is made ahead (a million rows of a list take
    // about 50 MiB): the book's memory stays bounded however long the list.
    static constexpr uint64_t kPackedBytesMost = uint64_t(64) << 20;

private:
    struct Sheet
    {
        const SheetTemplate *sheet = nullptr;
        const CellStore *cells = nullptr;
        std::deque<MadeRows> pieces;
        bool closed = false; // nothing more is made for it
        bool failed = false; // a piece could not be made: the ones after it wait for nothing
    };
    struct Job
    {
        size_t sheet, piece;
    };
    void work() noexcept;
    void makePiece(const Job &job, std::optional<Deflater> &deflater,
                   std::unique_lock<std::mutex> &lock);
    bool startThreads();

    parallel::Pool &m_workers;
    const int m_level;
    std::atomic<bool> m_off{false}; // no thread, no memory, or the bound reached: no more pieces
    std::vector<std::unique_ptr<Sheet>> m_sheets; // added by the writing thread, under m_mutex

    std::mutex m_cellsMutex;
    std::mutex m_mutex;
    std::condition_variable m_changed; // a piece handed over, made or dropped; the end
    std::deque<Job> m_jobs;
    int m_inHand = 0;      // pieces being made
    uint64_t m_packed = 0; // bytes of the pieces compressed
    bool m_stop = false;
    std::vector<std::unique_ptr<parallel::Thread>> m_threads;
};

} // namespace xlsx
