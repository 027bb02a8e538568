#pragma once
// Small folder trees for tests: files, folders and links in a QTemporaryDir, every entry with
// a fixed modification time, plus the bits of shared state a scan reads.

#include "base/RunFeedback.h"
#include "base/SharedState.h"
#include "scan/FileList.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestTree {

// 2024-03-05 09:05:00 UTC.
inline constexpr qint64 kTime = 1709629500;

class Tree
{
public:
    Tree() { QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString())); }
    // Names that are not UTF-8 are removed by their bytes: the temporary folder's own clean-up
    // reads names as text and cannot name them.
    ~Tree()
    {
        ::nftw(
            raw(QString()).constData(),
            [](const char *path, const struct stat *, int, struct FTW *at) {
                if (at->level > 0)
                    ::remove(path);
                return 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    // The tree's root, without a trailing slash.
    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const
    {
        return relative.isEmpty() ? root() : root() + QLatin1Char('/') + relative;
    }

    // Creates the folder and its missing parents.
    void folder(const QString &relative, qint64 mtime = kTime)
    {
        ensureParents(relative);
        const QByteArray p = raw(relative);
        if (::mkdir(p.constData(), 0755) != 0 && errno != EEXIST)
            QFAIL(qPrintable(QStringLiteral("mkdir %1 failed").arg(relative)));
        m_folderTimes.append({relative, mtime});
        stamp(relative, mtime);
        restampParents(relative);
    }

    void file(const QString &relative, const QByteArray &content = {}, qint64 mtime = kTime)
    {
        ensureParents(relative);
        QFile f(path(relative));
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
        QCOMPARE(f.write(content), content.size());
        f.close();
        stamp(relative, mtime);
        restampParents(relative);
    }

    // A file of `size` bytes that takes no room on disk.
    void sparseFile(const QString &relative, qint64 size, qint64 mtime = kTime)
    {
        ensureParents(relative);
        const int fd = ::open(raw(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        const int rc = ::ftruncate(fd, off_t(size));
        ::close(fd);
        QVERIFY2(rc == 0, "ftruncate failed");
        stamp(relative, mtime);
        restampParents(relative);
    }

    // A symbolic link holding `target` as it is given (relative targets stay relative).
    void link(const QString &relative, const QString &target, qint64 mtime = kTime)
    {
        ensureParents(relative);
        QVERIFY(::symlink(QFile::encodeName(target).constData(), raw(relative).constData()) == 0);
        stamp(relative, mtime);
        restampParents(relative);
    }

    // Sets the entry's own time; a link's, never its target's.
    void stamp(const QString &relative, qint64 mtime)
    {
        struct timespec times[2];
        times[0].tv_sec = time_t(mtime);
        times[0].tv_nsec = 0;
        times[1] = times[0];
        QVERIFY(::utimensat(AT_FDCWD, raw(relative).constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
    }

    QByteArray raw(const QString &relative) const { return QFile::encodeName(path(relative)); }

private:
    void ensureParents(const QString &relative)
    {
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return;
        const QString parent = relative.left(slash);
        if (!QFileInfo::exists(path(parent)))
            folder(parent);
    }

    // Adding an entry moves its folder's time; put back the times the folders were given.
    void restampParents(const QString &relative)
    {
        QString p = relative;
        for (qsizetype slash = p.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = p.lastIndexOf(QLatin1Char('/'))) {
            p = p.left(slash);
            for (const auto &[name, t] : m_folderTimes)
                if (name == p)
                    stamp(name, t);
        }
    }

    QTemporaryDir m_dir;
    QList<QPair<QString, qint64>> m_folderTimes;
};

// The state the tests' scans and writers read: their own, never the process's.
inline SharedState &state()
{
    static SharedState s;
    return s;
}

// The state at the values the program starts a run with.
inline void resetShared()
{
    state() = SharedState();
    state().FilePattern = QStringLiteral("*.*");
}

// Switches the process's time zone for local-time texts; the old zone comes back on scope end.
class ZoneScope
{
public:
    explicit ZoneScope(const QByteArray &zone)
        : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

// Keeps every status text a run shows.
class StatusLog final : public RunFeedback
{
public:
    void setStatusText(const QString &text) override { texts.append(text); }
    QStringList texts;
};

} // namespace TestTree
