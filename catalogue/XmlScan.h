#pragma once
// A pull scanner for a part of a package streamed from its zip: start tags, end tags and text,
// one at a time, without building a tree. It holds only the unread rest of one token and the
// chunk it came in, so a part of any size passes in little memory, and it checks what it
// passes: tags that match, one root, entities it knows, no document type, nothing cut off.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue_detail {

class XmlScan
{
public:
    // Gives the next bytes of the part, valid until the next call; false at its end.
    using Source = std::function<bool(std::string_view &chunk)>;
    // Why a part could not be scanned: malformed, or a token longer than the scanner holds.
    struct Fault
    {
        bool tooLong = false;
        std::string what; // for people, in Japanese
    };

    enum class Token { Start, End, Text, EndOfPart };

    // `most`: the longest token (a tag, a run of text) it holds; longer is a Fault.
    XmlScan(Source source, size_t most);
    // A piece of a part cut between two elements: `open` are the qualified names of the
    // elements open where it begins, and it ends with `endDepth` of them open (0: the root
    // closed, at the part's end).
    XmlScan(Source source, size_t most, const std::vector<std::string> &open, size_t endDepth);
    // The same over a piece held whole, taken without a copy; buffer() gives it back.
    XmlScan(std::string &&whole, const std::vector<std::string> &open, size_t endDepth);
    std::string &buffer() { return m_buf; }

    // The next token; throws Fault. Comments, processing instructions and blank text outside
    // the root are passed over; CDATA is text.
    Token next();

    // Of the token last given:
    std::string_view name() const { return m_name; } // local name, without its prefix
    bool selfClosing() const { return m_selfClosing; } // a Start that is also its End
    // The raw value of the attribute with this local name (entities not decoded), or empty.
    std::string_view attribute(std::string_view local) const;
    // Two attributes' raw values in one pass; empty where there is none.
    void attributes(std::string_view first, std::string_view &firstValue, std::string_view second,
                    std::string_view &secondValue) const;
    // The same with its entities decoded.
    std::string attributeText(std::string_view local) const;
    // Appends the text, entities decoded and line ends as XML gives them.
    void appendText(std::string &out) const;
    // Just after the start tag of an unprefixed element `outer` that holds one unprefixed
    // element `inner` of plain text ("<c ...><v>12</v></c>", the most common cell): takes the
    // text and both end tags when they stand whole in what is held, as next() would have given
    // them, and returns true; otherwise takes nothing. The text is valid until the next call.
    bool takeInnerText(std::string_view outer, std::string_view inner, std::string_view &text);

    // Elements open: the one just started among them unless it is self-closing.
    size_t depth() const { return m_depth; }
    // The qualified name of the element open at `level` (0: the root), below depth().
    const std::string &openName(size_t level) const { return m_names[level]; }

    [[noreturn]] static void fail(const std::string &what);

private:
    bool more(); // appends the next chunk; false at the end
    // A token from what is held: given, passed over, or not whole yet.
    enum class Step { Token, Skipped, More };
    Step tryNext();
    [[noreturn]] void endsInside() const; // the part ends inside a tag or a comment

    Source m_source;
    size_t m_most;
    std::string m_buf;
    size_t m_pos = 0;
    bool m_ended = false;
    bool m_rootSeen = false, m_rootClosed = false;

    std::string_view m_name;
    std::string_view m_attributes; // inside the start tag, after the name
    std::string_view m_text;
    bool m_cdata = false;
    bool m_selfClosing = false;
    Token m_token = Token::EndOfPart;
    // The qualified names of the elements open, the first m_depth of them; the strings are
    // kept and reused.
    std::vector<std::string> m_names;
    size_t m_depth = 0;
    size_t m_endDepth = 0; // where the part ends: 0, or the depth a piece began at
};

// Equal bytes, compared in place: the names a scanner compares are a few bytes long.
inline bool same(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Appends XML text with its entities decoded ("&amp;", "&#x41;") and CR LF or CR as LF; false
// when it holds an entity XML does not define.
bool appendXmlText(std::string &out, std::string_view raw);
// Decodes the _xHHHH_ escapes a cell text uses for characters XML cannot hold.
void decodeCellEscapes(std::string &text);

} // namespace catalogue_detail
