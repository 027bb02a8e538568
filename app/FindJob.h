#pragma once
// The find command: the rows of catalogues that pass a test (a name pattern and filters), from
// the catalogues given or those in the Kolvex folder, shown as a table or written as a list.

#include "app/FindArguments.h"
#include "catalogue/Catalogue.h"

#include <QStringList>

#include <vector>

namespace FindJob {

enum class ExitStatus {
    Found = 0,    // some row was found
    NotFound = 1, // none was
    Trouble = 2,  // bad arguments, or a catalogue that could not be read (the others searched)
};

ExitStatus run(const QStringList &words);

// Of catalogues of the same start folder of the same volume (the UUID, else the label), the
// newest by its walk's start; the positions of those searched, in their order. A catalogue
// that does not say its volume, start folder and time is always searched.
std::vector<size_t> newestOfEach(const std::vector<CatalogueProperties> &catalogues);

// The catalogues `sources` name: each file as it is, each folder's .xlsx and .csv files (not
// its subfolders) in the order of their names. A source that is not there goes to `missing`.
std::vector<QByteArray> listedCatalogues(const QList<QByteArray> &sources,
                                         QList<QByteArray> &missing);

} // namespace FindJob
