#include "scan/FolderWalker.h"

#include "app/Module1.h"
#include "scan/FileList.h"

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

struct Subfolder
{
    QByteArray name; // exactly as the file system gave it: descent uses these bytes
    QString path;
};
} // namespace

FolderWalker::FolderWalker(FileList &list, RunFeedback &feedback, YieldCallback yield)
    : m_list(list), m_feedback(feedback), m_yield(std::move(yield))
{
}

void FolderWalker::ScanFolder(int level, const QString &folder)
{
    scanAt(level, AT_FDCWD, QFile::encodeName(folder), folder);
}

void FolderWalker::scanAt(int level, int parentFd, const QByteArray &name, const QString &folder)
{
    if (module1::options.Nest < level)
        return;

    // Each folder is opened relative to its parent's descriptor, so no path is ever looked up
    // again from the root and no length limit applies. Below the start folder a link is never
    // followed, so the walk cannot loop.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (level > 1 ? O_NOFOLLOW : 0);
    const int fd = openat(parentFd, name.constData(), flags);
    if (fd < 0) {
        ++m_unreadable;
        return;
    }
    DIR *dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        ++m_unreadable;
        return;
    }

    std::vector<Subfolder> subfolders;
    struct stat st;
    for (;;) {
        errno = 0;
        const dirent *de = readdir(dir);
        if (!de) {
            if (errno != 0) // the folder went away or failed mid-way: keep what was read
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
        const qsizetype len = qsizetype(std::strlen(raw));
        const QString entryName = QString::fromUtf8(raw, len);
        FindData data;
        data.lastWriteTime = st.st_mtim.tv_sec;
        data.size = st.st_size;
        data.isDirectory = S_ISDIR(st.st_mode);
        char kind = 'F';
        if (data.isDirectory) {
            subfolders.push_back(Subfolder{QByteArray(raw, len), childPath(folder, entryName)});
            kind = 'D';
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
    closedir(dir);
}
