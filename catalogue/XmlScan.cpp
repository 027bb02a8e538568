/*
 * Cuts XML that arrives in chunks into tokens and decodes the text in them. next() drives the
 * work: tryNext() takes or passes over one whole token, or leaves the position as it was, and then
 * more() adds a chunk for another attempt. Names, attributes and text are views, mostly into the
 * buffer, so they must be used or copied before the next token is asked for. The stack of open
 * names is kept apart from the buffer, and end tags are checked against it. The free functions at
 * the end decode entities and the escapes of cell texts.
 */
#include "catalogue/XmlScan.h"

#include <cstring>

namespace catalogue_detail {

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Cuts after the first colon, so "x:row" gives "row". The result is a view into the same bytes.
std::string_view localOf(std::string_view name)
{
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] == ':')
            return name.substr(i + 1);
    return name;
}

// Expects a code point up to 0x10FFFF that is no surrogate half; the callers see to that. For
// 0x3042 the third branch gives E3 81 82.
void appendUtf8(std::string &out, uint32_t code)
{
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | (code >> 6)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(char(0xE0 | (code >> 12)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (code >> 18)));
        out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// The false is Fault's tooLong: errors in the XML itself come through here, while more() throws
// the length fault directly.
void XmlScan::fail(const std::string &what)
{
    throw Fault{false, what};
}

XmlScan::XmlScan(Source source, size_t most) : m_source(std::move(source)), m_most(most) {}

// m_most takes the size before the string is moved, which relies on it being declared before
// m_buf. With that limit and m_ended set, more() neither faults on length nor calls the empty
// m_source. The names in `open` let end tags match elements that began before the piece.
XmlScan::XmlScan(std::string &&whole, const std::vector<std::string> &open, size_t endDepth)
    : m_most(whole.size()), m_buf(std::move(whole)), m_ended(true), m_rootSeen(!open.empty()),
      m_names(open), m_depth(open.size()), m_endDepth(endDepth)
{
}

XmlScan::XmlScan(Source source, size_t most, const std::vector<std::string> &open, size_t endDepth)
    : m_source(std::move(source)), m_most(most), m_rootSeen(!open.empty()), m_names(open),
      m_depth(open.size()), m_endDepth(endDepth)
{
}

// Erases what was consumed before appending, so every view into the buffer is invalid afterwards.
bool XmlScan::more()
{
    // Checked before reading, so the unread rest can pass the limit by at most the chunk added
    // last.
    if (m_buf.size() - m_pos > m_most)
        throw Fault{true, std::string()};
    if (m_ended)
        return false;
    std::string_view chunk;
    if (!m_source(chunk)) {
        m_ended = true;
        return false;
    }
    if (m_pos > 0) {
        m_buf.erase(0, m_pos);
        m_pos = 0;
    }
    m_buf.append(chunk);
    return true;
}

XmlScan::Token XmlScan::next()
{
    for (;;) {
        const Step step = tryNext();
        if (step == Step::Token)
            return m_token;
        if (step == Step::Skipped)
            continue;
        // The token is not whole in what is held: read more, or end the part.
        if (more())
            continue;
        if (m_pos < m_buf.size()) {
            // m_ended is set by now, so tryNext() takes the text up to the end of the buffer and
            // the loop cannot stall here.
            if (m_buf[m_pos] != '<')
                continue; // text to the end of the part, whole now that the end is known
            endsInside();
        }
        if (m_depth > m_endDepth)
            fail("要素 <" + m_names[m_depth - 1] + "> が閉じないまま終わっています");
        // m_names keeps the strings of closed elements, so the entry at m_depth still names the
        // one closed too early.
        if (m_depth < m_endDepth)
            fail("要素 <" + m_names[m_depth] + "> が途中で閉じています");
        if (!m_rootSeen)
            fail("要素がありません");
        // The position stays at the end, so a further call gives EndOfPart again.
        return Token::EndOfPart;
    }
}

void XmlScan::endsInside() const
{
    const char *p = m_buf.data() + m_pos;
    if (m_buf.size() - m_pos >= 4 && std::memcmp(p, "<!--", 4) == 0)
        fail("コメントが閉じないまま終わっています");
    fail("タグが閉じないまま終わっています");
}

// Returns More before it changes any member, so the same token can be scanned again from its first
// byte once the buffer has grown.
XmlScan::Step XmlScan::tryNext()
{
    const char *const base = m_buf.data();
    const char *const begin = base + m_pos;
    const char *const end = base + m_buf.size();
    if (begin == end)
        return Step::More;
    if (*begin != '<') {
        // Most texts of a sheet are a few characters long.
        const char *lt = begin + 1;
        const char *near = std::min(end, begin + 16);
        while (lt < near && *lt != '<')
            ++lt;
        // When the short loop stopped at the end of the buffer, the length here is 0 and memchr
        // gives null, the same as finding no "<".
        if (lt == near)
            lt = static_cast<const char *>(std::memchr(lt, '<', size_t(end - lt)));
        if (!lt) {
            // The text may go on in the next chunk; only the end of the part makes it whole
            // without a "<".
            if (!m_ended)
                return Step::More;
            lt = end;
        }
        const std::string_view text(begin, size_t(lt - begin));
        m_pos = size_t(lt - base);
        if (m_depth == 0) {
            for (const char c : text)
                if (!blank(c))
                    fail("ルート要素の外に文字があります");
            return Step::Skipped;
        }
        // Still raw; appendText() decodes it. A comment or CDATA inside an element splits its text
        // into several tokens, so a caller has to join them.
        m_text = text;
        m_cdata = false;
        m_token = Token::Text;
        return Step::Token;
    }
    if (end - begin < 2)
        return Step::More;
    const char second = begin[1];
    // `from` skips the opening characters, so they cannot serve as part of the closing ones:
    // "<!-->" does not close itself.
    auto closing = [&](std::string_view what, size_t from) -> const char * {
        const std::string_view held(begin, size_t(end - begin));
        const size_t at = held.find(what, from);
        return at == std::string_view::npos ? nullptr : begin + at;
    };
    if (second == '?') {
        const char *close = closing("?>", 2);
        if (!close)
            return Step::More;
        m_pos = size_t(close + 2 - base);
        return Step::Skipped;
    }
    if (second == '!') {
        // Nine is the length of "<![CDATA[", so both comparisons below stay within the bytes held.
        if (end - begin < 9)
            return Step::More;
        if (std::memcmp(begin, "<!--", 4) == 0) {
            const char *close = closing("-->", 4);
            if (!close)
                return Step::More;
            m_pos = size_t(close + 3 - base);
            return Step::Skipped;
        }
        if (std::memcmp(begin, "<![CDATA[", 9) == 0) {
            const char *close = closing("]]>", 9);
            if (!close)
                return Step::More;
            if (m_depth == 0)
                fail("ルート要素の外に CDATA があります");
            m_text = std::string_view(begin + 9, size_t(close - begin - 9));
            m_cdata = true;
            m_pos = size_t(close + 3 - base);
            m_token = Token::Text;
            return Step::Token;
        }
        // With document types refused, a part cannot define entities of its own, and
        // appendXmlText() needs to know only XML's five names and the numeric forms.
        fail("文書型宣言 (<!DOCTYPE>) は読めません");
    }
    if (second == '/') {
        const char *gt = begin + 2;
        while (gt < end && *gt != '>')
            ++gt;
        if (gt == end)
            return Step::More;
        std::string_view name(begin + 2, size_t(gt - begin - 2));
        while (!name.empty() && blank(name.back()))
            name.remove_suffix(1);
        // Compares qualified names, prefix included. The depth is tested first, because at 0 there
        // is no entry to compare with.
        if (m_depth == 0 || !same(name, m_names[m_depth - 1]))
            fail("終了タグ </" + std::string(name) + "> が開始タグと合いません");
        if (--m_depth == 0)
            m_rootClosed = true;
        m_name = localOf(name);
        m_pos = size_t(gt + 1 - base);
        m_token = Token::End;
        return Step::Token;
    }
    // A start tag: its end is the first ">" outside a quoted value.
    const char *p = begin + 1;
    const char *gt = nullptr;
    while (p < end) {
        const char c = *p;
        if (c == '>') {
            gt = p;
            break;
        }
        if (c == '"' || c == '\'') {
            const char *close = p + 1;
            while (close < end && *close != c)
                ++close;
            if (close == end)
                return Step::More;
            p = close + 1;
            continue;
        }
        // A "<" here means that an earlier tag lost its ">". Inside a quoted value the loop above
        // has already stepped over it.
        if (c == '<')
            fail("開始タグの中に「<」があります");
        ++p;
    }
    if (!gt)
        return Step::More;
    const char *nameEnd = begin + 1;
    while (nameEnd < gt && !blank(*nameEnd) && *nameEnd != '/')
        ++nameEnd;
    const std::string_view name(begin + 1, size_t(nameEnd - begin - 1));
    if (name.empty())
        fail("名前のない開始タグがあります");
    // For <c r="A1"/> the slash before ">" is left out of the attributes, which are then the text
    // r="A1" with its leading blank.
    m_selfClosing = gt[-1] == '/' && gt - 1 >= nameEnd;
    m_attributes = std::string_view(nameEnd, size_t((m_selfClosing ? gt - 1 : gt) - nameEnd));
    if (m_rootClosed)
        fail("ルート要素の後に要素 <" + std::string(name) + "> があります");
    m_rootSeen = true;
    // A self-closing element is not pushed and gets no End token, so callers must ask
    // selfClosing() and not wait for one.
    if (!m_selfClosing) {
        if (m_depth >= 256)
            fail("要素の入れ子が深すぎます");
        // Entries past m_depth are left from closed elements; assigning to them reuses their
        // memory.
        if (m_depth < m_names.size())
            m_names[m_depth].assign(name);
        else
            m_names.emplace_back(name);
        ++m_depth;
    }
    m_name = localOf(name);
    m_pos = size_t(gt + 1 - base);
    m_token = Token::Start;
    return Step::Token;
}

// A shortcut past three tokens. Nothing is changed until the whole pattern has matched, so after
// false the caller goes on with next() as usual. Prefixes, attributes on the inner tag and blanks
// in the end tags all make it decline.
bool XmlScan::takeInnerText(std::string_view outer, std::string_view inner, std::string_view &text)
{
    if (m_depth == 0 || !same(m_names[m_depth - 1], outer))
        return false;
    const char *p = m_buf.data() + m_pos;
    const char *end = m_buf.data() + m_buf.size();
    // "<v>"
    if (size_t(end - p) < inner.size() + 2 || p[0] != '<' ||
        !same(std::string_view(p + 1, inner.size()), inner) || p[inner.size() + 1] != '>')
        return false;
    const char *start = p + inner.size() + 2;
    const char *q = start;
    while (q < end && *q != '<') {
        if (*q == '&' || *q == '\r')
            return false; // the tokens decode these
        ++q;
    }
    // "</v></c>"
    const size_t closing = 2 + inner.size() + 1 + 2 + outer.size() + 1;
    // One length check covers all the indexing below; for v and c it asks for the 8 bytes of
    // "</v></c>". The loop above ended on "<", so q[0] needs no test.
    if (size_t(end - q) < closing || q[1] != '/' ||
        !same(std::string_view(q + 2, inner.size()), inner) || q[2 + inner.size()] != '>')
        return false;
    const char *o = q + 3 + inner.size();
    if (o[0] != '<' || o[1] != '/' || !same(std::string_view(o + 2, outer.size()), outer) ||
        o[2 + outer.size()] != '>')
        return false;
    text = std::string_view(start, size_t(q - start));
    // In <v>12</v></c> the text starts at 3, q is 5 and o is 9, so the position moves on by 13,
    // past the outer end tag.
    m_pos = size_t(o + 3 + outer.size() - m_buf.data());
    // Only the outer element is popped, as the inner one was never pushed.
    if (--m_depth == 0)
        m_rootClosed = true;
    // The entry just released still holds the outer name, so name() answers as after an ordinary
    // End token.
    m_name = localOf(m_names[m_depth]);
    m_token = Token::End;
    return true;
}

namespace {

// Each attribute of a start tag's attribute text in turn, as its local name and raw value, to
// `take`, until it returns true; a malformed rest ends the walk.
template <typename Take> void eachAttribute(std::string_view attributes, Take take)
{
    const char *p = attributes.data();
    const char *end = p + attributes.size();
    while (p < end) {
        while (p < end && blank(*p))
            ++p;
        const char *nameStart = p;
        while (p < end && *p != '=' && !blank(*p))
            ++p;
        // Prefixes are dropped, so r:id is offered as "id", just like a plain id.
        const std::string_view name = localOf(std::string_view(nameStart, size_t(p - nameStart)));
        while (p < end && blank(*p))
            ++p;
        if (p == end || *p != '=')
            return;
        ++p;
        while (p < end && blank(*p))
            ++p;
        if (p == end || (*p != '"' && *p != '\''))
            return;
        const char quote = *p++;
        const char *valueStart = p;
        while (p < end && *p != quote)
            ++p;
        if (p == end)
            return;
        const std::string_view value(valueStart, size_t(p - valueStart));
        ++p;
        if (take(name, value))
            return;
    }
}

} // namespace

// Takes the first match. A missing attribute and an empty one look the same to the caller. It is
// meant for a Start token just given, while m_attributes still points at live bytes.
std::string_view XmlScan::attribute(std::string_view local) const
{
    std::string_view found;
    eachAttribute(m_attributes, [&](std::string_view name, std::string_view value) {
        if (!same(name, local))
            return false;
        found = value;
        return true;
    });
    return found;
}

// Walks to the end, so of two attributes with the same local name the last one counts: id="1"
// r:id="rId2" gives rId2 for "id", where attribute() gives 1.
void XmlScan::attributes(std::string_view first, std::string_view &firstValue,
                         std::string_view second, std::string_view &secondValue) const
{
    firstValue = secondValue = {};
    eachAttribute(m_attributes, [&](std::string_view name, std::string_view value) {
        if (same(name, first))
            firstValue = value;
        else if (same(name, second))
            secondValue = value;
        return false;
    });
}

std::string XmlScan::attributeText(std::string_view local) const
{
    std::string out;
    if (!appendXmlText(out, attribute(local)))
        fail("属性の値に読めない実体参照があります");
    return out;
}

// Adds to `out` without clearing it, so the pieces of a split text can be collected in one string.
// CDATA is copied as it stands, since "&" has no meaning there.
void XmlScan::appendText(std::string &out) const
{
    if (m_cdata)
        out.append(m_text);
    else if (!appendXmlText(out, m_text))
        fail("文字に読めない実体参照があります");
}

// On false, `out` may already hold the part before the bad entity.
bool appendXmlText(std::string &out, std::string_view raw)
{
    const char *p = raw.data();
    const char *end = p + raw.size();
    while (p < end) {
        const char *run = p;
        while (p < end && *p != '&' && *p != '\r')
            ++p;
        out.append(run, size_t(p - run));
        if (p == end)
            break;
        if (*p == '\r') {
            out.push_back('\n');
            ++p;
            if (p < end && *p == '\n')
                ++p;
            continue;
        }
        const char *semi = static_cast<const char *>(std::memchr(p, ';', size_t(end - p)));
        // The longest numeric form accepted, such as &#x0010FFFF;, has its semicolon at 11, so
        // this bound refuses nothing valid while a stray "&" fails early.
        if (!semi || semi - p > 12)
            return false;
        const std::string_view entity(p + 1, size_t(semi - p - 1));
        if (entity == "amp")
            out.push_back('&');
        else if (entity == "lt")
            out.push_back('<');
        else if (entity == "gt")
            out.push_back('>');
        else if (entity == "quot")
            out.push_back('"');
        else if (entity == "apos")
            out.push_back('\'');
        else if (entity.size() >= 2 && entity[0] == '#') {
            uint32_t code = 0;
            const bool hex = entity[1] == 'x';
            const std::string_view digits = entity.substr(hex ? 2 : 1);
            // Eight digits, even hexadecimal, fit in 32 bits, so `code` cannot wrap round before
            // the range check.
            if (digits.empty() || digits.size() > 8)
                return false;
            for (const char c : digits) {
                const int d = hex ? hexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
                if (d < 0)
                    return false;
                code = code * (hex ? 16 : 10) + uint32_t(d);
            }
            // Zero, surrogate halves and values past Unicode's last code point have no valid UTF-8
            // text form here.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return false;
            appendUtf8(out, code);
        } else {
            return false;
        }
        p = semi + 1;
    }
    return true;
}

void decodeCellEscapes(std::string &text)
{
    size_t at = text.find("_x");
    if (at == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    uint32_t high = 0; // a first half of a surrogate pair waiting for its second
    auto flushHigh = [&] {
        if (high) {
            appendUtf8(out, 0xFFFD);
            high = 0;
        }
    };
    while (at != std::string::npos) {
        uint32_t code = 0;
        // An escape is exactly seven bytes, so the closing underscore is tested at offset 6, and
        // only when that many bytes are left.
        bool escape = at + 7 <= text.size() && text[at + 6] == '_';
        for (size_t k = 2; escape && k < 6; ++k) {
            const int d = hexDigit(text[at + k]);
            escape = d >= 0;
            code = code * 16 + uint32_t(escape ? d : 0);
        }
        if (!escape) {
            // `from` stays where it is, so these bytes are copied later as plain text. Searching
            // from the next byte finds an escape that starts inside: "_x_x0041_" gives "_xA".
            at = text.find("_x", at + 1);
            continue;
        }
        // Ordinary text between two halves means they are no pair, so the waiting one is replaced
        // before that text is added.
        if (at != from)
            flushHigh();
        out.append(text, from, at - from);
        if (code >= 0xD800 && code <= 0xDBFF) {
            flushHigh();
            high = code;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            // _xD83D__xDE00_ gives 0x10000 + 0xF400 + 0x200 = 0x1F600, one character written as
            // four bytes.
            if (high)
                appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (code - 0xDC00));
            else
                appendUtf8(out, 0xFFFD);
            high = 0;
        } else {
            flushHigh();
            appendUtf8(out, code);
        }
        // Resuming past the whole escape keeps decoded characters from being read again:
        // "_x005F_x0041_" becomes the plain text "_x0041_".
        from = at + 7;
        at = text.find("_x", from);
    }
    if (from != text.size())
        flushHigh();
    // A first half still waiting at the end is replaced before the rest of the text is added.
    flushHigh();
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

} // namespace catalogue_detail
