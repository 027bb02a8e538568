#include "scan/FileList.h"

#include "app/Module1.h"

#include <cstring>
#include <ctime>

namespace {
inline void two(char *out, int v)
{
    out[0] = char('0' + v / 10 % 10);
    out[1] = char('0' + v % 10);
}
} // namespace

void FileTimeFields(qint64 utcSeconds, std::array<char, 10> &date, std::array<char, 8> &time)
{
    // localtime_r: unlike localtime() it does not look at the zone file again on every call.
    const time_t t = static_cast<time_t>(utcSeconds);
    struct tm parts{};
    if (!localtime_r(&t, &parts)) {
        std::memcpy(date.data(), "0000/00/00", 10);
        std::memcpy(time.data(), "00:00:00", 8);
        return;
    }
    const int year = parts.tm_year + 1900;
    date[0] = char('0' + year / 1000 % 10);
    date[1] = char('0' + year / 100 % 10);
    two(date.data() + 2, year % 100);
    date[4] = '/';
    two(date.data() + 5, parts.tm_mon + 1);
    date[7] = '/';
    two(date.data() + 8, parts.tm_mday);
    two(time.data(), parts.tm_hour);
    time[2] = ':';
    two(time.data() + 3, parts.tm_min);
    time[5] = ':';
    two(time.data() + 6, parts.tm_sec);
}

QString FileTimeText(qint64 utcSeconds, QString &time)
{
    std::array<char, 10> d;
    std::array<char, 8> t;
    FileTimeFields(utcSeconds, d, t);
    time = QString::fromLatin1(t.data(), t.size());
    return QString::fromLatin1(d.data(), d.size());
}

FileList::FileList()
{
    ResetList();
}

void FileList::AddEntry(const QString &folder, const QString &name, const FindData &findData,
                        char kind)
{
    if (kind == 'D' && module1::options.Folder)
        return;
    if (kind == 'F') {
        if (m_pattern.text() != module1::FilePattern)
            m_pattern = NamePattern(module1::FilePattern);
        if (!m_pattern.matches(name))
            return;
    }
    // Slots past gypos hold nothing of meaning; the vector keeps exactly the counted rows, so
    // a half-built row can never be counted.
    FileEntry &e = Entries.emplace_back();
    e.Directory = folder;
    e.FileName = name;
    e.Size = kind == 'D' ? 0 : findData.size;
    FileTimeFields(findData.lastWriteTime, e.Date, e.Time);
    if (!module1::VolumeLabel.isEmpty())
        e.Volume = module1::VolumeLabel;
    e.Type = kind;
    ++gypos;
}

void FileList::ResetList()
{
    gypos = 0;
    Entries = std::vector<FileEntry>();
    Entries.reserve(1);
}

void FileList::DiscardList()
{
    Entries = std::vector<FileEntry>();
}
