#pragma once
// What the list command tells once its run is over, and the status it ends with: a message
// for each file that failed or could not be shown, the count of folders that could not be
// read, and one line naming every file written and every one that failed.

#include "app/ListJob.h"
#include "commands/CreateList.h"

#include <QString>
#include <QStringList>

struct ListSummary
{
    QStringList messages; // for standard error, names escaped, each without "kolvex: "
    QString line;         // the summary line, without its newline; empty with --quiet
    // The list itself was asked for on standard output, written or not: the line goes to
    // standard error, or it would become part of what the pipe or the file receives.
    bool lineToStandardError = false;
    ListJob::ExitStatus status = ListJob::ExitStatus::Success;
};

// `rows` are the rows of the list the run made.
ListSummary summarizeList(const CreateListRun::Result &result, int rows, bool quiet);

// Writes the messages, then the line; a line that cannot be written whole fails the run.
ListJob::ExitStatus tell(const ListSummary &summary);
