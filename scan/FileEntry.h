#pragma once
// One row of the list: a file, or a folder when folder rows are on.

#include <QByteArrayView>
#include <QString>
#include <array>

// What a row stands for; the values are the letters the outputs write.
enum class EntryKind : char { File = 'F', Folder = 'D' };

struct FileEntry
{
    QString Directory; // shared by every row of one folder (implicitly shared text)
    QString FileName;  // exactly as the file system gave it
    qint64 Size = 0;   // 64-bit: files of 2 GiB and more keep their true size
    std::array<char, 10> Date{}; // "yyyy/mm/dd", local time, no terminator
    std::array<char, 8> Time{};  // "hh:mm:ss"
    QString Volume;    // the volume label when the row was added; empty when there was none
    EntryKind Type = EntryKind::File;

    QString dateText() const { return QString::fromLatin1(QByteArrayView(Date)); }
    QString timeText() const { return QString::fromLatin1(QByteArrayView(Time)); }
    char typeLetter() const { return char(Type); }
    QString typeText() const { return QString(QLatin1Char(typeLetter())); }
};
// Its texts are relocatable and the rest is plain data: a list of rows may move them as bytes.
Q_DECLARE_TYPEINFO(FileEntry, Q_RELOCATABLE_TYPE);
