#pragma once
// The rows of the last scan, in the order the walk met them.

#include "scan/EntryTable.h"
#include "scan/FileEntry.h"
#include "scan/FindData.h"
#include "scan/NamePattern.h"

#include <memory>

class LocalTimeTable;
class RowFeed;

struct SharedState;

// Date text of a UTC time in local time ("1999/03/18"; any year, "-" before year 0); the time
// text ("09:05:00") through `time`.
QString FileTimeText(qint64 utcSeconds, QString &time);

// The same texts written into the fields of a row, without building strings. The one place
// that turns a file time into calendar texts.
void FileTimeFields(qint64 utcSeconds, DateText &date, std::array<char, 8> &time);

class FileList
{
public:
    // Reads the folder option, the file pattern and the volume label from `state` afresh
    // for every entry, so a change made during the walk holds for the entries after it.
    explicit FileList(const SharedState &state);

    qint32 gypos = 0;   // rows held; also the index of the next row
    EntryTable Entries; // rows 0 .. gypos - 1

    // Filters the entry by the current options and appends a row.
    void AddEntry(const QString &folder, const QString &name, const FindData &findData,
                  EntryKind kind);
    // The same for a row whose Directory, FileName, Size, Date, Time and Type were filled
    // elsewhere (by a worker of the parallel walk) from the same entry. `matches` is the
    // pattern's verdict on the name under `judgedPattern`; it stands only while that is still
    // the current pattern.
    void AddRow(FileEntry &&row, const QString &judgedPattern, bool matches);
    // Both free the rows, a long list on several of `workers`' threads.
    void ResetList(parallel::Pool &workers = parallel::Pool::callerOnly());
    void DiscardList(parallel::Pool &workers = parallel::Pool::callerOnly());

    const SharedState &state() const { return m_state; }

    // Publishes every row added from now on to `feed` (null: to none).
    void setFeed(RowFeed *feed) { m_feed = feed; }

    // The date and time texts of this list's rows; made on first use, afresh after ResetList
    // (so each run sees the time zone as it is when the run starts). Thread-safe once made.
    LocalTimeTable &times();

private:
    bool admits(const QString &name, EntryKind kind);

    const SharedState &m_state;
    NamePattern m_pattern;
    std::shared_ptr<LocalTimeTable> m_times; // shared by copies of the list
    RowFeed *m_feed = nullptr;
};
