/*
 * Turns the result of a list run into messages, one summary line and an exit status, then prints
 * them. summarizeList() only builds the texts, sorting outputs into written and failed by whether
 * their error is empty; tell() does the writing and can still turn the status into a failure.
 */
#include "app/ListSummary.h"

#include "app/Console.h"
#include "app/TerminalText.h"
#include "base/OutputFile.h"
#include "report/WorkbookWriter.h"

#include <algorithm>

#include <cerrno>

ListSummary summarizeList(const CreateListRun::Result &result, int rows, bool quiet)
{
    using ListJob::ExitStatus;
    ListSummary s;
    QStringList written, failed;
    // One output meant for standard output is enough to move the line, even if that output failed,
    // so the requested path is checked as well as the flag.
    for (const OutputResult &r : result.outputs)
        s.lineToStandardError = s.lineToStandardError || r.standardOutput ||
                                (!r.requested.isEmpty() && isStandardOutputPath(r.requested));
    for (const OutputResult &r : result.outputs) {
        if (r.error.isEmpty()) {
            written << Console::shown(r.path);
        } else {
            s.messages << TerminalText::escaped(r.error);
            failed << (r.requested.isEmpty() ? QStringLiteral("Kolvex フォルダの新しいファイル")
                                             : Console::shown(r.requested));
        }
    }
    for (const auto &[path, why] : result.notShown)
        s.messages << QStringLiteral("開けません: ") + Console::shown(path) + QStringLiteral(" (") +
                          TerminalText::escaped(why) + QLatin1Char(')');
    // Without the summary, a failure still names what did get written.
    if (!failed.isEmpty() && !written.isEmpty() && quiet)
        s.messages << QStringLiteral("書き込んだファイル: ") + written.join(QStringLiteral(", "));
    // Told even with --quiet: the list is not the whole tree.
    if (result.unreadable > 0)
        s.messages << QStringLiteral("読めなかったフォルダが %1 個あります").arg(result.unreadable);

    if (!quiet) {
        int sheets = 1;
        // The largest count among the written files is shown, a failed one counting as 1: a CSV
        // file of 1 and a workbook of 3 give 3.
        for (const OutputResult &r : result.outputs)
            sheets = std::max(sheets, r.error.isEmpty() ? r.sheets : 1);
        s.line = sheets > 1 ? SheetsText(rows, sheets) : QStringLiteral("%1 行").arg(rows);
        if (result.unreadable > 0)
            s.line += QStringLiteral("、読めなかったフォルダ %1").arg(result.unreadable);
        s.line += written.isEmpty() ? QStringLiteral("、出力なし")
                                    : QStringLiteral(": ") + written.join(QStringLiteral(", "));
        if (!failed.isEmpty())
            s.line +=
                QStringLiteral(" (失敗: ") + failed.join(QStringLiteral(", ")) + QLatin1Char(')');
        if (!result.note.isEmpty())
            s.line += QStringLiteral(" (") + result.note + QLatin1Char(')');
    }
    // A failed file outranks unreadable folders: with both, the status is Failure. A file that was
    // written but could not be opened adds a message and leaves the status alone.
    s.status = !failed.isEmpty()       ? ExitStatus::Failure
               : result.unreadable > 0 ? ExitStatus::Partial
                                       : ExitStatus::Success;
    return s;
}

ListJob::ExitStatus tell(const ListSummary &summary)
{
    for (const QString &m : summary.messages)
        Console::message(m);
    // An empty line means quiet: the messages are out and nothing is left to print.
    if (summary.line.isEmpty())
        return summary.status;
    FILE *to = summary.lineToStandardError ? stderr : stdout;
    if (!Console::print(to, summary.line + QLatin1Char('\n'))) {
        // Saved at once, since building and printing the message may change errno.
        const int error = errno;
        // If standard error itself failed, a message sent there would be lost too, so only the
        // status tells.
        if (to != stderr)
            Console::message(QStringLiteral("結果を書き込めません: 標準出力 (") +
                             systemReason(error) + QLatin1Char(')'));
        return ListJob::ExitStatus::Failure;
    }
    return summary.status;
}
