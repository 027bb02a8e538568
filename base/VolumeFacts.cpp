#include "base/VolumeFacts.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif
#ifdef KOLVEX_HAVE_BLKID
#include <blkid/blkid.h>
#endif

namespace VolumeFactsDetail {

namespace {
// The kernel writes a blank, a tab, a line feed and a backslash in a field as "\ooo".
QByteArray unescaped(QByteArrayView field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        auto octal = [&](qsizetype k) { return field[k] >= '0' && field[k] <= '7'; };
        if (c == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.append(
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(c);
        }
    }
    return out;
}
} // namespace

std::vector<Mount> parseMountInfo(QByteArrayView text)
{
    std::vector<Mount> mounts;
    for (const QByteArray &line : QByteArray::fromRawData(text.data(), text.size()).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id, parent, major:minor, root, mount point, options, optional fields, "-", type,
        // source, super options.
        if (fields.size() < 10)
            continue;
        qsizetype dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (dash + 2 >= fields.size())
            continue;
        Mount m;
        const QList<QByteArray> device = fields[2].split(':');
        if (device.size() != 2)
            continue;
        bool majorOk = false, minorOk = false;
        m.major = device[0].toUInt(&majorOk);
        m.minor = device[1].toUInt(&minorOk);
        if (!majorOk || !minorOk)
            continue;
        m.mountPoint = unescaped(fields[4]);
        m.fileSystemType = unescaped(fields[dash + 1]);
        m.source = unescaped(fields[dash + 2]);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

const Mount *mountHolding(const std::vector<Mount> &mounts, QByteArrayView realPath)
{
    const Mount *best = nullptr;
    for (const Mount &m : mounts) {
        const QByteArrayView point = m.mountPoint;
        const bool holds =
            point == "/" || (realPath.startsWith(point) &&
                             (realPath.size() == point.size() || realPath[point.size()] == '/'));
        // Later lines are mounted later: one on the same point covers the earlier.
        if (holds && (!best || point.size() >= best->mountPoint.size()))
            best = &m;
    }
    return best;
}

} // namespace VolumeFactsDetail

#if defined(__linux__)
namespace {

using VolumeFactsDetail::Mount;

// The mount table, which reports no size: read to its end, up to a bound no real one reaches.
QByteArray readMountTable()
{
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || out.size() > (16 << 20))
            break;
        out.append(buffer, n);
    }
    ::close(fd);
    return out;
}

// The UUID udev gave the device in its links, when udev runs.
QString uuidFromLinks(dev_t device)
{
    const char folder[] = "/dev/disk/by-uuid";
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder), ::closedir);
    if (!dir)
        return {};
    while (const dirent *e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir.get()), e->d_name, &st, 0) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == device)
            return QString::fromUtf8(e->d_name);
    }
    return {};
}

// The UUID in the file system's own superblock, where the device can be read (as root, or
// by the disk group).
QString uuidFromDevice([[maybe_unused]] const QByteArray &deviceName)
{
#ifdef KOLVEX_HAVE_BLKID
    blkid_probe probe = blkid_new_probe_from_filename(deviceName.constData());
    if (!probe)
        return {};
    QString uuid;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
    const char *value = nullptr;
    size_t length = 0;
    if (blkid_do_safeprobe(probe) == 0 &&
        blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 && value)
        uuid = QString::fromUtf8(value, qsizetype(strnlen(value, length)));
    blkid_free_probe(probe);
    return uuid;
#else
    return {};
#endif
}

// The block device's name in /dev, by its number.
QByteArray deviceName([[maybe_unused]] dev_t device, const Mount &mount)
{
    struct stat st;
    if (mount.source.startsWith('/') && ::stat(mount.source.constData(), &st) == 0 &&
        S_ISBLK(st.st_mode) && st.st_rdev == device)
        return mount.source;
#ifdef KOLVEX_HAVE_BLKID
    if (char *name = blkid_devno_to_devname(device)) {
        QByteArray out(name);
        std::free(name);
        return out;
    }
#endif
    return {};
}

} // namespace

VolumeFacts volumeFactsOf(const QByteArray &path)
{
    VolumeFacts facts;
    struct statvfs vfs;
    // A file system without blocks (proc, sysfs) has no size to tell.
    if (::statvfs(path.constData(), &vfs) == 0 && vfs.f_blocks > 0) {
        facts.capacity = quint64(vfs.f_blocks) * quint64(vfs.f_frsize);
        facts.available = quint64(vfs.f_bavail) * quint64(vfs.f_frsize);
    }

    struct stat st;
    char *real = ::realpath(path.constData(), nullptr);
    if (!real || ::stat(real, &st) != 0) {
        std::free(real);
        return facts;
    }
    const QByteArray realPath(real);
    std::free(real);
    const std::vector<Mount> mounts = VolumeFactsDetail::parseMountInfo(readMountTable());
    const Mount *mount = VolumeFactsDetail::mountHolding(mounts, realPath);
    if (!mount)
        return facts;
    facts.mountPoint = mount->mountPoint;
    facts.fileSystemType = QString::fromUtf8(mount->fileSystemType);

    // The device that holds the files; a file system that numbers its own (btrfs, a network
    // or memory one) is found by the mount's source, or has none.
    std::vector<dev_t> devices;
    auto add = [&](dev_t d) {
        if (::major(d) != 0 && std::find(devices.begin(), devices.end(), d) == devices.end())
            devices.push_back(d);
    };
    add(::makedev(mount->major, mount->minor));
    add(st.st_dev);
    struct stat source;
    if (mount->source.startsWith('/') && ::stat(mount->source.constData(), &source) == 0 &&
        S_ISBLK(source.st_mode))
        add(source.st_rdev);
    for (const dev_t d : devices) {
        facts.uuid = uuidFromLinks(d);
        if (facts.uuid.isEmpty()) {
            const QByteArray name = deviceName(d, *mount);
            if (!name.isEmpty())
                facts.uuid = uuidFromDevice(name);
        }
        if (!facts.uuid.isEmpty())
            break;
    }
    return facts;
}
#else
VolumeFacts volumeFactsOf(const QByteArray &)
{
    return {};
}
#endif
