#pragma once
// The time zone whose local time the rows show (the C library's, by TZ or /etc/localtime):
// its name and its offset from UTC at a moment.

#include <QString>
#include <optional>

struct LocalZone
{
    QString name;                     // "Asia/Tokyo", a rule as TZ gives it, "UTC"; empty: unknown
    std::optional<int> offsetSeconds; // east of UTC
};

LocalZone localZoneAt(qint64 unixSeconds);

// "+09:00", "-03:30": an offset east of UTC in hours and minutes.
QString utcOffsetText(int offsetSeconds);
