#pragma once
// The compare command: what changed between two catalogues, or between a catalogue and the
// folder it lists as it is now: rows added, removed, changed (size or last-write time) and
// files moved to another folder.

#include "app/FoundRows.h"
#include "catalogue/Catalogue.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace parallel {
class Pool;
}

namespace CompareJob {

enum class ExitStatus {
    Same = 0,    // the two lists hold the same rows
    Changed = 1, // some row was added, removed, changed or moved
    Trouble = 2, // bad arguments, a list that could not be read, or different volumes
};

ExitStatus run(const QStringList &words);

// One of the two lists, as the comparison needs it.
struct ListSide
{
    std::vector<CatalogueRow> rows;
    QString startFolder;              // as the rows spell folders; empty: their common folder
    QString zone;                     // of the rows' local times; empty: unknown
    std::optional<int> offsetSeconds; // that zone's offset east of UTC at the walk
};

struct Counts
{
    qsizetype added = 0, removed = 0, changed = 0, moved = 0;
    qsizetype total() const { return added + removed + changed + moved; }
};

// The changes from `before` to `after`: rows matched by their folder below the start folder
// and their name, exactly as the texts stand; a file that left one folder and came to
// another with the same name, size and time is moved. Times of different zones are compared
// as instants. The rows come in `after`'s order (added, changed, moved), then the removed ones
// in `before`'s; catalogue 0 is `before`, 1 `after`. The rows are matched on `workers`' threads
// (null: the calling thread).
FoundRows compareLists(const ListSide &before, const ListSide &after, Counts &counts,
                       parallel::Pool *workers = nullptr);

} // namespace CompareJob
