#include "scan/FileList.h"

#include "base/SharedState.h"
#include "scan/LocalTimeTable.h"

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
    const auto t = static_cast<time_t>(utcSeconds);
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

FileList::FileList(const SharedState &state) : m_state(state)
{
    ResetList();
}

LocalTimeTable &FileList::times()
{
    if (!m_times)
        m_times = std::make_shared<LocalTimeTable>();
    return *m_times;
}

bool FileList::admits(const QString &name, EntryKind kind)
{
    if (kind == EntryKind::Folder)
        return m_state.options.listsFolders();
    if (m_pattern.text() != m_state.FilePattern)
        m_pattern = NamePattern(m_state.FilePattern);
    return m_pattern.matches(name);
}

void FileList::AddEntry(const QString &folder, const QString &name, const FindData &findData,
                        EntryKind kind)
{
    if (!admits(name, kind))
        return;
    LocalTimeTable &texts = times();
    // Slots past gypos hold nothing of meaning; the table keeps exactly the counted rows, so
    // a half-built row can never be counted.
    FileEntry &e = Entries.emplace_back();
    e.Directory = folder;
    e.FileName = name;
    e.Size = kind == EntryKind::Folder ? 0 : findData.size;
    texts.fields(findData.lastWriteTime, e.Date, e.Time);
    if (!m_state.VolumeLabel.isEmpty())
        e.Volume = m_state.VolumeLabel;
    e.Type = kind;
    ++gypos;
}

void FileList::AddRow(FileEntry &&row, const QString &judgedPattern, bool matches)
{
    if (row.Type == EntryKind::Folder) {
        if (!m_state.options.listsFolders())
            return;
    } else if (judgedPattern != m_state.FilePattern) {
        if (!admits(row.FileName, row.Type))
            return;
    } else if (!matches) {
        return;
    }
    FileEntry &e = Entries.emplace_back(std::move(row));
    if (!m_state.VolumeLabel.isEmpty())
        e.Volume = m_state.VolumeLabel;
    ++gypos;
}

void FileList::ResetList()
{
    m_times.reset();
    gypos = 0;
    Entries = EntryTable();
}

void FileList::DiscardList()
{
    Entries = EntryTable();
}
