#include "app/CompareArguments.h"

#include "app/FindArguments.h"
#include "app/Usage.h"
#include "base/NameText.h"
#include "scan/NamePattern.h"

namespace {

QString take(const CommandLine::Given &p, CompareArguments &a)
{
    const QStringList &operands = p.operands();
    if (operands.size() < 2)
        return QStringLiteral("古いカタログと、新しいカタログかフォルダを指定してください");
    if (operands.size() > 2)
        return QStringLiteral("比べられるのは 2 つだけです: ") + operands[2];
    if (operands[0].isEmpty() || operands[1].isEmpty())
        return QStringLiteral("カタログの名前が空です");
    a.oldList = NameText::toBytes(operands[0]);
    a.newList = NameText::toBytes(operands[1]);
    a.force = p.isSet(QStringLiteral("force"));
    a.quiet = p.isSet(QStringLiteral("quiet"));
    if (p.isSet(QStringLiteral("depth"))) {
        const QString v = p.last(QStringLiteral("depth"));
        const auto n = CommandLine::wholeNumber(v, 1, 8);
        if (!n)
            return QStringLiteral("--depth は 1 から 8 の整数です: ") + v;
        a.depth = qint16(*n);
    }
    if (p.isSet(QStringLiteral("pattern")))
        a.pattern = NamePattern::fromTyped(p.last(QStringLiteral("pattern")));
    if (p.isSet(QStringLiteral("jobs"))) {
        const QString v = p.last(QStringLiteral("jobs"));
        const auto n = CommandLine::wholeNumber(v, 1, 64);
        if (!n)
            return QStringLiteral("--jobs は 1 から 64 の整数です: ") + v;
        a.jobs = *n;
    }
    if (p.isSet(QStringLiteral("output"))) {
        const QString v = p.last(QStringLiteral("output"));
        if (v.isEmpty())
            return QStringLiteral("ファイル名が空です: -o");
        a.output = NameText::toBytes(v);
        if (!foundFormatOf(a.output))
            return QStringLiteral("出力の形式が分かりません (.csv か .xlsx): ") + v;
    }
    return QString();
}

} // namespace

ParsedCompare parseCompareArguments(const QStringList &words)
{
    const CommandLine::Given given(*Usage::command("compare"), words);
    ParsedCompare parsed;
    parsed.outcome = given.outcome();
    parsed.error = given.error();
    if (parsed.outcome != CommandLine::Outcome::Run)
        return parsed;
    parsed.error = take(given, parsed.arguments);
    if (!parsed.error.isEmpty()) {
        parsed.outcome = CommandLine::Outcome::Refused;
        parsed.arguments = CompareArguments();
    }
    return parsed;
}
