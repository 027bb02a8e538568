/*
 * Checks how output files are claimed, written, committed, dropped and refused, and what stays in
 * the folder after errors, signals and kills. Many tests go through write(), which takes one
 * OutputFile from open to commit, and then compare the folder's complete listing with the one
 * taken before. Work that needs another user, a missing /proc or a deadly signal runs in a forked
 * child, which reports by exit status and, where a message matters, through a pipe. Status 3 from
 * such a child means the environment cannot provide the setup, and the test is skipped. init gives
 * each test a new temporary folder, so nothing carries over between data rows.
 */
#include "base/CommitGate.h"
#include "base/OutputFile.h"
#include "common/PrivateDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A file that cannot be opened yields a marker text instead of an empty array, so a missing file
// never passes for an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The mode is set by chmod after writing, so the umask has no say in it and even a 0444 file can
// be filled first. A failing QVERIFY returns from this helper only; the failure is recorded but
// the calling test runs on.
void writeFile(const QString &path, const QByteArray &content, mode_t mode = 0644)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
    f.write(content);
    f.close();
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

// Every entry of a folder, hidden ones included, sorted.
QStringList entries(const QString &folder)
{
    // QDir::System adds FIFOs, sockets, devices and dangling links, which would otherwise be
    // missing from the before and after comparisons.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Returns the path commit() reports, which for a proposed name can differ from the one asked for.
// An OutputError passes through to the caller, and the unfinished OutputFile is destroyed on the
// way.
QString write(const QString &path, OutputFile::Claim claim, const QByteArray &content,
              int first = 1)
{
    OutputFile out(QFile::encodeName(path), claim, OutputFile::Access::Stream, first);
    out.open();
    out.write(content.constData(), content.size());
    return QFile::decodeName(out.commit());
}

// Runs `body` in a child process.
pid_t spawn(const std::function<int()> &body)
{
    // The child leaves by _exit and never returns into the test, so it runs no destructors of the
    // parent's objects, such as the one that deletes the temporary folder.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
            // Marks an exception that escaped the body, an OutputError included, apart from the
            // small codes the bodies return themselves.
            rc = 98;
        }
        ::_exit(rc);
    }
    return pid;
}

// The child's exit status, or minus the signal that ended it.
int reap(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit statuses are never negative, so one number carries both outcomes: a body returning 2
    // gives 2, a child ended by SIGKILL gives -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int inChild(const std::function<int()> &body)
{
    return reap(spawn(body));
}

// nobody, a member of the group users besides its own.
bool becomeNobody()
{
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. Setting the real, effective and saved ids together leaves no way back to root, so
    // this belongs in a child. Without the needed privilege a step fails and the callers skip.
    const gid_t users = 100;
    return ::setgroups(1, &users) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
           ::setresuid(65534, 65534, 65534) == 0;
}

// Without its hyphens the id is 32 hexadecimal digits, the form temporary names carry, where a
// hyphen separates the parts. Empty if /proc cannot be read.
QByteArray bootId()
{
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll().trimmed().replace('-', "");
}

// A name our temporaries have: the target, the boot and the process that made it.
QString temporaryName(const QString &target, const QByteArray &boot, qint64 pid)
{
    // The q3x at the end is just one value that fits the [0-9a-z]+ which
    // killBeforeRenameLeavesNothingNextRun expects in real names.
    return QLatin1Char('.') + target + QStringLiteral("-kolvex-") + QString::fromLatin1(boot) +
           QLatin1Char('-') + QString::number(pid) + QStringLiteral("-q3x.tmp");
}

// The id of a process that has ended.
qint64 deadPid()
{
    // The child is waited for, because an ended process that nobody has collected still holds its
    // id and would look alive.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Does not follow links. The result of lstat is not checked; after a failure the caller gets a
// structure of zeros.
struct stat statOf(const QString &path)
{
    struct stat st
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Without /proc an unnamed temporary file cannot be linked into place, so the file is made
// under a hidden name of its own.
bool withoutProc()
{
    // The process gets mounts of its own, and they are made private before /proc is detached, so
    // that the unmount does not spread to the rest of the system. The chain stops at the first
    // step that is not permitted. It must run in a child, since the calling process loses /proc
    // for good.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::umount2("/proc", MNT_DETACH) == 0 && ::access("/proc/self/fd", F_OK) != 0;
}

} // namespace

class tst_OutputFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void proposedTakesFirstFreeName_data();
    void proposedTakesFirstFreeName();
    void proposedRacesNeverShareAName();
    void pathsAsBytes_data();
    void pathsAsBytes();
    void namedReplacesKeepingMode_data();
    void namedReplacesKeepingMode();
    void directTargets_data();
    void directTargets();
    void fullDeviceFails();
    void refusedTargets_data();
    void refusedTargets();
    void discardLeavesNothing_data();
    void discardLeavesNothing();
    void commitGateHoldsOnItsThread();
    void unprivilegedRefusals_data();
    void unprivilegedRefusals();
    void namedTemporaryFallback();
    void interruptRemovesNamedTemporary_data();
    void interruptRemovesNamedTemporary();
    void seekableDirectTargetIsSpooled();
    void staleTemporariesRemoved_data();
    void staleTemporariesRemoved();
    void killBeforeRenameLeavesNothingNextRun_data();
    void killBeforeRenameLeavesNothingNextRun();
    void replaceNeverTakesOver_data();
    void replaceNeverTakesOver();

private:
    // Replaced by init before each test; assigning the new folder deletes the previous one with
    // its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->path() + QLatin1Char('/') + name; }
};

// Children inherit these settings through fork, so reap() sees the signal that a child raised on
// itself.
void tst_OutputFile::initTestCase()
{
    // The test runner's own crash handlers would take over the signals sent below.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        std::signal(sig, SIG_DFL);
}

void tst_OutputFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_OutputFile::proposedTakesFirstFreeName_data()
{
    QTest::addColumn<QStringList>("taken"); // "name" a file, "name>target" a symbolic link,
                                            // "name/" a folder
    QTest::addColumn<int>("first");
    QTest::addColumn<QString>("expected");

    // Number 1 is the plain name, and from 2 on the number goes before the extension as "_2",
    // "_3". The search goes upwards from `first` and stops at the first free name.
    QTest::newRow("free") << QStringList{} << 1 << QStringLiteral("R081221.csv");
    QTest::newRow("taken once") << QStringList{QStringLiteral("R081221.csv")} << 1
                                << QStringLiteral("R081221_2.csv");
    QTest::newRow("taken twice") << QStringList{QStringLiteral("R081221.csv"),
                                                QStringLiteral("R081221_2.csv")}
                                 << 1 << QStringLiteral("R081221_3.csv");
    QTest::newRow("gap is used") << QStringList{QStringLiteral("R081221.csv"),
                                                QStringLiteral("R081221_3.csv")}
                                 << 1 << QStringLiteral("R081221_2.csv");
    // A test for existence that follows links would call this name free, and creating the file
    // through the link would make outside/victim.csv.
    QTest::newRow("dangling link counts as taken")
        << QStringList{QStringLiteral("R081221.csv>outside/victim.csv")} << 1
        << QStringLiteral("R081221_2.csv");
    QTest::newRow("link to a file counts as taken")
        << QStringList{QStringLiteral("R081221.csv>outside/kept.csv")} << 1
        << QStringLiteral("R081221_2.csv");
    QTest::newRow("folder counts as taken")
        << QStringList{QStringLiteral("R081221.csv/")} << 1 << QStringLiteral("R081221_2.csv");
    // The plain name is free here but must not be used, because counting starts at 2.
    QTest::newRow("second book starts at _2")
        << QStringList{} << 2 << QStringLiteral("R081221_2.csv");
    QTest::newRow("second book skips a taken _2")
        << QStringList{QStringLiteral("R081221_2.csv")} << 2 << QStringLiteral("R081221_3.csv");
}

// A proposed name is claimed only when free: nothing that exists under it is touched, and
// nothing is written through a link found there.
void tst_OutputFile::proposedTakesFirstFreeName()
{
    QFETCH(QStringList, taken);
    QFETCH(int, first);
    QFETCH(QString, expected);

    QVERIFY(QDir().mkpath(path(QStringLiteral("Kolvex"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("outside"))));
    writeFile(path(QStringLiteral("outside/kept.csv")), "kept");
    for (const QString &t : taken) {
        // "R081221.csv>outside/kept.csv" splits into the name before the sign and the link's
        // target after it; an entry without the sign is a name as a whole.
        const QString name = t.section(QLatin1Char('>'), 0, 0);
        if (t.contains(QLatin1Char('>'))) {
            QVERIFY(QFile::link(path(t.section(QLatin1Char('>'), 1)),
                                path(QStringLiteral("Kolvex/") + name)));
        } else if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path(QStringLiteral("Kolvex/") + name)));
        } else {
            writeFile(path(QStringLiteral("Kolvex/") + name), "old " + name.toUtf8());
        }
    }
    const QStringList before = entries(path(QStringLiteral("Kolvex")));

    const QString written = write(path(QStringLiteral("Kolvex/R081221.csv")),
                                  OutputFile::Claim::Proposed, "new list", first);

    QCOMPARE(written, path(QStringLiteral("Kolvex/") + expected));
    QCOMPARE(readAll(written), QByteArray("new list"));
    // The listing may grow by exactly the claimed name. A leftover temporary or a vanished entry
    // fails the comparison.
    QStringList after = before;
    after << expected;
    after.sort();
    QCOMPARE(entries(path(QStringLiteral("Kolvex"))), after);
    for (const QString &t : taken) {
        const QString name = t.section(QLatin1Char('>'), 0, 0);
        // Only the plain files got a text of their own to compare; what the links point to is
        // checked below.
        if (!t.contains(QLatin1Char('>')) && !name.endsWith(QLatin1Char('/')))
            QCOMPARE(readAll(path(QStringLiteral("Kolvex/") + name)), "old " + name.toUtf8());
    }
    // The lone kept.csv shows that nothing was created through the dangling link either.
    QCOMPARE(entries(path(QStringLiteral("outside"))), QStringList{QStringLiteral("kept.csv")});
    QCOMPARE(readAll(path(QStringLiteral("outside/kept.csv"))), QByteArray("kept"));
}

void tst_OutputFile::pathsAsBytes_data()
{
    // The claim travels as an int and is cast back in the test, which spares registering the enum
    // as a meta type.
    QTest::addColumn<int>("claim");
    QTest::addColumn<QByteArray>("existing"); // a file already in the folder; empty: none
    QTest::addColumn<QByteArray>("placed");   // the name the file ends up with
    const auto named = int(OutputFile::Claim::Named);
    const auto proposed = int(OutputFile::Claim::Proposed);
    // The byte 0xFE never occurs in valid UTF-8, so a path that went through a text conversion
    // would not come back the same.
    QTest::newRow("named, new") << named << QByteArray() << QByteArray("l\xfe.csv");
    QTest::newRow("named, replaced") << named << QByteArray("l\xfe.csv") << QByteArray("l\xfe.csv");
    QTest::newRow("proposed, free") << proposed << QByteArray() << QByteArray("l\xfe.csv");
    QTest::newRow("proposed, taken")
        << proposed << QByteArray("l\xfe.csv") << QByteArray("l\xfe_2.csv");
}

// A path that is not UTF-8 is the file's path byte for byte, in a folder of such a name too;
// a failure names it by its text.
void tst_OutputFile::pathsAsBytes()
{
    QFETCH(int, claim);
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, placed);
    // From here on the paths are raw bytes handed to system calls, because a QString cannot be
    // relied on to carry them unchanged.
    const QByteArray folder = QFile::encodeName(m_dir->path()) + "/out\xff";
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    // Takes the files and the folder away on every exit, including the early return of a failed
    // QCOMPARE. It tries both possible names; the one that was not made fails without effect.
    struct Remove
    {
        QByteArray folder;
        ~Remove()
        {
            for (const char *name : {"/l\xfe.csv", "/l\xfe_2.csv"})
                ::unlink((folder + name).constData());
            ::rmdir(folder.constData());
        }
    } remove{folder};
    if (!existing.isEmpty()) {
        const int fd = ::open((folder + '/' + existing).constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    OutputFile out(folder + "/l\xfe.csv", OutputFile::Claim(claim));
    out.open();
    out.write("new", 3);
    QCOMPARE(out.commit(), folder + '/' + placed);
    struct stat st;
    QVERIFY(::stat((folder + '/' + placed).constData(), &st) == 0);
    QCOMPARE(qint64(st.st_size), qint64(3));

    // The missing folder has to be reported by open() already, before anything is written.
    OutputFile missing(folder + "/gone\xfe/l.csv", OutputFile::Claim(claim));
    try {
        missing.open();
        QFAIL("a file in a missing folder was opened");
    } catch (const OutputError &e) {
        // The message is text, so each byte that is not UTF-8 appears spelled out: 0xFF becomes
        // the four characters \xFF.
        QCOMPARE(e.path(), m_dir->path() + QStringLiteral("/out\\xFF/gone\\xFE/l.csv"));
    }
}

// Many writers finishing at once each end up with a name of their own and their own bytes.
void tst_OutputFile::proposedRacesNeverShareAName()
{
    constexpr int kWriters = 24;
    // Sized before the threads start and never resized, so each thread can fill its own slot
    // without a lock. The joins make the results visible to the main thread.
    std::vector<QString> written(kWriters);
    std::vector<std::thread> threads;
    threads.reserve(kWriters);
    std::atomic<int> ready{0};
    const QString target = path(QStringLiteral("R081221.xlsx"));
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            OutputFile out(QFile::encodeName(target), OutputFile::Claim::Proposed);
            out.open();
            // The contents differ by writer: number 7 writes 1000 bytes, number 12 writes 2000.
            // Bytes mixed between two files would show in the comparison.
            const QByteArray content = QByteArray::number(i).repeated(1000);
            out.write(content.constData(), content.size());
            // A barrier: no thread commits before all 24 have opened and written, so their claims
            // on the same name really collide.
            ++ready;
            while (ready.load() < kWriters)
                std::this_thread::yield();
            written[size_t(i)] = QFile::decodeName(out.commit());
        });
    }
    for (std::thread &t : threads)
        t.join();
    QSet<QString> names;
    for (int i = 0; i < kWriters; ++i) {
        names.insert(written[size_t(i)]);
        QCOMPARE(readAll(written[size_t(i)]), QByteArray::number(i).repeated(1000));
    }
    // As many distinct names as writers means no name was given twice, and the same number of
    // folder entries means no temporary stayed behind.
    QCOMPARE(names.size(), kWriters);
    QCOMPARE(entries(m_dir->path()).size(), kWriters);
}

void tst_OutputFile::namedReplacesKeepingMode_data()
{
    QTest::addColumn<QString>("asked");    // the name given
    QTest::addColumn<QString>("link");     // "": no link; else `asked` is a link to this
    QTest::addColumn<int>("mode");         // of the existing file; 0: none exists
    QTest::addColumn<QString>("replaced"); // the file that must hold the new bytes

    QTest::newRow("new file") << QStringLiteral("new.csv") << QString() << 0
                              << QStringLiteral("new.csv");
    QTest::newRow("existing 0600")
        << QStringLiteral("old.csv") << QString() << 0600 << QStringLiteral("old.csv");
    // Under the umask of 022 that the test sets, a newly created file would come out as 0644, so
    // 0664 can only be kept by copying the old mode.
    QTest::newRow("existing 0664")
        << QStringLiteral("old.csv") << QString() << 0664 << QStringLiteral("old.csv");
    QTest::newRow("link to a file") << QStringLiteral("link.csv") << QStringLiteral("real.csv")
                                    << 0640 << QStringLiteral("real.csv");
    QTest::newRow("relative link into a folder")
        << QStringLiteral("link.csv") << QStringLiteral("sub/real.csv") << 0644
        << QStringLiteral("sub/real.csv");
    // A name the user gave is followed through a dangling link, whereas a proposed name treats
    // such a link as taken.
    QTest::newRow("dangling link makes the file it names")
        << QStringLiteral("link.csv") << QStringLiteral("sub/made.csv") << 0
        << QStringLiteral("sub/made.csv");
}

void tst_OutputFile::namedReplacesKeepingMode()
{
    QFETCH(QString, asked);
    QFETCH(QString, link);
    QFETCH(int, mode);
    QFETCH(QString, replaced);

    QVERIFY(QDir().mkpath(path(QStringLiteral("sub"))));
    // The old text is longer than the new one, so writing over it without cutting it off would
    // leave a tail behind.
    if (mode)
        writeFile(path(replaced), "old contents that are longer", mode_t(mode));
    if (!link.isEmpty())
        QVERIFY(::symlink(QFile::encodeName(link).constData(),
                          QFile::encodeName(path(asked)).constData()) == 0);
    // Pins the result for a file that did not exist: 0666 without the bits of 022 is 0644. The old
    // umask is restored before the first check can return.
    const mode_t umaskWas = ::umask(022);

    const QString written = write(path(asked), OutputFile::Claim::Named, "new");
    ::umask(umaskWas);

    // The caller gets the name it asked for, not the file a link leads to.
    QCOMPARE(written, path(asked));
    QCOMPARE(readAll(path(replaced)), QByteArray("new"));
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(path(replaced)).constData(), &st) == 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(int(st.st_mode & 07777), mode ? mode : 0644);
    if (!link.isEmpty()) {
        // The replacement happened at the link's target; the link itself is still a link.
        QVERIFY(::lstat(QFile::encodeName(path(asked)).constData(), &st) == 0);
        QVERIFY(S_ISLNK(st.st_mode));
    }
    // No temporary file stays beside it.
    for (const QString &e : entries(m_dir->path()) + entries(path(QStringLiteral("sub"))))
        QVERIFY2(!e.startsWith(QLatin1Char('.')), qPrintable(e));
}

void tst_OutputFile::directTargets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("character device") << QStringLiteral("null");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("FIFO through a link") << QStringLiteral("fifo-link");
    QTest::newRow("standard output through a link into /proc") << QStringLiteral("stdout");
}

// A target that is not a regular file is written into, never replaced.
void tst_OutputFile::directTargets()
{
    QFETCH(QString, kind);
    QByteArray content;
    // This makes 228890 bytes, while a Linux pipe holds 65536 by default, so the writer has to
    // wait for the reader several times over.
    for (int i = 0; i < 20000; ++i) // more than a pipe holds
        content += "line " + QByteArray::number(i) + "\r\n";

    QString target;
    // Stays at -1 except for standard output, and the code below uses that to tell whether there
    // is a pipe.
    int pipeFds[2] = {-1, -1};
    const QString fifo = path(QStringLiteral("fifo"));
    // A folder apart from m_dir, so that the device nodes and links do not show up in the listings
    // compared.
    QTemporaryDir devices;
    if (kind == QLatin1String("null")) {
        target = PrivateDevice::make(devices.path(), QStringLiteral("null"));
        if (target.isEmpty())
            QSKIP("cannot make a device node here");
    } else if (kind == QLatin1String("stdout")) {
        target = PrivateDevice::standardOutput(devices.path());
        QVERIFY(::pipe(pipeFds) == 0);
    } else {
        target = fifo;
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        if (kind == QLatin1String("fifo-link")) {
            QVERIFY(QFile::link(fifo, path(QStringLiteral("link"))));
            target = path(QStringLiteral("link"));
        }
    }
    const QStringList before = entries(m_dir->path());

    // Opening a FIFO for writing waits until somebody opens it for reading, so the writer and the
    // reader have to be two processes.
    const pid_t pid = spawn([&] {
        // Standard output becomes the pipe, and both original descriptors are closed. The child's
        // only writing end is then descriptor 1, which goes away when it exits.
        if (pipeFds[1] >= 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        OutputFile out(QFile::encodeName(target), OutputFile::Claim::Named);
        out.open();
        if (!out.isDirect() || out.isStandardOutput() != (kind == QLatin1String("stdout")))
            return 2;
        out.write(content.constData(), content.size());
        out.commit();
        return 0;
    });
    QByteArray got;
    // Stays at -1 for the null device, which has nothing to read back. For the pipe, the parent
    // has to close its own writing end first, or the reading loop would never see the end.
    int in = -1;
    if (pipeFds[0] >= 0) {
        ::close(pipeFds[1]);
        in = pipeFds[0];
    } else if (kind != QLatin1String("null")) {
        in = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
    }
    if (in >= 0) {
        char buffer[8192];
        for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;)
            got.append(buffer, n);
        ::close(in);
    }
    // The child is collected only after everything has been read. Waiting for it first would
    // deadlock, with the child stuck on a full pipe.
    QCOMPARE(reap(pid), 0);
    if (kind != QLatin1String("null"))
        QCOMPARE(got, content);

    struct stat st;
    if (kind == QLatin1String("null")) {
        // Had the target been replaced by renaming, a regular file would stand here now instead of
        // the device.
        QVERIFY(::lstat(QFile::encodeName(target).constData(), &st) == 0);
        QVERIFY(S_ISCHR(st.st_mode));
    } else if (kind != QLatin1String("stdout")) {
        QVERIFY(::lstat(QFile::encodeName(fifo).constData(), &st) == 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
    QCOMPARE(entries(m_dir->path()), before);
}

void tst_OutputFile::fullDeviceFails()
{
    QTemporaryDir devices;
    const QString full = PrivateDevice::make(devices.path(), QStringLiteral("full"));
    if (full.isEmpty())
        QSKIP("cannot make a device node here");
    OutputFile out(QFile::encodeName(full), OutputFile::Claim::Named);
    out.open();
    QVERIFY(out.isDirect());
    const QByteArray content(70000, 'x');
    // Both calls are inside the block, because the error may show in write() or only when commit()
    // hands over what is left.
    try {
        out.write(content.constData(), content.size());
        out.commit();
        QFAIL("writing to a full device succeeded");
    } catch (const OutputError &e) {
        // ENOSPC has to come through as the error number too, and the text is the path with the
        // system's reason in brackets.
        QCOMPARE(e.error(), ENOSPC);
        QCOMPARE(e.text(), full + QStringLiteral(" (No space left on device)"));
    }
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(full).constData(), &st) == 0);
    QVERIFY(S_ISCHR(st.st_mode));
}

void tst_OutputFile::refusedTargets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // This reason and the next are the program's own texts. The others are the system's messages
    // for the error number, and the test expects them in English.
    QTest::newRow("folder") << QStringLiteral("folder")
                            << QStringLiteral("フォルダには書き込めません");
    QTest::newRow("socket") << QStringLiteral("socket")
                            << QStringLiteral("ソケットには書き込めません");
    QTest::newRow("missing folder")
        << QStringLiteral("missing") << QStringLiteral("No such file or directory");
    QTest::newRow("folder is a file")
        << QStringLiteral("notdir") << QStringLiteral("Not a directory");
    QTest::newRow("link loop") << QStringLiteral("loop")
                               << QStringLiteral("Too many levels of symbolic links");
    QTest::newRow("immutable file")
        << QStringLiteral("immutable") << QStringLiteral("Operation not permitted");
}

// A refused target names the file asked for and why, and is left as it was.
void tst_OutputFile::refusedTargets()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    QString target = path(QStringLiteral("target"));
    int sock = -1;
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(target));
    } else if (kind == QLatin1String("socket")) {
        // Binding the socket is what creates its entry in the folder.
        sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(target);
        // sun_path is a short fixed array, 108 bytes on Linux. The strict comparison leaves room
        // for the closing zero, which the zeroed structure already provides.
        QVERIFY(size_t(p.size()) < sizeof addr.sun_path);
        std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        QVERIFY(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
    } else if (kind == QLatin1String("missing")) {
        target = path(QStringLiteral("no/such/list.csv"));
    } else if (kind == QLatin1String("notdir")) {
        writeFile(path(QStringLiteral("file")), "f");
        target = path(QStringLiteral("file/list.csv"));
    } else if (kind == QLatin1String("loop")) {
        // Each link names the other, so resolving either one ends with the system's error for too
        // many links.
        QVERIFY(QFile::link(path(QStringLiteral("b")), path(QStringLiteral("a"))));
        QVERIFY(QFile::link(path(QStringLiteral("a")), path(QStringLiteral("b"))));
        target = path(QStringLiteral("a"));
    } else if (kind == QLatin1String("immutable")) {
        writeFile(target, "kept");
        // The immutable flag holds against root as well, which file modes do not. Setting it takes
        // privilege and a file system that supports it, hence the skip.
        if (::system(("chattr +i " + QFile::encodeName(target)).constData()) != 0)
            QSKIP("chattr +i does not work here");
    }
    const QStringList before = entries(m_dir->path());

    // Stays empty if nothing is thrown, so a write that wrongly succeeds fails the comparison of
    // messages below.
    QString text;
    try {
        write(target, OutputFile::Claim::Named, "new");
    } catch (const OutputError &e) {
        text = e.text();
    }
    // The flag has to be cleared before any check can leave the test, because the temporary folder
    // cannot be deleted with an immutable file in it.
    if (kind == QLatin1String("immutable")) {
        (void)::system(("chattr -i " + QFile::encodeName(target)).constData());
        QCOMPARE(readAll(target), QByteArray("kept"));
    }
    if (sock >= 0)
        ::close(sock);
    QCOMPARE(text, target + QStringLiteral(" (") + reason + QLatin1Char(')'));
    QCOMPARE(entries(m_dir->path()), before);
}

void tst_OutputFile::discardLeavesNothing_data()
{
    QTest::addColumn<int>("claim");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("givenUp"); // else the writer fails before its commit
    // Three cases in two ways make six rows. A proposed name has no row with an existing file,
    // since it would only move on to another name.
    for (const bool givenUp : {false, true}) {
        const char *how = givenUp ? "given up at commit" : "failed";
        QTest::addRow("proposed, %s", how) << int(OutputFile::Claim::Proposed) << false << givenUp;
        QTest::addRow("named, new, %s", how) << int(OutputFile::Claim::Named) << false << givenUp;
        QTest::addRow("named, existing, %s", how)
            << int(OutputFile::Claim::Named) << true << givenUp;
    }
}

// A writer that fails mid-way drops its file, and so does a commit under a closed gate: the
// folder is as it was.
void tst_OutputFile::discardLeavesNothing()
{
    QFETCH(int, claim);
    QFETCH(bool, existing);
    QFETCH(bool, givenUp);
    const QString target = path(QStringLiteral("list.csv"));
    if (existing)
        writeFile(target, "old");
    const QStringList before = entries(m_dir->path());
    std::atomic<bool> closed = false;
    // The gate is in force as long as this object lives. It is made while the flag is still open,
    // so commit() has to look at the flag's present value, not the one at construction.
    const CommitGate gate(closed);
    {
        // The block bounds the life of the OutputFile. In the rows without a commit, its
        // destruction alone has to remove what was written.
        OutputFile out(QFile::encodeName(target), OutputFile::Claim(claim));
        out.open();
        out.write("complete", 8);
        if (givenUp) {
            closed = true;
            QVERIFY_THROWS_EXCEPTION(OutputError, out.commit());
            // After a refused commit the folder has to be as before already, while the OutputFile
            // still exists.
            QCOMPARE(entries(m_dir->path()), before);
        }
    }
    QCOMPARE(entries(m_dir->path()), before);
    if (existing)
        QCOMPARE(readAll(target), QByteArray("old"));
}

// A gate holds for commits on its own thread only; an open one, or none, lets them through.
void tst_OutputFile::commitGateHoldsOnItsThread()
{
    std::atomic<bool> closed = true;
    bool refused = false;
    std::thread other([&] {
        const CommitGate gate(closed);
        try {
            // Runs outside the main thread, so the outcome is only noted in `refused`. That can be
            // a plain bool because it is read after the join.
            write(path(QStringLiteral("there.csv")), OutputFile::Claim::Named, "x");
        } catch (const OutputError &) {
            refused = true;
        }
    });
    other.join();
    QVERIFY(refused);
    // The flag is still true here and the thread that obeyed it has ended; this thread has no
    // gate, so the commit goes through.
    QCOMPARE(write(path(QStringLiteral("here.csv")), OutputFile::Claim::Named, "y"),
             path(QStringLiteral("here.csv")));
    std::atomic<bool> open = false;
    const CommitGate gate(open);
    QCOMPARE(write(path(QStringLiteral("open.csv")), OutputFile::Claim::Named, "z"),
             path(QStringLiteral("open.csv")));
    // there.csv is absent: the refused commit left neither the file nor a temporary.
    QCOMPARE(entries(m_dir->path()),
             (QStringList{QStringLiteral("here.csv"), QStringLiteral("open.csv")}));
}

void tst_OutputFile::unprivilegedRefusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only file")
        << QStringLiteral("readonly") << QStringLiteral("Permission denied");
    QTest::newRow("link to a read-only file")
        << QStringLiteral("link") << QStringLiteral("Permission denied");
    QTest::newRow("folder without write")
        << QStringLiteral("folder") << QStringLiteral("Permission denied");
}

// Root may write anything; a person may not replace what they may not write.
void tst_OutputFile::unprivilegedRefusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    const QString folder = path(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(folder));
    // QTemporaryDir makes its folder accessible to the owner alone, so nobody could not even reach
    // the work folder without this.
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
    QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
    QString target = folder + QStringLiteral("/list.csv");
    if (kind == QLatin1String("readonly") || kind == QLatin1String("link")) {
        // The folder belongs to nobody and is writable, so the system would allow renaming a new
        // file over this one. The refusal has to come from respecting the file's own mode.
        writeFile(target, "kept", 0444);
        QVERIFY(::chown(QFile::encodeName(target).constData(), 65534, 65534) == 0);
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(target, folder + QStringLiteral("/link.csv")));
            target = folder + QStringLiteral("/link.csv");
        }
    } else {
        // Here no list.csv exists and the folder itself forbids new entries, its owner included.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    }
    const QStringList before = entries(folder);

    // Carries the error text out of the child, whose exit status only tells that there was one.
    int pipeFds[2];
    QVERIFY(::pipe(pipeFds) == 0);
    const int rc = inChild([&] {
        ::close(pipeFds[0]);
        if (!becomeNobody())
            return 3;
        try {
            write(target, OutputFile::Claim::Named, "new");
        } catch (const OutputError &e) {
            const QByteArray text = e.text().toUtf8();
            (void)!::write(pipeFds[1], text.constData(), size_t(text.size()));
            return 1;
        }
        return 0;
    });
    ::close(pipeFds[1]);
    QFile message;
    // The child has already ended, which works because its short message fits into the pipe
    // without a reader. The parent's writing end was closed just above, or readAll would wait for
    // more. QFile closes the descriptor.
    QVERIFY(message.open(pipeFds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const QString text = QString::fromUtf8(message.readAll());
    if (rc == 3)
        QSKIP("cannot become nobody here");
    QCOMPARE(rc, 1);
    // With the link, the message names the link as it was asked for and not the file behind it.
    QCOMPARE(text, target + QStringLiteral(" (") + reason + QLatin1Char(')'));
    QCOMPARE(entries(folder), before);
    if (kind != QLatin1String("folder"))
        QCOMPARE(readAll(folder + QStringLiteral("/list.csv")), QByteArray("kept"));
}

// Where no unnamed file can be linked, a hidden named one takes its place and is gone again
// once the file is in place.
void tst_OutputFile::namedTemporaryFallback()
{
    const QString folder = m_dir->path();
    // The mode differs from that of an ordinary new file, so the check at the end shows whether
    // the fallback copies it too.
    writeFile(path(QStringLiteral("old.csv")), "old", 0640);
    const int rc = inChild([&] {
        // Only the child loses /proc. The files it makes are in the same folder, so the parent can
        // inspect them afterwards.
        if (!withoutProc())
            return 3;
        if (write(path(QStringLiteral("R081221.csv")), OutputFile::Claim::Proposed, "one") !=
            path(QStringLiteral("R081221.csv")))
            return 4;
        // The same name a second time has to move on to _2, so claiming only free names works
        // without unnamed files too.
        if (write(path(QStringLiteral("R081221.csv")), OutputFile::Claim::Proposed, "two") !=
            path(QStringLiteral("R081221_2.csv")))
            return 5;
        write(path(QStringLiteral("old.csv")), OutputFile::Claim::Named, "new");
        return 0;
    });
    if (rc == 3)
        QSKIP("cannot leave /proc out of a mount namespace here");
    QCOMPARE(rc, 0);
    // An exact listing, hidden entries included, so a temporary left by any of the three writes
    // would show.
    QCOMPARE(entries(folder),
             (QStringList{QStringLiteral("R081221.csv"), QStringLiteral("R081221_2.csv"),
                          QStringLiteral("old.csv")}));
    QCOMPARE(readAll(path(QStringLiteral("R081221_2.csv"))), QByteArray("two"));
    QCOMPARE(readAll(path(QStringLiteral("old.csv"))), QByteArray("new"));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(path(QStringLiteral("old.csv"))).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 07777), 0640);
}

void tst_OutputFile::interruptRemovesNamedTemporary_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("claim");
    QTest::newRow("SIGINT, proposed") << int(SIGINT) << int(OutputFile::Claim::Proposed);
    QTest::newRow("SIGTERM, named") << int(SIGTERM) << int(OutputFile::Claim::Named);
    QTest::newRow("SIGHUP, named") << int(SIGHUP) << int(OutputFile::Claim::Named);
}

// A signal that ends the process mid-write takes the named temporary file with it, and the
// process still ends by that signal.
void tst_OutputFile::interruptRemovesNamedTemporary()
{
    QFETCH(int, signal);
    QFETCH(int, claim);
    writeFile(path(QStringLiteral("list.csv")), "old");
    const int rc = inChild([&] {
        if (!withoutProc())
            return 3;
        OutputFile out(QFile::encodeName(path(QStringLiteral("list.csv"))),
                       OutputFile::Claim(claim));
        out.open();
        out.write("partial", 7);
        // Two entries are list.csv and the temporary. An unnamed file would not be listed, and the
        // test would then prove nothing about removing a named one.
        if (entries(m_dir->path()).size() != 2) // the hidden temporary is there
            return 4;
        ::raise(signal);
        // Reached only if the signal did not end the process.
        return 5;
    });
    if (rc == 3)
        QSKIP("cannot leave /proc out of a mount namespace here");
    // The negative value shows that the child died of the signal itself. A clean-up that then left
    // by a normal exit would give a status of zero or above.
    QCOMPARE(rc, -signal);
    QCOMPARE(entries(m_dir->path()), QStringList{QStringLiteral("list.csv")});
    QCOMPARE(readAll(path(QStringLiteral("list.csv"))), QByteArray("old"));
}

// A writer that seeks gets a spool when the target is a pipe; the bytes arrive at commit.
void tst_OutputFile::seekableDirectTargetIsSpooled()
{
    // Neither side needs the other to run at the same time: seven bytes fit into the pipe, so the
    // child can finish before the parent reads.
    int pipeFds[2];
    QVERIFY(::pipe(pipeFds) == 0);
    const int rc = inChild([&] {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // The path "-" stands for standard output, which the child has just turned into the pipe.
        OutputFile out("-", OutputFile::Claim::Named, OutputFile::Access::Seekable);
        out.open();
        // The target is a pipe but the file must not count as direct, since the bytes go to a
        // spool first.
        if (out.isDirect() || !out.isStandardOutput())
            return 2;
        out.write("xxxxEND", 7);
        // Writes over the four x at the start, turning "xxxxEND" into "HEADEND". On a pipe pwrite
        // fails, so fd() has to be the spool.
        if (::pwrite(out.fd(), "HEAD", 4, 0) != 4)
            return 4;
        out.commit();
        return 0;
    });
    ::close(pipeFds[1]);
    QFile in;
    QVERIFY(in.open(pipeFds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    QCOMPARE(in.readAll(), QByteArray("HEADEND"));
    QCOMPARE(rc, 0);
}

void tst_OutputFile::staleTemporariesRemoved_data()
{
    QTest::addColumn<QString>("boot");  // "this", "other", "unknown" (no /proc when made)
    QTest::addColumn<QString>("owner"); // "dead", "live" (this test), "locked" (dead, but
                                        // its lock is still held: a writer we cannot see)
    QTest::addColumn<QString>("name");  // "" our form; else this name instead
    QTest::addColumn<bool>("removed");

    // A temporary goes only if its name has the full hidden form, it is a file, its lock is free,
    // and its process is gone or belongs to another boot. Each row below varies one or more of
    // these conditions.
    QTest::newRow("dead process") << "this"
                                  << "dead"
                                  << "" << true;
    QTest::newRow("live process") << "this"
                                  << "live"
                                  << "" << false;
    QTest::newRow("dead process, lock still held") << "this"
                                                   << "locked"
                                                   << "" << false;
    QTest::newRow("another boot") << "other"
                                  << "dead"
                                  << "" << true;
    // Process ids start over with each boot, so a matching live process here says nothing about
    // the one that made the file.
    QTest::newRow("another boot, a live process's pid") << "other"
                                                        << "live"
                                                        << "" << true;
    // On a folder shared between machines, another boot id may belong to a running machine. The
    // lock is then the only sign of life and outweighs the boot.
    QTest::newRow("another boot, lock held (a shared folder)") << "other"
                                                               << "locked"
                                                               << "" << false;
    QTest::newRow("made without /proc, dead") << "unknown"
                                              << "dead"
                                              << "" << true;
    // A file marked with the unknown boot may be from this one, so the process id still counts and
    // a live process keeps it.
    QTest::newRow("made without /proc, live") << "unknown"
                                              << "live"
                                              << "" << false;
    QTest::newRow("a name of the old form") << "this"
                                            << "dead"
                                            << ".list.csv-1x2y.tmp" << false;
    QTest::newRow("not hidden") << "this"
                                << "dead"
                                << "list.csv-kolvex-%1-%2-q3x.tmp" << false;
    // "%2a" puts a letter right after the process id, for example 1234a, so that part is no longer
    // a number.
    QTest::newRow("not a number") << "this"
                                  << "dead"
                                  << ".list.csv-kolvex-%1-%2a-q3x.tmp" << false;
    // The slash is a marker for the test: it makes a folder under the regular temporary name.
    QTest::newRow("a folder of that name") << "this"
                                           << "dead"
                                           << "/" << false;
}

// Opening a file in a folder removes the temporaries killed runs left there, and nothing else.
void tst_OutputFile::staleTemporariesRemoved()
{
    QFETCH(QString, boot);
    QFETCH(QString, owner);
    QFETCH(QString, name);
    QFETCH(bool, removed);

    const QByteArray ours = bootId();
    // Without the real id the rows for this boot could not be planted, so anything but 32 digits
    // skips the test.
    if (ours.size() != 32)
        QSKIP("no boot id here");
    QByteArray planted = ours;
    if (boot == QLatin1String("other"))
        planted = QByteArray("0123456789abcdef0123456789abcdef");
    else if (boot == QLatin1String("unknown"))
        planted = "0";
    // The live process is this test itself, which is certain to exist while the row runs.
    const qint64 pid = owner == QLatin1String("live") ? qint64(::getpid()) : deadPid();
    QString stale = temporaryName(QStringLiteral("list.csv"), planted, pid);
    if (name == QLatin1String("/")) {
        QVERIFY(QDir().mkpath(path(stale)));
    } else {
        // The first placeholder takes the boot, the second the process id. A name without
        // placeholders is used as it stands.
        if (name.contains(QLatin1String("%1")))
            stale = name.arg(QString::fromLatin1(planted)).arg(pid);
        else if (!name.isEmpty())
            stale = name;
        writeFile(path(stale), "partial");
    }
    int held = -1;
    if (owner == QLatin1String("locked")) {
        // A flock belongs to the opened file, not to the process. A lock taken through this
        // separate descriptor therefore conflicts with one that OutputFile tries, even within the
        // same process. It stays held until the write below is over.
        held = ::open(QFile::encodeName(path(stale)).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        // Another open file, as another process's would be.
        QVERIFY(::flock(held, LOCK_EX) == 0);
    }
    writeFile(path(QStringLiteral("list.csv")), "old");

    write(path(QStringLiteral("list.csv")), OutputFile::Claim::Named, "new");
    if (held >= 0)
        ::close(held);

    QStringList expected{QStringLiteral("list.csv")};
    if (!removed)
        expected << stale;
    expected.sort();
    QCOMPARE(entries(m_dir->path()), expected);
    QCOMPARE(readAll(path(QStringLiteral("list.csv"))), QByteArray("new"));
}

namespace {
// SIGKILL cannot be caught, so no clean-up of the dying process can run, unlike with the signals
// in interruptRemovesNamedTemporary.
void killSelf()
{
    ::raise(SIGKILL);
}
} // namespace

void tst_OutputFile::killBeforeRenameLeavesNothingNextRun_data()
{
    QTest::addColumn<bool>("proc");
    QTest::newRow("unnamed file linked through /proc") << true;
    QTest::newRow("named temporary, no /proc") << false;
}

// A kill between naming the finished replacement and renaming it over the target leaves the
// temporary, marked with the process; the next file opened in that folder removes it.
void tst_OutputFile::killBeforeRenameLeavesNothingNextRun()
{
    QFETCH(bool, proc);
    writeFile(path(QStringLiteral("list.csv")), "old");
    const pid_t pid = spawn([&] {
        if (!proc && !withoutProc())
            return 3;
        // Set in the child's copy of the program only, so the later write in this process runs
        // through to its rename.
        OutputFile::setBeforeRename(killSelf);
        write(path(QStringLiteral("list.csv")), OutputFile::Claim::Named, "new");
        return 0;
    });
    const int rc = reap(pid);
    if (rc == 3)
        QSKIP("cannot leave /proc out of a mount namespace here");
    QCOMPARE(rc, -SIGKILL);
    const QStringList left = entries(m_dir->path());
    // The old list and one temporary: the kill struck after the replacement had a name but before
    // it took the target's place.
    QCOMPARE(left.size(), 2);
    QCOMPARE(readAll(path(QStringLiteral("list.csv"))), QByteArray("old"));
    // The leading dot sorts before the letter of list.csv, so the temporary comes first in the
    // listing.
    const QString &temporary = left.first();
    // Without /proc the boot cannot be read, unless it was before: "0" stands for it.
    const QString boot = QString::fromLatin1(bootId());
    // The name has to carry this boot's id and the killed child's process id, since the next run
    // judges by these whether the file is stale. The alternative "0" is accepted only in the row
    // without /proc.
    const QRegularExpression form(QStringLiteral("^\\.list\\.csv-kolvex-(%1)-%2-[0-9a-z]+\\.tmp$")
                                      .arg(proc ? boot : boot + QStringLiteral("|0"))
                                      .arg(pid));
    QVERIFY2(form.match(temporary).hasMatch(), qPrintable(temporary));
    // The temporary already holds the complete new text, so only the rename was left to do.
    QCOMPARE(readAll(path(temporary)), QByteArray("new"));

    // Another name and another claim than the killed run used: the removal goes by the folder, not
    // by the target being written.
    write(path(QStringLiteral("R081221.csv")), OutputFile::Claim::Proposed, "next run");

    QCOMPARE(entries(m_dir->path()),
             (QStringList{QStringLiteral("R081221.csv"), QStringLiteral("list.csv")}));
}

void tst_OutputFile::replaceNeverTakesOver_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<int>("uid"); // the file's owner, group and mode
    QTest::addColumn<int>("gid");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("layout"); // "link": a second hard link; "folder": the folder is
                                         // root's, not writable by nobody
    QTest::addColumn<QString>("reason"); // "": replaced, keeping owner, group and mode

    // These match becomeNobody(): the child runs as 65534 and is also a member of group 100. Group
    // 1 is one it does not belong to.
    constexpr int daemon = 1, nobody = 65534, users = 100, nogroup = 65534;
    QTest::newRow("ordinary") << false << nobody << nogroup << 0644 << ""
                              << "";
    // An owner may give a file to a group it is a member of, so the replacement can get group
    // users without root.
    QTest::newRow("own file, group users (a member)") << false << nobody << users << 0664 << ""
                                                      << "";
    // As a member of users, nobody may write this file in place, but only root can give a new file
    // to daemon. Replacing would change the owner, so it is refused.
    QTest::newRow("other owner") << false << daemon << users << 0664 << ""
                                 << "所有者 daemon のまま置き換えることができないため、"
                                    "書き込みません";
    // The owner could be kept here, but nobody is no member of group daemon and cannot give the
    // new file that group.
    QTest::newRow("other group") << false << nobody << daemon << 0666 << ""
                                 << "グループ daemon のまま置き換えることができないため、"
                                    "書き込みません";
    // Renaming puts a new file under one name while the other keeps the old one. The message
    // counts the other names: two links in all make 1.
    QTest::newRow("hard link") << false << nobody << nogroup << 0644 << "link"
                               << "ほかに 1 個の名前 (ハードリンク) があり、置き換えると"
                                  "つながりが切れるため、書き込みません";
    // Replacing needs a new entry in the folder. The file could be written in place, but the test
    // expects a refusal that says so rather than a silent change of method.
    QTest::newRow("unwritable folder, writable file")
        << false << nobody << nogroup << 0644 << "folder"
        << "フォルダに書き込めないため、ファイルを置き換えられません (ファイル自体は書き込めます)";
    QTest::newRow("root keeps another owner") << true << daemon << users << 0664 << ""
                                              << "";
    // Being root helps with owner and group but cannot keep two names together through a rename,
    // so this is refused as well.
    QTest::newRow("root, hard link") << true << daemon << users << 0664 << "link"
                                     << "ほかに 1 個の名前 (ハードリンク) があり、置き換えると"
                                        "つながりが切れるため、書き込みません";
}

// A file is replaced only as its owner and group had it: nobody, a member of users, may write
// daemon's group-writable file, but replacing it would make it nobody's and lock daemon out.
void tst_OutputFile::replaceNeverTakesOver()
{
    QFETCH(bool, asRoot);
    QFETCH(int, uid);
    QFETCH(int, gid);
    QFETCH(int, mode);
    QFETCH(QString, layout);
    QFETCH(QString, reason);

    const QString folder = path(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
    // In the "folder" layout the work folder keeps root as its owner, which is what stops nobody
    // from adding entries there.
    if (layout != QLatin1String("folder"))
        QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
    const QString target = folder + QStringLiteral("/list.csv");
    writeFile(target, "kept", mode_t(mode));
    QVERIFY(::chown(QFile::encodeName(target).constData(), uid_t(uid), gid_t(gid)) == 0);
    QVERIFY(::chmod(QFile::encodeName(target).constData(), mode_t(mode)) == 0);
    if (layout == QLatin1String("link"))
        QVERIFY(::link(QFile::encodeName(target).constData(),
                       QFile::encodeName(folder + QStringLiteral("/other.csv")).constData()) == 0);
    const QStringList before = entries(folder);
    // Taken before the write so that the inode numbers can be compared afterwards.
    const struct stat was = statOf(target);

    int pipeFds[2];
    QVERIFY(::pipe(pipeFds) == 0);
    const int rc = inChild([&] {
        ::close(pipeFds[0]);
        if (!asRoot && !becomeNobody())
            return 3;
        try {
            write(target, OutputFile::Claim::Named, "new");
        } catch (const OutputError &e) {
            const QByteArray text = e.text().toUtf8();
            (void)!::write(pipeFds[1], text.constData(), size_t(text.size()));
            return 1;
        }
        return 0;
    });
    ::close(pipeFds[1]);
    QFile message;
    QVERIFY(message.open(pipeFds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const QString text = QString::fromUtf8(message.readAll());
    if (rc == 3)
        QSKIP("cannot become nobody here");

    const struct stat now = statOf(target);
    // Owner, group, mode and listing are checked for both outcomes, since they have to be the same
    // whether the file was replaced or refused.
    QCOMPARE(int(now.st_uid), uid);
    QCOMPARE(int(now.st_gid), gid);
    QCOMPARE(int(now.st_mode & 07777), mode);
    QCOMPARE(entries(folder), before);
    if (reason.isEmpty()) {
        QCOMPARE(text, QString());
        QCOMPARE(rc, 0);
        QCOMPARE(readAll(target), QByteArray("new"));
        // A new inode number shows that the file was replaced and not rewritten in place. The old
        // file still existed while the new one was made, so the two numbers cannot coincide.
        QVERIFY(now.st_ino != was.st_ino);
    } else {
        QCOMPARE(text, target + QStringLiteral(" (") + reason + QLatin1Char(')'));
        QCOMPARE(rc, 1);
        QCOMPARE(readAll(target), QByteArray("kept"));
        // The same inode and the old text together show that a refusal did not touch the file.
        QCOMPARE(now.st_ino, was.st_ino);
    }
}

QTEST_GUILESS_MAIN(tst_OutputFile)
#include "tst_outputfile.moc"
