#include "app/StartFolder.h"

#include "base/NameText.h"
#include "base/OutputFile.h"

#include <QByteArrayList>
#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The current folder's path, however long: the system's answer, else the names found on the
// way up to the root.
std::optional<QByteArray> currentFolder(int &error)
{
    if (char *cwd = ::getcwd(nullptr, 0)) {
        QByteArray path(cwd);
        std::free(cwd);
        return path;
    }
    error = errno;
    struct stat here;
    // A folder removed while it was current says "no such file", or whatever the system
    // says for it; it is told as what it is.
    if (::stat(".", &here) == 0 && here.st_nlink == 0) {
        error = ENOENT;
        return std::nullopt;
    }
    if (error != ENAMETOOLONG && error != ERANGE)
        return std::nullopt;
    struct stat root;
    if (::stat("/", &root) != 0) {
        error = errno;
        return std::nullopt;
    }
    // Each folder's name is the entry of its parent that is it: found by its number first,
    // then, for a folder mounted there, by looking at every entry.
    QByteArrayList names;
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    while (!(here.st_dev == root.st_dev && here.st_ino == root.st_ino)) {
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        error = errno;
        ::close(fd);
        if (parent < 0)
            return std::nullopt;
        fd = parent;
        struct stat up;
        const int listing = ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
        DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (::fstat(parent, &up) != 0 || !dir) {
            error = errno;
            if (dir)
                ::closedir(dir);
            else if (listing >= 0)
                ::close(listing);
            ::close(fd);
            return std::nullopt;
        }
        QByteArray found;
        for (const bool byNumber : {true, false}) {
            ::rewinddir(dir);
            while (const dirent *de = ::readdir(dir)) {
                const char *raw = de->d_name;
                if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
                    continue;
                if (byNumber && de->d_ino != here.st_ino)
                    continue;
                struct stat st;
                if (::fstatat(parent, raw, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    st.st_dev == here.st_dev && st.st_ino == here.st_ino) {
                    found = raw;
                    break;
                }
            }
            if (!found.isEmpty())
                break;
        }
        ::closedir(dir);
        if (found.isEmpty()) {
            ::close(fd);
            error = ENOENT;
            return std::nullopt;
        }
        names.prepend(found);
        here = up;
    }
    ::close(fd);
    return '/' + names.join('/');
}

} // namespace

std::optional<QByteArray> startFolderPath(const QByteArray &given, QString &error)
{
    // Cleaned as text: the text is the bytes' exact form, and "." and ".." are the same in it.
    auto clean = [](const QByteArray &path) {
        return NameText::toBytes(QDir::cleanPath(NameText::fromBytes(path)));
    };
    if (given.startsWith('/'))
        return clean(given);
    int why = 0;
    const std::optional<QByteArray> base = currentFolder(why);
    if (!base) {
        error = QStringLiteral("開始フォルダが分かりません: ") + NameText::fromBytes(given) +
                QStringLiteral(" (") +
                (why == ENOENT ? QStringLiteral("現在のフォルダはもう存在しません")
                               : systemReason(why)) +
                QLatin1Char(')');
        return std::nullopt;
    }
    return clean(*base + '/' + given);
}
