#include "scan/NamePattern.h"

QString NamePattern::fromTyped(const QString &typed)
{
    qsizetype first = 0;
    qsizetype end = typed.size();
    while (first < end && typed.at(first) == QLatin1Char(' '))
        ++first;
    while (end > first && typed.at(end - 1) == QLatin1Char(' '))
        --end;
    return first == end ? QStringLiteral("*.*") : typed.mid(first, end - first);
}

bool NamePattern::Token::matchesOne(char32_t c) const
{
    switch (kind) {
    case Literal:
        return c == ch;
    case AnyOne:
        return true;
    case Digit:
        return c >= U'0' && c <= U'9';
    case Set: {
        bool in = false;
        for (const auto &[lo, hi] : ranges)
            if (c >= lo && c <= hi) {
                in = true;
                break;
            }
        return in != negated;
    }
    case Star:
        break;
    }
    return false;
}

namespace {
std::vector<NamePattern::Token> compile(const std::u32string &upper);

// Case-blind by the one-to-one mapping of each code point: the full mapping would turn "ß" into
// "SS" and so change what "?" and a set take.
std::u32string upperCodePoints(const QString &text)
{
    std::u32string out;
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        // The two halves are read in separate statements: as two arguments of one call their
        // order of evaluation is unspecified.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const QChar low = text.at(i + 1);
            c = QChar::surrogateToUcs4(text.at(i), low);
            ++i;
        }
        out.push_back(QChar::toUpper(c));
    }
    return out;
}
} // namespace

NamePattern::NamePattern(const QString &pattern) : m_text(pattern)
{
    const std::u32string upper = upperCodePoints(pattern);
    m_tokens = compile(upper);
    if (upper.ends_with(U".*")) {
        m_hasDotStar = true;
        m_withoutDotStar = compile(upper.substr(0, upper.size() - 2));
    }
    auto allStars = [](const std::vector<Token> &tokens) {
        for (const Token &t : tokens)
            if (t.kind != Token::Star)
                return false;
        return true;
    };
    // "*", "*.*" and the like admit every name: skip the per-name work. An empty filter means
    // no filter at all rather than a list that can never hold a row.
    m_matchesAll = upper.empty() || (!m_tokens.empty() && allStars(m_tokens)) ||
                   (m_hasDotStar && !m_withoutDotStar.empty() && allStars(m_withoutDotStar));
}

namespace {
std::vector<NamePattern::Token> compile(const std::u32string &upper)
{
    using Token = NamePattern::Token;
    std::vector<Token> tokens;
    for (size_t i = 0; i < upper.size(); ++i) {
        const char32_t c = upper[i];
        if (c == U'*') {
            if (tokens.empty() || tokens.back().kind != Token::Star)
                tokens.push_back(Token{Token::Star, {}, {}, false});
        } else if (c == U'?') {
            tokens.push_back(Token{Token::AnyOne, {}, {}, false});
        } else if (c == U'#') {
            tokens.push_back(Token{Token::Digit, {}, {}, false});
        } else if (c == U'[') {
            const size_t close = upper.find(U']', i + 1);
            if (close == std::u32string::npos) { // an unclosed bracket stands for itself
                tokens.push_back(Token{Token::Literal, c, {}, false});
                continue;
            }
            Token set{Token::Set, {}, {}, false};
            size_t j = i + 1;
            if (j < close && upper[j] == U'!') {
                set.negated = true;
                ++j;
            }
            while (j < close) {
                const char32_t lo = upper[j];
                if (j + 2 < close && upper[j + 1] == U'-') {
                    const char32_t hi = upper[j + 2];
                    set.ranges.emplace_back(lo <= hi ? lo : hi, lo <= hi ? hi : lo);
                    j += 3;
                } else {
                    set.ranges.emplace_back(lo, lo);
                    ++j;
                }
            }
            tokens.push_back(std::move(set));
            i = close;
        } else {
            tokens.push_back(Token{Token::Literal, c, {}, false});
        }
    }
    return tokens;
}
} // namespace

bool NamePattern::matchTokens(const std::vector<Token> &tokens, const std::u32string &name)
{
    // Every token but "*" takes exactly one character, so the usual single-backtrack
    // wildcard scan is exact and linear in practice.
    size_t t = 0;
    size_t n = 0;
    size_t starT = SIZE_MAX;
    size_t starN = 0;
    const size_t len = name.size();
    while (n < len) {
        if (t < tokens.size() && tokens[t].kind == Token::Star) {
            starT = t++;
            starN = n;
        } else if (t < tokens.size() && tokens[t].matchesOne(name[n])) {
            ++t;
            ++n;
        } else if (starT != SIZE_MAX) {
            t = starT + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Token::Star)
        ++t;
    return t == tokens.size();
}

bool NamePattern::matches(const QString &name) const
{
    if (m_matchesAll)
        return true;
    const std::u32string upper = upperCodePoints(name);
    if (matchTokens(m_tokens, upper))
        return true;
    return m_hasDotStar && upper.find(U'.') == std::u32string::npos &&
           matchTokens(m_withoutDotStar, upper);
}
