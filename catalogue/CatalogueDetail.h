#pragma once
// What the readers of the two formats share with Catalogue: the parts of a workbook found
// when it was opened, and the readers themselves.

#include "catalogue/Catalogue.h"

#include <string>
#include <vector>

namespace catalogue_detail {

struct BookParts
{
    std::vector<std::string> sheetParts; // beside Catalogue::sheets()
    std::string sharedStrings;           // empty: the book has none
    bool date1904 = false;               // serial dates count from 1904
};

// Reads what a workbook is made of and its properties. Throws CatalogueError.
void openBook(const QByteArray &path, CatalogueProperties &properties, QStringList &sheets,
              BookParts &parts);
bool readBookRows(const QByteArray &path, const QStringList &sheets, const BookParts &parts,
                  const CatalogueRowSink &sink, parallel::Pool *pool);

// Checks that the file starts with Kolvex's heading record. Throws CatalogueError.
// Gives the list the heading says the file is: empty for a catalogue, "found" or "compare".
QString openCsv(const QByteArray &path);
bool readCsvRows(const QByteArray &path, const CatalogueRowSink &sink);

// Turns a row's cell texts (UTF-8) into a row, reusing the texts of the row before where they
// are the same bytes, so the rows of one folder share one folder text.
class RowTexts
{
public:
    void set(QString &target, int column, std::string_view utf8);

private:
    std::string m_bytes[7];
    QString m_text[7];
};

// The heading text of a column (report/ListColumns), in UTF-8.
const std::string &heading(int column);

} // namespace catalogue_detail
