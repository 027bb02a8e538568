#include "report/CsvWriter.h"

#include "base/SharedState.h"
#include "report/ReportError.h"
#include "report/Viewer.h"
#include "scan/FileList.h"

#include <QSaveFile>

#include <charconv>
#include <memory>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

namespace {

enum CsvErrorCode { CsvOpenFailed = 301, CsvWriteFailed = 302, CsvEncoderMissing = 303 };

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
        // Names from other systems may arrive decomposed; composed they encode.
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
        icu::UnicodeString source(false, reinterpret_cast<const UChar *>(text.utf16()),
                                  int32_t(text.size()));
        icu::UnicodeString composed;
        const icu::UnicodeString *use = &source;
        if (U_SUCCESS(status) && !nfc->isNormalized(source, status)) {
            status = U_ZERO_ERROR;
            composed = nfc->normalize(source, status);
            if (U_SUCCESS(status))
                use = &composed;
        }
        if (m_encoding == CsvEncoding::Utf8) {
            std::string utf8;
            use->toUTF8String(utf8);
            out.append(utf8.data(), qsizetype(utf8.size()));
            return true;
        }
        const qsizetype at = out.size();
        const int32_t capacity = use->length() * 2 + 4;
        out.resize(at + capacity);
        status = U_ZERO_ERROR;
        ucnv_resetFromUnicode(m_cp932.get());
        const int32_t written = ucnv_fromUChars(m_cp932.get(), out.data() + at, capacity,
                                                use->getBuffer(), use->length(), &status);
        if (U_FAILURE(status)) {
            out.resize(at);
            return false;
        }
        out.resize(at + written);
        return true;
    }

private:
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

// Writes the whole file; false when a text has no form in the requested encoding.
bool writeFile(const FileList &list, const QString &volumeLabel, const QString &path,
               CsvEncoding encoding)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ReportError(CsvOpenFailed,
                          QStringLiteral("CSVファイルを作成できません: %1 (%2)")
                              .arg(path, file.errorString()));
    Encoder encoder(encoding);
    QByteArray buffer;
    constexpr qsizetype kChunk = 1 << 20;
    buffer.reserve(kChunk + 4096);
    auto flush = [&] {
        if (file.write(buffer) != buffer.size())
            throw ReportError(CsvWriteFailed, QStringLiteral("CSVファイルに書き込めません: %1 (%2)")
                                                  .arg(path, file.errorString()));
        buffer.clear();
    };

    if (encoding == CsvEncoding::Utf8)
        buffer.append("\xEF\xBB\xBF");
    const QStringList headings =
        QString::fromUtf8(kHeading).split(QLatin1Char(','));
    for (qsizetype i = 0; i < headings.size(); ++i) {
        if (i)
            buffer.append(',');
        encoder.appendQuoted(headings[i], buffer);
    }
    buffer.append("\r\n");

    QByteArray label;
    if (!encoder.appendQuoted(volumeLabel, label)) {
        file.cancelWriting();
        return false;
    }
    // Rows of one folder share their folder text; encode it once per folder.
    QString lastDirectory;
    QByteArray lastDirectoryBytes;
    bool haveDirectory = false;

    for (qint32 k = 0; k < list.gypos; ++k) {
        const FileEntry &e = list.Entries[k];
        if (!encoder.appendQuoted(e.FileName, buffer)) {
            file.cancelWriting();
            return false;
        }
        buffer.append(',');
        if (!haveDirectory || e.Directory.constData() != lastDirectory.constData() ||
            e.Directory != lastDirectory) {
            lastDirectoryBytes.clear();
            if (!encoder.appendQuoted(e.Directory, lastDirectoryBytes)) {
                file.cancelWriting();
                return false;
            }
            lastDirectory = e.Directory;
            haveDirectory = true;
        }
        buffer.append(lastDirectoryBytes);
        buffer.append(',');
        char digits[24];
        const auto res = std::to_chars(digits, digits + sizeof digits, e.Size);
        buffer.append(digits, res.ptr - digits);
        buffer.append(",\"", 2);
        buffer.append(e.Date.data(), qsizetype(e.Date.size()));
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
    if (!file.commit())
        throw ReportError(CsvWriteFailed, QStringLiteral("CSVファイルを保存できません: %1 (%2)")
                                              .arg(path, file.errorString()));
    return true;
}

} // namespace

QString CsvFallbackNote()
{
    return QStringLiteral("シフトJISで表せない文字があるため、UTF-8 (BOM付き) で保存しました。");
}

CsvResult WriteCsv(const FileList &list, SharedState &state, RunFeedback &feedback, Viewer &viewer,
                   CsvEncoding requested)
{
    feedback.setStatusText(QStringLiteral("CSV形式のファイルを保存中"));
    CsvResult result;
    result.path = state.OutputPath;
    result.encoding = requested;
    if (!writeFile(list, state.VolumeLabel, result.path, requested)) {
        result.encoding = CsvEncoding::Utf8;
        writeFile(list, state.VolumeLabel, result.path, CsvEncoding::Utf8);
    }
    viewer.open(result.path);
    state.OutputPath.clear();
    feedback.setStatusText(result.encoding == requested
                               ? QString()
                               : CsvFallbackNote());
    return result;
}
