#pragma once
// Writes the list into the template's sheet in one of two layouts: a heading row on every
// page of PageLN rows, or the template's own heading with page numbers in the footer.

#include "base/OutputFile.h"
#include "base/RunFeedback.h"

#include <QString>

class FileList;
class XlsReport;
struct SharedState;

// The status text a writer leaves when the list holds no rows.
QString NoFilesText();

class WorkbookWriter
{
public:
    // Reads state.VolumeLabel as each row is written and state.options.PageLN as the
    // every-page layout starts.
    WorkbookWriter(XlsReport &report, const FileList &list, const SharedState &state,
                   RunFeedback &feedback, YieldCallback yield = {});

    QString templatePath; // defaults to ProgramPaths::templatePath()
    QString target;       // empty: a new name in the user's Kolvex folder
    // How the book takes `target` (XlsReport::ProduceBook): replacing it, or as a new name
    // claimed from the `firstNumber`th on.
    OutputFile::Claim claim = OutputFile::Claim::Named;
    int firstNumber = 1;

    void WriteBookAllTitle();
    void WriteBookOneTitle();
    void WritePage(qint32 p);
    void WriteTitleRow(qint32 p);

    QString producedPath() const { return m_produced; } // empty until a book was produced

private:
    // Rows are handed to the component a block at a time: the entries from `m_blockFirst` on,
    // `m_blockRows` of them, into the rows from `m_blockRow` (1-based) on.
    void holdEntryRow(qint32 k, qint32 row);
    void writeHeldRows();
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
    QString m_produced;
};
