#include "base/ProgramPaths.h"

#include "base/EraDate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace ProgramPaths {

QString resourceDir()
{
    QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/res");
    if (QFileInfo(beside).isDir())
        return beside;
    const QString installed = QStandardPaths::locate(QStandardPaths::AppDataLocation,
                                                     QStringLiteral("res"),
                                                     QStandardPaths::LocateDirectory);
    return installed.isEmpty() ? beside : installed;
}

QString templatePath()
{
    return resourceDir() + QStringLiteral("/Kolvex.xl_");
}

QString userFolder()
{
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        docs = QDir::homePath();
    QString folder = docs + QStringLiteral("/Kolvex");
    QDir().mkpath(folder);
    return folder;
}

QString proposedName(const QString &suffix, const QDate &day)
{
    const QString base = userFolder() + QLatin1Char('/') + EraDateText(day);
    QString candidate = base + suffix;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = base + QLatin1Char('_') + QString::number(n) + suffix;
    return candidate;
}

QString withSuffix(const QString &path, const QString &suffix)
{
    const QString ext = QFileInfo(path).suffix();
    if (ext.isEmpty())
        return path + suffix;
    return path.left(path.size() - ext.size() - 1) + suffix + QLatin1Char('.') + ext;
}

} // namespace ProgramPaths
