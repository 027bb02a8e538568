#include "report/WorkbookWriter.h"

#include "base/ProgramPaths.h"
#include "base/SharedState.h"
#include "parallel/Pool.h"
#include "report/ListColumns.h"
#include "report/XlsReport.h"
#include "scan/FileList.h"
#include "scan/RowFeed.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

namespace {
constexpr double kRowHeight = 13.5;
constexpr qint32 kDefaultPageLines = 60;
// Rows handed to the component at once: enough to spread over its threads, few enough that
// the window's yields between blocks stay close together.
constexpr qint32 kBlockRows = 32768;

// The entries of a block of rows as the component reads them: the name, folder, size, date,
// time and kind in columns A to E and G, then the label in F. That order numbers the texts.
class EntryRows final : public XlsRowSource
{
public:
    // The rows of the block, as a RowReader read them.
    EntryRows(std::span<const RowView> rows, const QString &label) : m_rows(rows), m_label(label) {}
    const std::vector<int> &columns() const override { return m_columns; }
    double rowHeight() const override { return kRowHeight; }
    Value value(qint32 row, int index) const override
    {
        const RowView &e = m_rows[size_t(row)];
        Value v;
        switch (m_columns[size_t(index)]) {
        case 0:
            v.kind = Value::Text;
            v.text = e.FileName;
            break;
        case 1:
            v.kind = Value::Text;
            v.text = e.Directory;
            break;
        case 2:
            v.kind = Value::Number;
            v.number = e.Size;
            break;
        case 3:
            v.kind = Value::Latin1Text;
            v.latin1 = QLatin1StringView(e.Date.chars.data(), e.Date.length);
            break;
        case 4:
            v.kind = Value::Latin1Text;
            v.latin1 = QLatin1StringView(e.Time.data(), qsizetype(e.Time.size()));
            break;
        case 5:
            if (!m_label.isEmpty()) {
                v.kind = Value::Text;
                v.text = m_label;
            }
            break;
        default:
            v.kind = Value::Latin1Text;
            v.latin1 = QLatin1StringView(reinterpret_cast<const char *>(&e.Type), 1);
            break;
        }
        return v;
    }

private:
    const std::span<const RowView> m_rows;
    const QString &m_label;
    const std::vector<int> m_columns{0, 1, 2, 3, 4, 6, 5};
};
} // namespace

struct WorkbookStream::Impl
{
    Impl(XlsReport &r, FileList &l, parallel::Pool &p, QByteArray t, QString v)
        : report(r), list(l), workers(p), templatePath(std::move(t)), label(std::move(v))
    {
    }

    // A block's share of one sheet, read ahead of its write.
    struct Share
    {
        size_t first, end;
        bool blockEnds; // the last share of its block
        XlsPreparedRows rows;
    };
    // Shares read but not yet written, at most: enough to ride out an uneven write.
    static constexpr size_t kSharesAhead = 4;

    // The feed's rows a block at a time, each sheet's share of a block read apart, handed to
    // `take` in order until it returns false.
    template <typename Take> void readShares(RowFeed &feed, const Take &take)
    {
        RowReader reader(list.Entries);
        for (size_t done = 0;;) {
            const size_t end = feed.waitFor(done + size_t(kBlockRows));
            if (end <= done)
                return; // the walk is over, or the stream is
            // A sheet holds its heading and perSheet rows; the next goes on from there.
            for (size_t k = done; k < end;) {
                const size_t stop = std::min(end, (k / perSheet + 1) * perSheet);
                const EntryRows source(reader.read(k, stop), label);
                if (!take(Share{k, stop, stop == end,
                                XlsPreparedRows(source, qint32(stop - k), workers)}))
                    return;
                k = stop;
            }
            done = end;
        }
    }

    void write(Share &share)
    {
        for (; sheets <= share.first / perSheet; ++sheets)
            report.ContinueSheet();
        const int y = int(share.first % perSheet) + 1;
        report.RangeAt(0, y, 6, y + int(share.end - share.first) - 1)
            .setCellValues(std::move(share.rows));
        written = share.end;
        // While the walk goes on, the sheet's finished pieces are made and compressed.
        if (share.blockEnds)
            report.makeRowsAhead();
    }

    // The one-heading layout's rows, a block at a time as the feed has them. A block is read
    // on a thread of its own while the one before is written: together they keep up with the
    // walk, which neither does alone. Without that thread this one does both.
    void run(RowFeed &feed)
    {
        struct Ahead
        {
            std::mutex mutex;
            std::condition_variable changed;
            std::deque<Share> shares;
            std::exception_ptr failure; // after the shares
            bool over = false;          // the reading thread reads no more
            bool stop = false;          // the writing thread wants no more
            parallel::Thread thread;
            ~Ahead()
            {
                {
                    const std::lock_guard lock(mutex);
                    stop = true;
                }
                changed.notify_all();
                try {
                    if (thread.running())
                        thread.join();
                } catch (...) {
                    // Its body keeps its failures for the shares; nothing else is thrown.
                }
            }
        };
        try {
            Ahead ahead;
            const auto readAhead = [this, &feed, &ahead] {
                std::exception_ptr failure;
                try {
                    readShares(feed, [&ahead](Share &&share) {
                        std::unique_lock lock(ahead.mutex);
                        ahead.changed.wait(lock, [&] {
                            return ahead.stop || ahead.shares.size() < kSharesAhead;
                        });
                        if (ahead.stop)
                            return false;
                        ahead.shares.push_back(std::move(share));
                        lock.unlock();
                        ahead.changed.notify_all();
                        return true;
                    });
                } catch (...) {
                    failure = std::current_exception();
                }
                {
                    const std::lock_guard lock(ahead.mutex);
                    ahead.failure = failure;
                    ahead.over = true;
                }
                ahead.changed.notify_all();
            };
            if (!workers.startThread(ahead.thread, readAhead, "kolvex-rows")) {
                readShares(feed, [this](Share &&share) {
                    write(share);
                    return true;
                });
                return;
            }
            for (;;) {
                std::optional<Share> share;
                {
                    std::unique_lock lock(ahead.mutex);
                    ahead.changed.wait(lock, [&] { return ahead.over || !ahead.shares.empty(); });
                    if (ahead.shares.empty()) {
                        if (ahead.failure)
                            std::rethrow_exception(ahead.failure);
                        return;
                    }
                    share.emplace(std::move(ahead.shares.front()));
                    ahead.shares.pop_front();
                }
                ahead.changed.notify_all();
                write(*share);
            }
        } catch (...) {
            failed = true; // the writer starts over, and tells of what still fails
        }
    }

    XlsReport &report;
    FileList &list;
    parallel::Pool &workers;
    const QByteArray templatePath;
    const QString label;
    std::optional<ReportError> loadFailure;
    size_t perSheet = 1; // rows a sheet takes below its heading
    // Written by the reader's thread, read once it is joined.
    bool failed = false;
    size_t written = 0;
    size_t sheets = 1;
    FeedReader reader{list}; // last: stopped before the rest goes
};

WorkbookStream::WorkbookStream(XlsReport &report, FileList &list, const QByteArray &templatePath,
                               const QString &label, parallel::Pool &workers)
    : m_d(std::make_unique<Impl>(report, list, workers, templatePath, label))
{
    if (workers.jobs() <= 1 || list.gypos != 0)
        return;
    try {
        report.setWorkers(&workers);
        report.setBookPath(templatePath);
        report.LoadBook();
        report.BeginSheet(ListSheetName(), QStringLiteral("1-9999"));
        report.PageText(QString(), QString(), QStringLiteral("&P/&N"));
    } catch (const ReportError &e) {
        m_d->loadFailure = e; // the writer tells it
        return;
    }
    m_d->perSheet = size_t(report.RowLimit() - 1);
    m_d->reader.start([this](RowFeed &feed) { m_d->run(feed); }, workers);
}

WorkbookStream::~WorkbookStream() = default;

bool WorkbookStream::finish(const QByteArray &templatePath, const QString &label)
{
    if (!m_d->reader.running())
        return false;
    m_d->reader.stop(true);
    return !m_d->failed && m_d->written == size_t(m_d->list.gypos) &&
           templatePath == m_d->templatePath && label == m_d->label;
}

const ReportError *WorkbookStream::loadFailure(const QByteArray &templatePath) const
{
    return m_d->loadFailure && templatePath == m_d->templatePath ? &*m_d->loadFailure : nullptr;
}

QString ListSheetName()
{
    return QStringLiteral("Kolvex");
}

QString NoFilesText()
{
    return QStringLiteral("ファイルはありません。");
}

WorkbookWriter::WorkbookWriter(XlsReport &report, const FileList &list, const SharedState &state,
                               RunFeedback &feedback, YieldCallback yield)
    : templatePath(ProgramPaths::templatePath()), m_report(report), m_list(list), m_state(state),
      m_feedback(feedback), m_yield(std::move(yield))
{
    facts.depth = state.options.Nest;
    facts.pattern = state.FilePattern;
    facts.folderRows = state.options.listsFolders();
}

void WorkbookWriter::holdEntryRow(qint32 k, qint32 row, int sheet)
{
    if (m_blockRows > 0 && (m_blockFirst + m_blockRows != k || m_blockRow + m_blockRows != row ||
                            sheet != m_sheets - 1))
        writeHeldRows();
    toSheet(sheet);
    if (m_blockRows == 0) {
        m_blockFirst = k;
        m_blockRow = row;
    }
    if (++m_blockRows == kBlockRows)
        writeHeldRows();
}

void WorkbookWriter::toSheet(int sheet)
{
    for (; m_sheets <= sheet; ++m_sheets)
        m_report.ContinueSheet();
}

void WorkbookWriter::writeHeldRows()
{
    if (m_blockRows == 0)
        return;
    const qint32 rows = m_blockRows;
    m_blockRows = 0;
    // The label as it stands now, not as it stood when the rows were scanned.
    const QString label = m_state.VolumeLabel;
    RowReader reader(m_list.Entries);
    const EntryRows source(reader.read(size_t(m_blockFirst), size_t(m_blockFirst) + size_t(rows)),
                           label);
    m_report.RangeAt(0, m_blockRow - 1, 6, m_blockRow + rows - 2).setCellValues(source);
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
    const QStringList sheets = m_report.SheetNames();
    m_sheets = int(sheets.size());
    m_report.setDocumentProperties(
        listProperties(facts, m_state.VolumeLabel, m_list.gypos, sheets));
    QByteArray produced;
    m_feedback.runUnyielding([&] { produced = m_report.ProduceBook(target, claim, firstNumber); });
    m_produced = produced;
}

void WorkbookWriter::WriteBookAllTitle()
{
    const qint32 n = m_list.gypos;
    if (n == 0 && !headingAlone) {
        m_feedback.setStatusText(NoFilesText());
        return;
    }
    // Fewer than two lines would leave no room for an entry under the heading.
    const qint16 stored = m_state.options.PageLN;
    m_pageLines = stored >= 2 ? stored : kDefaultPageLines;

    m_report.setBookPath(templatePath);
    m_report.LoadBook();
    m_report.setStartSetting(0);
    m_report.BeginSheet(ListSheetName(), QStringLiteral("1-99999"));
    m_sheets = 1;
    // A page is never cut between sheets: a sheet takes whole pages, at least one.
    m_pagesPerSheet = std::max(1, m_report.RowLimit() / m_pageLines);

    m_feedback.setProgressValue(0);
    m_feedback.setProgressVisible(false);
    m_feedback.setProgressMinimum(0);
    m_feedback.setProgressMaximum(n);
    m_feedback.setProgressVisible(true);

    const qint32 perPage = m_pageLines - 1;
    // An empty list's book is one page holding the heading.
    const qint32 pages = n == 0 ? 1 : n / perPage + (n % perPage ? 1 : 0);
    for (qint32 p = 1; p <= pages; ++p)
        WritePage(p);

    m_feedback.setProgressVisible(false);
    m_report.EndSheet();
    finish();
    m_feedback.stopClock();
    m_feedback.setStatusText(sheetsText());
}

void WorkbookWriter::WritePage(qint32 p)
{
    const qint32 n = m_list.gypos;
    const qint32 first = (p - 1) * (m_pageLines - 1);
    const int sheet = (p - 1) / m_pagesPerSheet;
    // The heading's row on its sheet, 1-based.
    qint32 row = ((p - 1) % m_pagesPerSheet) * m_pageLines + 1;
    writeHeldRows();
    toSheet(sheet);
    WriteTitleRow(p);
    qint32 lines = 1;
    for (qint32 k = first; k < n; ++k) {
        m_feedback.setProgressValue(k);
        ++lines;
        if (m_yield)
            m_yield();
        ++row;
        holdEntryRow(k, row, sheet);
        if (lines >= m_pageLines)
            break;
    }
    // The next page's heading comes after this page's rows, as it did row by row.
    writeHeldRows();
}

void WorkbookWriter::WriteTitleRow(qint32 p)
{
    const qint32 y = ((p - 1) % m_pagesPerSheet) * m_pageLines;
    m_report.RangeAt(0, y, 6, y).setHeadingFormat(kHeadingBold);
    m_report.RangeAt(0, y, 6, y).setHeadingFormat(kHeadingCentred);
    m_report.RangeAt(0, y, 6, y).setHeadingFormat(kHeadingBoxed);
    for (int x = 0; x < kListColumns; ++x)
        m_report.RangeAt(x, y, x, y).setCellValue(QString::fromUtf16(kListHeadings[x]));
    m_report.CellAt(0, y).setRowHeight(kRowHeight);
}

void WorkbookWriter::WriteBookOneTitle()
{
    const qint32 n = m_list.gypos;
    if (n == 0 && !headingAlone) {
        m_feedback.setStatusText(NoFilesText());
        return;
    }
    m_feedback.setStatusText(QString());

    // Rows the stream put in while the walk went on are not written again; a stream whose
    // rows are not what would be written now is dropped with its book.
    const bool streamed = stream && stream->finish(templatePath, m_state.VolumeLabel);
    m_streamed = streamed;
    if (!streamed) {
        if (const ReportError *failed = stream ? stream->loadFailure(templatePath) : nullptr)
            m_report.repeatFailure(*failed);
        m_report.setBookPath(templatePath);
        m_report.LoadBook();
        m_report.BeginSheet(ListSheetName(), QStringLiteral("1-9999"));
        m_report.PageText(QString(), QString(), QStringLiteral("&P/&N"));
    }
    m_sheets = int(m_report.SheetNames().size());
    // Each sheet holds the template's heading and the rows below it.
    const qint32 perSheet = m_report.RowLimit() - 1;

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
        if (!streamed)
            holdEntryRow(i - 1, (i - 1) % perSheet + 2, (i - 1) / perSheet);
    }
    writeHeldRows();

    m_report.EndSheet();
    m_feedback.setProgressVisible(false);
    finish();
    m_feedback.setStatusText(QString());
    m_feedback.stopClock();
    // Said after the clock, which empties the line as it stops.
    if (m_sheets > 1)
        m_feedback.setStatusText(sheetsText());
}

QString WorkbookWriter::sheetsText() const
{
    return m_sheets > 1 ? SheetsText(m_list.gypos, m_sheets) : QString();
}

QString SheetsText(qint64 rows, int sheets)
{
    return QStringLiteral("%1 行 (%2 シート)").arg(rows).arg(sheets);
}
