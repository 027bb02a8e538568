#pragma once
// One row of the list: a file, or a folder when folder rows are on.

#include <QByteArrayView>
#include <QString>
#include <array>
#include <string_view>

// What a row stands for; the values are the letters the outputs write.
enum class EntryKind : char { File = 'F', Folder = 'D' };

// A calendar date as text, held in place: "yyyy/mm/dd" for the years people meet, and the true
// year with as many digits as it needs, "-" before year 0, for the times a file system can
// also hold (down to "-292277026596/12/04").
struct DateText
{
    std::array<char, 19> chars{};
    quint8 length = 0;

    std::string_view view() const { return std::string_view(chars.data(), length); }
    void assign(std::string_view text)
    {
        length = quint8(text.size() < chars.size() ? text.size() : chars.size());
        text.copy(chars.data(), length);
    }
};

// Writes 0 to 99 as two digits, the way every field of a row's date and time is written.
inline void putTwoDigits(char *out, int v)
{
    out[0] = char('0' + v / 10 % 10);
    out[1] = char('0' + v % 10);
}

struct FileEntry
{
    QString Directory; // shared by every row of one folder (implicitly shared text)
    QString FileName;  // exactly as the file system gave it
    QString Volume;    // the volume label when the row was added; empty when there was none
    qint64 Size = 0;   // 64-bit: files of 2 GiB and more keep their true size
    std::array<char, 8> Time{}; // "hh:mm:ss"
    DateText Date;              // local time
    EntryKind Type = EntryKind::File;

    QString dateText() const { return QString::fromLatin1(Date.chars.data(), Date.length); }
    QString timeText() const { return QString::fromLatin1(QByteArrayView(Time)); }
    char typeLetter() const { return char(Type); }
    QString typeText() const { return QString(QLatin1Char(typeLetter())); }
};
// Its texts are relocatable and the rest is plain data: a list of rows may move them as bytes.
Q_DECLARE_TYPEINFO(FileEntry, Q_RELOCATABLE_TYPE);

// Any year fits in what the texts of a row took when a year had four digits: the small fields
// share the room the alignment of the row leaves.
static_assert(sizeof(FileEntry) <= 3 * sizeof(QString) + sizeof(qint64) + 32);
