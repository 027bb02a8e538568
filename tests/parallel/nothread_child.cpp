// Run by tst_parallel as an unprivileged user under `prlimit --nproc=1`: no thread can be
// started. Prints whether one could, what the pool started, and a digest of the work, which
// must be that of one job.

#include "PieceWork.h"
#include "parallel/Pool.h"

#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>

int main()
{
    bool refused = false;
    try {
        std::thread([] {}).join();
    } catch (const std::system_error &) {
        refused = true;
    }
    parallel::Pool pool(8);
    uint64_t sum = 0;
    for (const uint64_t v : PieceWork::table(pool, 10000))
        sum = sum * 31 + v;
    const std::string text = PieceWork::joined(pool, 200);
    parallel::Thread thread;
    const bool started = pool.startThread(thread, [] {});
    std::printf("refused=%d helpers=%d thread=%d sum=%llu text=%zu:%llu\n", refused ? 1 : 0,
                pool.helpers(), started ? 1 : 0, static_cast<unsigned long long>(sum), text.size(),
                static_cast<unsigned long long>(PieceWork::mixed(std::hash<std::string>()(text))));
    return 0;
}
