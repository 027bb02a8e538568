#include "report/CsvWriter.h"

#include "base/OutputFile.h"
#include "base/SharedState.h"
#include "report/ReportError.h"
#include "report/Viewer.h"
#include "scan/FileList.h"

#include <QStringList>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <vector>

namespace {

enum CsvErrorCode { CsvWriteFailed = 302, CsvEncoderMissing = 303 };

struct ConverterDeleter
{
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterDeleter>;

// Code page 932 as the Japanese desktops write it. The converter is asked to stop at the first
// character it cannot map, so a name never silently turns into "?".
Converter openCp932()
{
    UErrorCode status = U_ZERO_ERROR;
    Converter conv(ucnv_open("windows-31j", &status));
    if (U_FAILURE(status))
        return nullptr;
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    return U_FAILURE(status) ? nullptr : std::move(conv);
}

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

class Encoder
{
public:
    explicit Encoder(CsvEncoding encoding) : m_encoding(encoding)
    {
        if (encoding == CsvEncoding::Cp932) {
            m_cp932 = openCp932();
            if (!m_cp932)
                throw ReportError(CsvEncoderMissing,
                                  QStringLiteral("文字コード変換 (windows-31j) を開けません。"));
        }
    }

    // Appends `text` between quotes, inner quotes doubled. False: no code page 932 form.
    bool appendQuoted(const QString &text, QByteArray &out)
    {
        out.append('"');
        const qsizetype start = out.size();
        if (isAscii(text)) {
            out.resize(start + text.size());
            char *dst = out.data() + start;
            for (QChar c : text)
                *dst++ = char(c.unicode());
        } else if (!encode(text, out)) {
            return false;
        }
        doubleQuotes(out, start);
        out.append('"');
        return true;
    }

    bool encode(const QString &text, QByteArray &out)
    {
        const icu::UnicodeString source(false, reinterpret_cast<const UChar *>(text.constData()),
                                        int32_t(text.size()));
        if (m_encoding == CsvEncoding::Utf8) {
            // UTF-8 holds every name as it is: the file names what is on the disk.
            std::string utf8;
            source.toUTF8String(utf8);
            out.append(utf8.data(), qsizetype(utf8.size()));
            return true;
        }
        if (toCp932(source, out))
            return true;
        // A name from another system may come decomposed (カ and a combining voiced mark),
        // which code page 932 has only in composed form; only then is it composed.
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status) || nfc->isNormalized(source, status))
            return false;
        status = U_ZERO_ERROR;
        const icu::UnicodeString composed = nfc->normalize(source, status);
        return U_SUCCESS(status) && toCp932(composed, out);
    }

private:
    bool toCp932(const icu::UnicodeString &text, QByteArray &out)
    {
        const qsizetype at = out.size();
        const int32_t capacity = text.length() * 2 + 4;
        out.resize(at + capacity);
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetFromUnicode(m_cp932.get());
        const int32_t written = ucnv_fromUChars(m_cp932.get(), out.data() + at, capacity,
                                                text.getBuffer(), text.length(), &status);
        if (U_FAILURE(status)) {
            out.resize(at);
            return false;
        }
        out.resize(at + written);
        return true;
    }

    static void doubleQuotes(QByteArray &out, qsizetype start)
    {
        // 0x22 is never a trail byte in code page 932 nor part of a UTF-8 sequence, so doubling
        // it in the encoded bytes is exact.
        if (out.indexOf('"', start) < 0)
            return;
        QByteArray tail = out.mid(start);
        out.truncate(start);
        for (char c : tail) {
            out.append(c);
            if (c == '"')
                out.append('"');
        }
    }

    CsvEncoding m_encoding;
    Converter m_cp932;
};

const char kHeading[] = "ファイル名,ディレクトリ,サイズ,日付,時間,ボリューム,TYPE";

// Records of consecutive rows, encoded apart from the others: a piece of the file.
constexpr size_t kRowsPerPiece = 1024;
constexpr qsizetype kChunk = 1 << 20;

// Appends the records of rows [first, end); false when a text has no form in the encoding.
bool appendRecords(const FileList &list, size_t first, size_t end, const QByteArray &label,
                   Encoder &encoder, QByteArray &buffer, const std::function<void()> &flush)
{
    // Rows of one folder share their folder text; encode it once per folder.
    QString lastDirectory;
    QByteArray lastDirectoryBytes;
    bool haveDirectory = false;
    for (size_t k = first; k < end; ++k) {
        const FileEntry &e = list.Entries[k];
        if (!encoder.appendQuoted(e.FileName, buffer))
            return false;
        buffer.append(',');
        if (!haveDirectory || e.Directory.constData() != lastDirectory.constData() ||
            e.Directory != lastDirectory) {
            lastDirectoryBytes.clear();
            if (!encoder.appendQuoted(e.Directory, lastDirectoryBytes))
                return false;
            lastDirectory = e.Directory;
            haveDirectory = true;
        }
        buffer.append(lastDirectoryBytes);
        buffer.append(',');
        char digits[24];
        const auto res = std::to_chars(digits, digits + sizeof digits, e.Size);
        buffer.append(digits, res.ptr - digits);
        buffer.append(",\"", 2);
        const std::string_view date = e.Date.view();
        buffer.append(date.data(), qsizetype(date.size()));
        buffer.append("\",\"", 3);
        buffer.append(e.Time.data(), qsizetype(e.Time.size()));
        buffer.append("\",", 2);
        buffer.append(label);
        buffer.append(",\"", 2);
        buffer.append(e.typeLetter());
        buffer.append("\"\r\n", 3);
        if (flush && buffer.size() >= kChunk)
            flush();
    }
    return true;
}

// The pieces of records encoded on `jobs` threads, each with a converter of its own, and
// handed to `take` in order on the calling thread, a few pieces ahead at most. Stops at the
// first piece that has a text without a form; false then.
class PieceEncoder
{
public:
    PieceEncoder(const FileList &list, const QByteArray &label, CsvEncoding encoding, int jobs)
        : m_list(list), m_label(label), m_encoding(encoding),
          m_count((size_t(list.gypos) + kRowsPerPiece - 1) / kRowsPerPiece),
          m_slots(size_t(jobs) + 2)
    {
        for (int i = 0; i < jobs; ++i) {
            try {
                m_threads.emplace_back(&PieceEncoder::work, this);
            } catch (const std::system_error &) {
                break; // as many as the system gives; the calling thread encodes the rest
            }
        }
    }
    ~PieceEncoder()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }
    PieceEncoder(const PieceEncoder &) = delete;
    PieceEncoder &operator=(const PieceEncoder &) = delete;

    template <typename Take> bool run(Take take)
    {
        std::optional<Encoder> own; // without threads, this one encodes every piece
        for (size_t i = 0; i < m_count; ++i) {
            Slot &s = m_slots[i % m_slots.size()];
            if (m_threads.empty()) {
                if (!own)
                    own.emplace(m_encoding);
                s.bytes.resize(0); // keeps its room for the next piece
                if (!encodePiece(i, *own, s.bytes))
                    return false;
            } else {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_failure || (s.piece == i && s.done); });
                if (m_failure)
                    std::rethrow_exception(m_failure);
                if (!s.encoded)
                    return false;
            }
            take(s.bytes);
            {
                const std::lock_guard lock(m_mutex);
                s.piece = SIZE_MAX;
                s.done = false;
            }
            m_changed.notify_all();
        }
        return true;
    }

private:
    struct Slot
    {
        size_t piece = SIZE_MAX;
        bool done = false;
        bool encoded = false;
        QByteArray bytes;
    };

    bool encodePiece(size_t i, Encoder &encoder, QByteArray &out) const
    {
        const size_t first = i * kRowsPerPiece;
        const size_t end = std::min(size_t(m_list.gypos), first + kRowsPerPiece);
        return appendRecords(m_list, first, end, m_label, encoder, out, {});
    }

    void work()
    {
        std::unique_lock lock(m_mutex);
        try {
            Encoder encoder(m_encoding);
            for (;;) {
                m_changed.wait(lock, [&] {
                    return m_stop || m_failure || m_next >= m_count ||
                           m_slots[m_next % m_slots.size()].piece == SIZE_MAX;
                });
                if (m_stop || m_failure || m_next >= m_count)
                    return;
                const size_t i = m_next++;
                Slot &s = m_slots[i % m_slots.size()];
                s.piece = i;
                lock.unlock();
                s.bytes.resize(0); // keeps its room for the next piece
                const bool encoded = encodePiece(i, encoder, s.bytes);
                lock.lock();
                s.encoded = encoded;
                s.done = true;
                if (!encoded)
                    m_next = m_count; // nothing after a failed piece is needed
                m_changed.notify_all();
            }
        } catch (...) {
            if (!lock.owns_lock())
                lock.lock();
            if (!m_failure)
                m_failure = std::current_exception();
            m_changed.notify_all();
        }
    }

    const FileList &m_list;
    const QByteArray &m_label;
    const CsvEncoding m_encoding;
    const size_t m_count;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Slot> m_slots;
    size_t m_next = 0;
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads; // last: joined before the slots go
};

// Writes the whole list into `out`, or, without one, only tries that every text has a form in
// the encoding. False when one has none. With several jobs the records are encoded in pieces
// on other threads; the bytes are the same.
bool writeRecords(const FileList &list, const QString &volumeLabel, CsvEncoding encoding,
                  OutputFile *out, int jobs)
{
    Encoder encoder(encoding);
    QByteArray buffer;
    buffer.reserve(kChunk + 4096);
    auto flush = [&] {
        if (out)
            out->write(buffer.constData(), buffer.size());
        buffer.clear();
    };

    if (encoding == CsvEncoding::Utf8)
        buffer.append("\xEF\xBB\xBF");
    const QStringList headings = QString::fromUtf8(kHeading).split(QLatin1Char(','));
    for (qsizetype i = 0; i < headings.size(); ++i) {
        if (i)
            buffer.append(',');
        encoder.appendQuoted(headings[i], buffer);
    }
    buffer.append("\r\n");

    QByteArray label;
    if (!encoder.appendQuoted(volumeLabel, label))
        return false;

    if (jobs <= 1 || size_t(list.gypos) <= kRowsPerPiece) {
        if (!appendRecords(list, 0, size_t(list.gypos), label, encoder, buffer, flush))
            return false;
        flush();
        return true;
    }
    flush();
    PieceEncoder pieces(list, label, encoding, jobs);
    return pieces.run([&](const QByteArray &piece) {
        if (out)
            out->write(piece.constData(), piece.size());
    });
}

ReportError writeFailure(const OutputError &e)
{
    return ReportError(CsvWriteFailed, QStringLiteral("CSVファイルを書き込めません: ") + e.text());
}

} // namespace

QString CsvFallbackNote()
{
    return QStringLiteral("シフトJISで表せない文字があるため、UTF-8 (BOM付き) で保存しました。");
}

CsvResult WriteCsv(const FileList &list, SharedState &state, RunFeedback &feedback, Viewer &viewer,
                   CsvEncoding requested, OutputFile::Claim claim, int jobs)
{
    feedback.setStatusText(QStringLiteral("CSV形式のファイルを保存中"));
    CsvResult result;
    result.encoding = requested;
    try {
        OutputFile out(state.OutputPath, claim);
        out.open();
        // What goes straight into a device or a pipe cannot be taken back, so the encoding is
        // settled before the first byte.
        if (out.isDirect() && requested != CsvEncoding::Utf8 &&
            !writeRecords(list, state.VolumeLabel, requested, nullptr, jobs))
            result.encoding = CsvEncoding::Utf8;
        if (!writeRecords(list, state.VolumeLabel, result.encoding, &out, jobs)) {
            result.encoding = CsvEncoding::Utf8;
            out.rewind();
            writeRecords(list, state.VolumeLabel, result.encoding, &out, jobs);
        }
        result.direct = out.isDirectTarget();
        result.standardOutput = out.isStandardOutput();
        result.path = out.commit();
    } catch (const OutputError &e) {
        throw writeFailure(e);
    }
    if (!result.direct) {
        viewer.open(result.path);
        result.viewerFailure = viewer.failure();
    }
    state.OutputPath.clear();
    feedback.setStatusText(result.encoding == requested ? QString() : CsvFallbackNote());
    return result;
}
