// The parallel toolkit (parallel/) beside oneTBB and beside threads started for every call, on
// the shapes Kolvex has. Run by bench/parallel, which alternates the contenders and takes
// medians; one measurement per process:
//
//   parallel-bench SHAPE CONTENDER JOBS
//
// SHAPE      small     a workbook's 1,000,000 rows as the block writer makes them: 31 blocks
//                      of 32,768 rows, five parallel-fors per block over 32 small parts
//            pipeline  1,000,000 CSV-like records encoded in pieces of 32,768 rows on the
//                      workers, joined in order (a stage in order carries a running checksum)
//            startup   a run's first parallel-for of JOBS pieces, from nothing (the pool or
//                      the arena made, the threads started), in a fresh process
//            fallback  the small and pipeline work, once, where threads may be refused
// CONTENDER  toolkit | tbb | threads (new threads for every call, joined at its end)
//
// Prints "SHAPE CONTENDER JOBS MILLISECONDS DIGEST"; the digest is the same for every
// contender and job count, or the work went wrong.

#include "parallel/OrderedPieces.h"
#include "parallel/Pool.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr size_t kRows = 1000000;
constexpr size_t kBlockRows = 32768;
// Rounded up so that a short last block counts: 1,000,000 rows give 31 blocks, and block 30 starts
// at row 983,040 with 16,960 rows left.
constexpr size_t kBlocks = (kRows + kBlockRows - 1) / kBlockRows;
constexpr size_t kCallsPerBlock = 5;
constexpr size_t kPartsPerCall = 32;

// The shifts fold high bits into the low ones, which the remainders in appendRecord depend on.
// Each step can be undone, so distinct inputs give distinct outputs, and zero stays zero. Folding
// values as mix(digest ^ v) makes a digest depend on their order as well as on the values.
uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// A row's texts, made up from its number: about what a listing holds.
void appendRecord(size_t row, std::string &out)
{
    // The longest record for a row below kRows is 79 bytes, so neither the copies nor the 20 bytes
    // of room offered to each to_chars reach the end. Longer texts need this sum done again.
    char buffer[160];
    char *at = buffer;
    // Counting from 1 keeps row 0 off the one input that mix leaves at zero.
    const uint64_t h = mix(row + 1);
    // Each count here and below is the literal's length without its closing NUL, and has to change
    // with the text.
    at = std::copy_n("\"file", 5, at);
    at = std::to_chars(at, at + 20, h % 100000).ptr;
    at = std::copy_n(".txt\",\"/data/folder", 19, at);
    at = std::to_chars(at, at + 20, row / 60).ptr;
    at = std::copy_n("\",", 2, at);
    at = std::to_chars(at, at + 20, h % 10000000).ptr;
    at = std::copy_n(",\"2019/", 7, at);
    // Months run from 10 to 12 and days from 10 to 19, so a date such as 2019/11/14 has two digits
    // in each place without padding.
    at = std::to_chars(at, at + 20, 10 + h % 3).ptr;
    at = std::copy_n("/1", 2, at);
    at = std::to_chars(at, at + 20, h % 10).ptr;
    at = std::copy_n("\",\"12:34:56\",\"VOL\",\"F\"\r\n", 24, at);
    out.append(buffer, size_t(at - buffer));
}

// One small part of a block, as the string pool's parts are: some hundreds of texts hashed.
uint64_t smallPart(size_t block, size_t call, size_t part)
{
    // 32,768 * 7 / 32 / 8 comes to 896 texts a part.
    const size_t texts = kBlockRows * 7 / kPartsPerCall / 8;
    // Numbers the parts from 0 to 4,959 so that each starts from its own value: block 1, call 2,
    // part 3 gives (1 * 5 + 2) * 32 + 3 = 227.
    uint64_t h = (block * kCallsPerBlock + call) * kPartsPerCall + part;
    std::string text;
    for (size_t k = 0; k < texts; ++k) {
        text.clear();
        // The running hash picks the next row, so every text depends on the ones before it and
        // none of the work can be skipped or reordered.
        appendRecord(h % kRows, text);
        for (const char c : text)
            h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    }
    return h;
}

// --- threads started for every call, as the block writer did --------------------------------

template <typename Fn> void forEachNewThreads(size_t n, int threads, const Fn &fn)
{
    // The caller works too, so it takes one thread off the count: 32 indices on 8 threads start 7
    // helpers. With n at 0 nothing is subtracted, which keeps the unsigned result from wrapping.
    const size_t helpers = std::min(n, size_t(std::max(threads, 1))) - (n ? 1 : 0);
    std::atomic<size_t> next{0};
    auto run = [&] {
        // Relaxed order is enough because the counter only hands out each index once; what fn
        // writes becomes visible to the caller through the joins below.
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
            fn(i);
    };
    std::vector<std::thread> pool;
    for (size_t k = 0; k < helpers; ++k) {
        try {
            pool.emplace_back(run);
        } catch (const std::system_error &) {
            // A refused thread only lowers the parallelism: the caller and the helpers already
            // started draw from the same counter, so every index is still handled.
            break;
        }
    }
    run();
    // The helpers hold references to the counter and to fn, so they must have ended before this
    // returns.
    for (std::thread &t : pool)
        t.join();
}

// --- the shapes -------------------------------------------------------------------------------

// A parallel-for as each contender offers it.
class Contender
{
public:
    virtual ~Contender() = default;
    // Calls fn once for each index below n, possibly on several threads at once, and returns after
    // the last call. The shapes rely on that: they read the results straight afterwards without a
    // lock.
    virtual void forEach(size_t n, const std::function<void(size_t)> &fn) = 0;
    // For each piece the order is make, inOrder, take. Different pieces may be made at the same
    // time, while inOrder and take each see one piece at a time, by rising index. The string may
    // still hold an earlier piece's bytes, so make has to clear it.
    virtual void pipeline(size_t pieces, const std::function<void(size_t, std::string &)> &make,
                          const std::function<void(size_t, std::string &)> &inOrder,
                          const std::function<void(size_t, std::string &)> &take) = 0;
};

// Keeps one pool for its whole life, so the 155 calls of the small shape share its threads instead
// of starting new ones.
class Toolkit final : public Contender
{
public:
    explicit Toolkit(int jobs) : m_pool(jobs) {}
    void forEach(size_t n, const std::function<void(size_t)> &fn) override
    {
        m_pool.forEach(n, fn);
    }
    void pipeline(size_t pieces, const std::function<void(size_t, std::string &)> &make,
                  const std::function<void(size_t, std::string &)> &inOrder,
                  const std::function<void(size_t, std::string &)> &take) override
    {
        parallel::OrderedPieces<std::string> run(m_pool);
        run.make(parallel::Order::Any,
                 [&](size_t i, std::string &piece, int) {
                     // The run is given no piece count, so the end is signalled here, by the first
                     // index past the last piece.
                     if (i >= pieces)
                         return parallel::Made::None;
                     make(i, piece);
                     return parallel::Made::Piece;
                 })
            .then(parallel::Order::InOrder,
                  [&](size_t i, std::string &piece, int) { inOrder(i, piece); })
            .run([&](size_t i, std::string &piece) {
                take(i, piece);
                return true;
            });
    }

private:
    parallel::Pool m_pool;
};

// Runs both forms of work inside its own arena, which holds the thread count to the requested jobs
// however many cores the machine has.
class Tbb final : public Contender
{
public:
    explicit Tbb(int jobs) : m_jobs(jobs), m_arena(jobs) {}
    void forEach(size_t n, const std::function<void(size_t)> &fn) override
    {
        m_arena.execute([&] { tbb::parallel_for(size_t(0), n, [&](size_t i) { fn(i); }); });
    }
    void pipeline(size_t pieces, const std::function<void(size_t, std::string &)> &make,
                  const std::function<void(size_t, std::string &)> &inOrder,
                  const std::function<void(size_t, std::string &)> &take) override
    {
        // Piece buffers reused, as the toolkit reuses its slots.
        struct Piece
        {
            size_t index;
            std::string bytes;
        };
        // The first stage takes buffers from the list while the last stage returns them, possibly
        // at the same moment on different threads, hence the lock.
        std::mutex freeMutex;
        std::vector<std::unique_ptr<Piece>> free;
        // Needs no lock: only the first stage touches it, and that stage is serial.
        size_t next = 0;
        m_arena.execute([&] {
            // The token limit bounds the pieces in flight and with them the buffers ever made: 4
            // jobs allow 6.
            tbb::parallel_pipeline(
                size_t(m_jobs) + 2,
                tbb::make_filter<void, Piece *>(tbb::filter_mode::serial_in_order,
                                                [&](tbb::flow_control &fc) -> Piece * {
                                                    if (next >= pieces) {
                                                        fc.stop();
                                                        return nullptr;
                                                    }
                                                    std::unique_ptr<Piece> p;
                                                    {
                                                        const std::lock_guard lock(freeMutex);
                                                        if (!free.empty()) {
                                                            p = std::move(free.back());
                                                            free.pop_back();
                                                        }
                                                    }
                                                    if (!p)
                                                        p = std::make_unique<Piece>();
                                                    p->index = next++;
                                                    // Ownership travels through the stages as a bare
                                                    // pointer until the last one puts it back into a
                                                    // unique_ptr on the free list.
                                                    return p.release();
                                                }) &
                    tbb::make_filter<Piece *, Piece *>(tbb::filter_mode::parallel,
                                                       [&](Piece *p) {
                                                           make(p->index, p->bytes);
                                                           return p;
                                                       }) &
                    tbb::make_filter<Piece *, Piece *>(tbb::filter_mode::serial_in_order,
                                                       [&](Piece *p) {
                                                           inOrder(p->index, p->bytes);
                                                           return p;
                                                       }) &
                    tbb::make_filter<Piece *, void>(tbb::filter_mode::serial_in_order,
                                                    [&](Piece *p) {
                                                        take(p->index, p->bytes);
                                                        const std::lock_guard lock(freeMutex);
                                                        free.emplace_back(p);
                                                    }));
        });
    }

private:
    int m_jobs;
    tbb::task_arena m_arena;
};

// Holds no threads between calls, so every forEach and every pipeline round pays for starting and
// joining them.
class NewThreads final : public Contender
{
public:
    explicit NewThreads(int jobs) : m_jobs(jobs) {}
    void forEach(size_t n, const std::function<void(size_t)> &fn) override
    {
        forEachNewThreads(n, m_jobs, fn);
    }
    void pipeline(size_t pieces, const std::function<void(size_t, std::string &)> &make,
                  const std::function<void(size_t, std::string &)> &inOrder,
                  const std::function<void(size_t, std::string &)> &take) override
    {
        // Rounds of jobs pieces: made at once, then passed on in order.
        std::vector<std::string> round(static_cast<size_t>(m_jobs));
        // With 31 pieces and 4 jobs this makes 8 rounds, the last of 3 pieces. The strings outlive
        // the rounds, so their memory is reused.
        for (size_t first = 0; first < pieces; first += round.size()) {
            const size_t n = std::min(round.size(), pieces - first);
            // Returns once the whole round is made, so a slow piece holds up the others; the
            // ordered steps then run on the calling thread alone.
            forEachNewThreads(n, m_jobs, [&](size_t k) { make(first + k, round[k]); });
            for (size_t k = 0; k < n; ++k) {
                inOrder(first + k, round[k]);
                take(first + k, round[k]);
            }
        }
    }

private:
    int m_jobs;
};

// Returns null for an unknown name, which main turns into exit status 2.
std::unique_ptr<Contender> contender(const std::string &name, int jobs)
{
    if (name == "toolkit")
        return std::make_unique<Toolkit>(jobs);
    if (name == "tbb")
        return std::make_unique<Tbb>(jobs);
    if (name == "threads")
        return std::make_unique<NewThreads>(jobs);
    return nullptr;
}

uint64_t smallShape(Contender &c)
{
    std::vector<uint64_t> parts(kPartsPerCall);
    uint64_t digest = 0;
    for (size_t block = 0; block < kBlocks; ++block) {
        for (size_t call = 0; call < kCallsPerBlock; ++call) {
            // Each index writes only its own element, so no lock is needed. Folding the elements
            // afterwards in index order keeps the digest independent of which thread ran what.
            c.forEach(kPartsPerCall, [&](size_t p) { parts[p] = smallPart(block, call, p); });
            for (const uint64_t v : parts)
                digest = mix(digest ^ v);
        }
    }
    return digest;
}

uint64_t pipelineShape(Contender &c)
{
    // The ordered stage alone writes this and the last stage alone writes digest and out. They
    // stay separate because the two stages may be busy with different pieces at once.
    uint64_t carried = 0;
    uint64_t digest = 0;
    std::string out;
    c.pipeline(
        kBlocks,
        [](size_t i, std::string &piece) {
            // The buffer arrives with an earlier piece's records in it; clearing drops them but
            // normally keeps the memory.
            piece.clear();
            const size_t end = std::min(kRows, (i + 1) * kBlockRows);
            for (size_t r = i * kBlockRows; r < end; ++r)
                appendRecord(r, piece);
        },
        [&](size_t, std::string &piece) { carried = mix(carried ^ piece.size()); },
        [&](size_t, std::string &piece) {
            // The writer's part: the bytes go on, through one buffer.
            out.assign(piece);
            // Sampling one byte in 4,096 ties the digest to content and order while costing little
            // beside the copy.
            for (size_t k = 0; k < out.size(); k += 4096)
                digest = mix(digest ^ uint8_t(out[k]));
        });
    return mix(digest ^ carried);
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: parallel-bench small|pipeline|startup|fallback "
                             "toolkit|tbb|threads JOBS\n");
        return 2;
    }
    const std::string shape = argv[1];
    const std::string name = argv[2];
    const int jobs = std::atoi(argv[3]);
    // Taken before the contender is built, so making the pool or arena counts. The contender is
    // destroyed at the end of the try block, before the time is read, so its teardown counts too.
    const auto start = std::chrono::steady_clock::now();
    uint64_t digest = 0;
    try {
        std::unique_ptr<Contender> c = contender(name, jobs);
        if (!c || jobs < 1)
            return 2;
        if (shape == "small") {
            digest = smallShape(*c);
        } else if (shape == "pipeline") {
            digest = pipelineShape(*c);
        } else if (shape == "startup") {
            // One piece per job, so this digest varies with JOBS and compares only between
            // contenders run with the same count; for 1 job it is 0, as mix(0) is 0.
            std::vector<uint64_t> parts(static_cast<size_t>(jobs));
            c->forEach(parts.size(), [&](size_t p) { parts[p] = mix(p); });
            for (const uint64_t v : parts)
                digest = mix(digest ^ v);
        } else if (shape == "fallback") {
            // The two calls may be evaluated in either order, which does not matter: they share no
            // digest state, and exclusive or is symmetric.
            digest = mix(smallShape(*c) ^ pipelineShape(*c));
        } else {
            return 2;
        }
    } catch (const std::exception &e) {
        // A failure goes to standard output with the same three leading fields as a result, and
        // exit status 1 tells the two apart.
        std::printf("%s %s %d failed: %s\n", shape.c_str(), name.c_str(), jobs, e.what());
        return 1;
    }
    std::printf("%s %s %d %.3f %016llx\n", shape.c_str(), name.c_str(), jobs,
                millisecondsSince(start), static_cast<unsigned long long>(digest));
    return 0;
}
