#include "parallel/Pool.h"

#include <system_error>

namespace parallel {

Pool::Pool(int jobs, ThreadStarter &starter) : m_jobs(jobs < 1 ? 1 : jobs), m_starter(starter) {}

Pool::~Pool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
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
    static Pool pool(1);
    return pool;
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
    region.m_inside = 0;
    if (region.m_wanted == 0)
        return;
    m_offered.push_back(&region);
    // Helpers are started by the first work that needs them and kept for the rest of the run.
    startHelpers(helpers);
    const int wake = std::min(region.m_wanted, m_idle);
    lock.unlock();
    for (int i = 0; i < wake; ++i)
        m_work.notify_one();
}

void Pool::withdraw(Region &region)
{
    std::unique_lock lock(m_mutex);
    region.m_wanted = 0;
    std::erase(m_offered, &region);
    m_left.wait(lock, [&] { return region.m_inside == 0; });
}

void Pool::startHelpers(int wanted)
{
    // Under the mutex: a new helper waits for it, then finds the region offered.
    while (!m_refused && int(m_threads.size()) < std::min(wanted, m_jobs - 1)) {
        try {
            m_threads.push_back(m_starter.start([this] { helperLoop(); }));
        } catch (const std::system_error &) {
            m_refused = true; // fewer helpers, the same work: the callers do the rest
        }
    }
}

void Pool::helperLoop()
{
    nameThisThread("kolvex-pool");
    std::unique_lock lock(m_mutex);
    for (;;) {
        Region *region = nullptr;
        ++m_idle;
        m_work.wait(lock, [&] {
            if (m_stop)
                return true;
            for (Region *r : m_offered) {
                if (r->m_wanted > 0) {
                    region = r;
                    return true;
                }
            }
            return false;
        });
        --m_idle;
        if (!region)
            return;
        --region->m_wanted;
        ++region->m_inside;
        lock.unlock();
        region->help();
        lock.lock();
        // The region may go as soon as the last helper is out; nothing of it is touched after.
        if (--region->m_inside == 0)
            m_left.notify_all();
    }
}

} // namespace parallel
