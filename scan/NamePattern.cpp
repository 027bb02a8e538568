#include "scan/NamePattern.h"

bool NamePattern::Token::matchesOne(QChar c) const
{
    switch (kind) {
    case Literal:
        return c == ch;
    case AnyOne:
        return true;
    case Digit:
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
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
std::vector<NamePattern::Token> compile(const QString &upper);
}

NamePattern::NamePattern(const QString &pattern) : m_text(pattern)
{
    const QString upper = pattern.toUpper();
    m_tokens = compile(upper);
    if (upper.endsWith(QLatin1String(".*"))) {
        m_hasDotStar = true;
        m_withoutDotStar = compile(upper.left(upper.size() - 2));
    }
    auto allStars = [](const std::vector<Token> &tokens) {
        for (const Token &t : tokens)
            if (t.kind != Token::Star)
                return false;
        return true;
    };
    // "*", "*.*" and the like admit every name: skip the per-name work. An empty filter means
    // no filter at all rather than a list that can never hold a row.
    m_matchesAll = upper.isEmpty() || (!m_tokens.empty() && allStars(m_tokens)) ||
                   (m_hasDotStar && !m_withoutDotStar.empty() && allStars(m_withoutDotStar));
}

namespace {
std::vector<NamePattern::Token> compile(const QString &upper)
{
    using Token = NamePattern::Token;
    std::vector<Token> tokens;
    for (qsizetype i = 0; i < upper.size(); ++i) {
        const QChar c = upper.at(i);
        if (c == QLatin1Char('*')) {
            if (tokens.empty() || tokens.back().kind != Token::Star)
                tokens.push_back(Token{Token::Star, {}, {}, false});
        } else if (c == QLatin1Char('?')) {
            tokens.push_back(Token{Token::AnyOne, {}, {}, false});
        } else if (c == QLatin1Char('#')) {
            tokens.push_back(Token{Token::Digit, {}, {}, false});
        } else if (c == QLatin1Char('[')) {
            const qsizetype close = upper.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0) { // an unclosed bracket stands for itself
                tokens.push_back(Token{Token::Literal, c, {}, false});
                continue;
            }
            Token set{Token::Set, {}, {}, false};
            qsizetype j = i + 1;
            if (j < close && upper.at(j) == QLatin1Char('!')) {
                set.negated = true;
                ++j;
            }
            while (j < close) {
                const QChar lo = upper.at(j);
                if (j + 2 < close && upper.at(j + 1) == QLatin1Char('-')) {
                    QChar hi = upper.at(j + 2);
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

bool NamePattern::matchTokens(const std::vector<Token> &tokens, const QString &name)
{
    // Every token but "*" takes exactly one character, so the usual single-backtrack
    // wildcard scan is exact and linear in practice.
    size_t t = 0;
    qsizetype n = 0;
    size_t starT = SIZE_MAX;
    qsizetype starN = 0;
    const qsizetype len = name.size();
    while (n < len) {
        if (t < tokens.size() && tokens[t].kind == Token::Star) {
            starT = t++;
            starN = n;
        } else if (t < tokens.size() && tokens[t].matchesOne(name.at(n))) {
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
    const QString upper = name.toUpper();
    if (matchTokens(m_tokens, upper))
        return true;
    return m_hasDotStar && !upper.contains(QLatin1Char('.')) &&
           matchTokens(m_withoutDotStar, upper);
}
