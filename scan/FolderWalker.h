#pragma once
// The depth-first walk: a folder's own entries first, then its subfolders in the order the
// file system enumerated them, down to options.Nest levels (at most eight), read afresh as each
// level starts.

#include "base/RunFeedback.h"

#include <QByteArray>
#include <QString>

class FileList;
struct Options;

class FolderWalker
{
public:
    FolderWalker(FileList &list, const Options &options, RunFeedback &feedback,
                 YieldCallback yield = {});

    // Level 1 is the start folder. A folder that cannot be read is passed over and counted.
    void ScanFolder(int level, const QString &folder);

    int unreadableFolders() const { return m_unreadable; }
    // Why the start folder could not be opened (an errno value); 0 when it was read.
    int startError() const { return m_startError; }

private:
    void scanAt(int level, int parentFd, const QByteArray &name, const QString &folder);

    FileList &m_list;
    const Options &m_options;
    RunFeedback &m_feedback;
    YieldCallback m_yield;
    int m_unreadable = 0;
    int m_startError = 0;
};
