#pragma once
// The create-list run, the program's main use: empty the list, settle the output file and the
// volume label, walk the start folder, write the list as CSV or as a workbook. It knows no
// widget: the person is asked through Prompts and sees the run through RunFeedback, so the
// window and the command-line job run the very same steps.

#include "base/RunFeedback.h"
#include "report/CsvWriter.h"
#include "scan/FolderWalker.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class FileList;
class Prompts;
class Viewer;
class XlsReport;
struct SharedState;

class CreateListRun
{
public:
    CreateListRun(SharedState &state, FileList &list, XlsReport &report, Prompts &prompts,
                  RunFeedback &feedback, Viewer &viewer, YieldCallback yield = {});

    // What a front end settles beside the options; the window leaves them as they are.
    std::optional<QString> givenLabel; // taken as the label: no volume query, no question
    std::function<QString(const QString &)> volumeLabelOf; // the volume's label; GetVol
    QString csvProposal;     // full path without extension; a new name in the Kolvex folder
    QString workbookTarget;  // empty: a new name in the Kolvex folder
    QString templatePath;    // empty: the template beside the program
    bool workbookAfterCsv = false; // the command line may ask for both
    CsvEncoding encoding = CsvEncoding::Cp932;
    // Threads that read folders and make the workbook's parts; 1 is the one-thread walk.
    int jobs = FolderWalker::defaultJobs();

    struct Result
    {
        bool cancelled = false; // the save dialog or the overwrite question said no
        QString csvPath;
        CsvEncoding csvEncoding = CsvEncoding::Cp932;
        QStringList workbooks;
        QString note;        // what the last writer left on the status line
        int unreadable = 0;  // folders that could not be read
    };

    // Runs the steps in their fixed order. A failure ends the run with the progress hidden
    // (when the component failed), the toolbar idle and the normal pointer, and is passed on.
    Result run(const QString &startFolder);

    const Result &result() const { return m_result; }

private:
    void runSteps(const QString &startFolder);
    void settleLabel(const QString &startFolder);
    void writeWorkbooks();

    SharedState &m_state;
    FileList &m_list;
    XlsReport &m_report;
    Prompts &m_prompts;
    RunFeedback &m_feedback;
    Viewer &m_viewer;
    YieldCallback m_yield;
    Result m_result;
};
