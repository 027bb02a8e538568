#pragma once
// The list command: the whole scan-and-write pipeline without a window, its words taken by
// ListArguments, its progress on the terminal (TerminalFeedback), its end told by ListSummary.
// Defaults come from the stored options; flags hold for this run only and are never stored.

#include <QStringList>

namespace ListJob {

enum class ExitStatus {
    Success = 0,      // every file written
    Failure = 1,      // with a message; nothing half-written is left behind
    BadArguments = 2, // one line naming the word at fault
    Partial = 3,      // written, but some folders could not be read
};

// `words` are the texts of the arguments after "list" (NameText, so that a path among them is
// opened as the very bytes it was given as).
ExitStatus run(const QStringList &words);

} // namespace ListJob
