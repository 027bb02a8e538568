// Worker threads that run out of memory: the failure reaches the thread that started the work
// and travels up from there, the process goes on, and no half-written file is left behind.
// Every allocation made off the test's own thread fails while a case is armed.

#include "base/OutputFile.h"
#include "parallel/Pool.h"
#include "common/TestTree.h"
#include "parallel/Pool.h"
#include "report/CsvWriter.h"
#include "report/Viewer.h"
#include "scan/FileList.h"
#include "scan/FolderWalker.h"
#include "xlsx/XlsxPackage.h"
#include "xlsx/XlsxZipWriter.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <thread>
#include <unistd.h>

namespace {
// Both flags are needed: the first is shared by the whole process, while every new thread gets its
// own `t_spared` starting at false. Workers therefore fail while the first is set, and only a
// thread that spared itself goes on allocating.
std::atomic<bool> g_failOffThread{false};
thread_local bool t_spared = false;

// A request for zero bytes becomes one byte, because malloc(0) may return null, which here would
// be taken for exhaustion. A real null from malloc becomes std::bad_alloc, since operator new may
// not return null.
void *allocate(std::size_t size)
{
    if (g_failOffThread.load(std::memory_order_relaxed) && !t_spared)
        throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

// These replacements serve the whole test program, so each new must stay paired with a delete that
// calls free. Code that calls malloc directly does not pass through here and keeps working while a
// case is armed.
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
// Allocations on other threads fail while it lives.
class Armed
{
public:
    Armed() { g_failOffThread.store(true); }
    ~Armed() { g_failOffThread.store(false); }
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;
};

// The caller makes pieces too: its first one waits (a while at most) for another thread to
// begin one, so that a worker's failure is what the write meets.
class Pieces final : public xlsx::PiecedPart
{
public:
    size_t pieceCount() const override { return 4; }
    void makePiece(size_t i, std::string &out) const override
    {
        if (i == 0) {
            for (int waited = 0; !m_othersBegun.load() && waited < 2000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            m_othersBegun.store(true);
        }
        out.assign(4096, char('a' + i));
    }
    uint64_t sizeBound() const override { return uint64_t(4) * 4096; }

private:
    mutable std::atomic<bool> m_othersBegun{false};
};

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}
} // namespace

class tst_WorkerMemory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void workerAllocationFails_data();
    void workerAllocationFails();
};

void tst_WorkerMemory::initTestCase()
{
    // The flag is thread-local, so this spares just the thread that runs the tests.
    t_spared = true;
    TestTree::resetShared();
}

void tst_WorkerMemory::workerAllocationFails_data()
{
    QTest::addColumn<QString>("work");
    QTest::newRow("folder readers") << QStringLiteral("walk");
    QTest::newRow("CSV record pieces") << QStringLiteral("csv");
    QTest::newRow("zip part pieces") << QStringLiteral("zip");
}

void tst_WorkerMemory::workerAllocationFails()
{
    QFETCH(QString, work);

    TestTree::Tree tree;
    for (int i = 0; i < 8; ++i)
        tree.folder(QStringLiteral("f%1").arg(i));
    // For the CSV file, pieces enough that the workers make some even while the calling thread,
    // which makes pieces too, is quick.
    const int files = work == QLatin1String("csv") ? 40000 : 1100;
    for (int i = 0; i < files; ++i)
        tree.file(QStringLiteral("f%1/%2.txt").arg(i % 8).arg(i));
    QTemporaryDir out;
    QVERIFY(out.isValid());
    SharedState &state = TestTree::state();
    state.options.Nest = 3;
    FileList list(state);
    TestTree::StatusLog status;

    if (work != QLatin1String("walk")) {
        FolderWalker walker(list, state.options, status, {});
        walker.setJobs(1);
        walker.ScanFolder(1, tree.raw(QString()));
        QVERIFY(list.gypos > 1024); // more than one piece of records
    }

    bool threw = false;
    try {
        const Armed armed;
        if (work == QLatin1String("walk")) {
            FolderWalker walker(list, state.options, status, {});
            walker.setJobs(4);
            walker.ScanFolder(1, tree.raw(QString()));
        } else if (work == QLatin1String("csv")) {
            state.OutputPath = QFile::encodeName(out.path() + QStringLiteral("/list.csv"));
            NullViewer viewer;
            parallel::Pool workers(4);
            WriteCsv(list, state, status, viewer, CsvEncoding::Cp932, OutputFile::Claim::Named,
                     workers);
        } else {
            const QByteArray file = QFile::encodeName(out.path() + QStringLiteral("/book.zip"));
            const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            {
                parallel::Pool workers(4);
                xlsx::ZipWriter zip(fd, 6, workers);
                const Pieces part;
                try {
                    zip.addPieces("part.xml", part);
                } catch (...) {
                    ::close(fd);
                    throw;
                }
            }
            ::close(fd);
        }
    } catch (const std::bad_alloc &) {
        threw = true;
    }
    QVERIFY2(threw, "the workers' failure did not reach the calling thread");
    if (work == QLatin1String("csv"))
        QCOMPARE(entries(out.path()), QStringList());
}

QTEST_GUILESS_MAIN(tst_WorkerMemory)
#include "tst_workermemory.moc"
