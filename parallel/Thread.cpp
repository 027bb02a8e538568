/*
 * Runs a body on its own thread, where whatever it throws is caught and stored; join() waits and
 * then rethrows it on the joining thread, while the destructor only waits and drops it.
 */
#include "parallel/Thread.h"

#include <utility>
#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#endif

namespace parallel {

namespace {
class SystemThreads final : public ThreadStarter
{
public:
    std::thread start(std::function<void()> body) override { return std::thread(std::move(body)); }
};
} // namespace

ThreadStarter &systemThreads()
{
    static SystemThreads starter;
    return starter;
}

void nameThisThread(const char *name)
{
    if (!name)
        return;
#if defined(__linux__)
    // Linux refuses a longer name outright, so it is cut to 15 characters; the last zero ends it.
    char shortName[16] = {};
    for (size_t i = 0; i < sizeof shortName - 1 && name[i]; ++i)
        shortName[i] = name[i];
    pthread_setname_np(pthread_self(), shortName);
#elif defined(__APPLE__)
    pthread_setname_np(name);
#endif
}

Thread::~Thread()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool Thread::start(std::function<void()> body, const char *name, ThreadStarter &starter)
{
    m_failure = nullptr;
    try {
        // Captures the name's pointer, not its text, which must still exist when the thread runs.
        m_thread = starter.start([this, name, body = std::move(body)] {
            nameThisThread(name);
            try {
                body();
            } catch (...) {
                m_failure = std::current_exception();
            }
        });
    } catch (const std::exception &) { // no thread, or no memory to start one
        return false;
    }
    return true;
}

void Thread::join()
{
    if (m_thread.joinable())
        m_thread.join();
    // Emptied as it is thrown, so a second join() throws nothing.
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}

} // namespace parallel
