#pragma once
// Writes the list as CSV: a heading record, then one record per row; texts quoted with inner
// quotes doubled, CR LF after every record, code page 932 without a byte-order mark, or UTF-8
// with one when a text has no code page 932 form.

#include "base/RunFeedback.h"

#include <QString>

class FileList;
class Viewer;
struct SharedState;

enum class CsvEncoding { Cp932, Utf8 };

struct CsvResult
{
    QString path;
    CsvEncoding encoding = CsvEncoding::Cp932; // the form actually written
};

// The status text after a CSV file went to UTF-8 because a text had no code page 932 form.
QString CsvFallbackNote();

// Writes state.OutputPath whole (a temporary file renamed over the target when complete), with
// state.VolumeLabel in every record, hands it to the viewer and empties OutputPath. Throws
// ReportError when the file cannot be written; OutputPath then keeps its value and any old
// file stays as it was.
CsvResult WriteCsv(const FileList &list, SharedState &state, RunFeedback &feedback, Viewer &viewer,
                   CsvEncoding requested = CsvEncoding::Cp932);
