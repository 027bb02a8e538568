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
    // A part of the book read (%2), or its entry in the zip.
    PartTooLarge = 40,  // inflates past %3
    PartMethod = 41,    // compressed by %3, neither stored nor deflated
    PartEncrypted = 42, //
    PartDamaged = 43,   // %3 says how
    EntryName = 44,     // %3 says what makes the name unsafe
    EntryTwice = 45,    // the zip holds the entry twice
    SheetRowLimit = 46, // the sheet's rows already pass the row limit
    SheetColumnLimit = 47,
};

// Which book a failure to read one tells of: the template a new book is made from, or a
// workbook the person chose to open.
enum class XlsxBook { Template, Chosen };

// The text of `error` with %1, %2, %3 filled from the arguments the table names (for the
// book's failures: the book's path, the part, a detail).
QString xlsxErrorText(XlsxError error, const QString &arg1 = QString(),
                      const QString &arg2 = QString(), const QString &arg3 = QString(),
                      XlsxBook book = XlsxBook::Template);
