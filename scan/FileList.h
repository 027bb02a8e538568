#pragma once
// The rows of the last scan, in the order the walk met them.

#include "scan/FileEntry.h"
#include "scan/FindData.h"
#include "scan/NamePattern.h"

#include <vector>

// Date text of a UTC time in local time ("1999/03/18"); the time text ("09:05:00") through
// `time`.
QString FileTimeText(qint64 utcSeconds, QString &time);

// The same texts written into fixed fields, without building strings.
void FileTimeFields(qint64 utcSeconds, std::array<char, 10> &date, std::array<char, 8> &time);

class FileList
{
public:
    FileList();

    qint32 gypos = 0;              // rows held; also the index of the next row
    std::vector<FileEntry> Entries; // rows 0 .. gypos - 1

    // Filters the entry by the current options and appends a row. Reads
    // module1::options.Folder, module1::FilePattern and module1::VolumeLabel afresh each time.
    void AddEntry(const QString &folder, const QString &name, const FindData &findData,
                  char kind);
    void ResetList();
    void DiscardList();

private:
    NamePattern m_pattern;
};
