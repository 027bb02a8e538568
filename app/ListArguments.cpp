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
QString take(const CommandLine::Given &given, ListArguments &arguments)
{
    const QStringList &operands = given.operands();
    if (operands.isEmpty())
        return QStringLiteral("フォルダを指定してください");
    if (operands.size() > 1)
        return QStringLiteral("フォルダは 1 つだけ指定できます: ") + operands[1];
    arguments.folder = NameText::toBytes(operands[0]);

    QString refused;
    if (!CommandLine::takeNumber(given, QStringLiteral("depth"), 1, 8, arguments.depth, refused) ||
        !CommandLine::takeNumber(given, QStringLiteral("page-lines"), 2, 32767, arguments.pageLines,
                                 refused) ||
        !CommandLine::takeNumber(given, QStringLiteral("jobs"), 1, 64, arguments.jobs, refused))
        return refused;
    if (given.isSet(QStringLiteral("encoding"))) {
        const QString value = given.last(QStringLiteral("encoding"));
        const QString lowered = value.toLower();
        if (lowered == QLatin1String("cp932") || lowered == QLatin1String("shift_jis"))
            arguments.encoding = CsvEncoding::Cp932;
        else if (lowered == QLatin1String("utf-8") || lowered == QLatin1String("utf8"))
            arguments.encoding = CsvEncoding::Utf8;
        else
            return QStringLiteral("--encoding は cp932 か utf-8 です: ") + value;
    }
    if (given.isSet(QStringLiteral("layout"))) {
        const QString value = given.last(QStringLiteral("layout"));
        if (value != QLatin1String("one") && value != QLatin1String("all"))
            return QStringLiteral("--layout は one か all です: ") + value;
        arguments.oneTitle = value == QLatin1String("one");
    }
    if (given.isSet(QStringLiteral("pattern")))
        arguments.pattern = NamePattern::fromTyped(given.last(QStringLiteral("pattern")));
    if (given.isSet(QStringLiteral("label")))
        arguments.label = given.last(QStringLiteral("label"));
    // The last of --folders and --no-folders holds.
    for (const QString &name : given.names()) {
        if (name == QLatin1String("folders"))
            arguments.folders = true;
        else if (name == QLatin1String("no-folders"))
            arguments.folders = false;
    }
    arguments.open = given.isSet(QStringLiteral("open"));
    arguments.quiet = given.isSet(QStringLiteral("quiet"));

    // The outputs: each -o by its extension, or by the one format flag given; a format flag
    // that no -o took up writes a new name in the Kolvex folder.
    const QStringList files = given.values(QStringLiteral("output"));
    std::vector<OutputRequest::Format> flags;
    for (const QString &name : given.names()) {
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
        for (const OutputRequest &r : arguments.outputs)
            if (r.format == *f)
                return QStringLiteral("同じ形式の出力が 2 つあります: ") +
                       NameText::fromBytes(r.path) + QStringLiteral(", ") + file;
        OutputRequest request;
        request.format = *f;
        request.path = NameText::toBytes(file);
        arguments.outputs.push_back(request);
    }
    for (const OutputRequest::Format f : flags) {
        bool taken = false;
        for (const OutputRequest &r : arguments.outputs)
            taken = taken || r.format == f;
        if (!taken) {
            OutputRequest request;
            request.format = f;
            arguments.outputs.push_back(request);
        }
    }
    // The CSV first: it is quick, and a workbook that fails after it leaves it written.
    std::stable_sort(arguments.outputs.begin(), arguments.outputs.end(),
                     [](const OutputRequest &l, const OutputRequest &r) {
                         return l.format == OutputRequest::Format::Csv &&
                                r.format != OutputRequest::Format::Csv;
                     });
    return QString();
}

} // namespace

ParsedList parseListArguments(const QStringList &words)
{
    return CommandLine::parseWith<ParsedList>(
        *Usage::command("list"), words,
        [](const CommandLine::Given &given, auto &value) { return take(given, value); });
}

ListSettings settleListRun(const ListArguments &given, const Options &stored)
{
    ListSettings settings{stored, given.pattern, given.outputs};
    Options &options = settings.options;
    if (given.depth)
        options.Nest = *given.depth;
    if (given.folders)
        options.Folder = !*given.folders;
    if (given.pageLines)
        options.PageLN = *given.pageLines;
    if (settings.outputs.empty()) {
        OutputRequest request;
        request.format = options.csv ? OutputRequest::Format::Csv : OutputRequest::Format::Workbook;
        settings.outputs.push_back(request);
    }
    // A workbook asked for here is always written, an empty list's as its heading alone, as
    // the CSV file has its heading record.
    for (OutputRequest &r : settings.outputs)
        r.headingAlone = true;
    if (given.oneTitle) {
        options.oneTitle = *given.oneTitle;
        options.allTitle = !*given.oneTitle;
    } else if (!options.oneTitle && !options.allTitle) {
        // The store of a person who chose CSV in the window: a workbook asked for here is
        // still written, in the one-title layout.
        options.oneTitle = true;
    }
    options.label = false; // an unlabelled volume takes the start folder's path; nobody is asked
    return settings;
}
