// The walk on several threads against the walk on one: the same rows (every field), the same
// status texts in the same order, the same count of unreadable folders, and nothing left
// behind (descriptors, threads) when a reader or the listing fails; large folders looked at
// in chunks on several threads; and the same walk where the system gives fewer threads than
// asked, or none.

#include "base/SharedState.h"
#include "common/RationedThreads.h"
#include "common/TestTree.h"
#include "common/WalkTrees.h"
#include "scan/FileList.h"
#include "parallel/Pool.h"
#include "scan/FolderWalker.h"

#include <QDir>
#include <QProcess>
#include <QMap>
#include <QRandomGenerator>
#include <QTest>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using TestTree::Tree;

namespace {

struct Failure
{
    QString where;
};

// A row with every field, control characters shown, so a difference reads plainly.
QString dump(const FileEntry &e)
{
    auto shown = [](const QString &s) {
        QString out;
        for (QChar c : s)
            out += c.unicode() < 0x20
                       ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                       : QString(c);
        return out;
    };
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(shown(e.Directory), shown(e.FileName))
        .arg(e.Size)
        .arg(e.dateText(), e.timeText(), e.Volume, e.typeText());
}

struct Result
{
    QStringList rows;
    QStringList status;
    int unreadable = 0;
    QMap<qint32, int> yieldsAt; // yields made while the list held so many rows
};

using YieldHook = std::function<void(FileList &list)>;

struct Walk
{
    explicit Walk(int j, bool nobody = false) : jobs(j), asNobody(nobody) {}

    int jobs = 1;
    parallel::Pool *workers = nullptr; // else a pool of `jobs`
    FolderProbe probe;
    YieldHook onYield;
    bool asNobody = false;

    Result run(const QString &root, FileList *keep = nullptr) const
    {
        Result r;
        FileList own(TestTree::state());
        FileList &list = keep ? *keep : own;
        list.ResetList();
        TestTree::StatusLog status;
        FolderWalker walker(list, TestTree::state().options, status, [&] {
            ++r.yieldsAt[list.gypos];
            if (onYield)
                onYield(list);
        });
        if (workers)
            walker.setWorkers(*workers);
        else
            walker.setJobs(jobs);
        walker.setFolderProbe(probe);
        struct Identity
        {
            bool dropped;
            explicit Identity(bool drop) : dropped(drop && ::geteuid() == 0)
            {
                // Permission bits do not stop root: read as an ordinary user.
                if (dropped && ::seteuid(65534) != 0)
                    qFatal("seteuid failed");
            }
            ~Identity()
            {
                if (dropped && ::seteuid(0) != 0)
                    qFatal("seteuid back failed");
            }
        };
        {
            const Identity who(asNobody);
            try {
                walker.ScanFolder(1, QFile::encodeName(root));
            } catch (...) {
                r.status = status.texts;
                for (qint32 k = 0; k < list.gypos; ++k)
                    r.rows << dump(list.Entries[size_t(k)]);
                throw;
            }
        }
        for (qint32 k = 0; k < list.gypos; ++k)
            r.rows << dump(list.Entries[size_t(k)]);
        r.status = status.texts;
        r.unreadable = walker.unreadableFolders();
        return r;
    }
};

int countEntries(const char *folder)
{
    return int(QDir(QString::fromLatin1(folder))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                   .size());
}
int openDescriptors()
{
    return countEntries("/proc/self/fd");
}
int threads()
{
    return countEntries("/proc/self/task");
}


// The walk's own comparison: rows, status texts, unreadable folders, and at least as many
// yields at every count of rows as one thread makes.
void compareWalks(const Result &many, const Result &one)
{
    QCOMPARE(many.rows.size(), one.rows.size());
    QCOMPARE(many.rows, one.rows);
    QCOMPARE(many.status, one.status);
    QCOMPARE(many.unreadable, one.unreadable);
    for (auto it = one.yieldsAt.cbegin(); it != one.yieldsAt.cend(); ++it)
        QVERIFY2(many.yieldsAt.value(it.key()) >= it.value(),
                 qPrintable(QString::number(it.key())));
}

} // namespace

class tst_ParallelWalk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void sameAsOneThread_data();
    void sameAsOneThread();
    void generatedTree();
    void vanishedFolderCountedOnce_data();
    void vanishedFolderCountedOnce();
    void readerFailureReachesCaller_data();
    void readerFailureReachesCaller();
    void listingFailureStopsReaders();
    void optionsChangedDuringWalk_data();
    void optionsChangedDuringWalk();
    void defaultJobsFollowsAffinity();
    void largeFolders_data();
    void largeFolders();
    void largeFoldersWithFewDescriptors();
    void fewOrNoThreads_data();
    void fewOrNoThreads();
    void noThreadForReal();

private:
    std::unique_ptr<Tree> m_torture;
    std::unique_ptr<Tree> m_balanced;
    std::unique_ptr<Tree> m_large;
};

void tst_ParallelWalk::initTestCase()
{
    m_torture = std::make_unique<Tree>();
    WalkTrees::buildTorture(*m_torture);
    // Four levels of four subfolders, a dozen files in every folder.
    m_balanced = std::make_unique<Tree>();
    std::function<void(const QString &, int)> grow = [&](const QString &at, int depth) {
        for (int i = 0; i < 12; ++i)
            m_balanced->file(at + QStringLiteral("f%1.txt").arg(i));
        if (depth < 4)
            for (int i = 0; i < 4; ++i)
                grow(at + QStringLiteral("s%1/").arg(i), depth + 1);
    };
    grow(QString(), 0);

    // One folder of 100,000 files with 40 subfolders among them, one of which holds a folder
    // of 9,000 more: the entries of both are looked at in chunks on several threads.
    m_large = std::make_unique<Tree>();
    m_large->folder(QStringLiteral("big"));
    const QByteArray big = m_large->raw(QStringLiteral("big")) + '/';
    QRandomGenerator rng(20270102);
    for (int i = 0; i < 100000; ++i) {
        if (i % 2500 == 1234) {
            const QString sub = QStringLiteral("big/sub %1/").arg(i);
            m_large->file(sub + QStringLiteral("a.txt"));
            m_large->file(sub + QStringLiteral("deeper/b.txt"));
            if (i == 1234 + 2500 * 7) {
                m_large->folder(sub + QStringLiteral("wide"));
                const QByteArray wide = m_large->raw(sub + QStringLiteral("wide")) + '/';
                for (int j = 0; j < 9000; ++j)
                    WalkTrees::rawFile(wide + "w" + QByteArray::number(j) + ".dat",
                                       946684800 + qint64(rng.bounded(788918400)));
            }
        }
        WalkTrees::rawFile(big + "file " + QByteArray::number(i) + (i % 7 ? ".txt" : ""),
                           946684800 + qint64(rng.bounded(788918400)));
    }
}

void tst_ParallelWalk::cleanupTestCase()
{
    WalkTrees::unlockTorture(*m_torture);
    m_torture.reset();
    m_balanced.reset();
    m_large.reset();
}

void tst_ParallelWalk::init()
{
    TestTree::resetShared();
    TestTree::state().VolumeLabel = QStringLiteral("VOL");
}

void tst_ParallelWalk::sameAsOneThread_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("nest");
    QTest::addColumn<bool>("folderRows");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("asNobody");

    for (int jobs : {2, 8}) {
        for (int nest : {1, 2, 3, 8, 20}) {
            for (bool folderRows : {false, true}) {
                QTest::addRow("%d jobs, nest %d, %s, as nobody", jobs, nest,
                              folderRows ? "folder rows" : "files only")
                    << jobs << nest << folderRows << QStringLiteral("*.*") << true;
            }
        }
        QTest::addRow("%d jobs, pattern *.TXT", jobs)
            << jobs << 8 << true << QStringLiteral("*.TXT") << true;
        QTest::addRow("%d jobs, pattern f#.*", jobs)
            << jobs << 8 << false << QStringLiteral("f#.*") << true;
        QTest::addRow("%d jobs, as root", jobs)
            << jobs << 8 << true << QStringLiteral("*") << false;
    }
}

void tst_ParallelWalk::sameAsOneThread()
{
    QFETCH(int, jobs);
    QFETCH(int, nest);
    QFETCH(bool, folderRows);
    QFETCH(QString, pattern);
    QFETCH(bool, asNobody);

    TestTree::state().options.Nest = qint16(nest);
    TestTree::state().options.Folder = !folderRows;
    TestTree::state().FilePattern = pattern;

    const Result one = Walk(1, asNobody).run(m_torture->root());
    const int fds = openDescriptors();
    const int tasks = threads();
    const Result many = Walk(jobs, asNobody).run(m_torture->root());

    QVERIFY(!one.rows.isEmpty());
    QCOMPARE(many.rows, one.rows);
    QCOMPARE(many.status, one.status);
    QCOMPARE(many.unreadable, one.unreadable);
    if (asNobody && nest >= 3)
        QCOMPARE(one.unreadable, 3); // locked, xonly, open/locked deeper
    // At least one yield per entry, at the same places: a window stays as responsive.
    for (auto it = one.yieldsAt.cbegin(); it != one.yieldsAt.cend(); ++it)
        QVERIFY2(many.yieldsAt.value(it.key()) >= it.value(),
                 qPrintable(QString::number(it.key())));
    QCOMPARE(openDescriptors(), fds);
    QCOMPARE(threads(), tasks);
}

void tst_ParallelWalk::generatedTree()
{
    Tree tree;
    WalkTrees::buildGenerated(tree, 50000);
    TestTree::state().options.Folder = false;

    const Result one = Walk(1).run(tree.root());
    QVERIFY(one.rows.size() > 45000); // files below the eighth level are not listed
    for (int jobs : {3, 8, 15}) {
        const Result many = Walk(jobs).run(tree.root());
        QCOMPARE(many.rows.size(), one.rows.size());
        QCOMPARE(many.rows, one.rows);
        QCOMPARE(many.status, one.status);
        QCOMPARE(many.unreadable, 0);
    }
}

void tst_ParallelWalk::vanishedFolderCountedOnce_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("stage");
    for (int jobs : {1, 8}) {
        QTest::addRow("%d jobs, gone before it is opened", jobs)
            << jobs << int(FolderStage::BeforeOpen);
        QTest::addRow("%d jobs, gone once it is open", jobs) << jobs << int(FolderStage::Opened);
    }
}

// A folder that goes away while the walk is under way, before or after it is opened, gives
// no rows of its own, and is counted once as a folder that could not be read.
void tst_ParallelWalk::vanishedFolderCountedOnce()
{
    QFETCH(int, jobs);
    QFETCH(int, stage);

    Tree tree;
    tree.file(QStringLiteral("a.txt"));
    for (int i = 0; i < 5; ++i)
        tree.file(QStringLiteral("goes/sub %1/x.txt").arg(i));
    tree.file(QStringLiteral("goes/y.txt"));
    tree.file(QStringLiteral("stays/z.txt"));
    const QString goes = tree.path(QStringLiteral("goes"));
    TestTree::state().options.Folder = true;

    Walk walk{jobs};
    walk.probe = [&](const QString &folder, FolderStage at) {
        if (folder == goes && int(at) == stage)
            QDir(goes).removeRecursively();
    };
    const Result r = walk.run(tree.root());
    QStringList names;
    for (const QString &row : r.rows)
        names << row.section(QLatin1Char('|'), 1, 1);
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("z.txt")}));
    QCOMPARE(r.unreadable, 1);
}

void tst_ParallelWalk::readerFailureReachesCaller_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("stage");
    QTest::newRow("start folder") << QString() << int(FolderStage::BeforeOpen);
    QTest::newRow("deep, before open")
        << QStringLiteral("d2 /d3 /d4 /d5 ") << int(FolderStage::BeforeOpen);
    QTest::newRow("wide, once open") << QStringLiteral("wide/w150") << int(FolderStage::Opened);
    QTest::newRow("last folder") << QStringLiteral("wide/w299") << int(FolderStage::Opened);
}

// A failure on a reading thread (here thrown where the folder is opened; in life, memory that
// ran out) reaches the caller as the same exception, with the rows one thread would have
// listed before it; every descriptor is closed and every thread gone.
void tst_ParallelWalk::readerFailureReachesCaller()
{
    QFETCH(QString, folder);
    QFETCH(int, stage);
    const QString where = m_torture->path(folder);
    TestTree::state().options.Folder = false;

    auto rowsAtFailure = [&](int jobs) {
        FileList list(TestTree::state());
        Walk walk{jobs};
        walk.probe = [&](const QString &f, FolderStage at) {
            if (f == where && int(at) == stage)
                throw Failure{f};
        };
        QStringList rows;
        try {
            walk.run(m_torture->root(), &list);
            rows << QStringLiteral("did not fail");
        } catch (const Failure &e) {
            rows << QStringLiteral("failed at ") + e.where;
            for (qint32 k = 0; k < list.gypos; ++k)
                rows << dump(list.Entries[size_t(k)]);
        }
        return rows;
    };

    const QStringList one = rowsAtFailure(1);
    QCOMPARE(one.value(0), QStringLiteral("failed at ") + where);
    const int fds = openDescriptors();
    const int tasks = threads();
    for (int round = 0; round < 5; ++round)
        QCOMPARE(rowsAtFailure(8), one);
    QCOMPARE(openDescriptors(), fds);
    QCOMPARE(threads(), tasks);
}

// A failure on the listing's side (a yield that throws, as a window closing would) stops the
// readers and closes every folder they hold open, with the rows listed so far kept.
void tst_ParallelWalk::listingFailureStopsReaders()
{
    TestTree::state().options.Folder = false;
    const int fds = openDescriptors();
    const int tasks = threads();
    for (qint32 stopAt : {0, 1, 17, 400, 2500}) {
        auto stopped = [&](int jobs) {
            FileList list(TestTree::state());
            Walk walk{jobs};
            walk.onYield = [stopAt](FileList &l) {
                if (l.gypos >= stopAt)
                    throw Failure{QStringLiteral("stop")};
            };
            QStringList rows;
            try {
                walk.run(m_torture->root(), &list);
                rows << QStringLiteral("not stopped");
            } catch (const Failure &) {
                for (qint32 k = 0; k < list.gypos; ++k)
                    rows << dump(list.Entries[size_t(k)]);
            }
            return rows;
        };
        const QStringList many = stopped(8);
        QCOMPARE(many.size(), stopAt);
        QCOMPARE(many, stopped(1));
    }
    QCOMPARE(openDescriptors(), fds);
    QCOMPARE(threads(), tasks);
}

void tst_ParallelWalk::optionsChangedDuringWalk_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("change");
    for (int at : {3, 40, 900}) {
        for (const char *change : {"nest 2", "nest 8", "pattern", "folders", "label"}) {
            if (at > 50 && qstrcmp(change, "nest 8") == 0)
                continue; // a walk of two levels has fewer rows
            QTest::addRow("%s after %d rows", change, at) << at << QString::fromLatin1(change);
        }
    }
}

// The options read at each entry and each level are read afresh as the walk goes: a change
// made from inside a yield (the window's options dialog) holds from the next entry or level
// on, exactly as with one thread, also where it asks for folders the readers left unread.
void tst_ParallelWalk::optionsChangedDuringWalk()
{
    QFETCH(int, at);
    QFETCH(QString, change);

    auto run = [&](int jobs) {
        TestTree::resetShared();
        SharedState &s = TestTree::state();
        s.options.Nest = change == QLatin1String("nest 8") ? 2 : 8;
        s.options.Folder = change != QLatin1String("folders");
        bool done = false;
        Walk walk{jobs};
        walk.onYield = [&](FileList &list) {
            if (done || list.gypos < at)
                return;
            done = true;
            if (change.startsWith(QLatin1String("nest")))
                s.options.Nest = qint16(change.mid(5).toInt());
            else if (change == QLatin1String("pattern"))
                s.FilePattern = QStringLiteral("*1.txt");
            else if (change == QLatin1String("folders"))
                s.options.Folder = false;
            else
                s.VolumeLabel = QStringLiteral("NEW LABEL");
        };
        Result r = walk.run(m_balanced->root());
        if (!done)
            r.rows.prepend(QStringLiteral("the change never came"));
        return r;
    };
    const Result one = run(1);
    const Result many = run(8);
    QVERIFY(!one.rows.startsWith(QStringLiteral("the change never came")));
    QCOMPARE(many.rows, one.rows);
    QCOMPARE(many.status, one.status);
}

void tst_ParallelWalk::defaultJobsFollowsAffinity()
{
    cpu_set_t saved;
    QVERIFY(sched_getaffinity(0, sizeof saved, &saved) == 0);
    const int available = CPU_COUNT(&saved);
    QCOMPARE(FolderWalker::defaultJobs(), qMin(available, 8));
    if (available < 2)
        QSKIP("one processor only");
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &two);
            ++n;
        }
    QVERIFY(sched_setaffinity(0, sizeof two, &two) == 0);
    const int jobs = FolderWalker::defaultJobs();
    QVERIFY(sched_setaffinity(0, sizeof saved, &saved) == 0);
    QCOMPARE(jobs, 2);
}

void tst_ParallelWalk::largeFolders_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<bool>("folderRows");
    QTest::addColumn<int>("nest");
    QTest::addColumn<int>("changeAt");
    QTest::addColumn<QString>("change");
    QTest::newRow("2 jobs, folder rows") << 2 << true << 8 << 0 << QString();
    QTest::newRow("8 jobs, folder rows") << 8 << true << 8 << 0 << QString();
    QTest::newRow("8 jobs, files only") << 8 << false << 8 << 0 << QString();
    QTest::newRow("8 jobs, nest 2") << 8 << true << 2 << 0 << QString();
    // Changes made while chunks are in other hands: folders read ahead dropped, folders left
    // unread asked for after all, names judged again.
    QTest::newRow("8 jobs, nest 2 after 30,000 rows")
        << 8 << true << 8 << 30000 << QStringLiteral("nest 2");
    QTest::newRow("8 jobs, nest 8 after 5,000 rows")
        << 8 << true << 2 << 5000 << QStringLiteral("nest 8");
    QTest::newRow("8 jobs, pattern after 50,000 rows")
        << 8 << false << 8 << 50000 << QStringLiteral("pattern");
}

// A folder far larger than a chunk, and one below it, give the rows of one thread in the
// folder's own enumeration order, with its subfolders entered in that order.
void tst_ParallelWalk::largeFolders()
{
    QFETCH(int, jobs);
    QFETCH(bool, folderRows);
    QFETCH(int, nest);
    QFETCH(int, changeAt);
    QFETCH(QString, change);

    auto run = [&](int j) {
        TestTree::resetShared();
        SharedState &s = TestTree::state();
        s.options.Nest = qint16(nest);
        s.options.Folder = !folderRows;
        Walk walk{j};
        bool done = changeAt == 0;
        walk.onYield = [&](FileList &list) {
            if (done || list.gypos < changeAt)
                return;
            done = true;
            if (change == QLatin1String("pattern"))
                s.FilePattern = QStringLiteral("*1.*");
            else
                s.options.Nest = qint16(change.mid(5).toInt());
        };
        Result r = walk.run(m_large->root());
        if (!done)
            r.rows.prepend(QStringLiteral("the change never came"));
        return r;
    };
    const Result one = run(1);
    QVERIFY(one.rows.size() > 50000);
    const int tasks = threads();
    compareWalks(run(jobs), one);
    QCOMPARE(threads(), tasks);
}

// With few descriptors left, a large folder is read whole by one thread where it cannot be
// held open for the others, and nothing is passed over.
void tst_ParallelWalk::largeFoldersWithFewDescriptors()
{
    TestTree::state().options.Folder = false;
    const Result one = Walk(1).run(m_large->root());
    struct rlimit saved;
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    for (const int room : {8, 12, 40}) {
        struct rlimit few = saved;
        few.rlim_cur = rlim_t(openDescriptors() + room);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &few) == 0);
        const Result many = Walk(8).run(m_large->root());
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
        compareWalks(many, one);
        QCOMPARE(many.unreadable, 0);
    }
}

void tst_ParallelWalk::fewOrNoThreads_data()
{
    QTest::addColumn<int>("allowed");
    QTest::addColumn<QString>("tree");
    for (int allowed : {0, 1, 3}) {
        QTest::addRow("%d threads, torture", allowed) << allowed << QStringLiteral("torture");
        QTest::addRow("%d threads, large", allowed) << allowed << QStringLiteral("large");
    }
}

// Where the system gives fewer threads than the pool asks for, or none, the calling thread does
// the rest: the same walk, a listing that fails the same, and with none no thread at all.
void tst_ParallelWalk::fewOrNoThreads()
{
    QFETCH(int, allowed);
    QFETCH(QString, tree);
    const QString root = tree == QLatin1String("large") ? m_large->root() : m_torture->root();
    TestTree::state().options.Folder = false;

    const Result one = Walk(1).run(root);
    const int tasks = threads();
    RationedThreads starter(allowed);
    parallel::Pool pool(8, starter);
    Walk walk{8};
    walk.workers = &pool;
    int most = 0;
    walk.onYield = [&](FileList &) { most = std::max(most, threads()); };
    compareWalks(walk.run(root), one);
    QCOMPARE(pool.helpers(), allowed);
    QCOMPARE(most, tasks + allowed);

    // A yield that fails, also while the calling thread works on a share of its own.
    for (const qint32 stopAt : {1, 3000, 60000}) {
        auto stopped = [&](Walk w) {
            FileList list(TestTree::state());
            w.onYield = [stopAt](FileList &l) {
                if (l.gypos >= stopAt)
                    throw Failure{QStringLiteral("stop")};
            };
            try {
                w.run(root, &list);
            } catch (const Failure &) {
            }
            return list.gypos;
        };
        Walk rationed{8};
        rationed.workers = &pool;
        QCOMPARE(stopped(rationed), std::min(stopAt, qint32(one.rows.size())));
    }
}

// As an unprivileged user under a process limit that leaves no room for a thread, the command
// line's list of a large folder asked for on eight jobs is the one of one job, byte for byte.
void tst_ParallelWalk::noThreadForReal()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run a child as nobody");
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QVERIFY(::chmod(QFile::encodeName(out.path()).constData(), 0777) == 0);
    QVERIFY(::chmod(m_large->raw(QString()).constData(), 0755) == 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The leak checker stops the world on a thread of its own, which the limit refuses.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env.insert(QStringLiteral("HOME"), out.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), out.path());
    auto list = [&](const QString &jobs, bool limited) {
        const QString csv = out.path() + QStringLiteral("/list-%1-%2.csv").arg(jobs).arg(limited);
        QStringList args{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")};
        if (limited)
            args << QStringLiteral("prlimit") << QStringLiteral("--nproc=1");
        args << QStringLiteral(KOLVEX_BINARY) << QStringLiteral("list") << m_large->root()
             << QStringLiteral("-o") << csv << QStringLiteral("--label") << QStringLiteral("L")
             << QStringLiteral("--quiet") << QStringLiteral("--jobs") << jobs;
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QStringLiteral("runuser"), args);
        if (!child.waitForFinished(120000) || child.exitCode() != 0)
            return QByteArray("failed: ") + child.readAllStandardError();
        QFile f(csv);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("no file");
    };
    const QByteArray one = list(QStringLiteral("1"), false);
    if (one.startsWith("failed: "))
        QSKIP(one.constData());
    QVERIFY(one.size() > 100000 * 40);
    const QByteArray limited = list(QStringLiteral("8"), true);
    QVERIFY2(limited == one, limited.left(300).constData());
}

QTEST_GUILESS_MAIN(tst_ParallelWalk)
#include "tst_parallelwalk.moc"
