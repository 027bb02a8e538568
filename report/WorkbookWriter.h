#pragma once
// Writes the list into the template's sheet in one of two layouts: a heading row on every
// page of PageLN rows, or the template's own heading with page numbers in the footer.

#include "base/OutputFile.h"
#include "base/RunFeedback.h"
#include "report/ListProperties.h"

#include <QString>

#include <memory>

namespace parallel {
class Pool;
}
class FileList;
class ReportError;
class XlsReport;
class WorkbookStream;
struct SharedState;

// The status text a writer leaves when the list holds no rows.
QString NoFilesText();
// The template's sheet that a list is written into, and that a list made earlier is shown
// from; continuation sheets are named after it.
QString ListSheetName();
// "3000000 行 (3 シート)": a list written on more than one sheet.
QString SheetsText(qint64 rows, int sheets);

class WorkbookWriter
{
public:
    // Reads state.VolumeLabel as each row is written and state.options.PageLN as the
    // every-page layout starts.
    WorkbookWriter(XlsReport &report, const FileList &list, const SharedState &state,
                   RunFeedback &feedback, YieldCallback yield = {});

    // Paths as the bytes the file system holds.
    QByteArray templatePath; // defaults to ProgramPaths::templatePath()
    QByteArray target;       // empty: a new name in the user's Kolvex folder
    // How the book takes `target` (XlsReport::ProduceBook): replacing it, or as a new name
    // claimed from the `firstNumber`th on.
    OutputFile::Claim claim = OutputFile::Claim::Named;
    int firstNumber = 1;
    // Rows the one-heading layout takes from a stream begun before the walk, when it holds
    // them all; not owned.
    WorkbookStream *stream = nullptr;
    // An empty list still makes a book, its heading alone, as a CSV file gets its heading
    // record: a named book asked for is then never left as an older run wrote it. Off, an
    // empty list makes no book and leaves NoFilesText() on the status line.
    bool headingAlone = false;
    // What the book's document properties say of the run. The walk's options (depth, pattern,
    // folder rows) are the state's when the writer is made, until the run says otherwise.
    ListFacts facts;

    void WriteBookAllTitle();
    void WriteBookOneTitle();
    void WritePage(qint32 p);
    void WriteTitleRow(qint32 p);

    QByteArray producedPath() const { return m_produced; } // empty until a book was produced
    // The sheets the book holds: more than one where the rows go past a sheet's limit.
    int sheetCount() const { return m_sheets; }
    // The one-heading book's rows were the stream's, none of them written again.
    bool rowsStreamed() const { return m_streamed; }

private:
    // Rows are handed to the component a block at a time: the entries from `m_blockFirst` on,
    // `m_blockRows` of them, into the rows from `m_blockRow` (1-based) on.
    // Entry k into row `row` of the sheet numbered `sheet` from 0.
    void holdEntryRow(qint32 k, qint32 row, int sheet);
    void writeHeldRows();
    // Goes on to further sheets until the one numbered `sheet` is begun.
    void toSheet(int sheet);
    QString sheetsText() const;
    int m_sheets = 1;
    qint32 m_pagesPerSheet = 1;
    qint32 m_blockFirst = 0;
    qint32 m_blockRow = 0;
    qint32 m_blockRows = 0;
    void finish();

    XlsReport &m_report;
    const FileList &m_list;
    const SharedState &m_state;
    RunFeedback &m_feedback;
    YieldCallback m_yield;
    qint32 m_pageLines = 60;
    QByteArray m_produced;
    bool m_streamed = false;
};

// The rows of a one-heading book handed to the component while the walk still adds them to the
// list, so that when the walk ends the sheet is mostly written. Begun right after the list is
// reset, with the template and the label the writer will use, and handed to the writer
// (WorkbookWriter::stream) after the walk; the component is the stream's until then, and works
// on `workers`. With one job, or a template that cannot be loaded now, it does nothing and the
// writer does it all.
class WorkbookStream
{
public:
    WorkbookStream(XlsReport &report, FileList &list, const QByteArray &templatePath,
                   const QString &label, parallel::Pool &workers);
    ~WorkbookStream();
    WorkbookStream(const WorkbookStream &) = delete;
    WorkbookStream &operator=(const WorkbookStream &) = delete;

    // For the writer, once the walk is over: true when every row of the list is in the sheet,
    // written from `templatePath` with `label`.
    bool finish(const QByteArray &templatePath, const QString &label);
    // Null, or the component's failure to load `templatePath` when the stream began: the
    // writer tells it again rather than read a template that could not be read.
    const ReportError *loadFailure(const QByteArray &templatePath) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_d;
};
