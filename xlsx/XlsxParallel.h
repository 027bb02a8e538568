#pragma once
// Work spread over a few threads for the length of one call.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace xlsx {

// Runs fn(i) for every i below n on up to `threads` threads, the caller's among them; the
// first exception thrown is rethrown once all are done.
template <typename Fn> void forEachIndex(size_t n, int threads, const Fn &fn)
{
    const size_t helpers = std::min(n, size_t(std::max(threads, 1))) - (n ? 1 : 0);
    if (helpers == 0) {
        for (size_t i = 0; i < n; ++i)
            fn(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto run = [&] {
        try {
            for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
                fn(i);
        } catch (...) {
            const std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            next.store(n, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (size_t k = 0; k < helpers; ++k) {
        try {
            pool.emplace_back(run);
        } catch (const std::exception &) { // no thread, or no memory to start one
            break;                         // fewer threads do the same work
        }
    }
    run();
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace xlsx
