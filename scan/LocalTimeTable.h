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
};
