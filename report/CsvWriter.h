#pragma once
// Writes the list as CSV: a heading record, then one record per row; texts quoted with inner
// quotes doubled, CR LF after every record, code page 932 without a byte-order mark, or UTF-8
// with one when a text has no code page 932 form.

#include "base/OutputFile.h"
#include "base/RunFeedback.h"
#include "parallel/Pool.h"

#include <QString>
#include <memory>

class FileList;
class Viewer;
struct SharedState;

enum class CsvEncoding { Cp932, Utf8 };

struct CsvResult
{
    QByteArray path;                           // where the file now is
    CsvEncoding encoding = CsvEncoding::Cp932; // the form actually written
    bool direct = false;                       // written into a device, a FIFO or standard output
    bool standardOutput = false;               // that is the process's standard output
    QString viewerFailure;                     // why the file could not be shown; empty when it was
};

// The status text after a CSV file went to UTF-8 because a text had no code page 932 form.
QString CsvFallbackNote();

// Writes state.OutputPath whole, with state.VolumeLabel in every record, hands it to the
// viewer and empties OutputPath. A named file is replaced when complete; a proposed one is
// claimed under the first free "_N" name; a device or FIFO is written into (OutputFile). With
// more than one job in `workers` the records are encoded on its threads, the same bytes. Throws
// ReportError naming the file and the system's reason when it cannot be written; OutputPath
// then keeps its value and any old file stays as it was.
//
// With a stream begun before the walk, the file it wrote meanwhile is taken when it holds just
// what would be written now; otherwise it is dropped and the file written here as usual.
class CsvStream;
CsvResult WriteCsv(const FileList &list, SharedState &state, RunFeedback &feedback, Viewer &viewer,
                   CsvEncoding requested = CsvEncoding::Cp932,
                   OutputFile::Claim claim = OutputFile::Claim::Named,
                   parallel::Pool &workers = parallel::Pool::callerOnly(),
                   CsvStream *stream = nullptr);

// The CSV file of a list written while the walk still adds rows to it, so that when the walk
// ends little is left to write and most of the file is on the disk already. Begun right after
// the list is reset, for the file WriteCsv will write (`path`, with `label` in its records), and
// handed to WriteCsv after the walk. With several jobs a thread of the pool encodes the rows the
// walk has sealed; with one, the walk's own thread encodes each chunk as it is sealed, and no
// thread is started. It does nothing for what is written into directly (a device, a FIFO,
// standard output) or cannot be opened yet: WriteCsv then does it all, and tells of any failure.
// Destroyed unused, it leaves nothing behind.
class CsvStream
{
public:
    CsvStream(FileList &list, const QByteArray &path, const QString &label, CsvEncoding encoding,
              OutputFile::Claim claim, parallel::Pool &workers);
    ~CsvStream();
    CsvStream(const CsvStream &) = delete;
    CsvStream &operator=(const CsvStream &) = delete;

    // For WriteCsv, once the walk is over: the file, whole and ready to commit, when it was
    // written with these; null when it must be written afresh.
    OutputFile *finish(const QString &label, const QByteArray &path, CsvEncoding encoding,
                       OutputFile::Claim claim);
    // The form the finished file is in: the one asked for, or UTF-8 where a text had no code
    // page 932 form.
    CsvEncoding writtenEncoding() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_d;
};
