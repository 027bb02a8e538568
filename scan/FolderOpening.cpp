/*
 * Opens folders as descriptors, either from a whole path or name by name below a folder already
 * open, and works out how many descriptors may be held at once. The opening functions return a
 * descriptor the caller must close, or -1 with errno telling why. retrying relies on that errno to
 * tell a passing shortage of descriptors from a final failure.
 */
#include "scan/FolderOpening.h"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kReadFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// A folder passed through is only searched: that needs no right to read it.
#if defined(O_PATH)
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kPassFlags = kReadFlags;
#endif

// close may overwrite errno, which callers still need from the openat before it.
void closeKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

// The path a folder at a time, from the root for an absolute path.
int openByParts(const QByteArray &path)
{
    int dir = AT_FDCWD;
    qsizetype at = 0;
    if (path.startsWith('/')) {
        dir = ::open("/", kPassFlags);
        if (dir < 0)
            return -1;
        at = 1;
    }
    QByteArray part;
    for (;;) {
        while (at < path.size() && path[at] == '/')
            ++at;
        qsizetype end = path.indexOf('/', at);
        if (end < 0)
            end = path.size();
        // Trailing slashes are skipped before judging the last part: in "/usr//lib/" it is "lib",
        // opened for reading, while "usr" is only passed through.
        qsizetype next = end;
        while (next < path.size() && path[next] == '/')
            ++next;
        const bool last = next >= path.size();
        part = path.mid(at, end - at);
        // Only slashes were left, so "." reopens the folder reached, this time for reading.
        if (part.isEmpty())
            part = ".";
        const int fd = ::openat(dir, part.constData(), last ? kReadFlags : kPassFlags);
        // The parent is no longer needed once its child is open, so the depth of the path does not
        // add to the descriptors held.
        if (dir != AT_FDCWD)
            closeKeepingErrno(dir);
        if (fd < 0 || last)
            return fd;
        dir = fd;
        at = next;
    }
}

int openFolders()
{
#if defined(__linux__)
    if (DIR *d = ::opendir("/proc/self/fd")) {
        int n = 0;
        while (const dirent *de = ::readdir(d))
            if (de->d_name[0] != '.')
                ++n;
        ::closedir(d);
        return n - 1; // the listing's own
    }
#endif
    return 16;
}

} // namespace

namespace FolderOpening {

int openStart(const QByteArray &path)
{
    const int fd = ::openat(AT_FDCWD, path.constData(), kReadFlags);
    if (fd >= 0 || errno != ENAMETOOLONG)
        return fd;
    return openByParts(path);
}

int openBelow(int base, const std::vector<QByteArray> &via, const QByteArray &name)
{
    int dir = base;
    // The intermediate folder opened here, if any; base stays the caller's and is never closed.
    int held = -1;
    for (const QByteArray &part : via) {
        // O_NOFOLLOW makes the open fail when a link stands where a folder was expected.
        const int next = ::openat(dir, part.constData(), kPassFlags | O_NOFOLLOW);
        if (held >= 0)
            closeKeepingErrno(held);
        if (next < 0)
            return -1;
        dir = held = next;
    }
    const int fd = ::openat(dir, name.constData(), kReadFlags | O_NOFOLLOW);
    if (held >= 0)
        closeKeepingErrno(held);
    return fd;
}

int budget()
{
    struct rlimit limit
    {
    };
    // An unknown, unlimited or huge limit becomes 1,048,576, which also keeps the conversion to
    // int in range.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > rlim_t(1) << 20)
        limit.rlim_cur = rlim_t(1) << 20;
    const int most = int(limit.rlim_cur);
    // Room for what the program opens while the walk goes on (a window's pictures, a writer).
    const int kept = most / 16 < 2 ? 2 : most / 16 > 64 ? 64 : most / 16;
    // With a limit of 1024 and 10 descriptors open, 64 are kept back and 950 are left.
    const int left = most - openFolders() - kept;
    return left < 1 ? 1 : left;
}

bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

int retrying(const std::function<int()> &open, const std::function<void()> &whileWaiting)
{
    using namespace std::chrono;
    constexpr auto kGiveUp = seconds(30);
    const auto start = steady_clock::now();
    auto pause = milliseconds(1);
    for (;;) {
        const int fd = open();
        if (fd >= 0 || !outOfDescriptors(errno))
            return fd;
        if (steady_clock::now() - start > kGiveUp) {
            errno = EMFILE;
            return -1;
        }
        // Taken before whileWaiting runs, so its time counts towards the pause. Pauses double from
        // 1 ms to 64 ms, then stay at 100 ms.
        const auto until = steady_clock::now() + pause;
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_until(until);
        pause = pause * 2 > milliseconds(100) ? milliseconds(100) : pause * 2;
    }
}

} // namespace FolderOpening
