#pragma once
// The depth-first walk: a folder's own entries first, then its subfolders in the order the
// file system enumerated them, down to options.Nest levels (at most eight), read afresh as each
// level starts.

#include "base/RunFeedback.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class FileList;
struct Options;

namespace parallel {
class Pool;
}

// What both walks, the one on the calling thread and the one on the pool, do alike.
namespace WalkRules {
// The start folder is level 1; the folders of this level are listed, never entered.
constexpr int kDeepestLevel = 8;
// A subfolder's path text: the folder's, a "/" unless it ends with one, the name.
QString childPath(const QString &folder, const QString &name);
// The status text shown as a subfolder is about to be entered.
QString searchingText(const QString &subfolder);
// "." and "..": never listed, never entered.
inline bool isDotEntry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}
// An open folder that has been removed: its enumeration ends early, or empty, without an
// error from readdir. Both walks count it as a folder that could not be read.
bool folderRemoved(int fd);
// The failure of a walk that has had no descriptor for long (FolderOpening::retrying).
[[noreturn]] void throwOutOfDescriptors(const QString &folder, int error);
} // namespace WalkRules

// Where a folder's reading has got to, for FolderProbe.
enum class FolderStage { BeforeOpen, Opened };

// Called with a folder's path (its text, NameText) as it is about to be opened and once it is
// open (tests make folders vanish or fail there). With several jobs it runs on the threads that
// read folders.
using FolderProbe = std::function<void(const QString &folder, FolderStage stage)>;

class FolderWalker
{
public:
    FolderWalker(FileList &list, const Options &options, RunFeedback &feedback,
                 YieldCallback yield = {});

    // Level 1 is the start folder, given as the bytes of its path; the rows carry the texts of
    // their folders and names (NameText). A folder that cannot be read is passed over and
    // counted. Running out of descriptors is not a folder that cannot be read: the walk holds
    // no more folders open than the process may (FolderOpening::budget) and waits for one when
    // the system has none to give; it throws ScanError only when none comes for long.
    void ScanFolder(int level, const QByteArray &folder);

    int unreadableFolders() const { return m_unreadable; }
    // Why the start folder could not be opened (an errno value); 0 when it was read.
    int startError() const { return m_startError; }

    // The threads that read folders: the run's pool. With one job (the default) the calling
    // thread reads each folder as it lists it and no thread is started; with more, the pool's
    // helpers read ahead (a large folder's entries looked at by several at once) and the
    // calling thread lists their rows in the same order, so rows, status texts, counts and
    // yields are those of one thread. Either way the yields, the status texts and AddEntry run
    // on the calling thread only. The pool outlives the walk.
    void setWorkers(parallel::Pool &workers) { m_workers = &workers; }
    // A pool of `jobs` of the walker's own, for a caller that has none.
    void setJobs(int jobs);
    int jobs() const;
    // The run's default (parallel::defaultJobs): the processors this process may run on, at
    // most eight.
    static int defaultJobs();

    void setFolderProbe(FolderProbe probe) { m_probe = std::move(probe); }

private:
    void scanAt(int level, int baseFd, const std::vector<QByteArray> &via, const QByteArray &name,
                const QString &folder, bool start);

    FileList &m_list;
    const Options &m_options;
    RunFeedback &m_feedback;
    YieldCallback m_yield;
    FolderProbe m_probe;
    std::shared_ptr<parallel::Pool> m_ownWorkers;
    parallel::Pool *m_workers = nullptr;
    int m_unreadable = 0;
    int m_startError = 0;
    int m_budget = 1;             // descriptors this walk may hold
    std::vector<char16_t> m_name; // the text of the entry being listed
    std::vector<char> m_dirents;  // the kernel's answers for the folder being read
    int m_held = 0;               // folders it holds open for their subfolders
};
