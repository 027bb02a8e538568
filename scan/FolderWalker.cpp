#include "scan/FolderWalker.h"

#include "base/Options.h"
#include "parallel/ThreadCount.h"
#include "scan/FileList.h"
#include "scan/ParallelWalk.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kDeepestLevel = 8;

QString childPath(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Owns an open folder: closed on every way out, a throwing yield or AddEntry included.
class DirHandle
{
public:
    explicit DirHandle(DIR *dir) : m_dir(dir) {}
    ~DirHandle()
    {
        if (m_dir)
            closedir(m_dir);
    }
    DirHandle(const DirHandle &) = delete;
    DirHandle &operator=(const DirHandle &) = delete;
    DIR *get() const { return m_dir; }

private:
    DIR *m_dir;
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

void FolderWalker::ScanFolder(int level, const QString &folder)
{
    // Other threads read ahead only within the eight levels a walk from level 1 can reach.
    if (m_jobs > 1 && level >= 1) {
        ParallelWalk walk(m_list, m_options, m_feedback, m_yield, m_probe);
        if (walk.start(m_jobs)) {
            m_unreadable += walk.run(level, folder);
            m_startError = walk.startError();
            return;
        }
    }
    scanAt(level, AT_FDCWD, QFile::encodeName(folder), folder);
}

int FolderWalker::defaultJobs()
{
    return parallel::defaultJobs();
}

void FolderWalker::scanAt(int level, int parentFd, const QByteArray &name, const QString &folder)
{
    if (m_options.Nest < level)
        return;

    // Each folder is opened relative to its parent's descriptor, so no path is ever looked up
    // again from the root and no length limit applies. Below the start folder a link is never
    // followed, so the walk cannot loop.
    if (m_probe)
        m_probe(folder, FolderStage::BeforeOpen);
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (level > 1 ? O_NOFOLLOW : 0);
    const int fd = openat(parentFd, name.constData(), flags);
    if (fd < 0) {
        if (level == 1)
            m_startError = errno;
        ++m_unreadable;
        return;
    }
    DIR *opened = fdopendir(fd);
    if (!opened) {
        if (level == 1)
            m_startError = errno;
        ::close(fd);
        ++m_unreadable;
        return;
    }
    const DirHandle dir(opened);
    if (m_probe)
        m_probe(folder, FolderStage::Opened);

    std::vector<Subfolder> subfolders;
    struct stat st;
    for (;;) {
        errno = 0;
        const dirent *de = readdir(dir.get());
        if (!de) {
            // The folder failed or was removed mid-way: keep what was read, count it once.
            if (errno != 0 || FolderRemoved(fd))
                ++m_unreadable;
            break;
        }
        if (m_yield)
            m_yield();
        const char *raw = de->d_name;
        if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
            continue;
        // One metadata read per entry, its own (a link's, not its target's). An entry that
        // vanished since the enumeration is simply not listed.
        if (fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const auto len = qsizetype(std::strlen(raw));
        const QString entryName = QString::fromUtf8(raw, len);
        FindData data;
        data.lastWriteTime = st.st_mtim.tv_sec;
        data.size = st.st_size;
        data.isDirectory = S_ISDIR(st.st_mode);
        EntryKind kind = EntryKind::File;
        if (data.isDirectory) {
            subfolders.push_back(Subfolder{QByteArray(raw, len), childPath(folder, entryName)});
            kind = EntryKind::Folder;
        }
        m_list.AddEntry(folder, entryName, data, kind);
    }

    if (level < kDeepestLevel) {
        const QString searching = QStringLiteral("を検索中です。");
        for (const Subfolder &sub : subfolders) {
            m_feedback.setStatusText(sub.path + searching);
            scanAt(level + 1, fd, sub.name, sub.path);
        }
    }
}
