#pragma once
// How both walks open folders: the start folder by its path however long it is, a folder below
// it by names from an open ancestor without following a link, within the descriptors the
// process may still open, and waiting when it has run out of them for a while.

#include <QByteArray>
#include <functional>
#include <vector>

namespace FolderOpening {

// The start folder, opened to read. Links on the way and at the end are followed; a path too
// long for one lookup is opened a folder at a time from the root (or the current folder).
int openStart(const QByteArray &path);

// The folder `name`, reached from the open folder `base` through the folders `via`, opened to
// read. No link is followed on the way or at the end, so the walk cannot loop. At most two
// descriptors are open at once while it works.
int openBelow(int base, const std::vector<QByteArray> &via, const QByteArray &name);

// Descriptors a walk may hold open: the process's limit, less those it holds now, less a few
// kept for the rest of the program while the walk goes on. At least 1.
int budget();

// Whether `error` says the process or the system has no descriptor to give (EMFILE, ENFILE):
// a passing state, never a folder that cannot be read.
bool outOfDescriptors(int error);

// open() again and again while it fails for want of descriptors, waiting a little longer each
// time (up to a tenth of a second, `whileWaiting` called at the start of each wait); gives up
// after about half a minute, with errno EMFILE. Any other outcome is open()'s own.
int retrying(const std::function<int()> &open, const std::function<void()> &whileWaiting = {});

} // namespace FolderOpening
