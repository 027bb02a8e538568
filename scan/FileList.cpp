#include "scan/FileList.h"

#include "base/SharedState.h"
#include "scan/LocalTimeTable.h"
#include "scan/RowFeed.h"

#include <cstring>
#include <ctime>

namespace {
inline void two(char *out, int v)
{
    out[0] = char('0' + v / 10 % 10);
    out[1] = char('0' + v % 10);
}

constexpr qint64 kGregorianCycle = 146097LL * 86400; // 400 years, to the second

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
} // namespace

void FileTimeFields(qint64 utcSeconds, DateText &date, std::array<char, 8> &time)
{
    // localtime_r: unlike localtime() it does not look at the zone file again on every call.
    auto t = static_cast<time_t>(utcSeconds);
    qint64 yearShift = 0;
    struct tm parts
    {
    };
    if (!localtime_r(&t, &parts)) {
        // A year beyond what the C library's calendar holds. The Gregorian calendar repeats
        // every 400 years to the weekday, so the same moment of a year in reach gives the day
        // and the clock, and the year moves back by the cycles taken away.
        // The remainder is taken as such: cycles times the cycle's length may not fit.
        const qint64 cycles = floorDiv(utcSeconds, kGregorianCycle);
        const qint64 within = utcSeconds % kGregorianCycle;
        t = static_cast<time_t>(within < 0 ? within + kGregorianCycle : within);
        yearShift = cycles * 400;
        if (!localtime_r(&t, &parts))
            parts = tm{};
    }
    qint64 year = qint64(parts.tm_year) + 1900 + yearShift;

    char text[24];
    char *p = text;
    if (year < 0) {
        *p++ = '-';
        year = -year;
    }
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + year % 10);
        year /= 10;
    } while (year > 0);
    for (int pad = n; pad < 4; ++pad)
        *p++ = '0';
    while (n > 0)
        *p++ = digits[--n];
    *p++ = '/';
    two(p, parts.tm_mon + 1);
    p += 2;
    *p++ = '/';
    two(p, parts.tm_mday);
    p += 2;
    date.assign(std::string_view(text, size_t(p - text)));

    two(time.data(), parts.tm_hour);
    time[2] = ':';
    two(time.data() + 3, parts.tm_min);
    time[5] = ':';
    two(time.data() + 6, parts.tm_sec);
}

QString FileTimeText(qint64 utcSeconds, QString &time)
{
    DateText d;
    std::array<char, 8> t;
    FileTimeFields(utcSeconds, d, t);
    time = QString::fromLatin1(t.data(), t.size());
    return QString::fromLatin1(d.chars.data(), d.length);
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
    if (m_feed)
        m_feed->added(Entries, size_t(gypos));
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
    if (m_feed)
        m_feed->added(Entries, size_t(gypos));
}

void FileList::ResetList(parallel::Pool &workers)
{
    m_times.reset();
    gypos = 0;
    Entries.clear(workers);
}

void FileList::DiscardList(parallel::Pool &workers)
{
    Entries.clear(workers);
}
