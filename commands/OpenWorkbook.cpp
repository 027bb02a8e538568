#include "commands/OpenWorkbook.h"

#include "base/NameText.h"
#include "base/ProgramPaths.h"
#include "base/RunFeedback.h"
#include "base/SharedState.h"
#include "commands/FileChoice.h"
#include "commands/Prompts.h"
#include "report/ReportError.h"
#include "report/Viewer.h"
#include "report/WorkbookWriter.h"
#include "report/XlsReport.h"

#include <exception>

OpenWorkbookRun::OpenWorkbookRun(SharedState &state, XlsReport &report, Prompts &prompts,
                                 RunFeedback &feedback, Viewer &viewer)
    : m_state(state), m_report(report), m_prompts(prompts), m_feedback(feedback), m_viewer(viewer)
{
}

OpenWorkbookRun::Outcome OpenWorkbookRun::run()
{
    const QString start =
        proposal.isEmpty() ? ProgramPaths::userFolder() + QStringLiteral("/tmp") : proposal;
    if (!AskOpenFile(m_prompts, m_state.OutputPath, start, QStringLiteral(".xlsx")))
        return Outcome::Cancelled;
    try {
        const QString reason = openChosen();
        if (reason.isEmpty())
            return Outcome::Opened;
        // Handed over but not shown: the program must not end as if it had been.
        m_prompts.error(QStringLiteral("Kolvex"),
                        NotShownText(NameText::fromBytes(m_state.OutputPath), reason) +
                            QStringLiteral("\r\nプログラムを強制終了します。"));
        return Outcome::Failed;
    } catch (const ReportError &) {
        failed(m_report.ErrorText());
    } catch (const std::exception &e) {
        // Not the component's: still never an end without a word.
        failed(QString::fromLocal8Bit(e.what()));
    }
    return Outcome::Failed;
}

QString OpenWorkbookRun::openChosen()
{
    m_feedback.startClock();
    m_feedback.setStatusText(QLatin1Char('<') + NameText::fromBytes(m_state.OutputPath) +
                             QLatin1Char('>'));
    // The component loads the book and finds its sheet, so a file it cannot read is told
    // about; the book itself is what the desktop opens, so no copy of it is written. A big
    // list takes a while to read through, and the window keeps turning meanwhile.
    m_report.setBookPath(m_state.OutputPath);
    m_report.setStartSetting(0);
    m_feedback.runUnyielding([this] {
        m_report.LoadBook(XlsReport::BookUse::Chosen);
        m_report.BeginSheet(ListSheetName(), QStringLiteral("1-9999"));
        m_report.EndSheet();
    });
    m_report.setEndSetting(-2);
    m_report.AbandonBook();
    m_viewer.open(m_state.OutputPath);
    QString reason = m_viewer.failure();
    m_feedback.setStatusText(QString());
    m_feedback.stopClock();
    return reason;
}

void OpenWorkbookRun::failed(const QString &reason)
{
    m_prompts.error(QStringLiteral("Kolvex"),
                    QStringLiteral("Err") + reason +
                        QStringLiteral("\r\nプログラムを強制終了します。"));
    m_feedback.stopClock();
    try {
        m_report.EndSheet();
    } catch (const ReportError &) {
        // The sheet is not open after most failures; the program ends all the same.
    }
}
