#include "report/CsvWriter.h"

#include "base/OutputFile.h"
#include "base/SharedState.h"
#include "report/ReportError.h"
#include "report/Viewer.h"
#include "scan/FileList.h"

#include <QStringList>

#include <charconv>
#include <memory>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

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
        const icu::UnicodeString source(false, reinterpret_cast<const UChar *>(text.utf16()),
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

// Writes the whole list into `out`, or, without one, only tries that every text has a form in
// the encoding. False when one has none.
bool writeRecords(const FileList &list, const QString &volumeLabel, CsvEncoding encoding,
                  OutputFile *out)
{
    Encoder encoder(encoding);
    QByteArray buffer;
    constexpr qsizetype kChunk = 1 << 20;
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
    // Rows of one folder share their folder text; encode it once per folder.
    QString lastDirectory;
    QByteArray lastDirectoryBytes;
    bool haveDirectory = false;

    for (qint32 k = 0; k < list.gypos; ++k) {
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
        if (buffer.size() >= kChunk)
            flush();
    }
    flush();
    return true;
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
                   CsvEncoding requested, OutputFile::Claim claim)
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
            !writeRecords(list, state.VolumeLabel, requested, nullptr))
            result.encoding = CsvEncoding::Utf8;
        if (!writeRecords(list, state.VolumeLabel, result.encoding, &out)) {
            result.encoding = CsvEncoding::Utf8;
            out.rewind();
            writeRecords(list, state.VolumeLabel, result.encoding, &out);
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
