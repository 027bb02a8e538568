#include "report/CsvWriter.h"

#include "base/OutputFile.h"
#include "base/SharedState.h"
#include "parallel/OrderedPieces.h"
#include "report/Cp932Controls.h"
#include "report/ListColumns.h"
#include "report/ReportError.h"
#include "report/Viewer.h"
#include "scan/FileList.h"
#include "scan/RowFeed.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <utility>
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

// Bytes built by appending, with room made ahead: a record costs a few copies and one check
// for room per field.
class Bytes
{
public:
    size_t size() const { return m_size; }
    const char *data() const { return m_data.get(); }
    void clear() { m_size = 0; }
    // `n` more bytes at the end, to be filled in; the pointer holds until the next growth.
    char *grow(size_t n)
    {
        if (m_size + n > m_capacity)
            makeRoom(m_size + n);
        char *at = m_data.get() + m_size;
        m_size += n;
        return at;
    }
    void truncate(size_t size) { m_size = size; }
    void append(char c) { *grow(1) = c; }
    void append(const char *s, size_t n)
    {
        if (n)
            std::memcpy(grow(n), s, n);
    }
    void append(const Bytes &b) { append(b.data(), b.size()); }

private:
    void makeRoom(size_t needed)
    {
        const size_t capacity = std::max({needed, m_capacity * 2, size_t(4096)});
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_size)
            std::memcpy(data.get(), m_data.get(), m_size);
        m_data = std::move(data);
        m_capacity = capacity;
    }
    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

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
    bool appendQuoted(QStringView text, Bytes &out)
    {
        out.append('"');
        const size_t start = out.size();
        const auto n = size_t(text.size());
        const auto *from = reinterpret_cast<const char16_t *>(text.constData());
        char *to = out.grow(n);
        size_t i = 0;
        for (; i < n && from[i] < 0x80; ++i)
            to[i] = char(from[i]);
        if (i < n) {
            out.truncate(start);
            if (!encode(text, out))
                return false;
        }
        doubleQuotes(out, start);
        out.append('"');
        return true;
    }

    bool encode(QStringView text, Bytes &out)
    {
        const icu::UnicodeString source(false, reinterpret_cast<const UChar *>(text.constData()),
                                        int32_t(text.size()));
        if (m_encoding == CsvEncoding::Utf8) {
            // UTF-8 holds every name as it is: the file names what is on the disk.
            std::string utf8;
            source.toUTF8String(utf8);
            out.append(utf8.data(), utf8.size());
            return true;
        }
        if (tableCp932(text, out) || toCp932(source, out))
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
    // Code page 932 is stateless, one code unit of the Basic Multilingual Plane to one or two
    // bytes, so each unit's bytes are asked of the converter once and kept: a name is then a
    // few look-ups, not a conversion. False where a unit has no form of its own (a surrogate
    // included): the converter then sees the whole text, as before.
    bool tableCp932(QStringView text, Bytes &out)
    {
        const size_t at = out.size();
        char *to = out.grow(size_t(text.size()) * 2);
        size_t k = 0;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            quint16 bytes = s_cp932[u].load(std::memory_order_relaxed);
            if (bytes == kUnasked) {
                bytes = askCp932(u);
                s_cp932[u].store(bytes, std::memory_order_relaxed);
            }
            if (bytes == kNoForm) {
                out.truncate(at);
                return false;
            }
            if (bytes < kTwoBytes) {
                to[k++] = char(bytes & 0xFF);
            } else {
                to[k++] = char(bytes >> 8);
                to[k++] = char(bytes & 0xFF);
            }
        }
        out.truncate(at + k);
        return true;
    }

    // One unit's bytes as the table keeps them: kOneByte | b, or lead << 8 | trail (a lead
    // byte is at least 0x81); kNoForm without a form.
    quint16 askCp932(char16_t u)
    {
        if (u < 0x80)
            return quint16(kOneByte | u); // ASCII, as a name of ASCII alone is written
        if (QChar::isSurrogate(u))
            return kNoForm;
        char to[4];
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetFromUnicode(m_cp932.get());
        const UChar from = u;
        const int32_t n = ucnv_fromUChars(m_cp932.get(), to, sizeof to, &from, 1, &status);
        if (U_FAILURE(status))
            return kNoForm;
        if (n == 1)
            return quint16(kOneByte | quint8(to[0]));
        if (n == 2 && quint8(to[0]) * 0x100 >= kTwoBytes)
            return quint16(quint8(to[0]) << 8 | quint8(to[1]));
        return kNoForm;
    }

    bool toCp932(const icu::UnicodeString &text, Bytes &out)
    {
        const size_t at = out.size();
        const int32_t capacity = text.length() * 2 + 4;
        char *to = out.grow(size_t(capacity));
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetFromUnicode(m_cp932.get());
        const int32_t written =
            ucnv_fromUChars(m_cp932.get(), to, capacity, text.getBuffer(), text.length(), &status);
        if (U_FAILURE(status)) {
            out.truncate(at);
            return false;
        }
        cp932::asciiControlsFromIcuBytes(to, size_t(written));
        out.truncate(at + size_t(written));
        return true;
    }

    static void doubleQuotes(Bytes &out, size_t start)
    {
        // 0x22 is never a trail byte in code page 932 nor part of a UTF-8 sequence, so doubling
        // it in the encoded bytes is exact.
        const size_t end = out.size();
        const auto *first =
            static_cast<const char *>(std::memchr(out.data() + start, '"', end - start));
        if (!first)
            return;
        const std::string tail(first, out.data() + end);
        out.truncate(size_t(first - out.data()));
        for (char c : tail) {
            out.append(c);
            if (c == '"')
                out.append('"');
        }
    }

    static constexpr quint16 kUnasked = 0;
    static constexpr quint16 kNoForm = 1;
    static constexpr quint16 kOneByte = 0x100;
    static constexpr quint16 kTwoBytes = 0x8100;
    // Shared by every encoder of the process: each entry is what the one converter gives, so
    // threads that fill the same one at once write the same value.
    static std::array<std::atomic<quint16>, 0x10000> s_cp932;

    CsvEncoding m_encoding;
    Converter m_cp932;
};

std::array<std::atomic<quint16>, 0x10000> Encoder::s_cp932{};

// Records of consecutive rows, encoded apart from the others: a piece of the file. A piece is
// a chunk of the list, so a chunk read back from the list's temporary file is read once.
constexpr size_t kRowsPerPiece = EntryTable::kChunkRows;
constexpr size_t kChunk = size_t(1) << 20;

// Where the records' rows come from: the finished list, or one the walk still adds to.
class Rows
{
public:
    explicit Rows(const EntryTable &table) : m_table(table) {}
    virtual ~Rows() = default;
    // The end of piece i's rows once all of them are there; 0 when there is no such piece.
    // May wait for the walk.
    virtual size_t pieceEnd(size_t i) = 0;
    const EntryTable &table() const { return m_table; }

private:
    const EntryTable &m_table;
};

class ListRows final : public Rows
{
public:
    explicit ListRows(const FileList &list) : Rows(list.Entries), m_list(list) {}
    size_t pieceEnd(size_t i) override
    {
        const auto n = size_t(m_list.gypos);
        const size_t first = i * kRowsPerPiece;
        return first < n ? std::min(n, first + kRowsPerPiece) : 0;
    }

private:
    const FileList &m_list;
};

// Appends the records of `rows`; false when a text has no form in the encoding.
bool appendRecords(std::span<const RowView> rows, const Bytes &label, Encoder &encoder,
                   Bytes &buffer, const std::function<void()> &flush)
{
    // Rows of one folder share their folder text; encode it once per folder.
    Bytes lastDirectoryBytes;
    bool haveDirectory = false;
    quint32 lastFolder = 0;
    for (const RowView &e : rows) {
        if (!encoder.appendQuoted(e.FileName, buffer))
            return false;
        buffer.append(',');
        if (!haveDirectory || e.folder != lastFolder) {
            lastDirectoryBytes.clear();
            if (!encoder.appendQuoted(e.Directory, lastDirectoryBytes))
                return false;
            lastFolder = e.folder;
            haveDirectory = true;
        }
        buffer.append(lastDirectoryBytes);
        buffer.append(',');
        // The rest of the record at once: the size, the date and time, the label, the kind.
        const std::string_view date = e.Date.view();
        constexpr size_t kFixed = 24 + 2 + 3 + 2 + 2 + 1 + 3;
        char *at = buffer.grow(kFixed + date.size() + e.Time.size() + label.size());
        char *const room = at;
        at = std::to_chars(at, at + 24, e.Size).ptr;
        *at++ = ',';
        *at++ = '"';
        at = std::copy(date.begin(), date.end(), at);
        at = std::copy_n("\",\"", 3, at);
        at = std::copy(e.Time.begin(), e.Time.end(), at);
        at = std::copy_n("\",", 2, at);
        at = std::copy_n(label.data(), label.size(), at);
        at = std::copy_n(",\"", 2, at);
        *at++ = e.typeLetter();
        at = std::copy_n("\"\r\n", 3, at);
        buffer.truncate(buffer.size() - (kFixed + date.size() + e.Time.size() + label.size()) +
                        size_t(at - room));
        if (flush && buffer.size() >= kChunk)
            flush();
    }
    return true;
}

// The pieces of records encoded on the pool's threads, each with a converter and a reader of
// its own, and handed to `take` in order on the calling thread. Stops at the first piece that
// has a text without a form; false then. Without a thread to be had the calling thread encodes
// every piece, the same bytes.
class PieceEncoder
{
public:
    PieceEncoder(Rows &rows, const Bytes &label, CsvEncoding encoding, parallel::Pool &pool,
                 int threads)
        : m_rows(rows), m_label(label), m_encoding(encoding),
          m_pieces(pool, parallel::PieceLimits{threads, 0}), m_encoders(size_t(m_pieces.workers())),
          m_readers(size_t(m_pieces.workers()))
    {
        m_pieces.make(parallel::Order::Any, [this](size_t i, Piece &piece, int worker) {
            piece.end = m_rows.pieceEnd(i);
            if (piece.end == 0)
                return parallel::Made::None;
            auto &encoder = m_encoders[size_t(worker)];
            if (!encoder)
                encoder.emplace(m_encoding);
            auto &reader = m_readers[size_t(worker)];
            if (!reader)
                reader.emplace(m_rows.table());
            piece.bytes.clear(); // keeps its room for the next piece
            piece.encoded = appendRecords(reader->read(i * kRowsPerPiece, piece.end), m_label,
                                          *encoder, piece.bytes, {});
            // Nothing after a piece that cannot be written is needed.
            return piece.encoded ? parallel::Made::Piece : parallel::Made::Last;
        });
    }

    // take(bytes, rows) for each piece in turn.
    template <typename Take> bool run(Take take)
    {
        bool encoded = true;
        m_pieces.run([&](size_t i, Piece &piece) {
            if (!piece.encoded) {
                encoded = false;
                return false;
            }
            take(piece.bytes, piece.end - i * kRowsPerPiece);
            return true;
        });
        return encoded;
    }

private:
    struct Piece
    {
        size_t end = 0;
        bool encoded = false;
        Bytes bytes;
    };

    Rows &m_rows;
    const Bytes &m_label;
    const CsvEncoding m_encoding;
    parallel::OrderedPieces<Piece> m_pieces;
    std::vector<std::optional<Encoder>> m_encoders;  // per worker
    std::vector<std::optional<RowReader>> m_readers; // per worker
};

// The heading record, with the byte-order mark UTF-8 starts with.
void appendHeading(Encoder &encoder, CsvEncoding encoding, Bytes &buffer)
{
    if (encoding == CsvEncoding::Utf8)
        buffer.append("\xEF\xBB\xBF", 3);
    for (int i = 0; i < kListColumns; ++i) {
        if (i)
            buffer.append(',');
        encoder.appendQuoted(QString::fromUtf16(kListHeadings[i]), buffer);
    }
    buffer.append("\r\n", 2);
}

// Writes the whole list into `out`, or, without one, only tries that every text has a form in
// the encoding. False when one has none. With several jobs the records are encoded in pieces
// on other threads; the bytes are the same.
bool writeRecords(const FileList &list, const QString &volumeLabel, CsvEncoding encoding,
                  OutputFile *out, parallel::Pool &workers)
{
    Encoder encoder(encoding);
    Bytes buffer;
    auto flush = [&] {
        if (out)
            out->write(buffer.data(), qint64(buffer.size()));
        buffer.clear();
    };
    appendHeading(encoder, encoding, buffer);

    Bytes label;
    if (!encoder.appendQuoted(volumeLabel, label))
        return false;

    ListRows rows(list);
    const auto n = size_t(list.gypos);
    if (workers.jobs() <= 1 || n <= kRowsPerPiece) {
        RowReader reader(list.Entries);
        for (size_t first = 0; first < n; first += kRowsPerPiece) {
            if (!appendRecords(reader.read(first, std::min(n, first + kRowsPerPiece)), label,
                               encoder, buffer, flush))
                return false;
        }
        flush();
        return true;
    }
    flush();
    PieceEncoder pieces(rows, label, encoding, workers, 0);
    return pieces.run([&](const Bytes &piece, size_t) {
        if (out)
            out->write(piece.data(), qint64(piece.size()));
    });
}

// The rows of a list the walk still adds to, as the feed gives them.
class FeedRows final : public Rows
{
public:
    FeedRows(RowFeed &feed, const EntryTable &table) : Rows(table), m_feed(feed) {}
    size_t pieceEnd(size_t i) override
    {
        const size_t first = i * kRowsPerPiece;
        const size_t end = m_feed.waitFor(first + kRowsPerPiece);
        return end > first ? end : 0;
    }

private:
    RowFeed &m_feed;
};

ReportError writeFailure(const OutputError &e)
{
    return ReportError(CsvWriteFailed, QStringLiteral("CSVファイルを書き込めません: ") + e.text());
}

} // namespace

QString CsvFallbackNote()
{
    return QStringLiteral("シフトJISで表せない文字があるため、UTF-8 (BOM付き) で保存しました。");
}

struct CsvStream::Impl
{
    Impl(FileList &l, QByteArray p, QString v, CsvEncoding e, OutputFile::Claim c,
         parallel::Pool &w)
        : list(l), path(std::move(p)), label(std::move(v)), encoding(e), claim(c), workers(w),
          writtenAs(e)
    {
    }
    ~Impl()
    {
        if (onSealed)
            list.setOnSealed({});
    }

    // With one job the records of each chunk are encoded on the list's own thread as the chunk
    // is sealed, while its rows are fresh in memory (only a start over in UTF-8 reads rows back
    // from the list's temporary file); at the end only the last chunk is left to write.
    void begin()
    {
        try {
            beginIn(encoding);
            if (!encodable) // the label has no form in code page 932
                beginIn(CsvEncoding::Utf8);
        } catch (...) {
            failed = true;
            out.reset();
            return;
        }
        onSealed = true;
        list.setOnSealed([this](size_t rows) { take(rows); });
    }

    // The file begun in `e`: its heading in the buffer, the label's bytes, no rows yet.
    void beginIn(CsvEncoding e)
    {
        writtenAs = e;
        encoder.emplace(e);
        buffer.clear();
        appendHeading(*encoder, e, buffer);
        labelBytes.clear();
        encodable = encoder->appendQuoted(label, labelBytes);
        written = 0;
    }

    void take(size_t rows)
    {
        if (!out || failed || !encodable || rows <= written)
            return;
        try {
            if (!encodeRows(rows) && writtenAs == CsvEncoding::Cp932) {
                // A text without a code page 932 form makes the whole file UTF-8, as WriteCsv
                // would write it: started over now, the rows so far read back once.
                out->rewind();
                beginIn(CsvEncoding::Utf8);
                encodable = encodeRows(rows);
            }
        } catch (...) {
            failed = true; // WriteCsv starts over, and tells of what still fails
        }
        if (failed || !encodable)
            out.reset(); // dropped, as if never begun
    }

    bool encodeRows(size_t rows)
    {
        auto flush = [this] {
            out->write(buffer.data(), qint64(buffer.size()));
            buffer.clear();
        };
        if (!reader)
            reader.emplace(list.Entries);
        for (size_t first = written; first < rows; first += kRowsPerPiece) {
            const size_t end = std::min(rows, first + kRowsPerPiece);
            if (!appendRecords(reader->read(first, end), labelBytes, *encoder, buffer, flush))
                return false;
        }
        written = rows;
        return true;
    }

    // The last rows, once the walk is over; false when the stream was dropped.
    bool end()
    {
        list.sealRows(); // the last chunk reaches take()
        list.setOnSealed({});
        onSealed = false;
        if (!out)
            return false;
        try {
            out->write(buffer.data(), qint64(buffer.size()));
            buffer.clear();
        } catch (...) {
            failed = true;
        }
        return !failed;
    }

    void run(RowFeed &feed)
    {
        try {
            beginIn(encoding);
            if (!encodable)
                return; // the label is not in this encoding: WriteCsv starts over
            out->write(buffer.data(), qint64(buffer.size()));
            buffer.clear();
            FeedRows rows(feed, list.Entries);
            // The walk gives rows more slowly than this thread encodes them, so the helpers
            // are asked for only once the first piece is there: by then the walk has offered
            // its work, and the pool's helpers, taken first come first served, all go to it.
            // They come here when it ends, for what is left. Asked for any earlier, two of
            // them would wait here for rows through the whole walk, and the walk would be
            // short of them.
            feed.waitFor(kRowsPerPiece);
            constexpr int kStreamJobs = 3;
            PieceEncoder pieces(rows, labelBytes, encoding, workers, kStreamJobs);
            encodable = pieces.run([&](const Bytes &piece, size_t count) {
                out->write(piece.data(), qint64(piece.size()));
                written += count;
            });
        } catch (...) {
            failed = true; // WriteCsv starts over, and tells of what still fails
        }
    }

    FileList &list;
    const QByteArray path;
    const QString label;
    const CsvEncoding encoding;
    const OutputFile::Claim claim;
    parallel::Pool &workers;
    std::unique_ptr<OutputFile> out; // null: the stream does nothing
    // Written by the reader's thread, read once it is joined.
    bool encodable = false;
    bool failed = false;
    size_t written = 0;
    CsvEncoding writtenAs; // UTF-8 once a text had no code page 932 form
    // What beginIn makes: the heading and the label's bytes, in the encoder's form.
    std::optional<Encoder> encoder;
    Bytes labelBytes;
    Bytes buffer;
    // One job: the list's thread encodes each chunk as it is sealed.
    bool onSealed = false;
    std::optional<RowReader> reader;
    FeedReader feedReader{list}; // last: stopped before what it writes into goes
};

CsvStream::CsvStream(FileList &list, const QByteArray &path, const QString &label,
                     CsvEncoding encoding, OutputFile::Claim claim, parallel::Pool &workers)
    : m_d(std::make_unique<Impl>(list, path, label, encoding, claim, workers))
{
    // What is written into directly is settled after the walk (a FIFO would even hold the
    // walk up until someone reads it), and a list already begun is not the whole list.
    if (path.isEmpty() || list.gypos != 0 || isStandardOutputPath(path))
        return;
    struct stat target;
    if (::stat(path.constData(), &target) == 0 && !S_ISREG(target.st_mode))
        return;
    try {
        auto out = std::make_unique<OutputFile>(path, claim);
        out->setWorkers(workers);
        out->open();
        // A named temporary would be listed by a walk of its own folder.
        if (out->isDirectTarget() || out->hasNamedTemporary())
            return;
        m_d->out = std::move(out);
    } catch (const OutputError &) {
        m_d->out.reset(); // WriteCsv tries again and tells why it cannot
        return;
    }
    if (workers.jobs() <= 1)
        m_d->begin();
    else if (!m_d->feedReader.start([this](RowFeed &feed) { m_d->run(feed); }, workers))
        m_d->out.reset();
}

CsvStream::~CsvStream() = default;

OutputFile *CsvStream::finish(const QString &label, const QByteArray &path, CsvEncoding encoding,
                              OutputFile::Claim claim)
{
    if (m_d->onSealed)
        m_d->end();
    if (!m_d->out)
        return nullptr;
    m_d->feedReader.stop(true);
    // Anything unlike what WriteCsv would write now, and the file is made afresh.
    const bool whole = !m_d->failed && m_d->encodable && m_d->written == size_t(m_d->list.gypos) &&
                       label == m_d->label && path == m_d->path && encoding == m_d->encoding &&
                       claim == m_d->claim;
    if (!whole) {
        m_d->out.reset(); // dropped, as if never begun
        return nullptr;
    }
    return m_d->out.get();
}

CsvEncoding CsvStream::writtenEncoding() const
{
    return m_d->writtenAs;
}

CsvResult WriteCsv(const FileList &list, SharedState &state, RunFeedback &feedback, Viewer &viewer,
                   CsvEncoding requested, OutputFile::Claim claim, parallel::Pool &workers,
                   CsvStream *stream)
{
    feedback.setStatusText(QStringLiteral("CSV形式のファイルを保存中"));
    CsvResult result;
    result.encoding = requested;
    OutputFile *streamed = nullptr;
    if (stream)
        streamed = stream->finish(state.VolumeLabel, state.OutputPath, requested, claim);
    try {
        if (streamed) {
            result.encoding = stream->writtenEncoding();
            result.path = streamed->commit();
        } else {
            OutputFile out(state.OutputPath, claim);
            out.setWorkers(workers);
            out.open();
            // What goes straight into a device or a pipe cannot be taken back, so the encoding
            // is settled before the first byte.
            if (out.isDirect() && requested != CsvEncoding::Utf8 &&
                !writeRecords(list, state.VolumeLabel, requested, nullptr, workers))
                result.encoding = CsvEncoding::Utf8;
            if (!writeRecords(list, state.VolumeLabel, result.encoding, &out, workers)) {
                result.encoding = CsvEncoding::Utf8;
                out.rewind();
                writeRecords(list, state.VolumeLabel, result.encoding, &out, workers);
            }
            result.direct = out.isDirectTarget();
            result.standardOutput = out.isStandardOutput();
            result.path = out.commit();
        }
    } catch (const OutputError &e) {
        throw writeFailure(e);
    }
    if (!result.direct) {
        // As text: a spreadsheet's import would evaluate a name such as "=1+1".
        viewer.openText(result.path);
        result.viewerFailure = viewer.failure();
    }
    state.OutputPath.clear();
    feedback.setStatusText(result.encoding == requested ? QString() : CsvFallbackNote());
    return result;
}
