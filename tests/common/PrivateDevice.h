#pragma once
// Devices for tests to write into, in a folder of the test's own: the very devices of
// /dev/null and /dev/full under new names, and a link to standard output as /dev/stdout is.
// A build that wrongly replaces such a target with a file then spoils only the test's copy,
// never the machine's /dev, which other programs share.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace PrivateDevice {

// `folder`/`name`, the same character device as /dev/`name`; empty when none can be made
// (making device nodes takes a privilege).
inline QString make(const QString &folder, const QString &name)
{
    struct stat st;
    const QByteArray system = "/dev/" + QFile::encodeName(name);
    if (::stat(system.constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    QString path = folder + QLatin1Char('/') + name;
    if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, st.st_rdev) != 0)
        return {};
    return path;
}

// `folder`/stdout, a link to the standard output of whichever process opens it.
inline QString standardOutput(const QString &folder)
{
    const QString path = folder + QStringLiteral("/stdout");
    return QFile::link(QStringLiteral("/proc/self/fd/1"), path) ? path : QString();
}

} // namespace PrivateDevice
