#pragma once
// FolderWalker's walk on the run's pool. A folder is opened and its entries enumerated once, by
// one thread; the entries are then looked at in slices that any worker takes, so a large folder
// is on every worker at once, and a slice's subfolders are queued as soon as it is done. The
// workers take the pending work that comes first in the walk's order and stay a bounded number
// of rows ahead of the calling thread, which lists the rows in the order one thread would: a
// folder's own entries in their enumeration order, then each subfolder in turn, with the same
// yields, status texts and AddEntry filtering. Work that no helper has taken when the listing
// needs it is done by the calling thread itself, so the walk ends the same with no helper at
// all.

#include "scan/FolderWalker.h"

#include <memory>

class ParallelWalk
{
public:
    ParallelWalk(FileList &list, const Options &options, RunFeedback &feedback,
                 const YieldCallback &yield, const FolderProbe &probe, parallel::Pool &workers);
    // Closes every folder still open: also when run() throws.
    ~ParallelWalk();
    ParallelWalk(const ParallelWalk &) = delete;
    ParallelWalk &operator=(const ParallelWalk &) = delete;

    // The walk from `level` (FolderWalker::ScanFolder); gives the number of folders that could
    // not be read. The pool's helpers are back in the pool when it returns or throws.
    int run(int level, const QByteArray &folder);
    // Why the start folder (level 1) could not be opened; 0 when it could.
    int startError() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
