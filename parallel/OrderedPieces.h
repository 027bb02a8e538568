#pragma once
// Pieces of one output made on the pool's threads and handed over in order: each piece goes
// through the stages in turn (a stage runs on any thread, or one piece after the other in the
// pieces' order), then to `take` on the calling thread, piece 0 first. A bounded number of
// pieces is in flight at once, and their objects are reused. With no helper to be had the
// calling thread makes every piece itself, one after the other: the same pieces, the same
// output, and the same failure, as a piece that throws ends the run just where one thread
// would have ended it.

#include "parallel/Pool.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace parallel {

// How a stage runs: on any thread, several pieces at once; or one piece after the other in
// the pieces' order (a piece that needs what the piece before it left).
enum class Order { Any, InOrder };

// What the first stage made of piece i.
enum class Made {
    Piece, // piece i, and more may follow
    Last,  // piece i, the last one
    None,  // there is no piece i: the pieces before it are all
};

struct PieceLimits
{
    int threads = 0;  // threads that make pieces, the caller's among them; 0: the pool's jobs
    size_t ahead = 0; // pieces in flight, begun and not yet taken; 0: threads + 2
};

namespace detail {
// The order of the steps, apart from the pieces' type.
class PieceSchedule : public Region
{
public:
    PieceSchedule(Pool &pool, PieceLimits limits);
    // Threads that take part: the stages' `worker` runs from 0 (the caller) to workers() - 1.
    int workers() const { return m_helpers + 1; }
    size_t slots() const { return m_slots.size(); }

protected:
    void addStage(Order order) { m_orders.push_back(order); }
    void runSchedule();

    virtual Made makePiece(size_t i, int worker) = 0;
    virtual void runStage(size_t stage, size_t i, int worker) = 0;
    virtual bool takePiece(size_t i) = 0;

private:
    struct Step
    {
        enum Kind { Wait, Done, Begin, Stage, Take } kind = Wait;
        size_t piece = 0;
        size_t stage = 0;
    };
    struct Slot
    {
        size_t piece = SIZE_MAX; // SIZE_MAX: free
        size_t done = 0;         // stages done
        bool busy = false;
    };

    void help() noexcept override;
    void work(int worker, bool caller);
    Step anyStep() const;
    Step callerStep() const;
    bool stageReady(const Slot &slot, size_t i) const;
    void finishStep(const Step &step, Made made);

    Pool &m_pool;
    int m_helpers;
    std::vector<Order> m_orders;
    void wakeFor(std::unique_lock<std::mutex> &lock);

    std::mutex m_mutex;
    std::condition_variable m_callerTurn; // the caller waits here
    std::condition_variable m_helperTurn; // helpers wait here
    bool m_callerWaiting = false;
    int m_helpersWaiting = 0;
    std::vector<Slot> m_slots;
    std::vector<size_t> m_nextInOrder; // per stage: the piece that may take it next
    size_t m_begun = 0;                // pieces begun
    size_t m_taken = 0;                // pieces taken
    size_t m_end = SIZE_MAX;           // the number of pieces, once known
    int m_joined = 0;                  // helpers that joined
    bool m_stopped = false;
    size_t m_failedAt = SIZE_MAX; // the first piece whose stage threw
    std::exception_ptr m_failure;
};
} // namespace detail

// Piece is the type of one piece's object (its buffers, its results): default-constructible;
// an object is reused, so a first stage starts from what an earlier piece left in it.
template <typename Piece> class OrderedPieces final : private detail::PieceSchedule
{
public:
    using Make = std::function<Made(size_t i, Piece &piece, int worker)>;
    using Stage = std::function<void(size_t i, Piece &piece, int worker)>;
    using Take = std::function<bool(size_t i, Piece &piece)>;

    explicit OrderedPieces(Pool &pool, PieceLimits limits = {}) : PieceSchedule(pool, limits) {}

    // The first stage: makes piece i or tells there is none. `worker` tells the threads apart
    // (for what each keeps of its own: a converter, a compressor); 0 is the caller.
    OrderedPieces &make(Order order, Make f)
    {
        addStage(order);
        m_make = std::move(f);
        return *this;
    }
    // A further stage, after the ones before it on the same piece.
    OrderedPieces &then(Order order, Stage f)
    {
        addStage(order);
        m_stages.push_back(std::move(f));
        return *this;
    }
    using PieceSchedule::workers;

    // Makes the pieces and hands each to `take` in order, until the pieces end or take returns
    // false. Where a stage throws on piece k, the pieces before k are still taken, none from k
    // on is, and the exception of the first piece that threw is rethrown here once every
    // thread is out of the stages; one that take throws is rethrown at once.
    void run(Take take)
    {
        m_take = std::move(take);
        m_pieces = std::vector<Piece>(slots());
        runSchedule();
    }

private:
    Made makePiece(size_t i, int worker) override { return m_make(i, piece(i), worker); }
    void runStage(size_t stage, size_t i, int worker) override
    {
        m_stages[stage - 1](i, piece(i), worker);
    }
    bool takePiece(size_t i) override { return m_take(i, piece(i)); }
    Piece &piece(size_t i) { return m_pieces[i % m_pieces.size()]; }

    Make m_make;
    std::vector<Stage> m_stages;
    Take m_take;
    std::vector<Piece> m_pieces;
};

} // namespace parallel
