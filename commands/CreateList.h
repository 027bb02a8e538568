#pragma once
// The create-list run, the program's main use: empty the list, settle the output file and the
// volume label, walk the start folder, write the list as CSV or as a workbook. It knows no
// widget: the person is asked through Prompts and sees the run through RunFeedback, so the
// window and the command-line job run the very same steps.

#include "base/RunFeedback.h"
#include "base/VolumeFacts.h"
#include "report/CsvWriter.h"
#include "report/ListProperties.h"
#include "scan/FolderWalker.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace parallel {
class Pool;
}
class CsvStream;
class WorkbookStream;
class FileList;
class Prompts;
class Viewer;
class XlsReport;
struct Options;
struct SharedState;

// One file a run writes. The window's come from the options (outputsFromOptions), the command
// line names its own. Paths here are the bytes the file system holds; NameText gives their text
// for people.
struct OutputRequest
{
    enum class Format { Csv, Workbook };
    Format format = Format::Csv;
    // "-" is standard output; empty: a new name in the user's Kolvex folder, or, `asked`, the
    // file the person names.
    QByteArray path;
    // The person names the file in the save dialog at the start of the run, which Cancel ends.
    bool asked = false;
    // A workbook of an empty list is written, as its heading alone; otherwise none is, and the
    // note says there are no files. A CSV file always has its heading.
    bool headingAlone = false;
};

// What became of one file.
struct OutputResult
{
    OutputRequest::Format format = OutputRequest::Format::Csv;
    QByteArray requested; // the file asked for; empty for a new name
    QByteArray path;      // where it now is; empty when it failed
    QString error;        // why it failed; empty when it was written
    CsvEncoding encoding = CsvEncoding::Cp932;
    bool standardOutput = false;
    int sheets = 1; // a workbook's, where its rows went on past a sheet's limit
};

class CreateListRun
{
public:
    // `workers` are the threads the run reads folders and makes its outputs on (jobs() of
    // them, 1: the calling thread alone); they outlive the run, as the list and the component
    // keep using them.
    CreateListRun(SharedState &state, FileList &list, XlsReport &report, parallel::Pool &workers,
                  Prompts &prompts, RunFeedback &feedback, Viewer &viewer,
                  YieldCallback yield = {});
    ~CreateListRun();

    // What a front end settles beside the options.
    std::optional<QString> givenLabel; // taken as the label: no volume query, no question
    std::function<QString(const QByteArray &)> volumeLabelOf; // the volume's label; GetVol
    // What the system tells of the volume (the start folder's bytes), for the workbooks'
    // properties; volumeFactsOf by default.
    std::function<VolumeFacts(const QByteArray &)> volumeFactsOf;
    QString csvProposal;     // full path without extension; a new name in the Kolvex folder
    QByteArray templatePath; // empty: the template beside the program
    CsvEncoding encoding = CsvEncoding::Cp932;
    // The files to write, in this order; empty: what the options choose.
    std::vector<OutputRequest> outputs;
    // A file that fails is told in the result and the next one is still tried; otherwise its
    // failure ends the run and is passed on.
    bool eachFileTried = false;
    // The start folder must be read: when it cannot be, the run fails (ScanError) before
    // anything is written, instead of writing an empty list.
    bool failOnUnreadableStart = false;

    struct Result
    {
        bool cancelled = false; // the save dialog or the overwrite question said no
        QByteArray csvPath;
        CsvEncoding csvEncoding = CsvEncoding::Cp932;
        QList<QByteArray> workbooks;
        QString note;                               // what the last writer left on the status line
        int unreadable = 0;                         // folders that could not be read
        std::vector<OutputResult> outputs;          // one per file tried
        QList<QPair<QByteArray, QString>> notShown; // files the viewer could not show, and why
    };

    // Runs the steps in their fixed order on the start folder (the bytes of its path; the
    // rows and the label carry its text). A failure ends the run with the progress hidden
    // (when the component failed), the toolbar idle and the normal pointer, and is passed on.
    Result run(const QByteArray &startFolder);

    const Result &result() const { return m_result; }

    // What the stored options choose: a CSV file the person names, or the workbooks of the
    // stored layouts under new names in the Kolvex folder.
    static std::vector<OutputRequest> outputsFromOptions(const Options &options);

private:
    class ShownViewer;

    void runSteps(const QByteArray &startFolder);
    void settleLabel(const QByteArray &startFolder);
    void noteWalkStart(const QByteArray &startFolder);
    void writeCsv(const OutputRequest &request, CsvStream *stream);
    void writeWorkbooks(const OutputRequest &request);
    void failed(OutputResult &result, const std::exception &e, const QString &what);

    SharedState &m_state;
    FileList &m_list;
    ListFacts m_facts;                      // of the walk, for the workbooks
    WorkbookStream *m_bookStream = nullptr; // while a run's first book may take it
    XlsReport &m_report;
    parallel::Pool &m_workers;
    Prompts &m_prompts;
    RunFeedback &m_feedback;
    Result m_result; // before m_viewer, which keeps a reference into it
    std::unique_ptr<ShownViewer> m_viewer;
    YieldCallback m_yield;
};
