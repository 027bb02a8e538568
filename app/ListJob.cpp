#include "app/ListJob.h"

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/ListArguments.h"
#include "app/ListSummary.h"
#include "app/StartFolder.h"
#include "app/TerminalFeedback.h"
#include "app/TerminalText.h"
#include "app/Usage.h"
#include "base/Failure.h"
#include "base/SharedState.h"
#include "commands/CreateList.h"
#include "commands/Prompts.h"
#include "parallel/Pool.h"
#include "parallel/ThreadCount.h"
#include "report/Viewer.h"
#include "report/XlsReport.h"
#include "scan/FileList.h"

#include <QSettings>

#include <new>
#include <unistd.h>

namespace {

// The person's answers, given on the command line before the run starts.
class ArgumentPrompts final : public Prompts
{
public:
    QString saveFile(const FileDialogSetup &) override { return QString(); }
    QString openFile(const FileDialogSetup &) override { return QString(); }
    // The proposal (the start folder) taken as it stands, as OK would.
    void volumeLabel(QString &, const QString &) override {}
    bool confirm(const QString &, const QString &) override { return true; }
    void error(const QString &, const QString &text) override { Console::message(text); }
};

} // namespace

namespace ListJob {

ExitStatus run(const QStringList &words)
{
    const ParsedList parsed = parseListArguments(words);
    if (parsed.outcome != CommandLine::Outcome::Run) {
        CommandLine::answer(parsed.outcome, parsed.error, *Usage::command("list"));
        return parsed.outcome == CommandLine::Outcome::Refused ? ExitStatus::BadArguments
                                                               : ExitStatus::Success;
    }
    const ListArguments &arguments = parsed.arguments;

    Options stored;
    {
        auto store = SettingsStore::open();
        stored = SettingsStore::read(*store);
    }
    const ListSettings settings = settleListRun(arguments, stored);
    module1::options = settings.options;
    module1::FilePattern = settings.pattern;

    QString error;
    const std::optional<QByteArray> folder = startFolderPath(arguments.folder, error);
    if (!folder) {
        Console::message(TerminalText::escaped(error));
        return ExitStatus::Failure;
    }

    SharedState &state = module1::state;
    // The run's threads, before everything that uses them.
    parallel::Pool workers(parallel::jobsFor(arguments.jobs.value_or(0)));
    FileList list(state);
    // The process ends with the run: its rows go with it, unfreed.
    const struct LeaveRows
    {
        FileList &list;
        ~LeaveRows() { list.leaveForExit(); }
    } leaveRows{list};
    TerminalFeedback feedback(list, !arguments.quiet && isatty(STDERR_FILENO));
    // A little patience for the opener, so that one that cannot show the file is told.
    DesktopViewer desktop(3000);
    NullViewer none;
    Viewer &viewer = arguments.open ? static_cast<Viewer &>(desktop) : none;
    ArgumentPrompts prompts;

    XlsReport report;
    CreateListRun run(state, list, report, workers, prompts, feedback, viewer, feedback.yield());
    run.outputs = settings.outputs;
    run.eachFileTried = true;
    run.encoding = arguments.encoding;
    run.failOnUnreadableStart = true;
    if (arguments.label)
        run.givenLabel = *arguments.label;

    CreateListRun::Result result;
    try {
        result = run.run(*folder);
    } catch (const Failure &e) {
        feedback.clearLine();
        Console::message(TerminalText::escaped(e.text()));
        return ExitStatus::Failure;
    } catch (const std::bad_alloc &) {
        feedback.clearLine();
        throw; // told by main, without taking memory
    } catch (const std::exception &e) {
        feedback.clearLine();
        Console::message(TerminalText::escaped(QString::fromLocal8Bit(e.what())));
        return ExitStatus::Failure;
    }
    feedback.clearLine();
    return tell(summarizeList(result, list.gypos, arguments.quiet));
}

} // namespace ListJob
