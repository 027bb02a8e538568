/*
 * Turns the compare command's words into CompareArguments: parseWith splits them by the usage
 * table and calls take only when they ask for a run, and a non-empty text from take becomes the
 * refusal.
 */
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
    // Without --pattern this stays unset, so a walk whose old catalogue names no pattern either
    // falls back to *.*.
    if (p.isSet(QStringLiteral("pattern")))
        a.pattern = NamePattern::fromTyped(p.last(QStringLiteral("pattern")));
    QString refused;
    // The first bad number ends the check, so with --depth 9 --jobs 0 only the depth is reported.
    if (!CommandLine::takeNumber(p, QStringLiteral("depth"), 1, 8, a.depth, refused) ||
        !CommandLine::takeNumber(p, QStringLiteral("jobs"), 1, 64, a.jobs, refused))
        return refused;
    if (!takeFoundOutput(p, a.output, refused))
        return refused;
    return QString();
}

} // namespace

ParsedCompare parseCompareArguments(const QStringList &words)
{
    return CommandLine::parseWith<ParsedCompare>(
        *Usage::command("compare"), words,
        [](const CommandLine::Given &given, auto &value) { return take(given, value); });
}
