#pragma once
// The workbook component: opens a template .xlsx, takes cell writes into one sheet and
// produces a new .xlsx that keeps everything else the template holds. A failing operation
// throws ReportError and leaves ErrorCode() non-zero and ErrorText() filled; one that succeeds
// leaves them 0 and empty, so they always tell of the last call (reading BookPath, ErrorCode
// or ErrorText changes nothing). After AbandonBook() every operation on the book fails until
// the next LoadBook().
//
// Call orders: writing a list is setBookPath, LoadBook, [setStartSetting], BeginSheet,
// [PageText], cell writes, EndSheet, setEndSetting, ProduceBook. Stop is EndSheet,
// setEndSetting, AbandonBook. Operations out of that order fail too. A cell write that fails
// (beyond row 1,048,576 or column XFD, a bad reference) also makes ProduceBook fail, so no book
// ever lacks a write.

#include "base/OutputFile.h"
#include "report/ReportError.h"
#include "xlsx/XlsxProperties.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <exception>
#include <memory>
#include <vector>

namespace parallel {
class Pool;
}
class Viewer;
class XlsReport;
class XlsReportPrivate;

// The three attributes of the heading style, written one after another.
enum HeadingAttribute : int { kHeadingBold = 12, kHeadingCentred = 9, kHeadingBoxed = 22 };

// The cells of many rows handed over in one call (XlsRange::setCellValues). The component
// reads them on several threads at once: value() must be safe to call so, and what it returns
// must stay valid until that call returns.
class XlsRowSource
{
public:
    struct Value
    {
        enum Kind : quint8 { Empty, Text, Latin1Text, Number };
        Kind kind = Empty;
        QStringView text;
        QLatin1StringView latin1;
        qint64 number = 0;
    };
    virtual ~XlsRowSource() = default;
    // The columns of every row, counted from the range's first, in the order they are
    // written: new texts take their numbers in that order, as with one write after another.
    virtual const std::vector<int> &columns() const = 0;
    // The value for the range's `row`th row (from 0) and columns()[`index`]. Empty writes
    // nothing.
    virtual Value value(qint32 row, int index) const = 0;
    // The custom height every row gets, in points; negative leaves the rows' heights.
    virtual double rowHeight() const { return -1; }
};

// A block of rows read from a source, escaped and hashed before it is written: on any thread,
// touching nothing of a book's, so a writer can read the next block while it writes one.
// XlsRange::setCellValues writes it; it no longer needs the source then.
class XlsPreparedRows
{
public:
    // The source's first `rows` rows, on up to the workers' jobs. A failure (no memory, a
    // source that throws) is kept and reaches the write.
    XlsPreparedRows(const XlsRowSource &source, qint32 rows, parallel::Pool &workers) noexcept;
    XlsPreparedRows(XlsPreparedRows &&) noexcept;
    XlsPreparedRows &operator=(XlsPreparedRows &&) noexcept;
    ~XlsPreparedRows();

private:
    friend class XlsReportPrivate;
    struct Data;
    std::unique_ptr<Data> m_d;
    std::exception_ptr m_failure;
};

// A cell or a rectangle of cells of the sheet begun with BeginSheet.
class XlsRange
{
public:
    void setCellValue(const QString &text); // stored as text
    void setCellValue(qint64 number);       // stored as a number
    void setRowHeight(double points);       // custom height of the range's rows
    // Every row of the range at once: the same as setCellValue on each cell the source gives,
    // row after row, then setRowHeight on the row when the source asks for it; several threads
    // (XlsReport::setWorkers) make it.
    void setCellValues(const XlsRowSource &source);
    // The same, for rows read ahead: as many as the range has (or a refused position).
    void setCellValues(XlsPreparedRows &&rows);
    // The heading style is set by three writes: kHeadingBold, kHeadingCentred, kHeadingBoxed (a
    // light fill and thin borders), each added to the cell's own format. Other values are
    // recorded and change nothing.
    void setHeadingFormat(int attribute);

private:
    friend class XlsReport;
    XlsRange(XlsReport *report, int x1, int y1, int x2, int y2)
        : m_report(report), m_x1(x1), m_y1(y1), m_x2(x2), m_y2(y2)
    {
    }
    XlsReport *m_report;
    int m_x1, m_y1, m_x2, m_y2; // 0-based column and row, (0, 0) is A1
};

class XlsReport
{
public:
    XlsReport();
    ~XlsReport();
    XlsReport(const XlsReport &) = delete;
    XlsReport &operator=(const XlsReport &) = delete;

    // The book's path, as the bytes the file system holds.
    void setBookPath(const QByteArray &path);
    QByteArray BookPath() const;

    // What LoadBook opens the book for. A template, to make a new book from: small, so each of
    // its parts is refused past 64 MiB inflated. A workbook the person chose, to be shown as it
    // is: it may be a big list made earlier, so only its structure is parsed (up to 64 MiB a
    // part) and every other part is streamed through. Either way every part is checked
    // against its entry's size and CRC, only stored and deflated parts are taken, and entry
    // names with "..", a leading "/" or a drive letter, or held twice, are refused; the
    // failures' texts name the template, or the chosen book.
    enum class BookUse { Template, Chosen };
    void LoadBook(BookUse use = BookUse::Template);
    void setStartSetting(int value); // recorded; changes nothing
    void BeginSheet(const QString &name, const QString &span);
    // Page footer: "&P" is the page number, "&N" the page count.
    void PageText(const QString &left, const QString &centre, const QString &right);

    XlsRange CellByRef(QStringView ref); // "C12"
    XlsRange CellAt(int x, int y);
    XlsRange RangeAt(int x1, int y1, int x2, int y2);

    // From the thread that writes the cells, between blocks of rows written in order: the
    // pieces of the sheets' rows that later rows can no longer change are made now, and
    // compressed on a thread of the workers' (setWorkers), so that ProduceBook finds them
    // made. A later write into their rows drops them. Nothing with one job or level 0.
    void makeRowsAhead();
    // Waits until the pieces makeRowsAhead handed over are made: for a caller with time to
    // spare (the tests hold such a book to one made without them).
    void waitForRowsAhead();
    // Of the last book produced: its pieces of rows taken as they were compressed ahead.
    int piecesMadeAhead() const;

    void EndSheet();
    void setEndSetting(int value); // recorded; changes nothing
    // The sheet begun with BeginSheet, named as the book spells it; empty before.
    QString SheetName() const;
    // Goes on to a new sheet after the last one, made from the template's sheet as the first
    // (its widths, rows, styles, page set-up, print titles, and the footer PageText gives)
    // and named after it: "Kolvex (2)", "Kolvex (3)", .... Later cell writes address it, from
    // A1 again. While a sheet is open.
    void ContinueSheet();
    // The sheet begun and those that went on from it, in order; empty before BeginSheet.
    QStringList SheetNames() const;
    // The rows a sheet takes (a write past them fails): the spreadsheet's 1,048,576 unless set
    // lower (at least 2), or lowered by the environment's KOLVEX_SHEET_ROWS.
    int RowLimit() const;
    void setRowLimit(int rows);

    // The document properties the book carries: set in the template's core properties, whose
    // others stay, and as its custom properties. A book given none has the template's.
    void setDocumentProperties(const xlsx::DocumentProperties &properties);

    // Writes the workbook to `target`, or, when empty, to a new name in the user's Kolvex
    // folder; then hands it to the viewer. Returns the path. A named target is replaced when
    // the book is complete; with `claim` Proposed it is a new name taken only when free, from
    // the `firstNumber`th ("_2" for 2) on; a device or standard output ("-") is written into
    // (OutputFile). The book is closed afterwards; after a failure it stays open for another
    // try, and the failure names the target and the system's reason. Paths are bytes.
    QByteArray ProduceBook(const QByteArray &target = QByteArray(),
                           OutputFile::Claim claim = OutputFile::Claim::Named, int firstNumber = 1);
    void AbandonBook();

    int ErrorCode() const;
    QString ErrorText() const;
    // Fails as `earlier`, a failure of this component, did: for a caller that knows what a call
    // would give without making it again (a template that could not be loaded a moment ago).
    [[noreturn]] void repeatFailure(const ReportError &earlier);

    void setViewer(Viewer *viewer); // not owned; null opens nothing
    // Deflate level of the parts the component writes: 0 stores, 1-9 deflate, anything else
    // is the default (1). Parts copied from the template keep their own compression.
    void setCompressionLevel(int level);
    // The run's threads, which read blocks of rows and make and compress the big parts in
    // pieces; not owned, and they must outlive the component's use of them. Null (the
    // default): the calling thread alone.
    void setWorkers(parallel::Pool *workers);

private:
    friend class XlsRange;
    std::unique_ptr<XlsReportPrivate> m_d;
};
