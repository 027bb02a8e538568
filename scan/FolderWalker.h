#pragma once
// The depth-first walk: a folder's own entries first, then its subfolders in the order the
// file system enumerated them, down to module1::options.Nest levels (at most eight).

#include "app/RunFeedback.h"

#include <QByteArray>
#include <QString>

class FileList;

class FolderWalker
{
public:
    FolderWalker(FileList &list, RunFeedback &feedback, YieldCallback yield = {});

    // Level 1 is the start folder. A folder that cannot be read is passed over and counted.
    void ScanFolder(int level, const QString &folder);

    int unreadableFolders() const { return m_unreadable; }

private:
    void scanAt(int level, int parentFd, const QByteArray &name, const QString &folder);

    FileList &m_list;
    RunFeedback &m_feedback;
    YieldCallback m_yield;
    int m_unreadable = 0;
};
