#pragma once
// FolderWalker's walk on several threads. Every folder is a task; the threads take the pending
// folder that comes first in the walk's order, read it (its entries turned into finished rows,
// its subfolders into new tasks) and stay a bounded number of rows ahead of the calling thread,
// which lists the rows in the order one thread would: a folder's own entries, then each
// subfolder in turn, with the same yields, status texts and AddEntry filtering.

#include "scan/FolderWalker.h"

#include <memory>

// An open folder that has been removed: its enumeration ends early, or empty, without an
// error from readdir. Both walks count it as a folder that could not be read.
bool FolderRemoved(int fd);

class ParallelWalk
{
public:
    ParallelWalk(FileList &list, const Options &options, RunFeedback &feedback,
                 const YieldCallback &yield, const FolderProbe &probe);
    // Stops and joins the threads and closes every folder still open: also when run() throws.
    ~ParallelWalk();
    ParallelWalk(const ParallelWalk &) = delete;
    ParallelWalk &operator=(const ParallelWalk &) = delete;

    // Starts up to `jobs` reading threads; false when not one could be started.
    bool start(int jobs);
    // The walk from `level` (FolderWalker::ScanFolder); gives the number of folders that could
    // not be read.
    int run(int level, const QByteArray &folder);
    // Why the start folder (level 1) could not be opened; 0 when it could.
    int startError() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
