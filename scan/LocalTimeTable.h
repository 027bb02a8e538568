#pragma once
// The one place that turns file times into the calendar texts of a row.
//
// Local date and time texts of file times without a time-zone lookup per file: the offset from
// UTC of each UTC day, found once (and shared by every thread of a walk). A day whose offset is
// not the same at both of its ends, a leap second, or a time outside the table goes through
// FileTimeFields instead, so the texts are always exactly what localtime_r gives.

#include "scan/FileEntry.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <memory>

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
inline constexpr qint64 daysFromCivil(qint64 y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil
{
    qint64 year;
    int month;
    int day;
};

inline constexpr Civil civilFromDays(qint64 z)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yoe + era * 400 + (m <= 2), m, d};
}

// Date text of a UTC time in local time ("1999/03/18"; any year, "-" before year 0); the time
// text ("09:05:00") through `time`.
QString FileTimeText(qint64 utcSeconds, QString &time);

// The same texts written into the fields of a row, without building strings: one lookup of
// the zone (localtime_r) per call.
void FileTimeFields(qint64 utcSeconds, DateText &date, std::array<char, 8> &time);

class LocalTimeTable
{
public:
    // Takes the zone as it stands now (tzset): a later change of zone is seen by a new table.
    LocalTimeTable();
    ~LocalTimeTable();
    LocalTimeTable(const LocalTimeTable &) = delete;
    LocalTimeTable &operator=(const LocalTimeTable &) = delete;

    // The same texts as FileTimeFields. Safe to call from several threads at once.
    void fields(qint64 utcSeconds, DateText &date, std::array<char, 8> &time);

private:
    qint32 offsetCode(qint64 dayIndex);

    std::unique_ptr<std::atomic<qint32>[]> m_days; // 0: not looked up yet; see offsetCode
    std::atomic_flag m_lookup; // held by the thread looking up a day
};
