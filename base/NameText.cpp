#include "base/NameText.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isHex(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

int hexValue(char16_t c)
{
    if (c <= u'9')
        return c - u'0';
    return (c | 0x20) - u'a' + 10;
}

// The length of the valid UTF-8 sequence at `p` (the shortest form, no surrogates, nothing
// beyond U+10FFFF); 0 when the byte there begins none.
qsizetype sequenceAt(const uchar *p, const uchar *end)
{
    const uchar b = p[0];
    if (b < 0x80)
        return 1;
    auto continues = [&](qsizetype i, uchar low = 0x80, uchar high = 0xBF) {
        return p + i < end && p[i] >= low && p[i] <= high;
    };
    if (b >= 0xC2 && b <= 0xDF)
        return continues(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const uchar low = b == 0xE0 ? 0xA0 : 0x80;  // E0 80..9F would be overlong
        const uchar high = b == 0xED ? 0x9F : 0xBF; // ED A0..BF are the surrogates
        return continues(1, low, high) && continues(2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const uchar low = b == 0xF0 ? 0x90 : 0x80;
        const uchar high = b == 0xF4 ? 0x8F : 0xBF;
        return continues(1, low, high) && continues(2) && continues(3) ? 4 : 0;
    }
    return 0; // a continuation byte on its own, C0, C1, F5 and above
}

// A backslash at `p` that the text would read as the start of an escape.
bool looksLikeEscape(const uchar *p, const uchar *end)
{
    return end - p >= 4 && p[0] == '\\' && p[1] == 'x' && isHex(p[2]) && isHex(p[3]);
}

// The bytes at `p` that stand for themselves in the text: a valid UTF-8 sequence, but not a
// backslash that would read as the start of an escape. 0: the byte there is written as an
// escape.
qsizetype ownSequenceAt(const uchar *p, const uchar *end)
{
    return *p == '\\' && looksLikeEscape(p, end) ? 0 : sequenceAt(p, end);
}

// ASCII without a backslash: bytes that are their own text, unit for unit. (A pass with no
// early way out, which the compiler makes wide.)
bool plainAscii(const uchar *begin, const uchar *end)
{
    uchar high = 0;
    bool backslash = false;
    for (const uchar *q = begin; q < end; ++q) {
        high |= *q;
        backslash |= *q == '\\';
    }
    return high < 0x80 && !backslash;
}

} // namespace

namespace NameText {

QString fromBytes(QByteArrayView bytes)
{
    const auto *begin = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *end = begin + bytes.size();
    // Most names are ASCII without a backslash, the rest mostly valid UTF-8 without one: they
    // are their own text.
    if (plainAscii(begin, end))
        return QString::fromLatin1(bytes);
    const uchar *p = begin;
    while (p < end) {
        const qsizetype n = ownSequenceAt(p, end);
        if (n == 0)
            break;
        p += n;
    }
    if (p == end)
        return QString::fromUtf8(bytes);

    QString out;
    out.reserve(bytes.size() + 8);
    out.append(QString::fromUtf8(reinterpret_cast<const char *>(begin), p - begin));
    while (p < end) {
        const uchar *run = p;
        qsizetype n = 0;
        while (p < end && (n = ownSequenceAt(p, end)) != 0)
            p += n;
        if (p > run)
            out.append(QString::fromUtf8(reinterpret_cast<const char *>(run), p - run));
        if (p == end)
            break;
        const char escape[] = {'\\', 'x', kHex[*p >> 4], kHex[*p & 0xF]};
        out.append(QLatin1StringView(escape, 4));
        ++p;
    }
    return out;
}

void appendFromBytes(QByteArrayView bytes, std::vector<char16_t> &out)
{
    const auto *begin = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *end = begin + bytes.size();
    // The common case, a name in ASCII without a backslash, needs no text of its own.
    if (plainAscii(begin, end)) {
        out.insert(out.end(), begin, end);
        return;
    }
    // Half the names of a tree may be in another script: they are decoded here, to the same
    // units fromBytes gives, without a string of their own.
    const size_t start = out.size();
    out.resize(start + 4 * size_t(bytes.size())); // an escape is the longest: 4 units a byte
    char16_t *o = out.data() + start;
    for (const uchar *p = begin; p < end;) {
        const uchar b = *p;
        const qsizetype n = ownSequenceAt(p, end);
        if (n == 1) {
            *o++ = b;
            ++p;
            continue;
        }
        if (n == 0) {
            *o++ = u'\\';
            *o++ = u'x';
            *o++ = char16_t(kHex[b >> 4]);
            *o++ = char16_t(kHex[b & 0xF]);
            ++p;
            continue;
        }
        char32_t c = n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (qsizetype i = 1; i < n; ++i)
            c = (c << 6) | (p[i] & 0x3F);
        p += n;
        if (c < 0x10000) {
            *o++ = char16_t(c);
        } else {
            *o++ = char16_t(0xD800 + ((c - 0x10000) >> 10));
            *o++ = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    out.resize(size_t(o - out.data()));
}

QByteArray toBytes(QStringView text)
{
    if (!text.contains(u'\\'))
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size() + 8);
    qsizetype run = 0;
    for (qsizetype i = 0; i + 3 < text.size(); ++i) {
        if (text[i] != u'\\' || text[i + 1] != u'x' || !isHex(text[i + 2].unicode()) ||
            !isHex(text[i + 3].unicode()))
            continue;
        out.append(text.mid(run, i - run).toUtf8());
        out.append(char(hexValue(text[i + 2].unicode()) * 16 + hexValue(text[i + 3].unicode())));
        i += 3;
        run = i + 1;
    }
    out.append(text.mid(run).toUtf8());
    return out;
}

QString ofOutputPath(QByteArrayView path)
{
    return path == "-" ? QStringLiteral("標準出力") : fromBytes(path);
}

} // namespace NameText
