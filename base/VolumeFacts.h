#pragma once
// What the system tells of the volume that holds a folder: its file system's UUID and type,
// its size and free space, and where it is mounted. Read from statvfs, the mount table and
// the device (/dev/disk/by-uuid, else libblkid); what the system cannot tell stays unset.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

struct VolumeFacts
{
    QString uuid;           // as /dev/disk/by-uuid and libblkid spell it; empty: none known
    QString fileSystemType; // as the mount table names it ("ext4", "vfat", "tmpfs")
    std::optional<quint64> capacity;      // bytes
    std::optional<quint64> available;     // bytes free for a user without privileges
    std::optional<QByteArray> mountPoint; // the bytes of its path
};

// The facts of the volume holding `path` (the bytes of a folder's path). Never fails.
VolumeFacts volumeFactsOf(const QByteArray &path);

namespace VolumeFactsDetail {
// One line of /proc/self/mountinfo, its octal escapes ("\040" for a blank) decoded.
struct Mount
{
    unsigned major = 0, minor = 0;
    QByteArray mountPoint, fileSystemType, source;
};
std::vector<Mount> parseMountInfo(QByteArrayView text);
// The mount that holds `realPath` (absolute, no links): the one on the longest mount point
// that is a folder of it, of several stacked there the last mounted. Null when none does.
const Mount *mountHolding(const std::vector<Mount> &mounts, QByteArrayView realPath);
} // namespace VolumeFactsDetail
