#include "commands/VolumeName.h"

#include "base/NameText.h"

#include <QFile>
#include <QStorageInfo>
#include <QStringDecoder>

#include <memory>
#include <sys/stat.h>
#include <unicode/ucnv.h>

namespace {
bool sameDevice(const QByteArray &a, const QByteArray &b)
{
    struct stat sa, sb;
    return ::stat(a.constData(), &sa) != 0 || ::stat(b.constData(), &sb) != 0 ||
           sa.st_dev == sb.st_dev;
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
    // The system's escapes are the names' own; the text it left as it was is its UTF-8.
    const QByteArray bytes = NameText::toBytes(reported);
    if (bytes == reported.toUtf8())
        return reported;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString asUtf8 = utf8.decode(bytes);
    if (!utf8.hasError())
        return asUtf8;
    bool ok = false;
    const QString asCp932 = fromCp932(bytes, ok);
    return ok ? asCp932 : reported;
}

QString GetVol(const QByteArray &path)
{
    // Qt finds the volume of a path it can read as text: one whose name is not UTF-8 lies on
    // the volume of the nearest folder above it that can be, unless another is mounted between.
    QByteArray known = path;
    while (QFile::encodeName(QFile::decodeName(known)) != known) {
        const qsizetype slash = known.lastIndexOf('/');
        known = slash > 0 ? known.left(slash) : QByteArray("/");
    }
    QStorageInfo volume(QFile::decodeName(known));
    if (!sameDevice(known, path)) {
        struct stat target;
        ::stat(path.constData(), &target);
        volume = QStorageInfo();
        qsizetype longest = -1;
        for (const QStorageInfo &v : QStorageInfo::mountedVolumes()) {
            struct stat st;
            const QByteArray root = QFile::encodeName(v.rootPath());
            if (::stat(root.constData(), &st) == 0 && st.st_dev == target.st_dev &&
                root.size() > longest) {
                volume = v;
                longest = root.size();
            }
        }
    }
    return decodeEscapedLabel(volume.name());
}
