#pragma once
// A thread starter for the tests: starts threads as the system does, up to `allowed`, then
// refuses as a process limit (RLIMIT_NPROC) would, counting what it was asked.

#include "parallel/Thread.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <system_error>
#include <thread>

class RationedThreads final : public parallel::ThreadStarter
{
public:
    explicit RationedThreads(int allowed = INT_MAX) : m_allowed(allowed) {}
    std::thread start(std::function<void()> body) override
    {
        ++attempts;
        int n = started.load();
        do {
            if (n >= m_allowed)
                throw std::system_error(EAGAIN, std::generic_category(), "no thread");
        } while (!started.compare_exchange_weak(n, n + 1));
        return std::thread(std::move(body));
    }
    std::atomic<int> attempts{0};
    std::atomic<int> started{0};

private:
    const int m_allowed;
};
