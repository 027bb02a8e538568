#include "report/Viewer.h"

#include <QProcess>
#include <QStandardPaths>

void DesktopViewer::open(const QString &path)
{
    // The path travels as one argument of its own: no shell ever parses it.
#if defined(Q_OS_WIN)
    QProcess::startDetached(QStringLiteral("explorer"), {path});
#elif defined(Q_OS_MACOS)
    QProcess::startDetached(QStringLiteral("open"), {path});
#else
    QProcess::startDetached(QStringLiteral("xdg-open"), {path});
#endif
}
