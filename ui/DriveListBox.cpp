#include "ui/DriveListBox.h"

#include "commands/VolumeName.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>

#include <algorithm>

namespace {
constexpr int kRootRole = Qt::UserRole;

bool under(const QString &root, const QString &folder)
{
    return root == folder || root.startsWith(folder + QLatin1Char('/'));
}

// Mounts that hold no files of the person's: the system's runtime folders, read-only
// package images, kernel interfaces that the storage list lets through.
bool leftOut(const QStorageInfo &volume)
{
    const QString root = volume.rootPath();
    const QByteArray type = volume.fileSystemType();
    if (type == "squashfs" || type == "nsfs" || type == "autofs" || type == "overlay" ||
        type == "proc" || type == "sysfs" || type.startsWith("cgroup") || type == "devpts" ||
        type == "binfmt_misc" || type == "tracefs" || type == "debugfs" || type == "securityfs")
        return true;
    if (under(root, QStringLiteral("/run")) && !under(root, QStringLiteral("/run/media")))
        return true;
    return under(root, QStringLiteral("/snap")) || under(root, QStringLiteral("/dev")) ||
           under(root, QStringLiteral("/proc")) || under(root, QStringLiteral("/sys")) ||
           under(root, QStringLiteral("/boot/efi"));
}

QStyle::StandardPixmap pictureOf(const QString &root, const QByteArray &type)
{
    if (type.startsWith("nfs") || type == "cifs" || type == "smb3" || type == "fuse.sshfs" ||
        type.startsWith("fuse.gvfs"))
        return QStyle::SP_DriveNetIcon;
    if (type == "iso9660" || type == "udf")
        return QStyle::SP_DriveCDIcon;
    if (under(root, QStringLiteral("/media")) || under(root, QStringLiteral("/run/media")) ||
        under(root, QStringLiteral("/mnt")))
        return QStyle::SP_DriveFDIcon;
    return QStyle::SP_DriveHDIcon;
}
} // namespace

DriveListBox::DriveListBox(QWidget *parent) : QComboBox(parent)
{
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_silent)
            Q_EMIT driveChanged();
    });
    refresh();
}

QString DriveListBox::volumeOf(const QString &path)
{
    const QStorageInfo volume(path);
    const QString root = volume.isValid() ? volume.rootPath() : QString();
    return root.isEmpty() ? QDir::rootPath() : root;
}

QString DriveListBox::drive() const
{
    return currentData(kRootRole).toString();
}

int DriveListBox::indexOf(const QString &root) const
{
    return findData(root, kRootRole);
}

void DriveListBox::insertVolume(const QString &root, const QString &label, const QByteArray &type)
{
    if (indexOf(root) >= 0)
        return;
    const QString text =
        label.isEmpty() ? root : root + QStringLiteral(" [") + label + QLatin1Char(']');
    // The root first, then the others by their mount points.
    int at = 0;
    if (root != QDir::rootPath()) {
        for (; at < count(); ++at) {
            const QString other = itemData(at, kRootRole).toString();
            if (other != QDir::rootPath() && other > root)
                break;
        }
    }
    insertItem(at, style()->standardIcon(pictureOf(root, type)), text, root);
}

void DriveListBox::addVolume(const QString &root, const QString &label)
{
    const QSignalBlocker quiet(this);
    insertVolume(root, label, QByteArray());
}

void DriveListBox::refresh()
{
    const QString chosen = drive();
    m_silent = true;
    clear();
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || leftOut(volume))
            continue;
        insertVolume(volume.rootPath(), GetVol(volume.rootPath()), volume.fileSystemType());
    }
    // Whatever the list leaves out, the folders the program starts in are reachable.
    for (const QString &folder : {QDir::currentPath(), QCoreApplication::applicationDirPath()}) {
        const QStorageInfo volume(folder);
        const QString root = volumeOf(folder);
        insertVolume(root, GetVol(root), volume.fileSystemType());
    }
    const int at = indexOf(chosen);
    setCurrentIndex(at >= 0 ? at : 0);
    m_silent = false;
}

void DriveListBox::setDrive(const QString &path)
{
    const QString root = volumeOf(path);
    m_silent = true;
    if (indexOf(root) < 0)
        insertVolume(root, GetVol(root), QStorageInfo(root).fileSystemType());
    setCurrentIndex(indexOf(root));
    m_silent = false;
}

void DriveListBox::showPopup()
{
    // A stick put in since the list was read shows up when the list is opened.
    refresh();
    QComboBox::showPopup();
}
