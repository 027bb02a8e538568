#pragma once
// A catalogue read back: a Kolvex workbook (every sheet of rows, either layout, also as a
// spreadsheet application saved it again) or a Kolvex CSV file (code page 932, or UTF-8 with
// its mark). The rows are streamed, never held: a sheet is inflated and scanned as it goes,
// and only the shared strings it names are kept while it is read. Input is hostile until
// read: every fault is a CatalogueError naming the file, and memory follows what the file
// really holds.

#include "report/ReportError.h"
#include "scan/FileEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parallel {
class Pool;
}
namespace catalogue_detail {
struct BookParts;
}

enum class CatalogueFormat { Workbook, Csv };

// What a workbook's document properties say of its list (report/ListProperties writes them).
// A CSV file, or a book made before the properties existed, has none: `present` is false and
// every fact is unknown.
struct CatalogueProperties
{
    bool present = false; // the book holds Kolvex's custom properties
    // "catalogue" for a walk's rows; "found" and "compare" for the lists searching and
    // comparing write, which are never read as catalogues. Empty: not said (a catalogue).
    QString list;
    QString version;        // of the Kolvex that wrote it
    QString volumeLabel;    // empty: none said
    QString volumeUuid;     // empty: none known
    QString fileSystemType; // empty: none known
    std::optional<quint64> volumeCapacity, volumeFree; // bytes
    QString mountPoint;  // as NameText spells it; empty: unknown
    QString startFolder; // spelled as the rows spell folders; empty: unknown
    qint16 depth = 0;    // 0: unknown
    QString pattern;     // empty: unknown
    std::optional<bool> folderRows;
    std::optional<qint64> rowCount; // rows, headings not counted
    QStringList sheets;             // the sheets that hold the rows, in order; empty: unknown
    QDateTime walkStarted;          // UTC; invalid: unknown
    QString timeZone;               // the zone of the rows' local times; empty: unknown
    std::optional<int> timeZoneOffsetSeconds; // east of UTC at walkStarted
    QString title;                            // the core title; empty: none

    bool isCatalogue() const { return list.isEmpty() || list == QLatin1String("catalogue"); }
};

// One row as the catalogue holds it. Texts are as the cells hold them, names and folders in
// NameText's form (NameText::toBytes gives the bytes back). A date or a time a spreadsheet
// turned into a serial number comes back in Kolvex's own form ("2024/05/06", "07:08:09").
struct CatalogueRow
{
    QString name;   // the file name column
    QString folder; // the folder column
    qint64 size = 0;
    QString date; // "yyyy/mm/dd" as Kolvex writes it, or the text the cell holds
    QString time; // "hh:mm:ss", or the text the cell holds
    QString volume; // empty where the column was not written
    EntryKind kind = EntryKind::File;
    // Where the row stands, for messages: its sheet (empty for a CSV file) and its row or
    // record number from 1.
    QString sheet;
    qint64 line = 0;
};

// The local time a row's date and time texts give, in seconds since the epoch as if the zone
// were UTC (the zone the rows were written in is the properties'); nullopt when they are not
// a date "yyyy/mm/dd" (or "yyyy-mm-dd") and a time "hh:mm[:ss]".
std::optional<qint64> catalogueLocalSeconds(const QString &date, const QString &time);

// Everything that goes wrong reading a catalogue: the file (its bytes) and what is wrong with
// it, for people; text() is the whole message, naming the file.
class CatalogueError : public ReportError
{
public:
    enum class Kind {
        Missing,      // no such file
        Unreadable,   // the system refuses it; the problem says why
        NotCatalogue, // neither a workbook nor a CSV file of Kolvex's columns
        Damaged,      // the zip, its XML or a row is not what it must be
        TooLarge,     // a part or a record past what a catalogue may hold
    };
    CatalogueError(Kind kind, const QByteArray &path, const QString &problem);
    Kind kind() const { return m_kind; }
    const QByteArray &path() const { return m_path; }
    const QString &problem() const { return m_problem; }

private:
    Kind m_kind;
    QByteArray m_path;
    QString m_problem;
};

// Called for each row in the catalogue's order; false stops the reading.
using CatalogueRowSink = std::function<bool(const CatalogueRow &row)>;

class Catalogue
{
public:
    // Opens `path` (the bytes the file system holds) and reads what it is and its properties,
    // not its rows; keeps no file open. Throws CatalogueError.
    explicit Catalogue(const QByteArray &path);

    const QByteArray &path() const { return m_path; }
    CatalogueFormat format() const { return m_format; }
    const CatalogueProperties &properties() const { return m_properties; }
    // The sheets whose rows readRows gives, in the workbook's order; empty for a CSV file.
    const QStringList &sheets() const { return m_sheets; }

    // Streams the rows to `sink`, sheet after sheet, heading rows left out. Returns false when
    // the sink stopped it, true when every row was given. Throws CatalogueError (rows given
    // before the fault stay given). One reading at a time per object; several objects may be
    // read at once on different threads.
    bool readRows(const CatalogueRowSink &sink) const;
    // The same rows in the same order, a fault after the same rows, read on `pool` where it has
    // more than one job: a sheet is cut into pieces scanned on its threads, and the shared
    // strings inflate on a thread of their own while they are scanned. The sink is still
    // called on the calling thread alone.
    bool readRows(const CatalogueRowSink &sink, parallel::Pool &pool) const;

private:
    QByteArray m_path;
    CatalogueFormat m_format = CatalogueFormat::Csv;
    CatalogueProperties m_properties;
    QStringList m_sheets;
    std::shared_ptr<const catalogue_detail::BookParts> m_book; // a workbook's parts to read
};

// Runs read(i) for every i below `count` on the run's pool, one catalogue per worker at a time
// (each read(i) on one thread). A CatalogueError thrown by read(i) is kept at [i] of the result
// and the others go on; any other exception stops the rest and is rethrown.
std::vector<std::optional<CatalogueError>>
readCatalogues(parallel::Pool &pool, size_t count, const std::function<void(size_t i)> &read);
// The same, handing read(i) the pool to read catalogue i's rows on (Catalogue::readRows): the
// run's pool where there are fewer catalogues than jobs, so a few big ones are each read on
// several threads; else a pool of one, as every thread is busy with a catalogue of its own.
std::vector<std::optional<CatalogueError>>
readCatalogues(parallel::Pool &pool, size_t count,
               const std::function<void(size_t i, parallel::Pool &rows)> &read);
