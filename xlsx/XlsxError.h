#pragma once
// The failures of the workbook component, each with one text for people. The numbers are the
// component's ErrorCode values; 0 means no failure.

#include <QString>

enum class XlsxError : int {
    None = 0,
    NoBook = 1,     // no workbook is open
    Abandoned = 2,  // the workbook was abandoned
    NoSheet = 3,    // cell operations before BeginSheet or after EndSheet
    SheetOpen = 4,  // BeginSheet twice, or ProduceBook before EndSheet
    OtherSheet = 5, // a second sheet after cells went into the first
    TemplateMissing = 10,
    TemplateUnreadable = 11,
    TemplateNotBook = 12,
    TemplateBroken = 13,
    SheetMissing = 14,
    BadReference = 20,
    BadPosition = 21,
    RowLimit = 22,
    ColumnLimit = 23,
    BadRowHeight = 24,
    IncompleteBook = 25, // a write was refused, so the book would lack it
    OutputUnwritable = 30,
    OutOfMemory = 31,
};

// The text of `error` with %1, %2 filled from the arguments the table names.
QString xlsxErrorText(XlsxError error, const QString &arg1 = QString(),
                      const QString &arg2 = QString());
