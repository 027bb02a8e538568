#pragma once
// Where the rows find and compare show go: a table for the terminal, fitted to its width; a
// CSV file; a workbook from the template, a list that opens like any catalogue and says in its
// properties what it is; or paths separated by NUL bytes, for scripts.

#include "app/FoundRows.h"
#include "report/ListProperties.h"

#include <QByteArray>
#include <QString>

namespace parallel {
class Pool;
}

namespace FoundOutput {

// What the rows are: rows found (with the catalogue of each) or changes (with the kind of
// each and where a moved row was).
enum class Kind { Found, Changes };

// The table, one line per row after a heading; names escaped. `columns` is the width to fit
// in (0: any), the folder giving way first, each cut text keeping its end.
QString table(const FoundRows &rows, Kind kind, int columns);

// Each row's folder and name joined by "/", then a NUL byte; the bytes the names stand for.
QByteArray nulSeparated(const FoundRows &rows);

// The rows as CSV (UTF-8 with a byte-order mark, the catalogue's seven columns first) into
// `path` ("-": standard output), written whole. Throws OutputError.
void writeCsv(const FoundRows &rows, Kind kind, const QByteArray &path);

// The rows as a workbook from the template into `path`, replaced only when complete, in as
// many sheets as they take (each with the heading); its properties say `facts.kind`. Returns where
// it now is. Throws ReportError or OutputError.
QByteArray writeBook(const FoundRows &rows, Kind kind, const QByteArray &path,
                     const ListFacts &facts, parallel::Pool &workers);

// The width of the terminal on standard output; 0 when it is not one.
int terminalColumns();

} // namespace FoundOutput
