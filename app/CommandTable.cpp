/*
 * Picks the command that the process's arguments name and hands it the words after that name.
 * dispatch answers a lone --version or --help itself, looks up other first words through find, and
 * sends a missing or unknown one to refuse, which ends with status 2. The table is constant, so a
 * pointer from find stays valid for the whole run.
 */
#include "app/CommandTable.h"

#include "app/CommandLine.h"
#include "app/CompareJob.h"
#include "app/Console.h"
#include "app/FindJob.h"
#include "app/ListJob.h"
#include "app/TerminalText.h"
#include "app/Usage.h"

#include <type_traits>

namespace CommandTable {

namespace {

// A command's run gives its own ExitStatus; the table keeps the number the process ends with.
template <auto Run> int statusOf(const QStringList &words)
{
    // A run that returned a plain int or bool would stop the build here; CompareJob's Changed, for
    // one, leaves as 1.
    static_assert(std::is_enum_v<decltype(Run(words))>, "a command ends with its ExitStatus");
    return static_cast<int>(Run(words));
}

constexpr Entry kCommands[] = {
    {"list", &statusOf<ListJob::run>},
    {"find", &statusOf<FindJob::run>},
    {"compare", &statusOf<CompareJob::run>},
};

int refuse(const QString &text)
{
    // With one command, its help is kolvex's too.
    const QString where =
        entries().size() == 1 ? QString::fromLatin1(entries().front().name) : QString();
    // Only `text` can hold a word the user typed, so it alone is escaped; the pointer is built
    // from the table's own name.
    Console::message(TerminalText::escaped(text) +
                     (where.isEmpty() ? QStringLiteral(" (詳しくは kolvex --help)")
                                      : CommandLine::morePointer(where)));
    return static_cast<int>(ExitStatus::BadArguments);
}

} // namespace

std::span<const Entry> entries()
{
    return kCommands;
}

const Entry *find(QStringView name)
{
    for (const Entry &e : kCommands)
        if (name == QLatin1String(e.name))
            return &e;
    return nullptr;
}

int dispatch(const QStringList &arguments)
{
    // The release, as the about box names it, and the usage, without a command too.
    if (arguments.size() == 2 &&
        (arguments[1] == QLatin1String("--version") || arguments[1] == QLatin1String("-V"))) {
        Console::print(stdout, QStringLiteral("kolvex " KOLVEX_VERSION "\n"));
        return static_cast<int>(ExitStatus::Success);
    }
    if (arguments.size() == 2 &&
        (arguments[1] == QLatin1String("--help") || arguments[1] == QLatin1String("-h"))) {
        Console::print(stdout, QString::fromStdString(Usage::helpText(Usage::commands())));
        return static_cast<int>(ExitStatus::Success);
    }
    if (arguments.size() < 2)
        return refuse(QStringLiteral("コマンドを指定してください"));
    // `kolvex --help list` lands here too, since the tests above want exactly two arguments, and
    // is refused as an unknown command.
    const Entry *command = find(arguments[1]);
    if (!command)
        return refuse(QStringLiteral("不明なコマンドです: ") + arguments[1]);
    // `kolvex compare a b` runs on the words a and b.
    return command->run(arguments.mid(2));
}

} // namespace CommandTable
