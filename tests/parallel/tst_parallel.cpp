// The parallel toolkit: the pieces come out in order and complete whatever threads the system
// gives (none at all included), a failure in one piece reaches the caller and stops the rest,
// the pool's threads are started once and reused, one job starts none, and the thread count
// follows the affinity mask.

#include "common/RationedThreads.h"
#include "PieceWork.h"
#include "parallel/OrderedPieces.h"
#include "parallel/Pool.h"
#include "parallel/Thread.h"
#include "parallel/ThreadCount.h"

#include <QProcess>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <sched.h>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {
// While armed, every allocation off the test's own thread fails.
std::atomic<bool> g_failOffThread{false};
thread_local bool t_spared = false;

void *allocate(std::size_t size)
{
    if (g_failOffThread.load(std::memory_order_relaxed) && !t_spared)
        throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

void *operator new(std::size_t size)
{
    return allocate(size);
}
void *operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

struct Failure : std::runtime_error
{
    explicit Failure(size_t at) : std::runtime_error("piece failed"), piece(at) {}
    size_t piece;
};

// The processors this thread may run on now.
std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    return cpus;
}

} // namespace

class tst_Parallel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void piecesInOrder_data();
    void piecesInOrder();
    void inOrderStageRunsAlone();
    void failureReachesCaller_data();
    void failureReachesCaller();
    void forEachFailure();
    void noThreadToBeHad_data();
    void noThreadToBeHad();
    void noThreadForReal();
    void poolReusedAcrossCalls();
    void oneJobStartsNoThread();
    void sharedByTwoThreads();
    void longLivedThread();
    void helpersOutOfMemory();
    void countFollowsAffinity_data();
    void countFollowsAffinity();
};

void tst_Parallel::piecesInOrder_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("threads"); // PieceLimits::threads
    QTest::addColumn<int>("ahead");
    QTest::addColumn<bool>("serialMake");
    QTest::addColumn<int>("count");
    QTest::newRow("one job") << 1 << 0 << 0 << false << 40;
    QTest::newRow("two jobs") << 2 << 0 << 0 << false << 40;
    QTest::newRow("eight jobs") << 8 << 0 << 0 << false << 200;
    QTest::newRow("eight jobs, three threads") << 8 << 3 << 0 << false << 200;
    QTest::newRow("eight jobs, one piece ahead") << 8 << 0 << 1 << false << 60;
    QTest::newRow("made in order") << 8 << 0 << 0 << true << 100;
    QTest::newRow("no pieces") << 8 << 0 << 0 << false << 0;
    QTest::newRow("one piece") << 8 << 0 << 0 << false << 1;
}

// Pieces of uneven cost, made in any order, come to take in order with their own contents; no
// more than `ahead` are ever begun and not yet taken; the end is where make says so.
void tst_Parallel::piecesInOrder()
{
    QFETCH(int, jobs);
    QFETCH(int, threads);
    QFETCH(int, ahead);
    QFETCH(bool, serialMake);
    QFETCH(int, count);

    parallel::Pool pool(jobs);
    struct Piece
    {
        size_t index = SIZE_MAX;
        uint64_t value = 0;
        uint64_t before = 0;
    };
    parallel::OrderedPieces<Piece> pieces(pool, {threads, size_t(ahead)});
    const size_t slots = ahead > 0 ? size_t(ahead) : size_t(threads > 0 ? threads : jobs) + 2;
    std::atomic<size_t> begun{0};
    std::atomic<size_t> taken{0};
    std::atomic<size_t> mostInFlight{0};
    std::atomic<int> makingAtOnce{0};
    bool twoMadeAtOnce = false;
    std::set<int> workers;
    std::mutex workersMutex;
    uint64_t carried = 0;
    std::vector<size_t> order;
    bool wrongPiece = false;
    pieces
        .make(serialMake ? parallel::Order::InOrder : parallel::Order::Any,
              [&](size_t i, Piece &p, int worker) {
                  {
                      const std::lock_guard lock(workersMutex);
                      workers.insert(worker);
                  }
                  if (i >= size_t(count))
                      return parallel::Made::None;
                  if (++makingAtOnce > 1)
                      twoMadeAtOnce = true;
                  const size_t inFlight = ++begun - taken;
                  for (size_t m = mostInFlight; inFlight > m;)
                      mostInFlight.compare_exchange_weak(m, inFlight);
                  // Every fifth piece is slow, so later ones finish first.
                  if (i % 5 == 0)
                      std::this_thread::sleep_for(std::chrono::microseconds(300));
                  p.index = i;
                  p.value = PieceWork::mixed(i);
                  --makingAtOnce;
                  return parallel::Made::Piece;
              })
        .then(parallel::Order::InOrder,
              [&](size_t, Piece &p, int) {
                  p.before = carried;
                  carried = PieceWork::mixed(carried ^ p.value);
              })
        .run([&](size_t i, Piece &p) {
            order.push_back(i);
            if (p.index != i || p.value != PieceWork::mixed(i))
                wrongPiece = true;
            ++taken;
            return true;
        });

    std::vector<size_t> expected(static_cast<size_t>(count));
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = i;
    QCOMPARE(order, expected);
    QVERIFY(!wrongPiece);
    QVERIFY2(mostInFlight <= slots, qPrintable(QString::number(mostInFlight)));
    if (serialMake)
        QVERIFY(!twoMadeAtOnce);
    for (const int w : workers)
        QVERIFY(w >= 0 && w < pieces.workers());
    // The carried value went through the pieces in order: the same as one thread's.
    uint64_t again = 0;
    for (int i = 0; i < count; ++i)
        again = PieceWork::mixed(again ^ PieceWork::mixed(size_t(i)));
    QCOMPARE(carried, again);
}

// A stage in order never runs on two pieces at once, and sees them 0, 1, 2, ...
void tst_Parallel::inOrderStageRunsAlone()
{
    parallel::Pool pool(8);
    struct Piece
    {
        size_t index = 0;
    };
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::vector<size_t> seen;
    parallel::OrderedPieces<Piece> pieces(pool);
    pieces
        .make(parallel::Order::Any,
              [&](size_t i, Piece &p, int) {
                  p.index = i;
                  return i + 1 == 300 ? parallel::Made::Last : parallel::Made::Piece;
              })
        .then(parallel::Order::InOrder,
              [&](size_t i, Piece &, int) {
                  if (++inside > 1)
                      overlapped = true;
                  seen.push_back(i);
                  std::this_thread::sleep_for(std::chrono::microseconds(20));
                  --inside;
              })
        .then(parallel::Order::Any, [&](size_t, Piece &p, int) { p.index += 1000; })
        .run([&](size_t i, Piece &p) { return p.index == i + 1000; });
    QVERIFY(!overlapped);
    QCOMPARE(seen.size(), size_t(300));
    for (size_t i = 0; i < seen.size(); ++i)
        QCOMPARE(seen[i], i);
}

void tst_Parallel::failureReachesCaller_data()
{
    QTest::addColumn<int>("jobs");  // negative: that many, with no thread to be had
    QTest::addColumn<int>("stage"); // where piece 37 fails: 0 make, 1 the stage after, 2 take;
                                    // -1: it does not fail but is the last piece
    QTest::addColumn<bool>("laterFails"); // piece 40 fails in make at once, before 37 does
    QTest::newRow("make, one job") << 1 << 0 << false;
    QTest::newRow("make, eight jobs") << 8 << 0 << false;
    QTest::newRow("later stage, eight jobs") << 8 << 1 << false;
    QTest::newRow("take, eight jobs") << 8 << 2 << false;
    QTest::newRow("make, no thread to be had") << -8 << 0 << false;
    QTest::newRow("a later piece fails first") << 8 << 0 << true;
    QTest::newRow("a later piece fails, past the last") << 8 << -1 << true;
}

// Piece 37 fails: as on one thread, pieces 0 to 36 are taken, none after, and the exception of
// piece 37 itself reaches the caller, even when a later piece failed first; pieces stop being
// begun a few pieces past it. A failure past the last piece is no failure at all.
void tst_Parallel::failureReachesCaller()
{
    QFETCH(int, jobs);
    QFETCH(int, stage);
    QFETCH(bool, laterFails);
    RationedThreads refusing(0);
    parallel::Pool pool(std::abs(jobs), jobs < 0 ? static_cast<parallel::ThreadStarter &>(refusing)
                                                 : parallel::systemThreads());
    constexpr size_t kFailing = 37;
    constexpr size_t kLater = 40;
    struct Piece
    {
        size_t index = 0;
    };
    std::atomic<size_t> highestBegun{0};
    std::vector<size_t> taken;
    parallel::OrderedPieces<Piece> pieces(pool);
    pieces
        .make(parallel::Order::Any,
              [&](size_t i, Piece &p, int) {
                  for (size_t h = highestBegun; i > h;)
                      highestBegun.compare_exchange_weak(h, i);
                  if (laterFails && i == kLater)
                      throw Failure(i);
                  if (i == kFailing) {
                      if (laterFails)
                          std::this_thread::sleep_for(std::chrono::milliseconds(30));
                      if (stage == 0)
                          throw Failure(i);
                      if (stage == -1)
                          return parallel::Made::Last;
                  }
                  p.index = i;
                  return parallel::Made::Piece; // endless but for the failure
              })
        .then(parallel::Order::Any,
              [&](size_t i, Piece &, int) {
                  if (stage == 1 && i == kFailing)
                      throw Failure(i);
              })
        .then(parallel::Order::InOrder, [](size_t, Piece &, int) {});
    size_t failed = SIZE_MAX;
    try {
        pieces.run([&](size_t i, Piece &) {
            if (stage == 2 && i == kFailing)
                throw Failure(i);
            taken.push_back(i);
            return true;
        });
    } catch (const Failure &f) {
        failed = f.piece;
    }
    std::vector<size_t> expected(stage == -1 ? kFailing + 1 : kFailing);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = i;
    QCOMPARE(taken, expected);
    QCOMPARE(failed, stage == -1 ? SIZE_MAX : kFailing);
    // Nothing was begun beyond the pieces in flight when it failed.
    QVERIFY2(highestBegun < kFailing + 8 + 3, qPrintable(QString::number(highestBegun)));
}

// forEach: the exception reaches the caller; the indices not yet begun are never run.
void tst_Parallel::forEachFailure()
{
    parallel::Pool pool(8);
    std::atomic<size_t> ran{0};
    constexpr size_t kCount = 1000000;
    try {
        pool.forEach(kCount, [&](size_t i) {
            ++ran;
            if (i == 100)
                throw Failure(i);
            std::this_thread::sleep_for(std::chrono::microseconds(5));
        });
        QFAIL("no exception");
    } catch (const Failure &f) {
        QCOMPARE(f.piece, size_t(100));
    }
    QVERIFY2(ran < 10000, qPrintable(QString::number(ran)));
    // The pool still works afterwards.
    QCOMPARE(PieceWork::table(pool, 500), PieceWork::table(parallel::Pool::callerOnly(), 500));
}

void tst_Parallel::noThreadToBeHad_data()
{
    QTest::addColumn<int>("allowed");
    QTest::newRow("none") << 0;
    QTest::newRow("two of seven") << 2;
}

// Where the system gives fewer threads than asked, or none, the work is the same; without any
// the calling thread did all of it.
void tst_Parallel::noThreadToBeHad()
{
    QFETCH(int, allowed);
    RationedThreads starter(allowed);
    parallel::Pool pool(8, starter);
    std::set<std::thread::id> threads;
    std::mutex threadsMutex;
    std::vector<uint64_t> values(5000);
    pool.forEach(values.size(), [&](size_t i) {
        values[i] = PieceWork::mixed(i);
        const std::lock_guard lock(threadsMutex);
        threads.insert(std::this_thread::get_id());
    });
    QCOMPARE(values, PieceWork::table(parallel::Pool::callerOnly(), values.size()));
    QCOMPARE(PieceWork::joined(pool, 120), PieceWork::joined(parallel::Pool::callerOnly(), 120));
    QCOMPARE(pool.helpers(), allowed);
    // A refusal is not asked again in the same run.
    QCOMPARE(starter.attempts.load(), allowed + 1);
    if (allowed == 0) {
        QCOMPARE(threads, std::set<std::thread::id>{std::this_thread::get_id()});
        parallel::Thread thread;
        QVERIFY(!pool.startThread(thread, [] {}));
        QVERIFY(!thread.running());
    }
}

// As an unprivileged user under a process limit that leaves no room for a thread: the work of
// eight jobs is done on the one thread there is, the same as one job's.
void tst_Parallel::noThreadForReal()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run a child as nobody");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The leak checker stops the world on a thread of its own, which the limit refuses.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral("runuser"),
                {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                 QStringLiteral("prlimit"), QStringLiteral("--nproc=1"),
                 QStringLiteral(KOLVEX_NOTHREAD_CHILD)});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput().trimmed();
    if (child.exitCode() != 0 || out.isEmpty())
        QSKIP(qPrintable(QStringLiteral("cannot run a child as nobody here: ") +
                         QString::fromLocal8Bit(child.readAllStandardError())));
    if (!out.startsWith("refused=1"))
        QSKIP("the process limit does not hold threads back here");

    parallel::Pool one(1);
    uint64_t sum = 0;
    for (const uint64_t v : PieceWork::table(one, 10000))
        sum = sum * 31 + v;
    const std::string text = PieceWork::joined(one, 200);
    const QByteArray expected = QStringLiteral("refused=1 helpers=0 thread=0 sum=%1 text=%2:%3")
                                    .arg(sum)
                                    .arg(text.size())
                                    .arg(PieceWork::mixed(std::hash<std::string>()(text)))
                                    .toLatin1();
    QCOMPARE(out, expected);
}

// The helpers are started by the first call and serve every later one: no thread is started
// for the second call, whether a parallel-for or ordered pieces.
void tst_Parallel::poolReusedAcrossCalls()
{
    RationedThreads starter;
    parallel::Pool pool(6, starter);
    QCOMPARE(starter.started.load(), 0); // none before work asks
    PieceWork::table(pool, 2000);
    const int first = starter.started;
    QCOMPARE(first, 5);
    QCOMPARE(pool.helpers(), 5);
    for (int k = 0; k < 50; ++k) {
        PieceWork::table(pool, 64);
        PieceWork::joined(pool, 20);
        pool.forEach(3, [](size_t) {});
    }
    QCOMPARE(starter.started.load(), first);
    QCOMPARE(starter.attempts.load(), first);
}

// One job: no thread, not for a parallel-for, not for pieces, not for a long-lived task.
void tst_Parallel::oneJobStartsNoThread()
{
    RationedThreads starter;
    parallel::Pool pool(1, starter);
    const std::thread::id self = std::this_thread::get_id();
    bool elsewhere = false;
    pool.forEach(10000,
                 [&](size_t) { elsewhere = elsewhere || std::this_thread::get_id() != self; });
    QCOMPARE(PieceWork::joined(pool, 50), PieceWork::joined(parallel::Pool::callerOnly(), 50));
    parallel::Thread thread;
    QVERIFY(!pool.startThread(thread, [] {}));
    QVERIFY(!elsewhere);
    QCOMPARE(starter.attempts.load(), 0);
    QCOMPARE(pool.helpers(), 0);
}

// Two threads of a run (a writer's and the walk's) use the same pool at once, with nested
// parallel-fors; each gets its own results.
void tst_Parallel::sharedByTwoThreads()
{
    parallel::Pool pool(4);
    const std::vector<uint64_t> expected = PieceWork::table(parallel::Pool::callerOnly(), 300);
    const std::string expectedText = PieceWork::joined(parallel::Pool::callerOnly(), 30);
    std::atomic<int> wrong{0};
    auto use = [&] {
        for (int k = 0; k < 100; ++k) {
            if (PieceWork::table(pool, 300) != expected)
                ++wrong;
            if (PieceWork::joined(pool, 30) != expectedText)
                ++wrong;
            std::vector<uint64_t> sums(8);
            pool.forEach(8, [&](size_t i) {
                for (const uint64_t v : PieceWork::table(pool, 40))
                    sums[i] += v + i;
            });
            for (size_t i = 1; i < sums.size(); ++i)
                if (sums[i] != sums[0] + i * 40)
                    ++wrong;
        }
    };
    std::thread other(use);
    use();
    other.join();
    QCOMPARE(wrong.load(), 0);
}

// A long-lived task runs on a thread of its own; what it throws comes back at join.
void tst_Parallel::longLivedThread()
{
    RationedThreads starter;
    parallel::Pool pool(2, starter);
    parallel::Thread thread;
    std::atomic<bool> ran{false};
    QVERIFY(pool.startThread(
        thread, [&] { ran = true; }, "kolvex-test"));
    thread.join();
    QVERIFY(ran);
    QVERIFY(pool.startThread(thread, [] { throw Failure(7); }));
    QVERIFY_THROWS_EXCEPTION(Failure, thread.join());
    QCOMPARE(starter.started.load(), 2);

    RationedThreads refusing(0);
    parallel::Thread refused;
    QVERIFY(!refused.start([] {}, nullptr, refusing));
    QVERIFY(!refused.running());
}

// Helpers that cannot allocate fail their share, not the process: the failure reaches the
// caller, in a parallel-for and in ordered pieces, and the pool goes on working afterwards.
void tst_Parallel::helpersOutOfMemory()
{
    t_spared = true;
    parallel::Pool pool(4);
    const std::vector<uint64_t> expected = PieceWork::table(pool, 2000); // helpers started
    std::atomic<bool> helperIn{false};
    // The caller's share waits until a helper has taken one, so a helper surely allocates.
    auto share = [&] {
        if (!t_spared) {
            helperIn = true;
            return std::string(1000, 'x').size();
        }
        for (int k = 0; k < 10000 && !helperIn; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return size_t(0);
    };
    bool forEachThrew = false;
    bool piecesThrew = false;
    g_failOffThread = true;
    try {
        pool.forEach(64, [&](size_t) { share(); });
    } catch (const std::bad_alloc &) {
        forEachThrew = true;
    }
    helperIn = false;
    try {
        struct Piece
        {
            size_t bytes = 0;
        };
        parallel::OrderedPieces<Piece> pieces(pool);
        pieces
            .make(parallel::Order::Any,
                  [&](size_t i, Piece &p, int) {
                      p.bytes = share();
                      return i + 1 == 100 ? parallel::Made::Last : parallel::Made::Piece;
                  })
            .run([](size_t, Piece &) { return true; });
    } catch (const std::bad_alloc &) {
        piecesThrew = true;
    }
    g_failOffThread = false;
    QVERIFY(forEachThrew);
    QVERIFY(piecesThrew);
    QCOMPARE(PieceWork::table(pool, 2000), expected);
}

void tst_Parallel::countFollowsAffinity_data()
{
    QTest::addColumn<int>("processors"); // allowed to this thread; 0: all it had
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
    QTest::newRow("all") << 0;
}

// The default count is the processors the affinity mask allows, at most eight; a --jobs value
// holds as given.
void tst_Parallel::countFollowsAffinity()
{
    QFETCH(int, processors);
    const std::vector<int> all = allowedCpus();
    if (processors > int(all.size()))
        QSKIP("not that many processors here");
    const int n = processors > 0 ? processors : int(all.size());
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int k = 0; k < n; ++k)
        CPU_SET(all[size_t(k)], &set);
    // The mask of this thread alone, as taskset gives a whole process; put back afterwards.
    QCOMPARE(sched_setaffinity(0, sizeof set, &set), 0);
    const int usable = parallel::usableProcessors();
    const int byDefault = parallel::defaultJobs();
    const int unset = parallel::jobsFor(0);
    const int given = parallel::jobsFor(12);
    cpu_set_t before;
    CPU_ZERO(&before);
    for (const int c : all)
        CPU_SET(c, &before);
    QCOMPARE(sched_setaffinity(0, sizeof before, &before), 0);

    QCOMPARE(usable, n);
    QCOMPARE(byDefault, std::min(n, parallel::kMostJobsByDefault));
    QCOMPARE(unset, byDefault);
    QCOMPARE(given, 12);
}

QTEST_GUILESS_MAIN(tst_Parallel)
#include "tst_parallel.moc"
