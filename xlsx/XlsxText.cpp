/*
 * Converts between worksheet text and program values: a cell reference is parsed into 0-based
 * indexes, and column names, numbers, cell text and attribute text are appended to a string the
 * caller owns. No function keeps state between calls, and the append functions add at the end of
 * `out` without touching what it already holds, so a caller can build a long run of XML in one
 * buffer. Cell text arrives as UTF-16 and leaves as UTF-8 in a single pass, with plain ASCII
 * copied in runs and everything else handled one character at a time.
 */
#include "xlsx/XlsxText.h"

#include <charconv>
#include <cstring>

namespace xlsx {

// Reads letters, then digits, and writes `column` and `row` only when the result is Ok. For "C12"
// the letters give 3 and the digits 12, which become column 2 and row 11.
RefStatus parseCellRef(QStringView ref, int &column, int &row)
{
    const char16_t *p = ref.utf16();
    const char16_t *end = p + ref.size();
    int col = 0;
    int letters = 0;
    for (; p != end; ++p) {
        char16_t c = *p;
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - (u'a' - u'A'));
        if (c < u'A' || c > u'Z')
            break;
        // Saturate: anything past XFD is just "too far", and must not overflow.
        if (col <= kMaxColumns)
            col = col * 26 + (c - u'A' + 1);
        ++letters;
    }
    // A reference needs both parts, so "C" and "12" fail here. Refusing a leading zero also rules
    // out row 0, so the row stored below cannot be negative.
    if (letters == 0 || p == end || *p == u'0')
        return RefStatus::Malformed;
    int64_t r = 0;
    for (; p != end; ++p) {
        const char16_t c = *p;
        if (c < u'0' || c > u'9')
            return RefStatus::Malformed;
        // Stops growing once past the limit, as the column does, but the loop still checks every
        // remaining character.
        if (r <= kMaxRows)
            r = r * 10 + (c - u'0');
    }
    // The limits are tested after the whole text has been scanned, so bad syntax wins over a range
    // error, and a column too far wins over a row too far.
    if (col > kMaxColumns)
        return RefStatus::ColumnBeyond;
    if (r > kMaxRows)
        return RefStatus::RowBeyond;
    column = col - 1;
    row = int(r - 1);
    return RefStatus::Ok;
}

void appendColumnName(std::string &out, int column)
{
    char buf[4];
    int n = 0;
    // Column letters have no zero digit, hence the c - 1 in both places. Column 27 starts as c =
    // 28: 27 % 26 gives B, then c becomes 1 and gives A. The letters come out last first and are
    // reversed below to "AB".
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        buf[n++] = char('A' + (c - 1) % 26);
    while (n)
        out.push_back(buf[--n]);
}

void appendUnsigned(std::string &out, uint64_t value)
{
    // The longest 64-bit value takes 20 characters. to_chars writes no terminating null, so r.ptr
    // marks the end of the digits.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void appendSigned(std::string &out, int64_t value)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void appendDouble(std::string &out, double value)
{
    // Without a precision, to_chars picks the shortest exact form, at most 24 characters, and uses
    // a decimal point whatever the locale.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

namespace {

bool isHex(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// "_x0041_" in a text would be read back as "A"; such an underscore is written as _x005F_.
bool startsEscapeSequence(const char16_t *p, const char16_t *end)
{
    // The length is tested first so that p[1] to p[6] stay inside the text. The caller has already
    // seen the underscore at p[0].
    return end - p >= 7 && (p[1] == u'x' || p[1] == u'X') && isHex(p[2]) && isHex(p[3]) &&
           isHex(p[4]) && isHex(p[5]) && p[6] == u'_';
}

// Writes exactly four hex digits, enough for one UTF-16 unit: a carriage return becomes _x000D_.
void appendEscapedCode(std::string &out, unsigned code)
{
    static const char hex[] = "0123456789ABCDEF";
    const char buf[7] = {'_',
                         'x',
                         hex[(code >> 12) & 15],
                         hex[(code >> 8) & 15],
                         hex[(code >> 4) & 15],
                         hex[code & 15],
                         '_'};
    out.append(buf, 7);
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Characters an ASCII run may copy as they are.
constexpr bool plainAscii(char16_t c)
{
    return c >= 0x20 && c < 0x7f && c != u'&' && c != u'<' && c != u'>' && c != u'_';
}

} // namespace

bool appendCellText(std::string &out, QStringView text)
{
    const char16_t *begin = text.utf16();
    qsizetype n = text.size();
    if (n > kMaxTextLength) {
        // The cap counts UTF-16 units, not output bytes. Reading begin[n] is valid because the
        // text is longer than the cap here.
        n = kMaxTextLength;
        // Keep a surrogate pair whole: drop its first half rather than split it.
        if (QChar::isHighSurrogate(begin[n - 1]) && QChar::isLowSurrogate(begin[n]))
            --n;
    }
    const char16_t *p = begin;
    const char16_t *end = begin + n;
    while (p != end) {
        const char16_t *run = p;
        while (p != end && plainAscii(*p))
            ++p;
        if (p != run) {
            // Grows the string once for the whole run and fills it in place, instead of appending
            // character by character.
            const size_t at = out.size();
            out.resize(at + size_t(p - run));
            char *dst = out.data() + at;
            for (const char16_t *q = run; q != p; ++q)
                *dst++ = char(*q);
            if (p == end)
                break;
        }
        const char16_t c = *p;
        if (c < 0x80) {
            switch (c) {
            case u'&':
                out.append("&amp;", 5);
                break;
            case u'<':
                out.append("&lt;", 4);
                break;
            case u'>':
                out.append("&gt;", 4);
                break;
            case u'_':
                if (startsEscapeSequence(p, end))
                    out.append("_x005F_", 7);
                else
                    out.push_back('_');
                break;
            case u'\t':
            case u'\n':
                out.push_back(char(c));
                break;
            default:
                // Other control characters, CR included (XML would turn it into LF).
                appendEscapedCode(out, c);
                break;
            }
            ++p;
        } else if (c < 0x800) {
            // Two bytes: U+00E9 gives C3 A9.
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
            ++p;
        } else if (QChar::isSurrogate(c)) {
            if (QChar::isHighSurrogate(c) && p + 1 != end && QChar::isLowSurrogate(p[1])) {
                // Both halves make one code point and one four-byte sequence, so p moves by two:
                // D83D DE00 is U+1F600, written F0 9F 98 80.
                const char32_t u = QChar::surrogateToUcs4(c, p[1]);
                out.push_back(char(0xF0 | (u >> 18)));
                out.push_back(char(0x80 | ((u >> 12) & 0x3F)));
                out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
                out.push_back(char(0x80 | (u & 0x3F)));
                p += 2;
            } else {
                // A lone half is no character at all: the replacement character stands in.
                out.append("\xEF\xBF\xBD", 3);
                ++p;
            }
        } else if (c == 0xFFFE || c == 0xFFFF) {
            // XML 1.0 does not allow these two code points even in UTF-8.
            appendEscapedCode(out, c);
            ++p;
        } else {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
            ++p;
        }
    }
    // Looks at the ends of the text as capped, since a cut can leave a blank last. Empty text
    // needs no preserving.
    return n > 0 && (isBlank(begin[0]) || isBlank(begin[n - 1]));
}

// Takes null-terminated text whose bytes above ASCII pass through unchanged. Tabs and line breaks
// become character references, because an XML parser turns raw ones in an attribute into spaces.
void appendAttributeText(std::string &out, const char *text)
{
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '"':
            out.append("&quot;");
            break;
        case '\t':
            out.append("&#9;");
            break;
        case '\n':
            out.append("&#10;");
            break;
        case '\r':
            out.append("&#13;");
            break;
        default:
            out.push_back(*p);
        }
    }
}

} // namespace xlsx
