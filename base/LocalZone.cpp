#include "base/LocalZone.h"

#include <QByteArray>
#include <QFileInfo>
#include <cstdlib>
#include <ctime>

#if defined(__unix__)
#include <climits>
#include <unistd.h>
#endif

namespace {

// A zone file's name below the zone database ("…/zoneinfo/Asia/Tokyo" gives "Asia/Tokyo").
QString belowZoneInfo(const QByteArray &path)
{
    static const QByteArray marker("zoneinfo/");
    const qsizetype at = path.lastIndexOf(marker);
    if (at < 0)
        return {};
    QString name = QString::fromUtf8(path.mid(at + marker.size()));
    // The database's copies under posix/ and right/ name the same zones.
    for (const QLatin1StringView tree :
         {QLatin1StringView("posix/"), QLatin1StringView("right/")}) {
        if (name.startsWith(tree))
            name = name.mid(tree.size());
    }
    return name;
}

// The name the C library goes by, read the way it reads the zone.
QString zoneName()
{
    const char *tz = std::getenv("TZ");
    if (tz) {
        QByteArray value(tz);
        // Set but empty: UTC.
        if (value.isEmpty())
            return QStringLiteral("UTC");
        if (value.startsWith(':'))
            value.remove(0, 1);
        if (value.startsWith('/'))
            return value == "/etc/localtime" ? QString() : belowZoneInfo(value);
        if (!value.isEmpty())
            return QString::fromUtf8(value); // a zone's name, or a rule such as "JST-9"
    }
#if defined(__unix__)
    char target[PATH_MAX];
    const ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (n > 0)
        return belowZoneInfo(QByteArray(target, n));
    // Without the file the library keeps UTC; a copied zone file names no zone.
    if (!QFileInfo::exists(QStringLiteral("/etc/localtime")))
        return QStringLiteral("UTC");
#endif
    return {};
}

} // namespace

LocalZone localZoneAt(qint64 unixSeconds)
{
    LocalZone zone;
    tzset();
    zone.name = zoneName();
    const auto t = time_t(unixSeconds);
    struct tm local = {};
#if defined(_WIN32)
    if (localtime_s(&local, &t) == 0) {
        const time_t asUtc = _mkgmtime(&local);
        zone.offsetSeconds = int(asUtc - t);
    }
#else
    if (localtime_r(&t, &local))
        zone.offsetSeconds = int(local.tm_gmtoff);
#endif
    return zone;
}

QString utcOffsetText(int offsetSeconds)
{
    const int minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
