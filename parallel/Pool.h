#pragma once
// The run's worker threads: started when work first asks for them, then reused by every
// parallel-for and ordered-pieces run until the pool goes. The thread that asks always does a
// share of the work itself, so the work is done, with the same result, however many helpers
// the system gives, none included; a pool of one job never starts a thread.

#include "parallel/Thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace parallel {

// Work a pool's helpers can join: each that joins calls help(), which returns once the work
// has nothing more for it. The thread that offered the work does its own share meanwhile, and
// must never wait for a helper to join, only for those that did to leave.
class Region
{
public:
    virtual ~Region() = default;
    virtual void help() noexcept = 0;

private:
    friend class Pool;
    int m_wanted = 0;             // helpers that may still join; under the pool's mutex
    std::atomic<int> m_inside{0}; // helpers in help(); changed under the pool's mutex
    Region *m_nextOffered = nullptr;
};

class Pool
{
public:
    // `jobs` threads work at once, the asking one included (below 1 counts as 1).
    explicit Pool(int jobs, ThreadStarter &starter = systemThreads());
    // Tells the helpers to end and joins them; no region may still be offered.
    ~Pool();
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    int jobs() const { return m_jobs; }
    // Helpers started so far; they stay until the pool goes.
    int helpers() const;

    // fn(i) for every i below n, on up to `width` threads (0: jobs()), the caller's among them.
    // The first exception thrown stops the indices not yet begun and is rethrown here once
    // every thread is out of fn.
    template <typename Fn> void forEach(size_t n, const Fn &fn, int width = 0);

    // Offers `region` to up to `helpers` helpers, starting helpers up to jobs() - 1 in all (as
    // many as the system gives), until the Offer goes; then waits for those inside to leave.
    class Offer
    {
    public:
        Offer(Pool &pool, Region &region, int helpers);
        ~Offer();
        Offer(const Offer &) = delete;
        Offer &operator=(const Offer &) = delete;

    private:
        Pool &m_pool;
        Region &m_region;
    };

    // A long-lived task on a thread of its own, beside the helpers: false, and no thread, with
    // one job or where none can be had; the caller then does without.
    bool startThread(Thread &thread, std::function<void()> body, const char *name = nullptr);

    // A pool of one job: everything runs on the calling thread. Safe to share.
    static Pool &callerOnly();

private:
    void offer(Region &region, int helpers);
    void withdraw(Region &region);
    void startHelpers(int wanted);
    void helperLoop();
    Region *wanting() const;

    const int m_jobs;
    ThreadStarter &m_starter;
    mutable std::mutex m_mutex;
    std::condition_variable m_work; // helpers wait here for a region
    std::condition_variable m_left; // a withdrawing thread waits here for the helpers inside
    // Offered and not yet withdrawn, oldest first; linked through the regions, so offering
    // never allocates (a list may be freed while a failure to allocate unwinds).
    Region *m_offered = nullptr;
    std::vector<std::thread> m_threads;
    std::atomic<unsigned> m_offers{0}; // regions offered so far, for helpers that spin
    int m_sleeping = 0;                // helpers waiting on m_work
    bool m_refused = false;            // the system gave no more threads: not asked again
    bool m_stop = false;
};

namespace detail {
// fn(i) for the indices taken one by one from a shared counter.
template <typename Fn> class IndexLoop final : public Region
{
public:
    IndexLoop(size_t n, const Fn &fn) : m_n(n), m_fn(fn) {}
    void run() noexcept
    {
        try {
            for (size_t i; (i = m_next.fetch_add(1, std::memory_order_relaxed)) < m_n;)
                m_fn(i);
        } catch (...) {
            const std::lock_guard lock(m_failureMutex);
            if (!m_failure)
                m_failure = std::current_exception();
            m_next.store(m_n, std::memory_order_relaxed);
        }
    }
    void help() noexcept override { run(); }
    void rethrow()
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    const size_t m_n;
    const Fn &m_fn;
    std::atomic<size_t> m_next{0};
    std::mutex m_failureMutex;
    std::exception_ptr m_failure;
};
} // namespace detail

template <typename Fn> void Pool::forEach(size_t n, const Fn &fn, int width)
{
    const auto most = size_t(width > 0 ? std::min(width, m_jobs) : m_jobs);
    const size_t helpers = n == 0 ? 0 : std::min(n, most) - 1;
    if (helpers == 0) {
        for (size_t i = 0; i < n; ++i)
            fn(i);
        return;
    }
    detail::IndexLoop<Fn> loop(n, fn);
    {
        const Offer offer(*this, loop, int(helpers));
        loop.run();
    }
    loop.rethrow();
}

} // namespace parallel
