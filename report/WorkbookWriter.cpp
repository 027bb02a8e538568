#include "report/WorkbookWriter.h"

#include "base/ProgramPaths.h"
#include "base/SharedState.h"
#include "report/XlsReport.h"
#include "scan/FileList.h"

namespace {
constexpr double kRowHeight = 13.5;
constexpr qint32 kDefaultPageLines = 60;

const char16_t *const kHeadings[7] = {u"ファイル名", u"ディレクトリ", u"サイズ", u"日付",
                                      u"時間",       u"ボリューム",   u"TYPE"};

// An A1 reference built in place: one per written cell, so no string is allocated.
class CellName
{
public:
    QStringView operator()(char column, qint32 row)
    {
        char16_t *end = m_text + sizeof m_text / sizeof m_text[0];
        char16_t *p = end;
        auto r = quint32(row);
        do {
            *--p = char16_t(u'0' + r % 10);
            r /= 10;
        } while (r);
        *--p = char16_t(column);
        return QStringView(p, end - p);
    }

private:
    char16_t m_text[16];
};
} // namespace

QString NoFilesText()
{
    return QStringLiteral("ファイルはありません。");
}

WorkbookWriter::WorkbookWriter(XlsReport &report, const FileList &list, const SharedState &state,
                               RunFeedback &feedback, YieldCallback yield)
    : templatePath(ProgramPaths::templatePath()), m_report(report), m_list(list), m_state(state),
      m_feedback(feedback), m_yield(std::move(yield))
{
}

void WorkbookWriter::writeEntryRow(qint32 k, qint32 row)
{
    const FileEntry &e = m_list.Entries[k];
    CellName ref;
    m_report.CellByRef(ref('A', row)).setCellValue(e.FileName);
    m_report.CellByRef(ref('B', row)).setCellValue(e.Directory);
    m_report.CellByRef(ref('C', row)).setCellValue(e.Size);
    m_report.CellByRef(ref('D', row)).setCellValue(e.dateText());
    m_report.CellByRef(ref('E', row)).setCellValue(e.timeText());
    m_report.CellByRef(ref('G', row)).setCellValue(e.typeText());
    m_report.CellAt(0, row - 1).setRowHeight(kRowHeight);
    // The label as it stands now, not as it stood when the row was scanned.
    if (!m_state.VolumeLabel.isEmpty())
        m_report.CellByRef(ref('F', row)).setCellValue(m_state.VolumeLabel);
}

void WorkbookWriter::finish()
{
    if (m_feedback.isMinimized()) {
        m_feedback.showNormal();
        m_feedback.repaint();
        m_feedback.beep();
    }
    m_feedback.startClock();
    m_feedback.setToolbarIdle();
    m_feedback.setStatusText(QStringLiteral("エクセルシートを作成中です。"));
    m_feedback.repaint();
    m_report.setEndSetting(-2);
    QString produced;
    m_feedback.runUnyielding([&] { produced = m_report.ProduceBook(target, claim, firstNumber); });
    m_produced = produced;
}

void WorkbookWriter::WriteBookAllTitle()
{
    const qint32 n = m_list.gypos;
    if (n == 0) {
        m_feedback.setStatusText(NoFilesText());
        return;
    }
    // Fewer than two lines would leave no room for an entry under the heading.
    const qint16 stored = m_state.options.PageLN;
    m_pageLines = stored >= 2 ? stored : kDefaultPageLines;

    m_report.setBookPath(templatePath);
    m_report.LoadBook();
    m_report.setStartSetting(0);
    m_report.BeginSheet(QStringLiteral("Kolvex"), QStringLiteral("1-99999"));

    m_feedback.setProgressValue(0);
    m_feedback.setProgressVisible(false);
    m_feedback.setProgressMinimum(0);
    m_feedback.setProgressMaximum(n);
    m_feedback.setProgressVisible(true);

    const qint32 perPage = m_pageLines - 1;
    const qint32 pages = n / perPage + (n % perPage ? 1 : 0);
    for (qint32 p = 1; p <= pages; ++p)
        WritePage(p);

    m_feedback.setProgressVisible(false);
    m_report.EndSheet();
    finish();
    m_feedback.stopClock();
    m_feedback.setStatusText(QString());
}

void WorkbookWriter::WritePage(qint32 p)
{
    const qint32 n = m_list.gypos;
    const qint32 first = (p - 1) * (m_pageLines - 1);
    qint32 row = first + p;
    WriteTitleRow(p);
    qint32 lines = 1;
    for (qint32 k = first; k < n; ++k) {
        m_feedback.setProgressValue(k);
        ++lines;
        if (m_yield)
            m_yield();
        ++row;
        writeEntryRow(k, row);
        if (lines >= m_pageLines)
            break;
    }
}

void WorkbookWriter::WriteTitleRow(qint32 p)
{
    const qint32 y = (p - 1) * m_pageLines;
    m_report.RangeAt(0, y, 6, y).setHeadingFormat(kHeadingBold);
    m_report.RangeAt(0, y, 6, y).setHeadingFormat(kHeadingCentred);
    m_report.RangeAt(0, y, 6, y).setHeadingFormat(kHeadingBoxed);
    for (int x = 0; x < 7; ++x)
        m_report.RangeAt(x, y, x, y).setCellValue(QString::fromUtf16(kHeadings[x]));
    m_report.CellAt(0, y).setRowHeight(kRowHeight);
}

void WorkbookWriter::WriteBookOneTitle()
{
    const qint32 n = m_list.gypos;
    if (n == 0) {
        m_feedback.setStatusText(NoFilesText());
        return;
    }
    m_feedback.setStatusText(QString());

    m_report.setBookPath(templatePath);
    m_report.LoadBook();
    m_report.BeginSheet(QStringLiteral("Kolvex"), QStringLiteral("1-9999"));
    m_report.PageText(QString(), QString(), QStringLiteral("&P/&N"));

    m_feedback.setArrowCursor();
    m_feedback.setProgressVisible(false);
    m_feedback.setProgressMaximum(n);
    m_feedback.setProgressMinimum(0);
    m_feedback.setProgressValue(0);
    m_feedback.setProgressVisible(true);

    for (qint32 i = 1; i <= n; ++i) {
        m_feedback.setProgressValue(i);
        if (m_yield)
            m_yield();
        writeEntryRow(i - 1, i + 1);
    }

    m_report.EndSheet();
    m_feedback.setProgressVisible(false);
    finish();
    m_feedback.setStatusText(QString());
    m_feedback.stopClock();
}
