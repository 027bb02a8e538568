/*
 * Picks a thread count: a request of 1 or more stands uncapped, anything else gives the usable
 * processors, held between 1 and kMostJobsByDefault.
 */
#include "parallel/ThreadCount.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

namespace parallel {

int usableProcessors()
{
#if defined(__linux__)
    // A mask of the default size holds 1,024 processors; a larger machine needs a larger one.
    for (int most = CPU_SETSIZE; most <= (1 << 20); most *= 2) {
        cpu_set_t *set = CPU_ALLOC(most);
        if (!set)
            break;
        const size_t bytes = CPU_ALLOC_SIZE(most);
        CPU_ZERO_S(bytes, set);
        const int got = sched_getaffinity(0, bytes, set);
        const int n = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got == 0)
            return std::max(n, 1);
        // EINVAL means the mask is smaller than the kernel's, so the size doubles, 1,024 to 2,048
        // and on; another error ends the search.
        if (errno != EINVAL)
            break;
    }
#endif
    // hardware_concurrency() gives 0 where it cannot tell, hence the floor.
    return std::max(int(std::thread::hardware_concurrency()), 1);
}

int defaultJobs()
{
    return std::min(usableProcessors(), kMostJobsByDefault);
}

int jobsFor(int requested)
{
    return requested >= 1 ? requested : defaultJobs();
}

} // namespace parallel
