/*
 * Turns the words of a search command into a checked FindArguments and reads the dates, sizes and
 * output names among them. parseFindArguments passes take() to CommandLine::parseWith; take()
 * stops at the first fault and returns its message, an empty text meaning success. Typed values go
 * through strict readers (RowTime::fromTyped, sizeFromTyped, foundFormatOf), while
 * RowTime::fromRow reads the texts of catalogue rows into the same type, so a typed bound and a
 * row compare by one ordering.
 */
#include "app/FindArguments.h"

#include "app/Usage.h"
#include "base/NameText.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <charconv>
#include <limits>

namespace {

// The whole text must be the number: for "12x" from_chars succeeds but stops at the x, and the end
// test refuses it. Overflow comes back as an error, and leading blanks or a plus sign are not
// accepted. `out` counts only when this returns true.
template <typename T> bool number(std::string_view text, T &out)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// Fills `a` as it goes, so after a non-empty return it is half set and must not be used.
QString take(const CommandLine::Given &p, FindArguments &a)
{
    const QStringList &operands = p.operands();
    if (operands.isEmpty())
        return QStringLiteral("パターンを指定してください");
    RowFilter &f = a.filter;
    f.regex = p.isSet(QStringLiteral("regex"));
    f.path = p.isSet(QStringLiteral("path"));
    f.pattern = operands[0];
    if (f.pattern.isEmpty())
        return QStringLiteral("パターンが空です");
    // Compiled only to find a syntax error before any catalogue is opened; the object is dropped
    // and just the pattern text is kept.
    if (f.regex) {
        const QRegularExpression re(f.pattern);
        if (!re.isValid())
            return QStringLiteral("正規表現の誤りです (") + re.errorString() +
                   QStringLiteral("): ") + f.pattern;
    }
    // Operand 0 was the pattern, so sources start at 1. With none, the list stays empty and run()
    // falls back to its own folder.
    for (qsizetype i = 1; i < operands.size(); ++i) {
        if (operands[i].isEmpty())
            return QStringLiteral("カタログの名前が空です");
        a.sources << NameText::toBytes(operands[i]);
    }

    for (const auto &[name, field] : {std::pair{QStringLiteral("min-size"), &f.minSize},
                                      std::pair{QStringLiteral("max-size"), &f.maxSize}}) {
        if (!p.isSet(name))
            continue;
        const QString v = p.last(name);
        *field = sizeFromTyped(v);
        if (!*field)
            return QStringLiteral("--") + name +
                   QStringLiteral(" は大きさです (例: 1024, 10K, 5M, 2G): ") + v;
    }
    // Equal bounds pass; only a larger minimum is refused, such as 2K (2048) against 1024.
    if (f.minSize && f.maxSize && *f.minSize > *f.maxSize)
        return QStringLiteral("--min-size が --max-size より大きい: ") +
               p.last(QStringLiteral("min-size"));
    for (const auto &[name, field] : {std::pair{QStringLiteral("newer"), &f.newer},
                                      std::pair{QStringLiteral("older"), &f.older}}) {
        if (!p.isSet(name))
            continue;
        const QString v = p.last(name);
        *field = RowTime::fromTyped(v);
        if (!*field)
            return QStringLiteral("--") + name +
                   QStringLiteral(" は日時です (YYYY/MM/DD [hh:mm[:ss]]): ") + v;
    }
    if (p.isSet(QStringLiteral("type"))) {
        const QString v = p.last(QStringLiteral("type"));
        if (v.compare(QLatin1String("F"), Qt::CaseInsensitive) == 0)
            f.type = EntryKind::File;
        else if (v.compare(QLatin1String("D"), Qt::CaseInsensitive) == 0)
            f.type = EntryKind::Folder;
        else
            return QStringLiteral("--type は F か D です: ") + v;
    }
    f.volumes = p.values(QStringLiteral("volume"));
    a.all = p.isSet(QStringLiteral("all"));
    a.print0 = p.isSet(QStringLiteral("print0"));
    a.quiet = p.isSet(QStringLiteral("quiet"));
    QString refused;
    if (!CommandLine::takeNumber(p, QStringLiteral("jobs"), 1, 64, a.jobs, refused))
        return refused;
    if (!takeFoundOutput(p, a.output, refused))
        return refused;
    // run() looks at print0 first, so without this refusal the named file would silently not be
    // written. It covers "-o -" too.
    if (!a.output.isEmpty() && a.print0)
        return QStringLiteral("--print0 と -o は一緒に使えません");
    return QString();
}

} // namespace

// Checks the shape, not the calendar: month 13 is accepted here. For "1999/03/18", d2 is 7 and d1
// is 4, giving year "1999", month "03" and day "18".
std::optional<RowTime> RowTime::fromRow(QStringView date, QStringView time)
{
    // The year may be long or negative: split at the last two separators. Digits only, read
    // without making a string, as every row of a search passes here.
    auto field = [](QStringView t, auto &out) {
        // Eighteen digits stay below the qint64 limit of about 9.2e18, so the sum cannot overflow.
        // A minus sign counts towards the 18.
        if (t.isEmpty() || t.size() > 18)
            return false;
        bool minus = t.front() == u'-';
        if (minus)
            t = t.mid(1);
        if (t.isEmpty())
            return false;
        qint64 n = 0;
        for (const QChar c : t) {
            if (c < u'0' || c > u'9')
                return false;
            n = n * 10 + (c.unicode() - u'0');
        }
        // `out` is a reference, so decltype(out) would be one too; the unary plus yields the plain
        // value type to convert to.
        out = decltype(+out)(minus ? -n : n);
        return true;
    };
    RowTime t;
    // d2 of at least 4 makes d1 at least 1, so both indexes are valid and the year has at least
    // one character.
    const qsizetype d2 = date.size() - 3;
    if (d2 < 4 || (date[d2] != u'/' && date[d2] != u'-'))
        return std::nullopt;
    const qsizetype d1 = d2 - 3;
    if (date[d1] != date[d2])
        return std::nullopt;
    if (!field(date.first(d1), t.year) || !field(date.sliced(d1 + 1, 2), t.month) ||
        !field(date.sliced(d2 + 1), t.day))
        return std::nullopt;
    const qsizetype c1 = time.indexOf(u':');
    if (c1 < 1)
        return std::nullopt;
    const qsizetype c2 = time.indexOf(u':', c1 + 1);
    // Without a second colon the rest is the minutes and the seconds keep their 0: "9:05" gives 9,
    // 5, 0.
    if (!field(time.first(c1), t.hour) ||
        !field(c2 < 0 ? time.sliced(c1 + 1) : time.sliced(c1 + 1, c2 - c1 - 1), t.minute) ||
        (c2 >= 0 && !field(time.sliced(c2 + 1), t.second)))
        return std::nullopt;
    return t;
}

std::optional<RowTime> RowTime::fromTyped(const QString &text)
{
    // Built once and reused. The \2 makes the second separator repeat the first, so "1999/3-18"
    // does not match.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})([/-])(\\d{1,2})\\2(\\d{1,2})(?:[ T](\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    RowTime t;
    t.year = m.captured(1).toInt();
    t.month = m.captured(3).toInt();
    t.day = m.captured(4).toInt();
    // The form admits impossible days such as 2023/02/29; this turns them away.
    if (!QDate::isValid(int(t.year), t.month, t.day))
        return std::nullopt;
    // A date alone means midnight, so as a lower bound it takes in that whole day and as an upper
    // bound it leaves it out.
    if (m.hasCaptured(5)) {
        t.hour = m.captured(5).toInt();
        t.minute = m.captured(6).toInt();
        t.second = m.hasCaptured(7) ? m.captured(7).toInt() : 0;
        if (!QTime::isValid(t.hour, t.minute, t.second))
            return std::nullopt;
    }
    return t;
}

// For "10K" the shift is 10 and the digits are "10", giving 10240.
std::optional<qint64> sizeFromTyped(const QString &text)
{
    const QByteArray t = text.trimmed().toLatin1();
    if (t.isEmpty())
        return std::nullopt;
    int shift = 0;
    qsizetype digits = t.size();
    switch (QChar::toUpper(char16_t(t.back()))) {
    case 'K':
        shift = 10;
        break;
    case 'M':
        shift = 20;
        break;
    case 'G':
        shift = 30;
        break;
    case 'T':
        shift = 40;
        break;
    default:
        break;
    }
    // The unit letter is not part of the number. A lone "K" leaves no digits, which number()
    // refuses.
    if (shift != 0)
        --digits;
    qint64 n = 0;
    // The limit is shifted down before the value is shifted up, so the result cannot overflow;
    // with K the largest number is 9007199254740991.
    if (!number(std::string_view(t.constData(), size_t(digits)), n) || n < 0 ||
        n > (std::numeric_limits<qint64>::max() >> shift))
        return std::nullopt;
    return n << shift;
}

// Only the comparison is in lower case, so "LIST.XLSX" is a workbook. Standard output has no
// extension to go by and gets CSV.
std::optional<FoundFormat> foundFormatOf(const QByteArray &path)
{
    if (path == "-")
        return FoundFormat::Csv;
    const QByteArray lower = path.toLower();
    if (lower.endsWith(".csv"))
        return FoundFormat::Csv;
    if (lower.endsWith(".xlsx"))
        return FoundFormat::Workbook;
    return std::nullopt;
}

// Without the option this succeeds and leaves `output` as it was. `output` may already be set when
// an unknown extension is refused.
bool takeFoundOutput(const CommandLine::Given &given, QByteArray &output, QString &refused)
{
    if (!given.isSet(QStringLiteral("output")))
        return true;
    const QString value = given.last(QStringLiteral("output"));
    if (value.isEmpty()) {
        refused = QStringLiteral("ファイル名が空です: -o");
        return false;
    }
    output = NameText::toBytes(value);
    if (!foundFormatOf(output)) {
        refused = QStringLiteral("出力の形式が分かりません (.csv か .xlsx): ") + value;
        return false;
    }
    return true;
}

ParsedFind parseFindArguments(const QStringList &words)
{
    return CommandLine::parseWith<ParsedFind>(
        *Usage::command("find"), words,
        [](const CommandLine::Given &given, auto &value) { return take(given, value); });
}
