#include "scan/FolderWalker.h"

#include "base/NameText.h"
#include "base/Options.h"
#include "base/OutputFile.h"
#include "parallel/Pool.h"
#include "parallel/ThreadCount.h"
#include "scan/FileList.h"
#include "scan/FolderNames.h"
#include "scan/FolderOpening.h"
#include "scan/ParallelWalk.h"
#include "scan/ScanError.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace WalkRules {

QString childPath(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString searchingText(const QString &subfolder)
{
    return subfolder + QStringLiteral("を検索中です。");
}

bool folderRemoved(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_nlink == 0;
}

void throwOutOfDescriptors(const QString &folder, int error)
{
    throw ScanError(QStringLiteral("フォルダを開けません: ") + folder + QStringLiteral(" (") +
                    systemReason(error) + QLatin1Char(')'));
}

} // namespace WalkRules

using namespace WalkRules;

namespace {
// Owns an open folder's descriptor: closed on every way out, a throwing yield or AddEntry
// included.
class DirHandle
{
public:
    explicit DirHandle(int fd) : m_fd(fd) {}
    ~DirHandle() { reset(); }
    DirHandle(const DirHandle &) = delete;
    DirHandle &operator=(const DirHandle &) = delete;
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Counts a folder held open for its subfolders while the walk is below it.
class Held
{
public:
    explicit Held(int &count) : m_count(count) { ++m_count; }
    ~Held() { --m_count; }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

private:
    int &m_count;
};

struct Subfolder
{
    QByteArray name; // exactly as the file system gave it: descent uses these bytes
    QString path;
};
} // namespace

FolderWalker::FolderWalker(FileList &list, const Options &options, RunFeedback &feedback,
                           YieldCallback yield)
    : m_list(list), m_options(options), m_feedback(feedback), m_yield(std::move(yield))
{
}

void FolderWalker::ScanFolder(int level, const QByteArray &folder)
{
    // Other threads read ahead only within the eight levels a walk from level 1 can reach.
    if (m_workers && m_workers->jobs() > 1 && level >= 1) {
        ParallelWalk walk(m_list, m_options, m_feedback, m_yield, m_probe, *m_workers);
        m_unreadable += walk.run(level, folder);
        m_startError = walk.startError();
        return;
    }
    m_budget = FolderOpening::budget();
    m_held = 0;
    scanAt(level, AT_FDCWD, {}, folder, NameText::fromBytes(folder), true);
}

void FolderWalker::setJobs(int jobs)
{
    m_ownWorkers = std::make_shared<parallel::Pool>(jobs);
    m_workers = m_ownWorkers.get();
}

int FolderWalker::jobs() const
{
    return m_workers ? m_workers->jobs() : 1;
}

int FolderWalker::defaultJobs()
{
    return parallel::defaultJobs();
}

void FolderWalker::scanAt(int level, int baseFd, const std::vector<QByteArray> &via,
                          const QByteArray &name, const QString &folder, bool start)
{
    if (m_options.Nest < level)
        return;

    // Each folder is opened relative to an open ancestor, its parent while descriptors last, so
    // no path is ever looked up again from the root and no length limit applies. Below the
    // start folder a link is never followed, so the walk cannot loop.
    if (m_probe)
        m_probe(folder, FolderStage::BeforeOpen);
    const int fd = FolderOpening::retrying(
        [&] {
            return start && level == 1 ? FolderOpening::openStart(name)
                                       : FolderOpening::openBelow(baseFd, via, name);
        },
        m_yield);
    if (fd < 0) {
        const int error = errno;
        if (FolderOpening::outOfDescriptors(error))
            throwOutOfDescriptors(folder, error);
        if (level == 1)
            m_startError = error;
        ++m_unreadable;
        return;
    }
    DirHandle dir(fd);
    if (m_probe)
        m_probe(folder, FolderStage::Opened);

    std::vector<Subfolder> subfolders;
    struct stat st;
    if (m_dirents.empty())
        m_dirents.resize(32 << 10);
    NameReader names(fd, m_dirents);
    for (;;) {
        const char *raw = names.next();
        if (!raw) {
            // The folder failed or was removed mid-way: keep what was read, count it once.
            if (names.failed() || names.removed())
                ++m_unreadable;
            break;
        }
        if (m_yield)
            m_yield();
        if (isDotEntry(raw))
            continue;
        // One metadata read per entry, its own (a link's, not its target's). An entry that
        // vanished since the enumeration is simply not listed.
        if (fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const auto len = qsizetype(std::strlen(raw));
        // The name's text is made in a buffer the walk keeps: a row copies it anyway.
        m_name.clear();
        NameText::appendFromBytes(QByteArrayView(raw, len), m_name);
        const QStringView entryName(m_name.data(), qsizetype(m_name.size()));
        FindData data;
        data.lastWriteTime = st.st_mtim.tv_sec;
        data.size = st.st_size;
        data.isDirectory = S_ISDIR(st.st_mode);
        EntryKind kind = EntryKind::File;
        if (data.isDirectory) {
            subfolders.push_back(
                Subfolder{QByteArray(raw, len), childPath(folder, entryName.toString())});
            kind = EntryKind::Folder;
        }
        m_list.AddEntry(folder, entryName, data, kind);
    }

    if (level >= kDeepestLevel || subfolders.empty())
        return;
    // The folder stays open for its subfolders while that leaves room to open them; past that
    // they are reached from the nearest ancestor still open, a name at a time. The start folder
    // is always held: it is where the rest is reached from.
    const bool hold = start || m_held + 3 <= m_budget;
    std::vector<QByteArray> deeper;
    if (!hold) {
        dir.reset();
        deeper = via;
        deeper.push_back(name);
    }
    std::optional<Held> held;
    if (hold)
        held.emplace(m_held);
    const int childBase = hold ? fd : baseFd;
    for (const Subfolder &sub : subfolders) {
        m_feedback.setStatusText(searchingText(sub.path));
        scanAt(level + 1, childBase, deeper, sub.name, sub.path, false);
    }
}
