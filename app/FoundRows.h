#pragma once
// The rows find and compare show: a catalogue's row, the catalogue it came from and, for
// compare, the kind of change; and the test a row passes to be found.

#include "app/FindArguments.h"
#include "catalogue/Catalogue.h"
#include "scan/FileEntry.h"
#include "scan/NamePattern.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <vector>

// What became of a row between two lists.
enum class Change : char { None = 0, Added = 'A', Removed = 'R', Changed = 'C', Moved = 'M' };

struct FoundRow
{
    CatalogueRow row;  // its volume is the row's own, else its catalogue's label
    int catalogue = 0; // index into FoundRows::catalogues
    Change change = Change::None;
    QString before; // a moved row's old folder; a changed row's old size, date and time
};

struct FoundRows
{
    std::vector<FoundRow> rows;
    std::vector<QByteArray> catalogues; // the files the rows came from
};

// The test of RowFilter on rows. Each thread that tests rows makes its own: the regular
// expression inside is not shared between threads.
class RowMatcher
{
public:
    explicit RowMatcher(const RowFilter &filter);
    // `volume` is the row's volume (its own label, else its catalogue's).
    bool matches(const CatalogueRow &row, const QString &volume) const;
    // Whether a row of the volume `volume` may pass.
    bool admitsVolume(const QString &volume) const;

private:
    RowFilter m_filter;
    NamePattern m_wildcard;
    QRegularExpression m_regex;
    std::optional<RowTime> m_newer, m_older;
};

// The letter and the word a change is shown with.
QString changeText(Change change);
