#pragma once
// The rows of the last scan, in the order the walk met them.

#include "scan/FileEntry.h"
#include "scan/FindData.h"
#include "scan/NamePattern.h"

#include <QList>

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

    qint32 gypos = 0; // rows held; also the index of the next row
    // Rows 0 .. gypos - 1. A QList of a relocatable type grows by realloc, which moves a large
    // block by remapping its pages: a walk that passes half a million rows does not stop for
    // tens of milliseconds while every row is moved, as a std::vector would.
    QList<FileEntry> Entries;

    // Filters the entry by the current options and appends a row.
    void AddEntry(const QString &folder, const QString &name, const FindData &findData,
                  EntryKind kind);
    void ResetList();
    void DiscardList();

    const SharedState &state() const { return m_state; }

private:
    const SharedState &m_state;
    NamePattern m_pattern;
};
