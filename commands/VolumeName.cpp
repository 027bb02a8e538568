#include "commands/VolumeName.h"

#include <QStorageInfo>
#include <QStringDecoder>

#include <memory>
#include <unicode/ucnv.h>

namespace {
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

QString fromCp932(const QByteArray &bytes, bool &ok)
{
    ok = false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter *)> conv(ucnv_open("windows-31j", &status),
                                                             ucnv_close);
    if (U_FAILURE(status))
        return {};
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    QString out(bytes.size() + 1, Qt::Uninitialized);
    const int32_t n =
        ucnv_toUChars(conv.get(), reinterpret_cast<UChar *>(out.data()), int32_t(out.size()),
                      bytes.constData(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        return {};
    out.resize(n);
    ok = true;
    return out;
}
} // namespace

QString decodeEscapedLabel(const QString &reported)
{
    if (!reported.contains(QLatin1String("\\x")))
        return reported;
    QByteArray bytes;
    bool escaped = false;
    for (qsizetype i = 0; i < reported.size(); ++i) {
        if (reported.at(i) == QLatin1Char('\\') && i + 3 < reported.size() &&
            reported.at(i + 1) == QLatin1Char('x') && hexValue(reported.at(i + 2)) >= 0 &&
            hexValue(reported.at(i + 3)) >= 0) {
            bytes.append(char(hexValue(reported.at(i + 2)) * 16 + hexValue(reported.at(i + 3))));
            i += 3;
            escaped = true;
        } else {
            // Text the system left as it was: its own UTF-8 bytes.
            const qsizetype start = i;
            if (reported.at(i).isHighSurrogate() && i + 1 < reported.size())
                ++i;
            bytes.append(reported.mid(start, i - start + 1).toUtf8());
        }
    }
    if (!escaped)
        return reported;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString asUtf8 = utf8.decode(bytes);
    if (!utf8.hasError())
        return asUtf8;
    bool ok = false;
    const QString asCp932 = fromCp932(bytes, ok);
    return ok ? asCp932 : reported;
}

QString GetVol(const QString &path)
{
    return decodeEscapedLabel(QStorageInfo(path).name());
}
