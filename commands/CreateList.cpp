#include "commands/CreateList.h"

#include "base/EraDate.h"
#include "base/ProgramPaths.h"
#include "base/SharedState.h"
#include "commands/FileChoice.h"
#include "commands/Prompts.h"
#include "commands/VolumeName.h"
#include "report/WorkbookWriter.h"
#include "report/XlsReport.h"
#include "scan/FileList.h"
#include "scan/FolderWalker.h"

CreateListRun::CreateListRun(SharedState &state, FileList &list, XlsReport &report,
                             Prompts &prompts, RunFeedback &feedback, Viewer &viewer,
                             YieldCallback yield)
    : volumeLabelOf(GetVol), m_state(state), m_list(list), m_report(report), m_prompts(prompts),
      m_feedback(feedback), m_viewer(viewer), m_yield(std::move(yield))
{
}

CreateListRun::Result CreateListRun::run(const QString &startFolder)
{
    m_result = Result();
    try {
        runSteps(startFolder);
    } catch (...) {
        if (m_report.ErrorCode() != 0)
            m_feedback.setProgressVisible(false);
        m_feedback.setToolbarIdle();
        m_feedback.setArrowCursor();
        throw;
    }
    return m_result;
}

void CreateListRun::runSteps(const QString &startFolder)
{
    m_list.ResetList();
    m_state.VolumeLabel.clear();
    m_state.OutputPath.clear();

    if (m_state.options.csv) {
        const QString proposal =
            !csvProposal.isEmpty()
                ? csvProposal
                : ProgramPaths::userFolder() + QLatin1Char('/') + EraDateText(QDate::currentDate());
        if (!AskSaveFile(m_prompts, m_state.options, m_state.OutputPath, proposal,
                         QStringLiteral(".csv"))) {
            m_result.cancelled = true;
            return;
        }
    }

    m_feedback.setStatusText(QStringLiteral("ファイルリストを作成中です。"));
    settleLabel(startFolder);

    FolderWalker walker(m_list, m_state.options, m_feedback, m_yield);
    walker.setJobs(jobs);
    walker.ScanFolder(1, startFolder);
    m_result.unreadable = walker.unreadableFolders();
    m_feedback.setStatusText(QStringLiteral("ディレクトリ検索が終了しました。"));

    if (m_state.options.csv) {
        // A long list takes a while to write and the writer cannot yield: where the front end
        // can, it keeps its window turning meanwhile.
        CsvResult written;
        m_feedback.runUnyielding(
            [&] { written = WriteCsv(m_list, m_state, m_feedback, m_viewer, encoding); });
        m_result.csvPath = written.path;
        m_result.csvEncoding = written.encoding;
        if (written.encoding != encoding)
            m_result.note = CsvFallbackNote();
        if (!workbookAfterCsv) {
            m_feedback.setArrowCursor();
            return;
        }
    }

    m_feedback.setToolbarWriting();
    writeWorkbooks();
    m_feedback.setToolbarIdle();
    m_feedback.setArrowCursor();
}

void CreateListRun::settleLabel(const QString &startFolder)
{
    if (givenLabel) {
        m_state.VolumeLabel = *givenLabel;
        return;
    }
    m_state.VolumeLabel = volumeLabelOf ? volumeLabelOf(startFolder) : QString();
    if (!m_state.VolumeLabel.isEmpty())
        return;
    if (m_state.options.label) {
        const QString before = m_state.VolumeLabel;
        m_state.VolumeLabel = startFolder;
        m_prompts.volumeLabel(m_state.VolumeLabel, before);
    } else {
        m_state.VolumeLabel = startFolder;
    }
}

void CreateListRun::writeWorkbooks()
{
    m_report.setViewer(&m_viewer);
    m_report.setJobs(jobs);
    bool first = true;
    auto produce = [&](void (WorkbookWriter::*layout)()) {
        WorkbookWriter writer(m_report, m_list, m_state, m_feedback, m_yield);
        if (!templatePath.isEmpty())
            writer.templatePath = templatePath;
        writer.target = first || workbookTarget.isEmpty()
                            ? workbookTarget
                            : ProgramPaths::withSuffix(workbookTarget, QStringLiteral("_2"));
        first = false;
        (writer.*layout)();
        if (!writer.producedPath().isEmpty())
            m_result.workbooks << writer.producedPath();
        else if (m_list.gypos == 0)
            m_result.note = NoFilesText();
    };
    if (m_state.options.oneTitle)
        produce(&WorkbookWriter::WriteBookOneTitle);
    if (m_state.options.allTitle)
        produce(&WorkbookWriter::WriteBookAllTitle);
}
