/*
 * Works out where the program reads its resources and where it writes the user's files. The
 * resource lookups build on the executable's folder and stay in bytes until resourceDir() turns
 * the result into text; the user folder functions share one path and differ in whether they create
 * it and report a failure. Nothing is cached, so a call looks at the disk again. nameApplication()
 * has to come before a resource lookup that reaches the standard locations, as Qt builds those
 * from the names set there.
 */
#include "base/ProgramPaths.h"

#include "base/EraDate.h"
#include "base/NameText.h"
#include "base/OutputFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace ProgramPaths {

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kolvex"));
    QCoreApplication::setApplicationName(QStringLiteral("Kolvex"));
}

QByteArray programFolder()
{
#if defined(Q_OS_LINUX)
    QByteArray exe(PATH_MAX, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", exe.data(), size_t(exe.size()));
        if (n < 0)
            break;
        // readlink cuts a long path without an error, so a result that fills the buffer counts as
        // cut: 4096 bytes read into 4096 lead to another try with 8192.
        if (n < exe.size()) {
            exe.truncate(n);
            return exe.left(exe.lastIndexOf('/'));
        }
        exe.resize(exe.size() * 2);
    }
#endif
    return QFile::encodeName(QCoreApplication::applicationDirPath());
}

namespace {
bool isFolder(const QByteArray &path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

QByteArray resourceFolder()
{
    const QByteArray programDir = programFolder();
    QByteArray beside = programDir + "/res";
    if (isFolder(beside))
        return beside;
    // Installed: the data folder as it lies from the program, the command's or the window's,
    // wherever the tree was put.
    for (const QByteArray &fromProgram :
         {QByteArrayLiteral(KOLVEX_DATA_FROM_BIN), QByteArrayLiteral(KOLVEX_DATA_FROM_LIBEXEC)}) {
        // The ".." parts are resolved in the text alone: "/usr/bin" with "../share/kolvex" becomes
        // "/usr/share/kolvex".
        QByteArray installed = NameText::toBytes(
            QDir::cleanPath(NameText::fromBytes(programDir + '/' + fromProgram)));
        if (isFolder(installed))
            return installed;
    }
    const QString located = QStandardPaths::locate(
        QStandardPaths::AppDataLocation, QStringLiteral("res"), QStandardPaths::LocateDirectory);
    // With no folder found anywhere, the path beside the program is returned although nothing is
    // there, so callers must expect opening it to fail.
    return located.isEmpty() ? beside : QFile::encodeName(located);
}

QString resourceDir()
{
    return QFile::decodeName(resourceFolder());
}

QByteArray templatePath()
{
    return resourceFolder() + "/Kolvex.xl_";
}

namespace {
QString userFolderPath()
{
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        docs = QDir::homePath();
    return docs + QStringLiteral("/Kolvex");
}
} // namespace

QString userFolderName()
{
    return userFolderPath();
}

QString userFolder()
{
    QString folder = userFolderPath();
    QDir().mkpath(folder);
    return folder;
}

QString ensureUserFolder()
{
    QString folder = userFolderPath();
    const QByteArray path = QFile::encodeName(folder);
    // Each missing level in turn, so the reason given is the one of the level that failed.
    for (qsizetype at = path.indexOf('/', 1);; at = path.indexOf('/', at + 1)) {
        // The search starts at 1 to skip the root slash: "/home/u/Kolvex" is tried as "/home",
        // "/home/u" and, once `at` is -1, whole.
        const QByteArray level = at < 0 ? path : path.left(at);
        if (::mkdir(level.constData(), 0777) != 0) {
            // Saved first, because the stat below may overwrite errno.
            const int error = errno;
            struct stat st;
            // mkdir may give another error than EEXIST for a level that exists, on a read-only
            // file system for instance, so the error counts only when nothing is there.
            if (error != EEXIST && ::stat(level.constData(), &st) != 0)
                throw OutputError(folder, error);
            if (::stat(level.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                throw OutputError(folder, ENOTDIR);
        }
        if (at < 0)
            return folder;
    }
}

QString proposedName(const QString &folder, const QString &suffix, const QDate &day)
{
    return folder + QLatin1Char('/') + EraDateText(day) + suffix;
}

} // namespace ProgramPaths
