#include "ui/DriveListBox.h"

#include "base/NameText.h"
#include "base/ProgramPaths.h"
#include "commands/VolumeName.h"

#include <QFile>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kRootRole = Qt::UserRole;

bool under(const QByteArray &root, const QByteArray &folder)
{
    return root == folder ||
           (root.startsWith(folder) && (folder.endsWith('/') || root.at(folder.size()) == '/'));
}

struct Mount
{
    QByteArray root; // as the file system names it
    QByteArray type;
};

// A mount point as the mount table spells it: blanks, tabs, line breaks and backslashes as
// three octal digits.
QByteArray unescapedMountPoint(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Every mount of this process, in the table's order: Qt's own list gives mount points as text,
// which a name that is not UTF-8 does not survive.
std::vector<Mount> mounts()
{
    std::vector<Mount> all;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (table.open(QIODevice::ReadOnly)) {
        // "id parent major:minor root mount-point options [optional...] - type source ..."
        for (const QByteArray &line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            const qsizetype dash = fields.indexOf(QByteArray("-"));
            if (fields.size() < 5 || dash < 0 || dash + 1 >= fields.size())
                continue;
            all.push_back(Mount{unescapedMountPoint(fields[4]), fields[dash + 1]});
        }
        return all;
    }
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes())
        all.push_back(Mount{QFile::encodeName(volume.rootPath()), volume.fileSystemType()});
    return all;
}

// Mounts that hold no files of the person's: kernel interfaces, the system's runtime folders,
// read-only package images, file systems of no size.
bool leftOut(const Mount &mount)
{
    const QByteArray &root = mount.root;
    const QByteArray &type = mount.type;
    if (type == "squashfs" || type == "nsfs" || type == "autofs" || type == "overlay" ||
        type == "proc" || type == "sysfs" || type.startsWith("cgroup") || type == "devpts" ||
        type == "binfmt_misc" || type == "tracefs" || type == "debugfs" || type == "securityfs" ||
        type == "rootfs")
        return true;
    if (under(root, "/run") && !under(root, "/run/media"))
        return true;
    if (under(root, "/snap") || under(root, "/dev") || under(root, "/proc") ||
        under(root, "/sys") || under(root, "/boot/efi") || under(root, "/var/run") ||
        under(root, "/var/lock"))
        return true;
    struct statvfs st;
    return root != "/" && (::statvfs(root.constData(), &st) != 0 || st.f_blocks == 0);
}

QStyle::StandardPixmap pictureOf(const QByteArray &root, const QByteArray &type)
{
    if (type.startsWith("nfs") || type == "cifs" || type == "smb3" || type == "fuse.sshfs" ||
        type.startsWith("fuse.gvfs"))
        return QStyle::SP_DriveNetIcon;
    if (type == "iso9660" || type == "udf")
        return QStyle::SP_DriveCDIcon;
    if (under(root, "/media") || under(root, "/run/media") || under(root, "/mnt"))
        return QStyle::SP_DriveFDIcon;
    return QStyle::SP_DriveHDIcon;
}

QByteArray typeOf(const QByteArray &root)
{
    QByteArray type;
    for (const Mount &m : mounts())
        if (m.root == root)
            type = m.type; // the last mount on a point is the one seen there
    return type;
}

QByteArray currentFolder()
{
    char *cwd = ::getcwd(nullptr, 0);
    QByteArray folder = cwd ? QByteArray(cwd) : QByteArray("/");
    std::free(cwd);
    return folder;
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

QByteArray DriveListBox::volumeOf(const QByteArray &path)
{
    // The mount point nearest above the folder as it really lies, links resolved.
    char *real = ::realpath(path.constData(), nullptr);
    const QByteArray at = real ? QByteArray(real) : path;
    std::free(real);
    QByteArray best("/");
    for (const Mount &m : mounts())
        if (under(at, m.root) && m.root.size() > best.size())
            best = m.root;
    return best;
}

QByteArray DriveListBox::drive() const
{
    return currentData(kRootRole).toByteArray();
}

int DriveListBox::indexOf(const QByteArray &root) const
{
    return findData(root, kRootRole);
}

void DriveListBox::insertVolume(const QByteArray &root, const QString &label,
                                const QByteArray &type)
{
    if (indexOf(root) >= 0)
        return;
    const QString shown = NameText::fromBytes(root);
    const QString text =
        label.isEmpty() ? shown : shown + QStringLiteral(" [") + label + QLatin1Char(']');
    // The root first, then the others by their mount points.
    int at = 0;
    if (root != "/") {
        for (; at < count(); ++at) {
            const QByteArray other = itemData(at, kRootRole).toByteArray();
            if (other != "/" && other > root)
                break;
        }
    }
    insertItem(at, style()->standardIcon(pictureOf(root, type)), text, root);
}

void DriveListBox::addVolume(const QByteArray &root, const QString &label)
{
    const QSignalBlocker quiet(this);
    insertVolume(root, label, QByteArray());
}

void DriveListBox::refresh()
{
    const QByteArray chosen = drive();
    m_silent = true;
    clear();
    for (const Mount &mount : mounts()) {
        if (!leftOut(mount))
            insertVolume(mount.root, GetVol(mount.root), mount.type);
    }
    // Whatever the list leaves out, the folders the program starts in are reachable.
    for (const QByteArray &folder : {currentFolder(), ProgramPaths::programFolder()}) {
        const QByteArray root = volumeOf(folder);
        insertVolume(root, GetVol(root), typeOf(root));
    }
    const int at = indexOf(chosen);
    setCurrentIndex(at >= 0 ? at : 0);
    m_silent = false;
}

void DriveListBox::setDrive(const QByteArray &path)
{
    const QByteArray root = volumeOf(path);
    m_silent = true;
    if (indexOf(root) < 0)
        insertVolume(root, GetVol(root), typeOf(root));
    setCurrentIndex(indexOf(root));
    m_silent = false;
}

void DriveListBox::showPopup()
{
    // A stick put in since the list was read shows up when the list is opened.
    refresh();
    QComboBox::showPopup();
}
