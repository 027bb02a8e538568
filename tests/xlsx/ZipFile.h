#pragma once
// A package written into a new file at a path, for tests that read it back: the program
// itself writes into a file OutputFile opened.

#include "parallel/Pool.h"
#include "xlsx/XlsxPackage.h"
#include "xlsx/XlsxWorkbookPackage.h"

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zipfile {

template <typename Write> bool into(const QByteArray &path, QString &error, Write write)
{
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    bool written = false;
    try {
        written = write(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return written;
}

inline bool write(const QByteArray &path, const std::vector<xlsx::OutputPart> &parts, int level,
                  QString &error, parallel::Pool &workers = parallel::Pool::callerOnly())
{
    return into(path, error,
                [&](int fd) { return xlsx::writeZip(fd, parts, level, error, workers); });
}

inline bool write(const QByteArray &path, const xlsx::WorkbookPackage::Assembly &assembly,
                  int level, QString &error)
{
    return into(path, error, [&](int fd) { return assembly.write(fd, level, error); });
}

} // namespace zipfile
