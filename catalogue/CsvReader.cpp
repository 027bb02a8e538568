// A Kolvex CSV file read back: code page 932, or UTF-8 after its byte-order mark; texts in
// double quotes with inner quotes doubled, the size bare; records ended by CR LF (a quoted
// text may hold line ends of its own).

#include "base/Failure.h"
#include "catalogue/CatalogueDetail.h"
#include "report/Cp932Controls.h"

#include <QFile>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>

namespace catalogue_detail {

namespace {

using Kind = CatalogueError::Kind;

// The most that fill() asks for in one read; a record still unfinished after it makes next() ask
// for more.
constexpr size_t kReadBytes = size_t(1) << 20;
// A record longer than this is no row of a list.
constexpr size_t kRecordMost = size_t(4) << 20;
// The columns a row must have. A record with more is accepted, and readCsvRows() ignores the rest.
constexpr int kFields = 7;
const char kMark[] = "\xEF\xBB\xBF";

// Lets a unique_ptr own an ICU converter, which has to be released with ucnv_close() and not with
// delete.
struct ConverterCloser
{
    void operator()(UConverter *c) const { ucnv_close(c); }
};

// Cuts the file into records over a sliding buffer. next() parses from m_pos and moves it only
// past a whole record; a record cut off is parsed again from its start after fill(). The views
// handed out point into m_buf, so they last until next() is called again. Commas, quotes and line
// ends are looked for before decoding, which works because neither a trail byte of code page 932
// nor a byte of a multi-byte UTF-8 character has those values.
class CsvFile
{
public:
    // `utf8`: UTF-8 though it has no mark.
    CsvFile(const QByteArray &path, bool utf8) : m_path(path), m_utf8(utf8)
    {
        // O_NONBLOCK keeps open() from waiting for a writer when the path is a named pipe.
        m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0) {
            // Copied at once, since the calls that build the exception may change errno.
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR)
                throw CatalogueError(Kind::Missing, path, QStringLiteral("ファイルがありません"));
            throw CatalogueError(Kind::Unreadable, path, systemReason(error));
        }
        // The mark can be tested only after a first read; with fewer than three bytes the
        // comparison is simply unequal.
        fill();
        if (m_buf.compare(0, 3, kMark) == 0) {
            m_utf8 = m_marked = true;
            m_pos = 3;
        } else if (!m_utf8) {
            UErrorCode status = U_ZERO_ERROR;
            // Opened only when the file is not known to be UTF-8. text() returns before it needs
            // the converter in the UTF-8 case, so a null m_cp932 is not used.
            m_cp932.reset(ucnv_open("windows-31j", &status));
            if (U_FAILURE(status))
                throw CatalogueError(Kind::Unreadable, path,
                                     QStringLiteral("文字コード変換 (windows-31j) を開けません"));
        }
    }
    ~CsvFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CsvFile(const CsvFile &) = delete;
    CsvFile &operator=(const CsvFile &) = delete;

    // The next record's fields as raw bytes (quotes taken off, doubled ones kept doubled);
    // false at the end of the file.
    bool next(std::vector<std::string_view> &fields, std::vector<bool> &quoted)
    {
        // Counts records, not physical lines: after a quoted text with a line end inside, the
        // number is lower than an editor would show.
        m_line = m_record + 1;
        for (;;) {
            // Every attempt collects the fields afresh, because fill() moves the buffer and leaves
            // the earlier views invalid.
            fields.clear();
            quoted.clear();
            size_t at = m_pos;
            const size_t end = m_buf.size();
            bool complete = false;
            while (at < end) {
                if (m_buf[at] == '"') {
                    size_t close = at + 1;
                    // Finds the closing quote, stepping over doubled ones. In "a""b" the quotes at
                    // 2 and 3 are a pair, the search goes on from 4 and stops at 5, and the field
                    // is the four bytes a""b.
                    for (;;) {
                        close = m_buf.find('"', close);
                        if (close == std::string::npos || close + 1 >= end)
                            break;
                        if (m_buf[close + 1] != '"')
                            break;
                        close += 2;
                    }
                    // A quote that is the last byte held may be the first of a doubled pair, so it
                    // closes the text only once the file has ended.
                    if (close == std::string::npos || (close + 1 >= end && !m_ended))
                        break; // the rest is not read yet
                    fields.emplace_back(m_buf.data() + at + 1, close - at - 1);
                    quoted.push_back(true);
                    at = close + 1;
                } else {
                    // A quote has a meaning only as the first byte of a field; further in it is an
                    // ordinary byte.
                    size_t stop = at;
                    while (stop < end && m_buf[stop] != ',' && m_buf[stop] != '\r' &&
                           m_buf[stop] != '\n')
                        ++stop;
                    if (stop == end && !m_ended)
                        break;
                    fields.emplace_back(m_buf.data() + at, stop - at);
                    quoted.push_back(false);
                    at = stop;
                }
                // Reached only when the file has ended, as both branches above stop otherwise: the
                // last record needs no line end.
                if (at == end) {
                    complete = m_ended;
                    break;
                }
                if (m_buf[at] == ',') {
                    ++at;
                    // A comma as the very last byte still opens a field, so "a," gives two, the
                    // second empty.
                    if (at == end && m_ended) {
                        fields.emplace_back();
                        quoted.push_back(false);
                        complete = true;
                        break;
                    }
                    continue;
                }
                if (m_buf[at] == '\r') {
                    // The LF of this pair may come with the next read; ending the record at the CR
                    // now would turn that LF into an empty record.
                    if (at + 1 == end && !m_ended)
                        break;
                    at += (at + 1 < end && m_buf[at + 1] == '\n') ? 2 : 1;
                    complete = true;
                    break;
                }
                if (m_buf[at] == '\n') {
                    ++at;
                    complete = true;
                    break;
                }
                fault(QStringLiteral("引用符の後に余分な文字があります"));
            }
            if (complete) {
                m_pos = at;
                ++m_record;
                return true;
            }
            if (m_ended) {
                // With nothing unread the file is done. An unread rest can only be a quoted text
                // without its closing quote, as the other endings were completed above.
                if (m_pos >= end)
                    return false;
                fault(QStringLiteral("引用符が閉じないまま終わっています"));
            }
            // Tested before each further read of an unfinished record, so an unclosed quote cannot
            // draw a huge file into memory.
            if (end - m_pos > kRecordMost)
                throw CatalogueError(Kind::TooLarge, m_path,
                                     QStringLiteral("%1 行目が 4 MiB を超えます").arg(m_line));
            fill();
        }
    }

    // A field as text: inner doubled quotes made single, decoded from the file's encoding.
    void text(std::string_view raw, bool wasQuoted, std::string &utf8)
    {
        utf8.clear();
        std::string_view bytes = raw;
        if (wasQuoted && raw.find('"') != std::string_view::npos) {
            m_unquoted.clear();
            // Quotes inside come in pairs, since next() ended the field at the first unpaired one,
            // so the second is skipped unseen: a""b becomes a"b.
            for (size_t i = 0; i < raw.size(); ++i) {
                m_unquoted.push_back(raw[i]);
                if (raw[i] == '"')
                    ++i;
            }
            bytes = m_unquoted;
        }
        bool ascii = true;
        for (const char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
        if (m_utf8 || ascii) {
            utf8.assign(bytes);
            return;
        }
        // Code page 932 to UTF-16, then to UTF-8: at most two units, three bytes per byte.
        m_units.resize(bytes.size() * 2 + 2);
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetToUnicode(m_cp932.get());
        const int32_t n = ucnv_toUChars(m_cp932.get(), m_units.data(), int32_t(m_units.size()),
                                        bytes.data(), int32_t(bytes.size()), &status);
        if (U_FAILURE(status))
            fault(QStringLiteral("文字コード (シフト JIS) として読めません"));
        cp932::asciiControlsFromIcuUnits(reinterpret_cast<char16_t *>(m_units.data()), size_t(n));
        const QByteArray encoded =
            QStringView(reinterpret_cast<const char16_t *>(m_units.data()), n).toUtf8();
        utf8.assign(encoded.constData(), size_t(encoded.size()));
    }

    // m_line is the record next() last began, so a fault found in text() or readCsvRows() names
    // that same record.
    [[noreturn]] void fault(const QString &what) const
    {
        throw CatalogueError(Kind::Damaged, m_path,
                             QStringLiteral("%1 行目: %2").arg(m_line).arg(what));
    }
    qint64 record() const { return m_record; }
    bool markedUtf8() const { return m_marked; }
    const QByteArray &path() const { return m_path; }

private:
    void fill()
    {
        // Dropping the records already taken keeps the buffer from growing with the file; it also
        // invalidates the views given out.
        if (m_pos > 0) {
            m_buf.erase(0, m_pos);
            m_pos = 0;
        }
        const size_t at = m_buf.size();
        m_buf.resize(at + kReadBytes);
        ssize_t got;
        do {
            got = ::read(m_fd, m_buf.data() + at, kReadBytes);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int error = errno;
            throw CatalogueError(Kind::Unreadable, m_path, systemReason(error));
        }
        m_buf.resize(at + size_t(got));
        // Only a read of zero bytes marks the end. A short read does not, so a last record without
        // a line end costs one more call.
        if (got == 0)
            m_ended = true;
    }

    QByteArray m_path;
    int m_fd = -1;
    std::string m_buf;
    size_t m_pos = 0;
    bool m_ended = false;
    // Set by the caller or by the mark; m_marked is set by the mark alone.
    bool m_utf8 = false;
    bool m_marked = false; // it begins with UTF-8's byte-order mark
    qint64 m_record = 0;   // records taken
    qint64 m_line = 0;     // the one being read, from 1
    std::unique_ptr<UConverter, ConverterCloser> m_cp932;
    std::string m_unquoted;
    std::vector<UChar> m_units;
};

// Reads the heading record; throws NotCatalogue when it is not Kolvex's. Gives what the list
// is: a CSV file has no properties to say it, so the columns that searching and comparing add
// after the catalogue's seven tell their lists from a catalogue.
QString readHeading(CsvFile &file)
{
    std::vector<std::string_view> fields;
    std::vector<bool> quoted;
    bool ok = false;
    // Bytes that are no CSV at all may fail here as damaged or too large; they become NotCatalogue
    // too, which also lets openPastHeading() try UTF-8.
    try {
        ok = file.next(fields, quoted) && fields.size() >= size_t(kFields);
    } catch (const CatalogueError &) {
        ok = false;
    }
    std::string text;
    for (int i = 0; ok && i < kFields; ++i) {
        file.text(fields[size_t(i)], quoted[size_t(i)], text);
        ok = text == heading(i);
    }
    if (!ok)
        throw CatalogueError(
            Kind::NotCatalogue, file.path(),
            QStringLiteral("Excel ブックでも Kolvex の CSV ファイルでもありません"));
    // An eighth heading カタログ gives "found" and 変化 gives "compare"; with just seven, or another
    // eighth, the result is a null string.
    if (fields.size() > size_t(kFields)) {
        file.text(fields[size_t(kFields)], quoted[size_t(kFields)], text);
        if (text == "カタログ")
            return QStringLiteral("found");
        if (text == "変化")
            return QStringLiteral("compare");
    }
    return QString();
}

} // namespace

// The file past its heading record: code page 932 or UTF-8 after its mark as Kolvex writes
// them, or UTF-8 without the mark as other programs save it.
std::unique_ptr<CsvFile> openPastHeading(const QByteArray &path, QString *list = nullptr)
{
    auto file = std::make_unique<CsvFile>(path, false);
    QString kind;
    try {
        kind = readHeading(*file);
    } catch (const CatalogueError &e) {
        // A mark has already settled the encoding, so a second try would end the same way. Without
        // one the file is opened again, because the first object has already read past its start.
        if (e.kind() != Kind::NotCatalogue || file->markedUtf8())
            throw;
        file = std::make_unique<CsvFile>(path, true);
        kind = readHeading(*file);
    }
    if (list)
        *list = kind;
    return file;
}

QString openCsv(const QByteArray &path)
{
    QString list;
    openPastHeading(path, &list);
    return list;
}

// Returns true at the end of the file and false when the sink stops it. Damage is thrown, after
// the rows before it have already gone to the sink.
bool readCsvRows(const QByteArray &path, const CatalogueRowSink &sink)
{
    const std::unique_ptr<CsvFile> opened = openPastHeading(path);
    CsvFile &file = *opened;
    std::vector<std::string_view> fields;
    std::vector<bool> quoted;
    std::string text;
    // The same row object is filled again for each record, so a sink must copy what it wants to
    // keep.
    CatalogueRow row;
    RowTexts texts;
    while (file.next(fields, quoted)) {
        // The line still counts in record(), so later numbers stay right. A line holding only ""
        // is quoted and fails the field count instead.
        if (fields.size() == 1 && fields[0].empty() && !quoted[0])
            continue; // an empty line
        if (fields.size() < size_t(kFields))
            file.fault(QStringLiteral("項目が %1 個しかありません (7 個必要)").arg(fields.size()));
        file.text(fields[0], quoted[0], text);
        if (text.empty())
            file.fault(QStringLiteral("ファイル名がありません"));
        texts.set(row.name, 0, text);
        file.text(fields[1], quoted[1], text);
        texts.set(row.folder, 1, text);
        file.text(fields[2], quoted[2], text);
        qint64 size = 0;
        // from_chars takes no leading blank or plus sign and stops at the first byte that does not
        // fit, so `end` must reach the end of the text: "12a" leaves it at the a. A number too
        // large for 64 bits shows in `ec`.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            file.fault(QStringLiteral("サイズ「%1」が数値ではありません")
                           .arg(QString::fromStdString(text)));
        row.size = size;
        file.text(fields[3], quoted[3], text);
        texts.set(row.date, 3, text);
        file.text(fields[4], quoted[4], text);
        texts.set(row.time, 4, text);
        file.text(fields[5], quoted[5], text);
        texts.set(row.volume, 5, text);
        file.text(fields[6], quoted[6], text);
        if (text == "F" || text == "f")
            row.kind = EntryKind::File;
        else if (text == "D" || text == "d")
            row.kind = EntryKind::Folder;
        else
            file.fault(QStringLiteral("種類「%1」は F でも D でもありません")
                           .arg(QString::fromStdString(text)));
        // The heading was record 1, so the row right after it gets 2.
        row.line = file.record();
        if (!sink(row))
            return false;
    }
    return true;
}

} // namespace catalogue_detail
