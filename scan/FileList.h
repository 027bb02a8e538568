#pragma once
// The rows of the last scan, in the order the walk met them.

#include "scan/EntryTable.h"
#include "scan/FileEntry.h"
#include "scan/FindData.h"
#include "scan/LocalTimeTable.h"
#include "scan/NamePattern.h"

#include <functional>
#include <memory>

class RowFeed;

struct SharedState;

class FileList
{
public:
    // Reads the folder option, the file pattern and the volume label from `state` afresh
    // for every entry, so a change made during the walk holds for the entries after it.
    explicit FileList(const SharedState &state);

    qint32 gypos = 0;   // rows held; also the index of the next row
    EntryTable Entries; // rows 0 .. gypos - 1, packed; read them through a RowReader

    // Filters the entry by the current options and appends a row.
    void AddEntry(const QString &folder, QStringView name, const FindData &findData,
                  EntryKind kind);
    // The same for a row whose Directory, FileName, Size, Date, Time and Type were filled
    // elsewhere (by a worker of the parallel walk) from the same entry. `matches` is the
    // pattern's verdict on the name under `judgedPattern`; it stands only while that is still
    // the current pattern.
    void AddRow(const FileEntry &row, const QString &judgedPattern, bool matches);
    // The same for a row given by its parts, with no volume of its own.
    void AddRow(const QString &directory, QStringView name, const RowFields &fields,
                const QString &judgedPattern, bool matches);
    // Both free the rows.
    void ResetList();
    void DiscardList();
    // For a process about to end: the rows are left to go with it (still reachable, so a leak
    // checker stays quiet), and the list is empty.
    void leaveForExit();

    // Bytes of rows kept in memory before the oldest go to a temporary file (tests lower it).
    void setMemoryBound(size_t bytes) { Entries.setMemoryBound(bytes); }

    const SharedState &state() const { return m_state; }

    // Publishes the rows added from now on to `feed` (null: to none), a chunk at a time.
    void setFeed(RowFeed *feed) { m_feed = feed; }
    // Called on the list's thread with the rows sealed so far, each time a chunk is sealed (an
    // empty function: none). A writer without threads of its own takes each chunk from here
    // while it is still in memory; it must not add rows.
    void setOnSealed(std::function<void(size_t rows)> onSealed)
    {
        m_onSealed = std::move(onSealed);
    }
    // Makes every row held readable from other threads and publishes them to the feed; from
    // the list's thread, once the walk is over.
    void sealRows();

    // The date and time texts of this list's rows; made on first use, afresh after ResetList
    // (so each run sees the time zone as it is when the run starts). Thread-safe once made.
    LocalTimeTable &times();

private:
    bool admits(QStringView name, EntryKind kind);
    void append(const FileEntry &row, const QString &volume);
    void published();

    const SharedState &m_state;
    NamePattern m_pattern;
    std::shared_ptr<LocalTimeTable> m_times; // shared by copies of the list
    RowFeed *m_feed = nullptr;
    std::function<void(size_t)> m_onSealed;
};
