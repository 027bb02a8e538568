#pragma once
// What a produced workbook says of its list and of the run that made it, as its document
// properties: a spreadsheet shows them, and Kolvex reads them back to know which volume a
// catalogue is of and which sheets hold its rows. The names and types are what that reader
// expects; a fact the system could not give is left out, never written empty or zero.

#include "base/LocalZone.h"
#include "base/VolumeFacts.h"
#include "xlsx/XlsxProperties.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// The facts of a list's run, taken as its walk starts.
struct ListFacts
{
    // What the workbook lists: "catalogue" (a walk's rows); "found" and "compare" for the
    // lists that searching and comparing catalogues write.
    QString kind = QStringLiteral("catalogue");
    QString startFolder;   // spelled as the rows spell folders; empty: unknown
    QDateTime walkStarted; // invalid: unknown
    qint16 depth = 0;      // 0: unknown
    QString pattern;       // the file-name filter as given
    bool folderRows = false;
    VolumeFacts volume;
    LocalZone zone; // at walkStarted
};

// The properties of a book whose `rows` rows (headings not counted) stand on `sheets`, with
// `label` in the volume column (empty: the column is not written). The title reads "label
// start folder"; the creator is Kolvex and the creation time the walk's start.
xlsx::DocumentProperties listProperties(const ListFacts &facts, const QString &label, qint64 rows,
                                        const QStringList &sheets);
