#pragma once
// The small texts of worksheet XML: cell references, numbers, and cell texts as the format
// wants them (escaped for XML, characters XML cannot hold as _xHHHH_, capped in length).

#include <QStringView>
#include <cstdint>
#include <string>

namespace xlsx {

constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384; // A to XFD
constexpr qsizetype kMaxTextLength = 32767;

enum class RefStatus { Ok, Malformed, RowBeyond, ColumnBeyond };

// "C12" to column 2, row 11 (0-based). Letters A-Z (either case), then digits without a
// leading zero; no "$", no blanks.
RefStatus parseCellRef(QStringView ref, int &column, int &row);

// Appends the column letters of a 0-based column ("A", "XFD").
void appendColumnName(std::string &out, int column);
void appendUnsigned(std::string &out, uint64_t value);
void appendSigned(std::string &out, int64_t value);
void appendDouble(std::string &out, double value); // shortest text that reads back the same

// Appends `text` as the content of a <t> element, in UTF-8. Returns whether the element needs
// xml:space="preserve" (a blank, tab or line break at either end).
bool appendCellText(std::string &out, QStringView text);

// Appends `text` escaped for an XML attribute value in double quotes.
void appendAttributeText(std::string &out, const char *text);

} // namespace xlsx
