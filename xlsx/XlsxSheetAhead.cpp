#include "xlsx/XlsxSheetAhead.h"

#include "parallel/Pool.h"
#include "xlsx/XlsxDeflate.h"

#include <algorithm>
#include <new>
#include <optional>
#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace xlsx {

namespace {
// Threads that make the pieces beside the walk's and the stream's: two take what processors
// the walk leaves (measured on a million rows: one made half the pieces by the walk's end).
constexpr int kThreads = 2;
} // namespace

SheetAhead::SheetAhead(parallel::Pool &workers, int level)
    : m_workers(workers), m_level(std::clamp(level, 1, 9))
{
}

SheetAhead::~SheetAhead()
{
    stop();
}

bool SheetAhead::startThreads()
{
    if (!m_threads.empty())
        return true;
    for (int i = 0; i < kThreads; ++i) {
        auto thread = std::make_unique<parallel::Thread>();
        if (!m_workers.startThread(*thread, [this] { work(); }, "kolvex-ahead"))
            break;
        m_threads.push_back(std::move(thread));
    }
    return !m_threads.empty();
}

void SheetAhead::advance(size_t index, const SheetTemplate &sheet, const CellStore &cells)
{
    if (m_off)
        return;
    try {
        Sheet *s;
        {
            const std::lock_guard lock(m_mutex);
            while (m_sheets.size() <= index)
                m_sheets.push_back(std::make_unique<Sheet>());
            s = m_sheets[index].get();
            s->sheet = &sheet;
            s->cells = &cells;
        }
        // Rows written behind others are sorted only once the sheet is complete.
        if (cells.rowCount() != cells.inOrderRows())
            s->closed = true;
        constexpr size_t k = SheetRows::kRowsPerPiece;
        // A piece is complete once the row after it is written: that row is where the piece
        // after it begins, and the template rows before it are the piece's.
        if (s->closed || cells.inOrderRows() <= (s->pieces.size() + 1) * k)
            return;
        if (!startThreads()) {
            m_off = true;
            return;
        }
        const std::lock_guard lock(m_mutex);
        if (m_packed >= kPackedBytesMost) {
            m_off = true;
            return;
        }
        for (size_t j = s->pieces.size(); cells.inOrderRows() > (j + 1) * k; ++j) {
            MadeRows &m = s->pieces.emplace_back();
            // The first piece begins with the sheet, the template's rows above the list in it.
            m.first = j == 0 ? 0 : cells.rowAt(j * k);
            m.end = cells.rowAt((j + 1) * k);
            m_jobs.push_back({index, j});
        }
        m_changed.notify_all();
    } catch (const std::bad_alloc &) {
        m_off = true; // the pieces handed over stay good
    }
}

void SheetAhead::touched(size_t index, uint32_t row)
{
    // Only this thread adds sheets and pieces, and a piece's rows stay as they were made.
    if (index >= m_sheets.size())
        return;
    Sheet &s = *m_sheets[index];
    if (s.pieces.empty() || s.pieces.back().end <= row)
        return;
    s.closed = true;
    size_t cut = s.pieces.size();
    while (cut > 0 && s.pieces[cut - 1].end > row)
        --cut;
    std::unique_lock lock(m_mutex);
    std::erase_if(m_jobs, [&](const Job &j) { return j.sheet == index && j.piece >= cut; });
    m_changed.wait(lock, [&] { return m_inHand == 0; });
    while (s.pieces.size() > cut) {
        const MadeRows &m = s.pieces.back();
        if (m.made && m.piece.level != 0)
            m_packed -= m.piece.packed.size() + m.piece.tail.size();
        s.pieces.pop_back();
    }
}

void SheetAhead::work() noexcept
{
    std::optional<Deflater> deflater; // made at its first piece, where no memory fails that one
#if defined(__linux__) && defined(SCHED_IDLE)
    // Only where a processor would sit idle: the walk and the stream of rows come first, and
    // what is not made by their end is made with the book.
    const sched_param idle{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
#endif
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
        if (m_stop)
            return;
        const Job job = m_jobs.front();
        m_jobs.pop_front();
        ++m_inHand;
        makePiece(job, deflater, lock);
        --m_inHand;
        m_changed.notify_all();
    }
}

// Under `lock`, released while the piece is made and compressed.
void SheetAhead::makePiece(const Job &job, std::optional<Deflater> &deflater,
                           std::unique_lock<std::mutex> &lock)
{
    Sheet &s = *m_sheets[job.sheet];
    MadeRows &m = s.pieces[job.piece];
    if (s.failed || m_packed >= kPackedBytesMost) {
        s.failed = true;
        return;
    }
    const SheetTemplate &sheet = *s.sheet;
    const CellStore &cells = *s.cells;
    lock.unlock();
    std::string raw, tail;
    bool made = false;
    try {
        const SheetRows rows(sheet, cells);
        {
            const std::lock_guard cellsLock(m_cellsMutex);
            made = rows.makeRows(m.first, m.end, raw);
        }
        const size_t keep = std::min(raw.size(), kDeflateWindow);
        tail.assign(raw, raw.size() - keep, keep);
    } catch (...) {
        made = false;
    }
    lock.lock();
    // A heading format, or no memory: this piece and those after it are the book writer's.
    if (!made) {
        s.failed = true;
        return;
    }
    m.piece.size = raw.size();
    m.piece.tail = std::move(tail);
    // The first piece is compressed after the sheet's head, which the last row still changes;
    // one whose piece before it was not made is compressed by the book's writer.
    if (job.piece > 0)
        m_changed.wait(lock, [&] { return s.pieces[job.piece - 1].made || s.failed; });
    if (job.piece == 0 || !s.pieces[job.piece - 1].made) {
        m.piece.raw = std::move(raw);
        m.made = true;
        return;
    }
    const std::string &before = s.pieces[job.piece - 1].piece.tail;
    lock.unlock();
    std::string packed;
    uint32_t crc = 0;
    bool done = false;
    try {
        if (!deflater)
            deflater.emplace(m_level);
        deflater->piece(before, raw, false, packed);
        crc = crc32Of(raw);
        done = true;
    } catch (...) {
        done = false;
    }
    lock.lock();
    if (done) {
        // Exactly as long as it is: the compressor's room is far more.
        m.piece.packed.assign(packed);
        m.piece.crc = crc;
        m.piece.level = m_level;
        m_packed += m.piece.packed.size() + m.piece.tail.size();
    } else {
        m.piece.raw = std::move(raw);
    }
    m.made = true;
}

void SheetAhead::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (const auto &thread : m_threads)
        thread->join();
    m_threads.clear();
}

void SheetAhead::wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_threads.empty() || (m_jobs.empty() && m_inHand == 0); });
}

const std::deque<MadeRows> *SheetAhead::made(size_t index) const
{
    return index < m_sheets.size() && !m_sheets[index]->pieces.empty() ? &m_sheets[index]->pieces
                                                                      : nullptr;
}

} // namespace xlsx
