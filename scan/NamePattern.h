#pragma once
// The file-name filter: case-blind wildcards "*", "?", "#" (a digit), [list], [!list] and
// ranges, matched against the whole name. A pattern ending in ".*" also admits a name with no
// dot when the part before ".*" matches the whole name, so "*.*" lists README and Makefile.

#include <QString>
#include <string>
#include <utility>
#include <vector>

class NamePattern
{
public:
    explicit NamePattern(const QString &pattern = QString());

    // The filter as a person typed it, in the options dialog or after -p: without the spaces
    // before and after it (other white space stays, as a name may hold it); nothing left is
    // every file, "*.*".
    static QString fromTyped(const QString &typed);

    const QString &text() const { return m_text; }
    bool matches(const QString &name) const;

public:
    // One compiled wildcard: every kind but Star takes exactly one character (a code point,
    // so a character outside the BMP is one, too).
    struct Token
    {
        enum Kind { Literal, AnyOne, Digit, Star, Set } kind;
        char32_t ch = 0;                                   // Literal
        std::vector<std::pair<char32_t, char32_t>> ranges; // Set
        bool negated = false;                              // Set
        bool matchesOne(char32_t c) const;
    };

private:
    static bool matchTokens(const std::vector<Token> &tokens, const std::u32string &upperName);

    QString m_text;
    std::vector<Token> m_tokens;
    std::vector<Token> m_withoutDotStar; // the part before a final ".*", if any
    bool m_hasDotStar = false;
    bool m_matchesAll = false;
};
