#include "scan/LocalTimeTable.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>

namespace {
constexpr qint64 kDay = 86400;

constexpr qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The table covers UTC days of years 1900 to 2199: local years of four digits, whatever the
// offset. Times outside it are rare enough to be looked up one by one.
constexpr qint64 kFirstDay = daysFromCivil(1900, 1, 1);
constexpr qint64 kEndDay = daysFromCivil(2200, 1, 1);
constexpr qint64 kDays = kEndDay - kFirstDay;

// Codes held per day: 0 not looked up yet, kMixed when the day needs a lookup per time,
// otherwise the offset in seconds plus kBias (offsets stay within a day either way).
constexpr qint32 kMixed = 1;
constexpr qint32 kBias = 1 << 20;

// Days looked up together (files of one folder tend to lie near each other in time).
constexpr qint64 kDaysPerTurn = 8;

// Offset of local time from UTC at `t`, or false when localtime_r has none or gives a leap
// second (whose offset is not that of its neighbours).
bool offsetAt(qint64 t, qint32 &offset)
{
    const auto tt = static_cast<time_t>(t);
    struct tm parts
    {
    };
    if (!localtime_r(&tt, &parts) || parts.tm_sec > 59)
        return false;
    const qint64 local =
        daysFromCivil(qint64(parts.tm_year) + 1900, parts.tm_mon + 1, parts.tm_mday) * kDay +
        qint64(parts.tm_hour) * 3600 + qint64(parts.tm_min) * 60 + parts.tm_sec;
    offset = qint32(local - t);
    return true;
}

constexpr qint64 kGregorianCycle = 146097LL * 86400; // 400 years, to the second

// A turn at the table's lookups: spins, then yields, as a lookup takes a microsecond or so.
class LookupTurn
{
public:
    explicit LookupTurn(std::atomic_flag &taken) : m_taken(taken)
    {
        for (int tries = 0; m_taken.test_and_set(std::memory_order_acquire); ++tries) {
            while (m_taken.test(std::memory_order_relaxed)) {
                if (++tries > 2000)
                    std::this_thread::yield();
            }
        }
    }
    ~LookupTurn() { m_taken.clear(std::memory_order_release); }
    LookupTurn(const LookupTurn &) = delete;
    LookupTurn &operator=(const LookupTurn &) = delete;

private:
    std::atomic_flag &m_taken;
};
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
    putTwoDigits(p, parts.tm_mon + 1);
    p += 2;
    *p++ = '/';
    putTwoDigits(p, parts.tm_mday);
    p += 2;
    date.assign(std::string_view(text, size_t(p - text)));

    putTwoDigits(time.data(), parts.tm_hour);
    time[2] = ':';
    putTwoDigits(time.data() + 3, parts.tm_min);
    time[5] = ':';
    putTwoDigits(time.data() + 6, parts.tm_sec);
}

QString FileTimeText(qint64 utcSeconds, QString &time)
{
    DateText d;
    std::array<char, 8> t;
    FileTimeFields(utcSeconds, d, t);
    time = QString::fromLatin1(t.data(), t.size());
    return QString::fromLatin1(d.chars.data(), d.length);
}

LocalTimeTable::LocalTimeTable() : m_days(new std::atomic<qint32>[size_t(kDays)]())
{
    tzset();
}

LocalTimeTable::~LocalTimeTable() = default;

qint32 LocalTimeTable::offsetCode(qint64 dayIndex)
{
    std::atomic<qint32> &slot = m_days[size_t(dayIndex)];
    qint32 code = slot.load(std::memory_order_relaxed);
    if (code != 0)
        return code;
    // The C library holds one lock over every zone lookup, and a thread that meets it taken
    // sleeps. Early in a walk every worker meets days not looked up yet, so they take turns
    // here instead, waiting a lookup's length without sleeping, and the one that waited may
    // find its day done meanwhile.
    const LookupTurn turn(m_lookup);
    code = slot.load(std::memory_order_relaxed);
    if (code != 0)
        return code;
    // A day's offset holds all day when the days on either side of it begin with the same one
    // (a change at midnight UTC exactly makes the day a mixed one, looked up per time: exact
    // either way). So one lookup per day boundary serves a run of days at once.
    const qint64 from = dayIndex - dayIndex % kDaysPerTurn;
    const qint64 to = std::min(from + kDaysPerTurn, kDays);
    qint32 before = 0;
    bool known = offsetAt((kFirstDay + from) * kDay, before);
    for (qint64 day = from; day < to; ++day) {
        qint32 after = 0;
        const bool next = offsetAt((kFirstDay + day + 1) * kDay, after);
        const qint32 dayCode = known && next && before == after ? before + kBias : kMixed;
        m_days[size_t(day)].store(dayCode, std::memory_order_relaxed);
        if (day == dayIndex)
            code = dayCode;
        before = after;
        known = next;
    }
    return code;
}

void LocalTimeTable::fields(qint64 utcSeconds, DateText &date, std::array<char, 8> &time)
{
    const qint64 dayIndex = floorDiv(utcSeconds, kDay) - kFirstDay;
    const qint32 code = dayIndex >= 0 && dayIndex < kDays ? offsetCode(dayIndex) : kMixed;
    if (code == kMixed) {
        FileTimeFields(utcSeconds, date, time);
        return;
    }
    const qint64 local = utcSeconds + (code - kBias);
    const qint64 localDay = floorDiv(local, kDay);
    const int secs = int(local - localDay * kDay);
    // Files of a folder mostly share their day: its text is made once per thread and run.
    struct LastDay
    {
        qint64 day = std::numeric_limits<qint64>::min();
        std::array<char, 10> text{};
    };
    thread_local LastDay last;
    if (localDay != last.day) {
        const Civil c = civilFromDays(localDay);
        // The table's years have four digits, as FileTimeFields writes them.
        const int year = int(c.year);
        char *d = last.text.data();
        putTwoDigits(d, year / 100);
        putTwoDigits(d + 2, year % 100);
        d[4] = '/';
        putTwoDigits(d + 5, c.month);
        d[7] = '/';
        putTwoDigits(d + 8, c.day);
        last.day = localDay;
    }
    std::memcpy(date.chars.data(), last.text.data(), last.text.size());
    date.length = 10;
    putTwoDigits(time.data(), secs / 3600);
    time[2] = ':';
    putTwoDigits(time.data() + 3, secs / 60 % 60);
    time[5] = ':';
    putTwoDigits(time.data() + 6, secs % 60);
}
