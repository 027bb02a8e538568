/*
 * Decides from a file's first bytes whether it is a workbook or a CSV list, then streams its rows
 * through the matching reader. The constructor settles the format and leaves the path, the
 * properties and, for a workbook, its parts; both readRows work from that state and hand the
 * reader the path again, as no descriptor is kept. The text helpers spare repeated UTF-8
 * conversions, and readCatalogues spreads several files over a pool, turning a CatalogueError into
 * that one file's result.
 */
#include "catalogue/Catalogue.h"

#include "base/Failure.h"
#include "base/NameText.h"
#include "parallel/Pool.h"

#include "catalogue/CatalogueDetail.h"
#include "catalogue/XmlScan.h"
#include "report/ListColumns.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The error codes of catalogues, beside the workbook component's.
constexpr int kCodeBase = 60;

} // namespace

// The code is 60 plus the position in Kind, so Missing gives 60 and TooLarge 64; reordering Kind
// changes the codes.
CatalogueError::CatalogueError(Kind kind, const QByteArray &path, const QString &problem)
    : ReportError(kCodeBase + int(kind), QStringLiteral("カタログ %1 を読み込めません。(%2)")
                                             .arg(NameText::fromBytes(path), problem)),
      m_kind(kind), m_path(path), m_problem(problem)
{
}

std::optional<qint64> catalogueLocalSeconds(const QString &date, const QString &time)
{
    // Digits from `at` on, up to `most` of them; false when there are none.
    auto number = [](const QString &text, qsizetype &at, int most, qint64 &value) {
        const qsizetype from = at;
        value = 0;
        while (at < text.size() && at - from < most && text[at] >= u'0' && text[at] <= u'9')
            value = value * 10 + (text[at++].unicode() - u'0');
        return at > from;
    };
    qsizetype at = 0;
    // A leading minus is the year's sign, taken off first so that it is not met as the separator
    // in "-0044-03-15".
    const bool negative = date.startsWith(u'-');
    if (negative)
        ++at;
    qint64 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!number(date, at, 12, year) || at >= date.size())
        return std::nullopt;
    const QChar separator = date[at++];
    // Both separators must match, so "2024/05-06" is refused; so is "2024/123/1", where the month
    // stops at 12 and the 3 stands in the separator's place.
    if ((separator != u'/' && separator != u'-') || !number(date, at, 2, month) ||
        at >= date.size() || date[at++] != separator || !number(date, at, 2, day) ||
        at != date.size())
        return std::nullopt;
    at = 0;
    if (!number(time, at, 2, hour) || at >= time.size() || time[at++] != u':' ||
        !number(time, at, 2, minute))
        return std::nullopt;
    // Seconds may be left out and then stay 0, but a colon with no digits after it is refused.
    if (at < time.size() && (time[at++] != u':' || !number(time, at, 2, second)))
        return std::nullopt;
    // Second 60 is let through for a leap second and gives the same value as second 0 of the next
    // minute.
    if (at != time.size() || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    if (negative)
        year = -year;
    // Days from the civil date (the proleptic Gregorian calendar), as in H. Hinnant's
    // days_from_civil.
    const qint64 y = month <= 2 ? year - 1 : year;
    // Years here begin in March, which puts the leap day last. Taking 399 off a negative year
    // makes the division round down, keeping yoe within 0 to 399. For 2024/02/29: y 2023, era 5,
    // yoe 23, doy 365, doe 8765, days 19782.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    static constexpr qint64 kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (day > kDaysInMonth[month - 1] || (month == 2 && day == 29 && !leap))
        return std::nullopt;
    const qint64 days = era * 146097 + doe - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

Catalogue::Catalogue(const QByteArray &path) : m_path(path)
{
    using Kind = CatalogueError::Kind;
    // Not blocking: a FIFO would wait here for a writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Copied at once, since later calls may overwrite errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw CatalogueError(Kind::Missing, path, QStringLiteral("ファイルがありません"));
        throw CatalogueError(Kind::Unreadable, path, systemReason(error));
    }
    struct stat st;
    const bool statted = ::fstat(fd, &st) == 0;
    char magic[4] = {};
    const bool regular = statted && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::pread(fd, magic, sizeof magic, 0) : 0;
    // Taken before close, which may set errno itself; the checks that throw come after it, so the
    // descriptor is closed on every path.
    const int readError = got < 0 ? errno : 0;
    ::close(fd);
    if (!regular)
        throw CatalogueError(Kind::NotCatalogue, path,
                             statted && S_ISDIR(st.st_mode)
                                 ? QStringLiteral("フォルダです")
                                 : QStringLiteral("普通のファイルではありません"));
    if (readError)
        throw CatalogueError(Kind::Unreadable, path, systemReason(readError));
    // A file shorter than four bytes, even an empty one, goes to openCsv, which checks the heading
    // record.
    if (got == 4 && std::memcmp(magic, "PK\x03\x04", 4) == 0) {
        m_format = CatalogueFormat::Workbook;
        auto parts = std::make_shared<catalogue_detail::BookParts>();
        catalogue_detail::openBook(path, m_properties, m_sheets, *parts);
        m_book = std::move(parts);
    } else {
        m_format = CatalogueFormat::Csv;
        m_properties.list = catalogue_detail::openCsv(path);
    }
}

bool Catalogue::readRows(const CatalogueRowSink &sink) const
{
    if (m_format == CatalogueFormat::Workbook)
        return catalogue_detail::readBookRows(m_path, m_sheets, *m_book, sink, nullptr);
    return catalogue_detail::readCsvRows(m_path, sink);
}

bool Catalogue::readRows(const CatalogueRowSink &sink, parallel::Pool &pool) const
{
    if (m_format == CatalogueFormat::Workbook)
        return catalogue_detail::readBookRows(m_path, m_sheets, *m_book, sink, &pool);
    return catalogue_detail::readCsvRows(m_path, sink);
}

namespace catalogue_detail {

const std::string &heading(int column)
{
    // Built once, on the first call; C++ makes that initialisation thread-safe, so readers on
    // several threads can share it. The column is not range-checked.
    static const std::vector<std::string> headings = [] {
        std::vector<std::string> out;
        for (const char16_t *h : kListHeadings)
            out.push_back(QString::fromUtf16(h).toStdString());
        return out;
    }();
    return headings[size_t(column)];
}

// Converts only when the column's bytes differ from the last ones set; otherwise the target shares
// the earlier QString. The column must be 0 to 6.
void RowTexts::set(QString &target, int column, std::string_view utf8)
{
    std::string &bytes = m_bytes[column];
    if (!same(bytes, utf8)) {
        bytes.assign(utf8);
        m_text[column] = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    }
    if (!target.isSharedWith(m_text[column]))
        target = m_text[column];
}

} // namespace catalogue_detail

std::vector<std::optional<CatalogueError>> readCatalogues(parallel::Pool &pool, size_t count,
                                                          const std::function<void(size_t i)> &read)
{
    std::vector<std::optional<CatalogueError>> errors(count);
    pool.forEach(count, [&](size_t i) {
        try {
            read(i);
        } catch (const CatalogueError &e) {
            // Each index writes only its own slot of a vector sized beforehand, so no lock is
            // needed.
            errors[i] = e;
        }
    });
    return errors;
}

std::vector<std::optional<CatalogueError>>
readCatalogues(parallel::Pool &pool, size_t count,
               const std::function<void(size_t i, parallel::Pool &rows)> &read)
{
    // With 8 jobs, 3 catalogues get the run's pool, while 8 get the caller-only one. In the first
    // case read(i) may use the pool from inside that pool's own forEach.
    parallel::Pool &rows = count < size_t(pool.jobs()) ? pool : parallel::Pool::callerOnly();
    return readCatalogues(pool, count, [&](size_t i) { read(i, rows); });
}
