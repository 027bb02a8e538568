/*
 * Lays out result rows in four forms: a table for the terminal, NUL-ended paths, CSV and a
 * workbook. CSV and workbook share headings() and extra(), so a change of columns has to be made
 * there, in the row loop of writeCsv and in RowsSource together. Kind decides whether the last
 * columns name the catalogue or tell a change and what was before it. The table escapes and
 * shortens texts for people, while the CSV and NUL forms write them whole.
 */
#include "app/FoundOutput.h"

#include "app/TerminalText.h"
#include "base/NameText.h"
#include "base/OutputFile.h"
#include "base/ProgramPaths.h"
#include "report/ListColumns.h"
#include "report/ReportError.h"
#include "report/XlsReport.h"

#include <QFileInfo>

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace FoundOutput {

namespace {

constexpr double kRowHeight = 13.5;
// The most rows one RowsSource covers, which bounds the texts it makes ahead: two a row, so at
// most 65536.
constexpr qint32 kBlockRows = 32768;

// `index` is a row's `catalogue` and must be a position in rows.catalogues.
QString catalogueName(const FoundRows &rows, int index)
{
    return NameText::fromBytes(rows.catalogues[size_t(index)]);
}

// "a/b.csv" gives "b.csv"; a path without a slash comes back whole.
QString lastPart(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The headings of the files' columns: the catalogue's seven, then the list's own.
QStringList headings(Kind kind)
{
    // Eight headings for Found, nine for Changes; writeBook takes the number of its last column
    // from this count.
    QStringList h;
    for (const char16_t *heading : kListHeadings)
        h << QString::fromUtf16(heading);
    if (kind == Kind::Found)
        h << QStringLiteral("カタログ");
    else
        h << QStringLiteral("変化") << QStringLiteral("変化前");
    return h;
}

// The eighth and ninth columns' texts of a row.
QString extra(const FoundRows &rows, const FoundRow &r, Kind kind, int column)
{
    if (kind == Kind::Found)
        return column == 0 ? catalogueName(rows, r.catalogue) : QString();
    return column == 0 ? changeText(r.change) : r.before;
}

// Quoting keeps commas and line breaks within one field, and a quote inside is doubled: a"b
// becomes "a""b". Replacing after the conversion works because UTF-8 never uses the quote's byte
// inside a longer character.
void appendQuoted(QByteArray &out, const QString &text)
{
    out += '"';
    QByteArray utf8 = text.toUtf8();
    utf8.replace('"', "\"\"");
    out += utf8;
    out += '"';
}

// Feeds one block of rows to the report. It keeps a reference to the FoundRows, which must outlive
// it unchanged, and the row numbers passed to value() count from `first`.
class RowsSource final : public XlsRowSource
{
public:
    // The `n` rows from `first` on.
    RowsSource(const FoundRows &rows, Kind kind, size_t first, size_t n)
        : m_rows(rows), m_first(first)
    {
        // One text per row and column made ahead, so value() hands out views that stay valid.
        m_extra.reserve(n * 2);
        // Row i has its two texts at 2i and 2i + 1. For Found the second is empty but is stored
        // all the same, so the positions hold for both kinds.
        for (size_t i = 0; i < n; ++i) {
            const FoundRow &r = rows.rows[first + i];
            m_extra.push_back(extra(rows, r, kind, 0));
            m_extra.push_back(extra(rows, r, kind, 1));
        }
        // The numbers follow the field order of writeCsv: 5 is the volume, 6 the kind. value()
        // receives a position in this list, not the number itself, so index 5 means 6, the kind
        // letter.
        m_columns = kind == Kind::Found ? std::vector<int>{0, 1, 2, 3, 4, 6, 5, 7}
                                        : std::vector<int>{0, 1, 2, 3, 4, 6, 5, 7, 8};
    }
    const std::vector<int> &columns() const override { return m_columns; }
    double rowHeight() const override { return kRowHeight; }
    Value value(qint32 row, int index) const override
    {
        const CatalogueRow &e = m_rows.rows[m_first + size_t(row)].row;
        Value v;
        // Only strings kept in m_rows or m_extra may be passed, since a view of a temporary would
        // dangle. An empty text leaves `v` as it was made.
        auto text = [&](const QString &t) {
            if (!t.isEmpty()) {
                v.kind = Value::Text;
                v.text = t;
            }
        };
        switch (m_columns[size_t(index)]) {
        case 0:
            text(e.name);
            break;
        case 1:
            text(e.folder);
            break;
        case 2:
            v.kind = Value::Number;
            v.number = e.size;
            break;
        case 3:
            text(e.date);
            break;
        case 4:
            text(e.time);
            break;
        case 5:
            text(e.volume);
            break;
        case 6:
            v.kind = Value::Latin1Text;
            // Points at the letter inside the row itself, one byte long, so no temporary string is
            // needed. It relies on the first byte of an EntryKind being that letter.
            v.latin1 = QLatin1StringView(reinterpret_cast<const char *>(&e.kind), 1);
            break;
        case 7:
            text(m_extra[size_t(row) * 2]);
            break;
        default:
            text(m_extra[size_t(row) * 2 + 1]);
            break;
        }
        return v;
    }

private:
    const FoundRows &m_rows;
    const size_t m_first;
    std::vector<QString> m_extra;
    std::vector<int> m_columns;
};

struct Column
{
    QString heading;
    bool right = false; // numbers line up on the right
    int floor = 0;      // the narrowest it is cut to
    int giveOrder = 0;  // the lower gives way first; 99 never
    std::vector<QString> cells{};
    int width = 0;
};

} // namespace

// Cells are escaped first and measured afterwards, since escaping can lengthen a text. `columns`
// is the width to fit into; 0 leaves the columns as wide as their longest cell.
QString table(const FoundRows &rows, Kind kind, int columns)
{
    std::vector<Column> cols;
    if (kind == Kind::Changes)
        cols.push_back({QStringLiteral("変化"), false, 4, 99});
    else
        cols.push_back({QStringLiteral("ボリューム"), false, 8, 3});
    cols.push_back({QStringLiteral("フォルダ"), false, 10, 0});
    cols.push_back({QStringLiteral("名前"), false, 12, 2});
    cols.push_back({QStringLiteral("サイズ"), true, 1, 99});
    cols.push_back({QStringLiteral("日時"), false, 1, 99});
    if (kind == Kind::Changes)
        cols.push_back({QStringLiteral("変化前"), false, 10, 1});
    else
        cols.push_back({QStringLiteral("カタログ"), false, 8, 1});
    for (Column &col : cols)
        col.cells.reserve(rows.rows.size());
    for (const FoundRow &r : rows.rows) {
        const CatalogueRow &e = r.row;
        // The pushes must follow the order in which `cols` was built above; only the first and
        // last column differ by kind.
        size_t i = 0;
        cols[i++].cells.push_back(kind == Kind::Changes ? changeText(r.change)
                                                        : TerminalText::escaped(e.volume));
        cols[i++].cells.push_back(TerminalText::escaped(e.folder));
        // The slash marks a folder, and is added before measuring so that it counts towards the
        // width.
        cols[i++].cells.push_back(TerminalText::escaped(e.name) +
                                  (e.kind == EntryKind::Folder ? QStringLiteral("/") : QString()));
        cols[i++].cells.push_back(QString::number(e.size));
        cols[i++].cells.push_back(e.date + QLatin1Char(' ') + e.time);
        // Only the file name of the catalogue is shown here; the CSV and the workbook give its
        // whole path.
        cols[i++].cells.push_back(kind == Kind::Changes ? TerminalText::escaped(r.before)
                                                        : TerminalText::escaped(lastPart(
                                                              catalogueName(rows, r.catalogue))));
    }
    int total = 0;
    for (Column &col : cols) {
        col.width = TerminalText::width(col.heading);
        for (const QString &cell : col.cells)
            col.width = std::max(col.width, TerminalText::width(cell));
        total += col.width;
    }
    // Two blanks between neighbours: six columns add 10.
    total += 2 * int(cols.size() - 1);
    // Too wide: the columns give way in their order, each down to its floor.
    if (columns > 0 && total > columns) {
        std::vector<Column *> order;
        for (Column &col : cols)
            if (col.giveOrder != 99)
                order.push_back(&col);
        // For Found the folder gives way first, then catalogue, name and volume. Columns marked 99
        // are not in the list and keep their width.
        std::sort(order.begin(), order.end(),
                  [](const Column *a, const Column *b) { return a->giveOrder < b->giveOrder; });
        // First down to their floors, then, on a very narrow terminal, to a few columns each.
        for (const int pass : {0, 1})
            for (Column *col : order) {
                if (total <= columns)
                    break;
                // The heading stays whole until the second pass.
                const int floor = pass == 0
                                      ? std::max(col->floor, TerminalText::width(col->heading))
                                      : std::min(col->floor, 4);
                // With a total of 100 for 80 columns, a folder column 40 wide with floor 10 gives
                // min(20, 30) = 20 and the others keep theirs. The max with 0 stops a column
                // already below its floor from growing.
                const int give = std::min(total - columns, std::max(0, col->width - floor));
                col->width -= give;
                total -= give;
            }
    }
    // The cut text is measured again because it can be narrower than asked for, as when a
    // double-width character does not fit in the last cell.
    auto padded = [](const QString &text, int width, bool right) {
        const QString cut = TerminalText::fit(text, width);
        const QString pad(std::max(0, width - TerminalText::width(cut)), QLatin1Char(' '));
        return right ? pad + cut : cut + pad;
    };
    // Takes a function that picks the text of a column, so the heading and the rows get the same
    // widths and gaps.
    auto line = [&](auto cellOf) {
        QString out;
        for (size_t i = 0; i < cols.size(); ++i) {
            const bool last = i + 1 == cols.size();
            out += padded(cellOf(cols[i]), cols[i].width, cols[i].right);
            if (!last)
                out += QStringLiteral("  ");
        }
        // Removes the padding of the last column, and the gap before it when that cell is empty.
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        return out + QLatin1Char('\n');
    };
    QString out = line([](const Column &col) { return col.heading; });
    for (size_t k = 0; k < rows.rows.size(); ++k)
        out += line([k](const Column &col) { return col.cells[k]; });
    return out;
}

// Names are turned back into bytes without escaping, so a program reading the list gets real
// paths. Each path ends with a NUL, the last one too; no rows give no bytes.
QByteArray nulSeparated(const FoundRows &rows)
{
    QByteArray out;
    for (const FoundRow &r : rows.rows) {
        QByteArray folder = NameText::toBytes(r.row.folder);
        // The root folder already ends with a slash and must not get a second.
        if (!folder.endsWith('/'))
            folder += '/';
        out += folder + NameText::toBytes(r.row.name);
        out += '\0';
    }
    return out;
}

void writeCsv(const FoundRows &rows, Kind kind, const QByteArray &path)
{
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
    QByteArray out = "\xEF\xBB\xBF";
    const QStringList heads = headings(kind);
    for (qsizetype i = 0; i < heads.size(); ++i) {
        if (i > 0)
            out += ',';
        appendQuoted(out, heads[i]);
    }
    out += "\r\n";
    for (const FoundRow &r : rows.rows) {
        const CatalogueRow &e = r.row;
        appendQuoted(out, e.name);
        out += ',';
        appendQuoted(out, e.folder);
        // The size is the one field without quotes, as it is a plain number.
        out += ',' + QByteArray::number(e.size) + ',';
        appendQuoted(out, e.date);
        out += ',';
        appendQuoted(out, e.time);
        out += ',';
        appendQuoted(out, e.volume);
        out += ',';
        appendQuoted(out, QString(QLatin1Char(char(e.kind))));
        out += ',';
        appendQuoted(out, extra(rows, r, kind, 0));
        if (kind == Kind::Changes) {
            out += ',';
            appendQuoted(out, extra(rows, r, kind, 1));
        }
        out += "\r\n";
    }
    // The file is opened only once the whole text is ready, so running out of memory while
    // building it does not touch the file. The write has to stand between open() and commit().
    OutputFile file(path, OutputFile::Claim::Named);
    try {
        file.open();
        file.write(out.constData(), out.size());
        file.commit();
    } catch (const OutputError &e) {
        // Told as the book's failure is, not as the bare "path (reason)".
        throw Failure(e.code(), QStringLiteral("CSV ファイル ") + e.path() +
                                    QStringLiteral(" を書き込めません。(") + e.reason() +
                                    QLatin1Char(')'));
    }
}

// The calls on the report keep an order: load the book, begin the sheet, fill and continue it, end
// it, set the properties, then produce the file. The report holds a pointer to `workers`, which
// must outlive it. The path returned is the one to show.
QByteArray writeBook(const FoundRows &rows, Kind kind, const QByteArray &path,
                     const ListFacts &facts, parallel::Pool &workers)
{
    XlsReport report;
    report.setWorkers(&workers);
    report.setBookPath(ProgramPaths::templatePath());
    report.LoadBook();
    report.BeginSheet(QStringLiteral("Kolvex"), QStringLiteral("1-9999"));
    report.PageText(QString(), QString(), QStringLiteral("&P/&N"));
    const QStringList heads = headings(kind);
    const int last = int(heads.size()) - 1;
    // Each sheet has the heading on its first row; a list past one sheet's rows goes on in
    // sheets made like the first.
    auto heading = [&] {
        // Positions are column first, then row, so this is row 0 from column 0 to `last`.
        report.RangeAt(0, 0, last, 0).setHeadingFormat(kHeadingBold);
        report.RangeAt(0, 0, last, 0).setHeadingFormat(kHeadingCentred);
        report.RangeAt(0, 0, last, 0).setHeadingFormat(kHeadingBoxed);
        for (int x = 0; x <= last; ++x)
            report.CellAt(x, 0).setCellValue(heads[x]);
        report.CellAt(0, 0).setRowHeight(kRowHeight);
    };
    heading();
    // One row of each sheet goes to the heading: a limit of 1000 leaves 999 for data.
    const auto perSheet = size_t(report.RowLimit() - 1);
    size_t sheets = 1;
    for (size_t first = 0; first < rows.rows.size();) {
        const size_t sheet = first / perSheet;
        // `sheets` counts those begun so far. Nothing happens while the block belongs to the
        // current sheet; the first block past it starts the next one with its heading.
        for (; sheets <= sheet; ++sheets) {
            report.ContinueSheet();
            heading();
        }
        // A block ends at the end of the list, at the block size or at the sheet's edge, whichever
        // is nearest. With 40000 rows a sheet, 50000 rows go as 0 to 32768, 32768 to 40000 and
        // 40000 to 50000.
        const size_t end =
            std::min({rows.rows.size(), first + size_t(kBlockRows), (sheet + 1) * perSheet});
        const RowsSource source(rows, kind, first, end - first);
        // The 1 steps over the heading. In that example the blocks start at rows 1, 32769 and, on
        // the second sheet, 1 again.
        const int y = int(first % perSheet) + 1;
        // Both corners belong to the range, hence the 1 taken off.
        report.RangeAt(0, y, last, y + int(end - first) - 1).setCellValues(source);
        first = end;
    }
    report.EndSheet();
    report.setEndSetting(-2);
    // One label when every row has the same; a list of several volumes names none.
    QString label;
    // Stops at the first row that differs: volumes A, A, B leave the label empty.
    for (size_t i = 0; i < rows.rows.size(); ++i) {
        if (i == 0)
            label = rows.rows[i].row.volume;
        else if (rows.rows[i].row.volume != label) {
            label.clear();
            break;
        }
    }
    // Set after the loop, when the sheets made for a long list exist and SheetNames() can include
    // them.
    report.setDocumentProperties(
        listProperties(facts, label, qint64(rows.rows.size()), report.SheetNames()));
    return report.ProduceBook(path, OutputFile::Claim::Named);
}

// 0 tells table() not to shorten anything, so a list sent to a pipe or file keeps its whole texts.
int terminalColumns()
{
    if (!isatty(STDOUT_FILENO))
        return 0;
    struct winsize ws
    {
    };
    // A terminal may answer with a width of 0, which table() would take as no limit; 80 is used
    // then and when the call fails.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

} // namespace FoundOutput
