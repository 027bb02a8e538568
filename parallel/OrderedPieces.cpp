/*
 * Runs numbered pieces through their stages on several threads while the caller takes them in
 * order. Each thread loops in work(): under m_mutex it picks a step and marks the slot busy, runs
 * the step unlocked, then locks again to record it in finishStep and wake others. Piece i uses
 * slot i modulo the number of slots, so it begins only once the slot's earlier piece was taken. A
 * stage must be added before runSchedule, as choosing a step reads m_orders[0].
 */
#include "parallel/OrderedPieces.h"

#include <algorithm>

namespace parallel::detail {

PieceSchedule::PieceSchedule(Pool &pool, PieceLimits limits) : m_pool(pool)
{
    // A limit of 8 threads on a pool of 4 jobs gives 4 threads, the caller and 3 helpers, and 6
    // slots when `ahead` is 0.
    const int threads = limits.threads > 0 ? std::min(limits.threads, pool.jobs()) : pool.jobs();
    m_helpers = threads - 1;
    m_slots.resize(limits.ahead > 0 ? limits.ahead : size_t(threads) + 2);
}

void PieceSchedule::runSchedule()
{
    m_nextInOrder.assign(m_orders.size(), 0);
    m_slots.assign(m_slots.size(), Slot());
    m_begun = m_taken = 0;
    m_end = SIZE_MAX;
    m_joined = 0;
    m_stopped = false;
    m_failedAt = SIZE_MAX;
    m_failure = nullptr;
    {
        const Pool::Offer offer(m_pool, *this, m_helpers);
        work(0, true);
    }
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void PieceSchedule::help() noexcept
{
    int worker;
    {
        const std::lock_guard lock(m_mutex);
        // Numbering starts at 1, as 0 is the caller.
        worker = ++m_joined;
    }
    work(worker, false);
}

bool PieceSchedule::stageReady(const Slot &slot, size_t i) const
{
    // `done` counts the finished stages and so is also the index of the next one; at
    // m_orders.size() only the take is left.
    return slot.done < m_orders.size() &&
           (m_orders[slot.done] == Order::Any || m_nextInOrder[slot.done] == i);
}

PieceSchedule::Step PieceSchedule::anyStep() const
{
    if (m_stopped)
        return {Step::Done};
    // The oldest piece first: the caller waits for it.
    for (size_t i = m_taken; i < m_begun && i < m_end; ++i) {
        const Slot &slot = m_slots[i % m_slots.size()];
        if (slot.piece == i && !slot.busy && stageReady(slot, i))
            return {Step::Stage, i, slot.done};
    }
    // With 6 slots and pieces 0 and 1 taken, piece 7 may begin but 8 may not: it would share slot
    // 2 with piece 2, which is still in use.
    if (m_begun < m_end && m_begun < m_taken + m_slots.size() &&
        (m_orders[0] == Order::Any || m_nextInOrder[0] == m_begun))
        return {Step::Begin, m_begun};
    return {Step::Wait};
}

PieceSchedule::Step PieceSchedule::callerStep() const
{
    if (m_stopped || m_taken >= m_end)
        return {Step::Done};
    const Slot &slot = m_slots[m_taken % m_slots.size()];
    if (m_begun > m_taken && slot.piece == m_taken && !slot.busy) {
        if (slot.done == m_orders.size())
            return {Step::Take, m_taken};
        if (stageReady(slot, m_taken))
            return {Step::Stage, m_taken, slot.done};
    }
    // No order check is needed here: with every begun piece taken, the piece before this one has
    // finished its first stage.
    if (m_begun == m_taken)
        return {Step::Begin, m_taken};
    // Its piece is in other hands: meanwhile it helps with another.
    return anyStep();
}

void PieceSchedule::finishStep(const Step &step, Made made)
{
    Slot &slot = m_slots[step.piece % m_slots.size()];
    slot.busy = false;
    switch (step.kind) {
    case Step::Begin:
        if (made != Made::Piece) {
            const size_t end = made == Made::None ? step.piece : step.piece + 1;
            // Pieces begun side by side can report different ends: 5 says Last (6), 7 says None
            // (7), and the smaller holds. Had piece 7 thrown instead, the end 6 would wipe its
            // failure; once stopped, though, m_failure may be what take threw and must stay.
            m_end = std::min(m_end, end);
            // A later piece that failed was past the end after all.
            if (end <= m_failedAt && !m_stopped) {
                m_failedAt = SIZE_MAX;
                m_failure = nullptr;
            }
        }
        slot.done = 1;
        break;
    case Step::Stage:
        slot.done = step.stage + 1;
        break;
    case Step::Take:
        slot.piece = SIZE_MAX;
        ++m_taken;
        return;
    default:
        return;
    }
    if (m_orders[slot.done - 1] == Order::InOrder)
        m_nextInOrder[slot.done - 1] = step.piece + 1;
    if (step.piece >= m_end)
        slot.piece = SIZE_MAX; // past the end: never taken
}

void PieceSchedule::wakeFor(std::unique_lock<std::mutex> &)
{
    // One more thread for each step that is free to take: a step done frees at most a few, and
    // waking every waiter for each would have them all contend for the lock.
    if (m_callerWaiting)
        m_callerTurn.notify_one();
    if (m_helpersWaiting > 0) {
        // A woken helper calls wakeFor itself when it claims a step, so free steps are passed
        // along one thread at a time.
        const Step next = anyStep();
        if (next.kind == Step::Begin || next.kind == Step::Stage)
            m_helperTurn.notify_one();
    }
}

void PieceSchedule::work(int worker, bool caller)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        const Step step = caller ? callerStep() : anyStep();
        if (step.kind == Step::Done)
            break;
        if (step.kind == Step::Wait) {
            if (caller) {
                m_callerWaiting = true;
                m_callerTurn.wait(lock);
                m_callerWaiting = false;
            } else {
                ++m_helpersWaiting;
                m_helperTurn.wait(lock);
                --m_helpersWaiting;
            }
            // The step is chosen afresh after a wake, so a spurious one, or one whose step another
            // thread took, just leads to another wait.
            continue;
        }
        Slot &slot = m_slots[step.piece % m_slots.size()];
        if (step.kind == Step::Begin) {
            slot.piece = step.piece;
            slot.done = 0;
            ++m_begun;
        }
        slot.busy = true;
        wakeFor(lock); // another step may be free as well
        lock.unlock();
        // A first stage that throws leaves this at Piece, so finishStep does not read the throw as
        // an answer about the end.
        Made made = Made::Piece;
        bool more = true;
        std::exception_ptr failure;
        try {
            if (step.kind == Step::Begin)
                made = makePiece(step.piece, worker);
            else if (step.kind == Step::Stage)
                runStage(step.stage, step.piece, worker);
            else
                more = takePiece(step.piece);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && step.kind == Step::Take) {
            m_failure = failure;
            m_stopped = true;
        } else if (failure && step.piece < m_failedAt && step.piece < m_end) {
            // As on one thread: the pieces before it are still made and taken, none after.
            m_failedAt = step.piece;
            m_failure = failure;
            m_end = std::min(m_end, step.piece);
        }
        finishStep(step, made);
        if (!more)
            m_stopped = true;
        if (m_stopped || m_taken >= m_end) {
            m_callerTurn.notify_all();
            m_helperTurn.notify_all();
        } else {
            wakeFor(lock);
        }
    }
    // anyStep answers Done only through m_stopped, so it is set at a normal end too; otherwise the
    // helpers would go back to waiting.
    if (caller) {
        // The pieces are all taken, or the run stopped: the helpers leave.
        m_stopped = true;
        m_helperTurn.notify_all();
    }
}

} // namespace parallel::detail
