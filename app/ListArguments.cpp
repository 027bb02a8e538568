#include "app/ListArguments.h"

#include "app/Usage.h"
#include "base/NameText.h"
#include "scan/NamePattern.h"

#include <QFileInfo>

#include <algorithm>

namespace {

std::optional<OutputRequest::Format> formatOf(const QString &path)
{
    if (path == QLatin1String("-"))
        return std::nullopt;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return OutputRequest::Format::Csv;
    if (suffix == QLatin1String("xlsx"))
        return OutputRequest::Format::Workbook;
    return std::nullopt;
}

// The words taken in a fixed order, so that of two faults the same one is always told.
QString take(const CommandLine::Given &p, ListArguments &a)
{
    using CommandLine::wholeNumber;
    const QStringList &operands = p.operands();
    if (operands.isEmpty())
        return QStringLiteral("フォルダを指定してください");
    if (operands.size() > 1)
        return QStringLiteral("フォルダは 1 つだけ指定できます: ") + operands[1];
    a.folder = NameText::toBytes(operands[0]);

    if (p.isSet(QStringLiteral("depth"))) {
        const QString v = p.last(QStringLiteral("depth"));
        const auto n = wholeNumber(v, 1, 8);
        if (!n)
            return QStringLiteral("--depth は 1 から 8 の整数です: ") + v;
        a.depth = qint16(*n);
    }
    if (p.isSet(QStringLiteral("page-lines"))) {
        const QString v = p.last(QStringLiteral("page-lines"));
        const auto n = wholeNumber(v, 2, 32767);
        if (!n)
            return QStringLiteral("--page-lines は 2 から 32767 の整数です: ") + v;
        a.pageLines = qint16(*n);
    }
    if (p.isSet(QStringLiteral("jobs"))) {
        const QString v = p.last(QStringLiteral("jobs"));
        const auto n = wholeNumber(v, 1, 64);
        if (!n)
            return QStringLiteral("--jobs は 1 から 64 の整数です: ") + v;
        a.jobs = *n;
    }
    if (p.isSet(QStringLiteral("encoding"))) {
        const QString v = p.last(QStringLiteral("encoding"));
        const QString e = v.toLower();
        if (e == QLatin1String("cp932") || e == QLatin1String("shift_jis"))
            a.encoding = CsvEncoding::Cp932;
        else if (e == QLatin1String("utf-8") || e == QLatin1String("utf8"))
            a.encoding = CsvEncoding::Utf8;
        else
            return QStringLiteral("--encoding は cp932 か utf-8 です: ") + v;
    }
    if (p.isSet(QStringLiteral("layout"))) {
        const QString v = p.last(QStringLiteral("layout"));
        if (v != QLatin1String("one") && v != QLatin1String("all"))
            return QStringLiteral("--layout は one か all です: ") + v;
        a.oneTitle = v == QLatin1String("one");
    }
    if (p.isSet(QStringLiteral("pattern")))
        a.pattern = NamePattern::fromTyped(p.last(QStringLiteral("pattern")));
    if (p.isSet(QStringLiteral("label")))
        a.label = p.last(QStringLiteral("label"));
    // The last of --folders and --no-folders holds.
    for (const QString &name : p.names()) {
        if (name == QLatin1String("folders"))
            a.folders = true;
        else if (name == QLatin1String("no-folders"))
            a.folders = false;
    }
    a.open = p.isSet(QStringLiteral("open"));
    a.quiet = p.isSet(QStringLiteral("quiet"));

    // The outputs: each -o by its extension, or by the one format flag given; a format flag
    // that no -o took up writes a new name in the Kolvex folder.
    const QStringList files = p.values(QStringLiteral("output"));
    std::vector<OutputRequest::Format> flags;
    for (const QString &name : p.names()) {
        const auto f = name == QLatin1String("csv")    ? OutputRequest::Format::Csv
                       : name == QLatin1String("xlsx") ? OutputRequest::Format::Workbook
                                                       : std::optional<OutputRequest::Format>();
        if (f && std::find(flags.begin(), flags.end(), *f) == flags.end())
            flags.push_back(*f);
    }
    for (const QString &file : files) {
        if (file.isEmpty())
            return QStringLiteral("ファイル名が空です: -o");
        std::optional<OutputRequest::Format> f;
        if (files.size() == 1 && flags.size() == 1)
            f = flags.front();
        else
            f = formatOf(file);
        if (!f && flags.size() == 1)
            f = flags.front();
        if (!f)
            return QStringLiteral("出力の形式が分かりません (--csv か --xlsx を付けてください): ") +
                   file;
        for (const OutputRequest &r : a.outputs)
            if (r.format == *f)
                return QStringLiteral("同じ形式の出力が 2 つあります: ") +
                       NameText::fromBytes(r.path) + QStringLiteral(", ") + file;
        OutputRequest request;
        request.format = *f;
        request.path = NameText::toBytes(file);
        a.outputs.push_back(request);
    }
    for (const OutputRequest::Format f : flags) {
        bool taken = false;
        for (const OutputRequest &r : a.outputs)
            taken = taken || r.format == f;
        if (!taken) {
            OutputRequest request;
            request.format = f;
            a.outputs.push_back(request);
        }
    }
    // The CSV first: it is quick, and a workbook that fails after it leaves it written.
    std::stable_sort(
        a.outputs.begin(), a.outputs.end(), [](const OutputRequest &l, const OutputRequest &r) {
            return l.format == OutputRequest::Format::Csv && r.format != OutputRequest::Format::Csv;
        });
    return QString();
}

} // namespace

ParsedList parseListArguments(const QStringList &words)
{
    const CommandLine::Given given(*Usage::command("list"), words);
    ParsedList parsed;
    parsed.outcome = given.outcome();
    parsed.error = given.error();
    if (parsed.outcome != CommandLine::Outcome::Run)
        return parsed;
    parsed.error = take(given, parsed.arguments);
    if (!parsed.error.isEmpty()) {
        parsed.outcome = CommandLine::Outcome::Refused;
        parsed.arguments = ListArguments();
    }
    return parsed;
}

ListSettings settleListRun(const ListArguments &given, const Options &stored)
{
    ListSettings s{stored, given.pattern, given.outputs};
    Options &o = s.options;
    if (given.depth)
        o.Nest = *given.depth;
    if (given.folders)
        o.Folder = !*given.folders;
    if (given.pageLines)
        o.PageLN = *given.pageLines;
    if (s.outputs.empty()) {
        OutputRequest request;
        request.format = o.csv ? OutputRequest::Format::Csv : OutputRequest::Format::Workbook;
        s.outputs.push_back(request);
    }
    // A workbook asked for here is always written, an empty list's as its heading alone, as
    // the CSV file has its heading record.
    for (OutputRequest &r : s.outputs)
        r.headingAlone = true;
    if (given.oneTitle) {
        o.oneTitle = *given.oneTitle;
        o.allTitle = !*given.oneTitle;
    } else if (!o.oneTitle && !o.allTitle) {
        // The store of a person who chose CSV in the window: a workbook asked for here is
        // still written, in the one-title layout.
        o.oneTitle = true;
    }
    o.label = false; // an unlabelled volume takes the start folder's path; nobody is asked
    return s;
}
