#include "parallel/Pool.h"

#include <chrono>

namespace parallel {

namespace {
// How long a helper out of work, or a caller waiting for its helpers to leave, keeps looking
// before it sleeps. A block's parallel-fors follow one another within microseconds, and a
// sleeping thread takes tens of them to wake (more on a virtual machine); longer than this
// and idle helpers would only burn processors others could use.
constexpr std::chrono::microseconds kSpin(50);

void relax()
{
    // Yielded, not spun on the spot: where the machine has fewer processors free than
    // threads, the thread still working gets this one.
    std::this_thread::yield();
}

// Calls `done` until it says true or kSpin has passed; its last answer.
template <typename Done> bool spinUntil(const Done &done)
{
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned n = 1;; ++n) {
        if (done())
            return true;
        if ((n & 63) == 0 && std::chrono::steady_clock::now() >= until)
            return false;
        relax();
    }
}
} // namespace

Pool::Pool(int jobs, ThreadStarter &starter) : m_jobs(jobs < 1 ? 1 : jobs), m_starter(starter) {}

Pool::~Pool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_offers.fetch_add(1, std::memory_order_release);
    }
    m_work.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

int Pool::helpers() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_threads.size());
}

Pool &Pool::callerOnly()
{
    // Never destroyed: a list freed by a static's destructor may still ask for it.
    static Pool *const pool = new Pool(1);
    return *pool;
}

bool Pool::startThread(Thread &thread, std::function<void()> body, const char *name)
{
    if (m_jobs <= 1)
        return false;
    return thread.start(std::move(body), name, m_starter);
}

Pool::Offer::Offer(Pool &pool, Region &region, int helpers) : m_pool(pool), m_region(region)
{
    m_pool.offer(m_region, helpers);
}

Pool::Offer::~Offer()
{
    m_pool.withdraw(m_region);
}

void Pool::offer(Region &region, int helpers)
{
    std::unique_lock lock(m_mutex);
    helpers = std::min(helpers, m_jobs - 1);
    region.m_wanted = std::max(helpers, 0);
    region.m_inside.store(0, std::memory_order_relaxed);
    if (region.m_wanted == 0)
        return;
    region.m_nextOffered = nullptr;
    Region **last = &m_offered;
    while (*last)
        last = &(*last)->m_nextOffered;
    *last = &region;
    m_offers.fetch_add(1, std::memory_order_release);
    // Helpers are started by the first work that needs them and kept for the rest of the run.
    startHelpers(helpers);
    const int wake = std::min(region.m_wanted, m_sleeping);
    lock.unlock();
    for (int i = 0; i < wake; ++i)
        m_work.notify_one();
}

void Pool::withdraw(Region &region)
{
    std::unique_lock lock(m_mutex);
    region.m_wanted = 0;
    for (Region **at = &m_offered; *at; at = &(*at)->m_nextOffered) {
        if (*at == &region) {
            *at = region.m_nextOffered;
            break;
        }
    }
    if (region.m_inside.load(std::memory_order_relaxed) == 0)
        return;
    lock.unlock();
    spinUntil([&] { return region.m_inside.load(std::memory_order_relaxed) == 0; });
    lock.lock();
    m_left.wait(lock, [&] { return region.m_inside.load(std::memory_order_relaxed) == 0; });
}

void Pool::startHelpers(int wanted)
{
    // Under the mutex: a new helper waits for it, then finds the region offered.
    while (!m_refused && int(m_threads.size()) < std::min(wanted, m_jobs - 1)) {
        try {
            // Room first: a started thread must never be dropped unjoined.
            m_threads.reserve(size_t(m_jobs - 1));
            m_threads.push_back(m_starter.start([this] { helperLoop(); }));
        } catch (const std::exception &) { // no thread, or no memory to start one
            m_refused = true;              // fewer helpers, the same work: the callers do the rest
        }
    }
}

Region *Pool::wanting() const
{
    for (Region *r = m_offered; r; r = r->m_nextOffered) {
        if (r->m_wanted > 0)
            return r;
    }
    return nullptr;
}

void Pool::helperLoop()
{
    nameThisThread("kolvex-pool");
    std::unique_lock lock(m_mutex);
    for (;;) {
        Region *region = wanting();
        if (!region) {
            if (m_stop)
                return;
            const unsigned seen = m_offers.load(std::memory_order_acquire);
            lock.unlock();
            const bool offered =
                spinUntil([&] { return m_offers.load(std::memory_order_acquire) != seen; });
            lock.lock();
            if (!offered) {
                ++m_sleeping;
                m_work.wait(lock, [&] { return m_stop || wanting(); });
                --m_sleeping;
            }
            continue;
        }
        --region->m_wanted;
        region->m_inside.fetch_add(1, std::memory_order_relaxed);
        lock.unlock();
        region->help();
        lock.lock();
        // The region may go as soon as the last helper is out; nothing of it is touched after.
        if (region->m_inside.fetch_sub(1, std::memory_order_relaxed) == 1)
            m_left.notify_all();
    }
}

} // namespace parallel
