#include "base/OutputFile.h"

#include "parallel/Pool.h"

#include "base/CommitGate.h"
#include "base/NameText.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Named temporary files that an interrupt must not leave behind. The handler only reads
// lock-free atomics and calls unlinkat(), both safe in a signal handler; a slot's name is
// written before its folder descriptor is published.
struct TempSlot
{
    std::atomic<int> dirFd{-1};
    char name[NAME_MAX + 1];
};
constexpr int kSlots = 32;
std::array<TempSlot, kSlots> g_slots;
constexpr std::array<int, 4> kCleanupSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction g_previous[kCleanupSignals.size()];
std::once_flag g_installed;

void onSignal(int sig, siginfo_t *info, void *context)
{
    const int saved = errno;
    for (TempSlot &slot : g_slots) {
        const int dirFd = slot.dirFd.exchange(-1);
        if (dirFd >= 0)
            unlinkat(dirFd, slot.name, 0);
    }
    for (size_t i = 0; i < kCleanupSignals.size(); ++i) {
        if (kCleanupSignals[i] != sig)
            continue;
        const struct sigaction &old = g_previous[i];
        if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction) {
            old.sa_sigaction(sig, info, context);
        } else if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL &&
                   old.sa_handler != SIG_IGN) {
            old.sa_handler(sig);
        } else {
            // End the way the signal would have ended the process without us.
            sigaction(sig, &old, nullptr);
            raise(sig);
        }
    }
    errno = saved;
}

void installHandlers()
{
    for (size_t i = 0; i < kCleanupSignals.size(); ++i) {
        const int sig = kCleanupSignals[i];
        sigaction(sig, nullptr, &g_previous[i]);
        // An ignored signal (nohup, or a parent's choice) stays ignored.
        if (!(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction sa
        {
        };
        sa.sa_sigaction = onSignal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        for (int other : kCleanupSignals)
            sigaddset(&sa.sa_mask, other);
        sigaction(sig, &sa, nullptr);
    }
}

// Holds the cleanup signals back while a temporary name is created or retired, so that the
// name and its registration change together.
class SignalBlock
{
public:
    SignalBlock()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kCleanupSignals)
            sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    SignalBlock(const SignalBlock &) = delete;
    SignalBlock &operator=(const SignalBlock &) = delete;

private:
    sigset_t m_old;
};

int registerTemp(int dirFd, const QByteArray &name)
{
    std::call_once(g_installed, installHandlers);
    if (name.size() > NAME_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        TempSlot &slot = g_slots[size_t(i)];
        if (slot.dirFd.load() >= 0)
            continue;
        std::memcpy(slot.name, name.constData(), size_t(name.size()) + 1);
        int expected = -1;
        if (slot.dirFd.compare_exchange_strong(expected, dirFd))
            return i;
    }
    return -1; // more temporaries at once than slots: still removed on every ordinary path
}

void unregisterTemp(int slot)
{
    if (slot >= 0)
        g_slots[size_t(slot)].dirFd.store(-1);
}

// Our temporaries are named ".<target>-kolvex-<boot>-<pid>-<random>.tmp": the boot's id (32
// hex digits, "0" where it cannot be read) and the process's tell a later run whether the
// writer can still be alive.
constexpr char kTempMarker[] = "-kolvex-";

const QByteArray &bootId()
{
    static const QByteArray id = [] {
        QByteArray hex;
        const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char text[64];
            const ssize_t n = ::read(fd, text, sizeof text);
            ::close(fd);
            for (ssize_t i = 0; i < n; ++i) {
                const char c = text[i];
                if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
                    hex += c;
            }
        }
        return hex.size() == 32 ? hex : QByteArray("0");
    }();
    return id;
}

bool allOf(const QByteArray &text, const char *set)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [set](char c) { return std::strchr(set, c); });
}

enum class TempState {
    NotOurs,   // not a name of ours
    Live,      // its process may be running
    Dead,      // its process, of this boot, is gone
    OtherBoot, // made before this boot, or on another machine sharing the folder
};

TempState temporaryState(const QByteArray &name)
{
    constexpr qsizetype kMarkerSize = sizeof kTempMarker - 1;
    if (!name.startsWith('.') || !name.endsWith(".tmp"))
        return TempState::NotOurs;
    const qsizetype at = name.lastIndexOf(kTempMarker);
    if (at < 1)
        return TempState::NotOurs;
    const QList<QByteArray> parts =
        name.mid(at + kMarkerSize, name.size() - at - kMarkerSize - 4).split('-');
    if (parts.size() != 3 ||
        !(parts[0] == "0" || (parts[0].size() == 32 && allOf(parts[0], "0123456789abcdef"))) ||
        !allOf(parts[1], "0123456789") || parts[1].size() > 9 ||
        !allOf(parts[2], "0123456789abcdefghijklmnopqrstuvwxyz"))
        return TempState::NotOurs;
    const QByteArray &ours = bootId();
    if (parts[0] != "0" && ours != "0" && parts[0] != ours)
        return TempState::OtherBoot;
    const auto pid = pid_t(parts[1].toInt());
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
        return TempState::Live;
    return TempState::Dead;
}

// Removes what killed runs left in the folder. A writer holds a lock on its temporary for as
// long as it lives, wherever it runs, so a temporary whose lock can be taken has nobody left
// to finish it; one that cannot be opened to try goes only when its process of this boot is
// gone.
void removeStaleTemporaries(int dirFd)
{
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    struct stat folder;
    const bool sticky = ::fstat(fd, &folder) == 0 && (folder.st_mode & S_ISVTX);
    std::vector<std::pair<QByteArray, TempState>> stale;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            continue;
        QByteArray name(entry->d_name);
        const TempState state = temporaryState(name);
        if (state == TempState::Dead || state == TempState::OtherBoot)
            stale.emplace_back(std::move(name), state);
    }
    ::closedir(dir);
    for (const auto &[name, state] : stale) {
        struct stat st, now;
        const int file = ::openat(dirFd, name.constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0) {
            if (errno == EACCES && state == TempState::Dead &&
                ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode) && (!sticky || st.st_uid == ::geteuid()))
                ::unlinkat(dirFd, name.constData(), 0);
            continue;
        }
        // In a shared sticky folder only our own; and only the file that was locked, not one
        // that took its name meanwhile.
        if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) &&
            (!sticky || st.st_uid == ::geteuid()) && ::flock(file, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            ::unlinkat(dirFd, name.constData(), 0);
        ::close(file);
    }
}

void (*g_beforeRename)() = nullptr;

QString userName(uid_t uid)
{
    struct passwd pw, *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QFile::decodeName(found->pw_name);
    return QString::number(uid);
}

QString groupName(gid_t gid)
{
    struct group gr, *found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &gr, buffer, sizeof buffer, &found) == 0 && found)
        return QFile::decodeName(found->gr_name);
    return QString::number(gid);
}

QByteArray procLink(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ".";
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// The path it was put at: absolute when the current folder is known, else as it was given. The
// file system is always asked with the path as given.
QByteArray placedPath(const QByteArray &path)
{
    if (path.startsWith('/'))
        return NameText::toBytes(QDir::cleanPath(NameText::fromBytes(path)));
    char *cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return path;
    const QByteArray joined = QByteArray(cwd) + '/' + path;
    std::free(cwd);
    return NameText::toBytes(QDir::cleanPath(NameText::fromBytes(joined)));
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

OutputError::OutputError(const QString &path, int error)
    : OutputError(path, systemReason(error), error)
{
}

OutputError::OutputError(const QString &path, const QString &reason) : OutputError(path, reason, 0)
{
}

OutputError::OutputError(const QByteArray &path, int error)
    : OutputError(NameText::fromBytes(path), error)
{
}

OutputError::OutputError(const QByteArray &path, const QString &reason)
    : OutputError(NameText::fromBytes(path), reason)
{
}

OutputError::OutputError(const QString &path, const QString &reason, int error)
    : Failure(error, path + QStringLiteral(" (") + reason + QLatin1Char(')')), m_path(path),
      m_reason(reason)
{
}

bool isStandardOutputPath(const QByteArray &path)
{
    if (path == "-")
        return true;
    struct stat target, out;
    return ::stat(path.constData(), &target) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           target.st_dev == out.st_dev && target.st_ino == out.st_ino;
}

OutputFile::OutputFile(QByteArray path, Claim claim, Access access, int firstNumber)
    : m_requested(std::move(path)), m_claim(claim), m_access(access), m_firstNumber(firstNumber)
{
}

// Starts the disk on what was written while the writer goes on. sync_file_range submits the
// pages in the thread that calls it, so it has a thread of its own; it only starts the writing,
// and commit's sync still waits for all of it.
class Writeback
{
public:
    // Null where no thread can be had or the system has no such call: commit's sync does all.
    static std::unique_ptr<Writeback> start(int fd, parallel::Pool &workers)
    {
#if defined(__linux__)
        std::unique_ptr<Writeback> w(new Writeback(fd));
        if (workers.startThread(
                w->m_thread, [raw = w.get()] { raw->run(); }, "kolvex-sync"))
            return w;
#else
        Q_UNUSED(fd);
        Q_UNUSED(workers);
#endif
        return nullptr;
    }
    ~Writeback()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }
    Writeback(const Writeback &) = delete;
    Writeback &operator=(const Writeback &) = delete;

    // The file is written up to `end`.
    void written(qint64 end)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_end = end;
        }
        m_changed.notify_one();
    }

private:
    explicit Writeback(int fd) : m_fd(fd) {}

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || m_end > m_started; });
            if (m_stop)
                return;
            const qint64 from = m_started;
            m_started = m_end;
            lock.unlock();
#if defined(__linux__)
            ::sync_file_range(m_fd, from, m_started - from, SYNC_FILE_RANGE_WRITE);
#endif
            lock.lock();
        }
    }

    const int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_end = 0;     // written so far
    qint64 m_started = 0; // handed to the disk so far; written by the thread alone
    bool m_stop = false;
    parallel::Thread m_thread; // last: joined before the rest goes
};

OutputFile::~OutputFile()
{
    m_writeback.reset();
    if (!m_committed)
        discard();
    closeFd(m_fd);
    closeFd(m_dirFd);
    closeFd(m_directFd);
}

void OutputFile::fail(int error) const
{
    throw OutputError(NameText::ofOutputPath(m_requested), error);
}

void OutputFile::refuse(const QString &reason) const
{
    throw OutputError(m_requested, reason);
}

void OutputFile::setBeforeRename(void (*hook)())
{
    g_beforeRename = hook;
}

void OutputFile::open()
{
    if (m_requested == "-") {
        m_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (m_fd < 0)
            fail(errno);
        m_direct = true;
        m_standardOutput = true;
        if (m_access == Access::Seekable)
            openSpool();
        return;
    }
    const QByteArray &path = m_requested;
    if (m_claim == Claim::Proposed) {
        openTemporary(folderOf(path), nameOf(path));
        return;
    }
    openNamed();
}

void OutputFile::openNamed()
{
    // Follow symbolic links to the file they name, one by one, so that each step is seen: a
    // link into /proc is a descriptor (/dev/stdout), which is written, never replaced.
    QByteArray path = m_requested;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0) {
            if (errno != ENOENT)
                fail(errno);
            break; // a new file
        }
        if (S_ISLNK(st.st_mode)) {
            if (path.startsWith("/proc/")) {
                openDirect(path, true);
                return;
            }
            if (hops >= 40)
                fail(ELOOP);
            std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
            const ssize_t n = ::readlink(path.constData(), target.data(), target.size());
            if (n < 0)
                fail(errno);
            const QByteArray to(target.data(), qsizetype(n));
            path = to.startsWith('/') ? to : folderOf(path) + '/' + to;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            throw OutputError(m_requested, QStringLiteral("フォルダには書き込めません"));
        if (S_ISSOCK(st.st_mode))
            throw OutputError(m_requested, QStringLiteral("ソケットには書き込めません"));
        if (!S_ISREG(st.st_mode)) {
            openDirect(path, false);
            return;
        }
        // The person's own right to the file, checked before any work is done: a file they
        // may not write is never replaced behind their back.
        if (::access(path.constData(), W_OK) != 0)
            fail(errno);
        // A new file under the old name would leave the file's other names holding the old
        // contents.
        if (st.st_nlink > 1)
            refuse(QStringLiteral("ほかに %1 個の名前 (ハードリンク) があり、置き換えると"
                                  "つながりが切れるため、書き込みません")
                       .arg(st.st_nlink - 1));
        // The file is replaced by renaming a new one over it, which takes the folder; writing
        // into the file itself would lose it whole on a failure.
        if (::access(folderOf(path).constData(), W_OK | X_OK) != 0) {
            if (errno != EACCES)
                fail(errno);
            refuse(QStringLiteral("フォルダに書き込めないため、ファイルを置き換えられません"
                                  " (ファイル自体は書き込めます)"));
        }
        m_replaces = true;
        m_mode = st.st_mode & 07777;
        m_uid = st.st_uid;
        m_gid = st.st_gid;
        break;
    }
    openTemporary(folderOf(path), nameOf(path));
    if (m_replaces)
        keepOwnership();
}

// The new file takes the old one's owner, group and mode, or the file is not replaced: one
// that changed hands would lock its owner or its group out of it.
void OutputFile::keepOwnership()
{
    if (::fchown(m_fd, m_uid, uid_t(-1)) != 0) {
        if (errno != EPERM)
            fail(errno);
        refuse(QStringLiteral("所有者 %1 のまま置き換えることができないため、書き込みません")
                   .arg(userName(m_uid)));
    }
    if (::fchown(m_fd, uid_t(-1), m_gid) != 0) {
        if (errno != EPERM)
            fail(errno);
        refuse(QStringLiteral("グループ %1 のまま置き換えることができないため、書き込みません")
                   .arg(groupName(m_gid)));
    }
    struct stat st;
    if (::fchmod(m_fd, m_mode) != 0 || ::fstat(m_fd, &st) != 0)
        fail(errno);
    // The system drops a set-group-id bit it will not give.
    if ((st.st_mode & 07777) != m_mode)
        refuse(QStringLiteral("アクセス権 %1 のまま置き換えることができないため、書き込みません")
                   .arg(m_mode, 4, 8, QLatin1Char('0')));
}

void OutputFile::openDirect(const QByteArray &path, bool truncate)
{
    m_fd = ::open(path.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    if (m_fd < 0)
        fail(errno);
    m_direct = true;
    struct stat mine, out;
    m_standardOutput = ::fstat(m_fd, &mine) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
                       mine.st_dev == out.st_dev && mine.st_ino == out.st_ino;
    if (m_access == Access::Seekable)
        openSpool();
}

void OutputFile::openSpool()
{
    m_directFd = m_fd;
    m_fd = -1;
    m_spooled = true;
    // The folder as the environment names it: Qt's own answer is empty for one that is not
    // there, which would leave the message without the folder at fault.
    QByteArray folder = qgetenv("TMPDIR");
    if (folder.isEmpty())
        folder = "/tmp";
    try {
        openTemporary(folder, "kolvex-spool");
    } catch (const OutputError &e) {
        // The target itself is fine; the folder the book is made in first is what failed.
        throw OutputError(e.path(), QStringLiteral("一時ファイルのフォルダ ") +
                                        NameText::fromBytes(folder) +
                                        QStringLiteral(" を使えません: ") + e.reason());
    }
}

void OutputFile::openTemporary(const QByteArray &folder, const QByteArray &name)
{
    m_dirFd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0)
        fail(errno);
    m_name = name;
    removeStaleTemporaries(m_dirFd);
    // An unnamed file has no name to leave behind, whatever ends the process. It is linked
    // into place through /proc, so that must be there too.
    m_fd = ::openat(m_dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
        struct stat st;
        if (::stat(procLink(m_fd).constData(), &st) == 0) {
            m_unnamed = true;
            // Held while the file lives, through any name it is given: the sign that its
            // writer is alive.
            ::flock(m_fd, LOCK_EX | LOCK_NB);
            return;
        }
        closeFd(m_fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        fail(errno);
    }
    makeTemporaryName(-1);
    ::flock(m_fd, LOCK_EX | LOCK_NB);
}

// A fresh hidden name in the target's folder: for a new file (fd < 0), or for the unnamed
// file `fd` about to replace the target.
void OutputFile::makeTemporaryName(int fd)
{
    const QByteArray stem = "." + m_name.left(150) + kTempMarker + bootId() + '-' +
                            QByteArray::number(qint64(::getpid())) + '-';
    for (int attempt = 0;; ++attempt) {
        const QByteArray name =
            stem + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        const SignalBlock block;
        int rc;
        if (fd < 0) {
            m_fd = ::openat(m_dirFd, name.constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
            rc = m_fd >= 0 ? 0 : -1;
        } else {
            rc = ::linkat(AT_FDCWD, procLink(fd).constData(), m_dirFd, name.constData(),
                          AT_SYMLINK_FOLLOW);
        }
        if (rc == 0) {
            m_tempName = name;
            m_slot = registerTemp(m_dirFd, name);
            return;
        }
        if (errno != EEXIST || attempt >= 100)
            fail(errno);
    }
}

// Writes all of `data` into `fd`, going on after interruptions; 0, or the errno that stopped it.
static int writeAllInto(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= size_t(n);
    }
    return 0;
}

void OutputFile::write(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    if (const int error = writeAllInto(m_fd, data, size_t(size)))
        fail(error);
    written(m_written + size);
}

void OutputFile::written(qint64 end)
{
    m_written = end;
    // The file is synced before it takes its name; starting the disk on it as it grows keeps
    // that sync from waiting for all of it at the end.
    constexpr qint64 kFlushStep = qint64(8) << 20;
    if (m_direct || m_written - m_flushed < kFlushStep)
        return;
    // A file shorter than one step never gets here: no thread for it, and no early start.
    if (!m_writebackTried) {
        m_writebackTried = true;
        if (m_workers)
            m_writeback = Writeback::start(m_fd, *m_workers);
    }
    if (m_writeback) {
        m_writeback->written(m_written);
    } else {
#if defined(__linux__)
        // Without a thread the writer submits the pages itself: that costs it about what
        // commit's sync would, but the disk then writes them while the run goes on, and the
        // sync at the end waits for the last step only.
        ::sync_file_range(m_fd, m_flushed, m_written - m_flushed, SYNC_FILE_RANGE_WRITE);
#endif
    }
    m_flushed = m_written;
}

void OutputFile::rewind()
{
    if (isDirect())
        throw OutputError(m_requested, QStringLiteral("書き直せません"));
    m_writeback.reset(); // what it was handed is gone
    m_writebackTried = false;
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) < 0)
        fail(errno);
    m_written = m_flushed = 0;
}

QByteArray OutputFile::candidate(int number) const
{
    if (number <= 1)
        return m_name;
    const QByteArray tail = '_' + QByteArray::number(number);
    const qsizetype dot = m_name.lastIndexOf('.');
    if (dot <= 0)
        return m_name + tail;
    return m_name.left(dot) + tail + m_name.mid(dot);
}

void OutputFile::copyOut()
{
    std::vector<char> buffer(1 << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(m_fd, buffer.data(), buffer.size(), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        if (n == 0)
            break;
        at += n;
        if (const int error = writeAllInto(m_directFd, buffer.data(), size_t(n)))
            fail(error);
    }
}

QByteArray OutputFile::commit()
{
    if (m_committed)
        return m_requested;
    if (m_direct) {
        if (m_spooled)
            copyOut();
        int &target = m_spooled ? m_directFd : m_fd;
        const int rc = ::close(target);
        target = -1;
        if (rc != 0 && errno != EINTR)
            fail(errno);
        m_committed = true;
        discard(); // the spool, if there is one
        return m_requested;
    }

    // The data is on the disk before any name points at it.
    m_writeback.reset();
    if (::fdatasync(m_fd) != 0)
        fail(errno);
    // The run was given up while its file was being finished: no name ever points at it.
    if (CommitGate::closedHere()) {
        discard();
        throw OutputError(m_requested, QStringLiteral("処理が中断されました。"));
    }
    QByteArray placed;
    if (m_claim == Claim::Proposed) {
        // A link never replaces an entry, a dangling symbolic link included: a name that is
        // taken by the time the file is finished is left alone and the next one tried.
        for (int number = m_firstNumber;; ++number) {
            const QByteArray name = candidate(number);
            const int rc =
                m_unnamed ? ::linkat(AT_FDCWD, procLink(m_fd).constData(), m_dirFd,
                                     name.constData(), AT_SYMLINK_FOLLOW)
                          : ::linkat(m_dirFd, m_tempName.constData(), m_dirFd, name.constData(), 0);
            if (rc == 0) {
                placed = name;
                break;
            }
            if (errno != EEXIST || number >= 1000000)
                fail(errno);
        }
        if (!m_tempName.isEmpty()) {
            const SignalBlock block;
            ::unlinkat(m_dirFd, m_tempName.constData(), 0);
            unregisterTemp(m_slot);
            m_tempName.clear();
            m_slot = -1;
        }
    } else {
        if (m_unnamed)
            makeTemporaryName(m_fd);
        if (g_beforeRename)
            g_beforeRename();
        const SignalBlock block;
        if (::renameat(m_dirFd, m_tempName.constData(), m_dirFd, m_name.constData()) != 0)
            fail(errno);
        unregisterTemp(m_slot);
        m_tempName.clear();
        m_slot = -1;
        placed = m_name;
    }
    m_committed = true;
    const int fd = m_fd;
    m_fd = -1;
    ::close(fd);
    QByteArray at = placedPath(m_requested);
    if (m_claim == Claim::Named)
        return at;
    return at.left(at.lastIndexOf('/') + 1) + placed;
}

void OutputFile::discard()
{
    m_writeback.reset();
    closeFd(m_fd);
    if (!m_tempName.isEmpty()) {
        const SignalBlock block;
        ::unlinkat(m_dirFd, m_tempName.constData(), 0);
        unregisterTemp(m_slot);
        m_tempName.clear();
        m_slot = -1;
    }
    closeFd(m_directFd);
    closeFd(m_dirFd);
}
