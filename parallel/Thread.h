#pragma once
// Threads as Kolvex starts them: through one starter, which a test can replace, and with one
// answer where the system has no thread to give (the caller does the work itself).

#include <exception>
#include <functional>
#include <thread>

namespace parallel {

// Starts threads. The system's throws std::system_error where none can be had (EAGAIN under
// RLIMIT_NPROC, a cgroup's pids.max, no memory for a stack), or std::bad_alloc; either is no
// thread. Tests give one that refuses or counts.
class ThreadStarter
{
public:
    virtual ~ThreadStarter() = default;
    virtual std::thread start(std::function<void()> body) = 0;
};

// std::thread itself.
ThreadStarter &systemThreads();

// A thread of its own for a task that lives long (a writer waiting for rows, the disk's
// writeback, a window's worker), joined at the latest when this goes.
class Thread
{
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Runs `body` on a new thread named `name` (at most 15 characters show); false where no
    // thread can be had, and the caller does without. Not while running().
    bool start(std::function<void()> body, const char *name = nullptr,
               ThreadStarter &starter = systemThreads());
    bool running() const { return m_thread.joinable(); }
    // Waits for the body to end and passes on what it threw.
    void join();

private:
    std::thread m_thread;
    std::exception_ptr m_failure;
};

// Names the calling thread, as profilers and `top -H` show it.
void nameThisThread(const char *name);

} // namespace parallel
