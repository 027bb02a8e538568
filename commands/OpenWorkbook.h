#pragma once
// The open-workbook run: the person picks a workbook made earlier, the component checks that
// it can load it, and the workbook itself is handed to the desktop's spreadsheet application.
// Unless the person cancels the choice, the program is to end afterwards, whether the
// workbook opened or not: the front end acts on the outcome.

#include <QString>

class Prompts;
class RunFeedback;
class Viewer;
class XlsReport;
struct SharedState;

class OpenWorkbookRun
{
public:
    OpenWorkbookRun(SharedState &state, XlsReport &report, Prompts &prompts, RunFeedback &feedback,
                    Viewer &viewer);

    // The open dialog's proposal, a full path without extension; empty: "tmp" in the user's
    // Kolvex folder.
    QString proposal;

    enum class Outcome {
        Cancelled, // nothing happened; the program goes on
        Opened,    // the workbook went to the desktop's application
        Failed,    // the person has been told why; nothing was shown
    };
    static bool endsProgram(Outcome outcome) { return outcome != Outcome::Cancelled; }

    // Never throws: every failure is shown to the person through Prompts.
    Outcome run();

private:
    QString openChosen(); // why the desktop could not show the book; empty when it did
    void failed(const QString &reason);

    SharedState &m_state;
    XlsReport &m_report;
    Prompts &m_prompts;
    RunFeedback &m_feedback;
    Viewer &m_viewer;
};
