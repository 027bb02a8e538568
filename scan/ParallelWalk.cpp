#include "scan/ParallelWalk.h"

#include "base/NameText.h"
#include "base/Options.h"
#include "base/SharedState.h"
#include "parallel/Pool.h"
#include "scan/FileList.h"
#include "scan/FolderOpening.h"
#include "scan/LocalTimeTable.h"
#include "scan/NamePattern.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace WalkRules;

namespace {
// Rows read ahead of the listing before the workers wait; the work the listing waits for is
// always done, so one large slice or folder read may pass it.
constexpr size_t kReadAheadRows = size_t(1) << 16;
constexpr size_t kDirentBytes = size_t(1) << 16;
// Entries one slice looks at: enough that taking a slice costs little beside its fstatat
// calls, few enough that a folder of some tens of thousands of entries is on every worker.
constexpr size_t kSliceEntries = 4096;
// Row buffers kept for reuse (a slice's rows fit in any). Listed folders go back to the
// workers (to be freed, their buffers reused) in batches.
constexpr size_t kSpareBuffers = 256;
constexpr size_t kBatch = 64;
// How long the listing waits for its work before it yields, and how long it works on a share
// of its own between yields, so a window stays responsive while a slow disk answers.
constexpr std::chrono::milliseconds kWaitSlice(10);

// An open folder, shared by its slices and by the subfolder tasks opened relative to it;
// closed by the last.
struct Descriptor
{
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor()
    {
        ::close(fd);
        if (m_held)
            m_held->fetch_sub(1, std::memory_order_relaxed);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    // Counts the folder among those held open beyond the reading of it, unless `held` is at
    // `limit` already.
    bool hold(std::atomic<int> &held, const std::atomic<int> &limit)
    {
        if (held.fetch_add(1, std::memory_order_relaxed) >= limit.load(std::memory_order_relaxed)) {
            held.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        m_held = &held;
        return true;
    }

    const int fd;

private:
    std::atomic<int> *m_held = nullptr;
};

// A folder's place in the walk: at each level below the start folder, the index of its entry
// among its parent's plus one, then zeros. Keys compare as the walk lists: a folder before its
// subfolders, subfolders in enumeration order.
using Key = std::array<quint32, kDeepestLevel - 1>;

struct Folder;

// A slice's rows on their way to the list. Buffers go back to the workers once listed, so they
// are not allocated afresh for every slice.
struct RowBuffer
{
    std::vector<FileEntry> rows;
    std::vector<quint8> matches;  // the pattern's verdict on each row's name
    std::vector<quint32> skipped; // per entry that gave no row, the index of the row after it
};

struct Subfolder
{
    QByteArray name; // exactly as the file system gave it
    QString path;
    size_t entry = 0;               // its place among the folder's entries
    std::unique_ptr<Folder> folder; // null while not to be read (below the depth limit)
};

// A folder's names as the enumeration gave them, each ended by a NUL.
struct Names
{
    std::vector<char> bytes;
    std::vector<size_t> starts;

    size_t size() const { return starts.size(); }
    const char *at(size_t i) const { return bytes.data() + starts[i]; }
    void clear()
    {
        bytes.clear();
        starts.clear();
    }
    void add(const char *name)
    {
        const size_t length = std::strlen(name) + 1;
        starts.push_back(bytes.size());
        bytes.insert(bytes.end(), name, name + length);
    }
};

// Entries [from, to) of a folder, looked at by one thread.
struct Slice
{
    bool taken = false;            // guarded by the walk's mutex
    std::atomic<bool> done{false}; // set under the mutex; read without it by the listing
    size_t counted = 0;            // rows counted as read ahead; guarded by the mutex

    // Written by the thread that took it before `done`, read by the listing after it.
    std::exception_ptr failure;
    std::unique_ptr<RowBuffer> buffer;
    std::vector<Subfolder> subfolders;
};

struct Folder
{
    // The task: set before it is queued, read by the one thread that reads the folder.
    Key key{};
    int depth = 0; // levels below the start folder
    int level = 1;
    QString path;
    QByteArray name;             // opened relative to base (the current folder if null)
    std::vector<QByteArray> via; // folders between base and name, when base is not the parent
    std::shared_ptr<Descriptor> base;

    bool discarded = false; // below the depth after all: read or not, never listed; under mutex

    // Set by the reader before the first slice is done.
    bool unreadable = false;
    int openError = 0; // why it could not be opened
    size_t slices = 1;
    std::unique_ptr<Slice[]> later; // slices 1 on
    // While later slices are to be looked at: the names and the open folder they need, held
    // (counted among the folders held open) so its subfolders are opened from it as well.
    Names names;
    std::shared_ptr<Descriptor> self;
    size_t pending = 0; // later slices not yet done; guarded by the mutex

    Slice first; // done once the folder is read: opened, enumerated, its first slice looked at

    Slice &slice(size_t i) { return i == 0 ? first : later[i - 1]; }
};

// One piece of work: a folder's read (slice 0) or a later slice of it.
struct Task
{
    Folder *folder;
    size_t slice;
};

bool before(const Folder &a, size_t sa, const Folder &b, size_t sb)
{
    return a.key < b.key || (a.key == b.key && sa < sb);
}

struct LaterInWalk
{
    bool operator()(const Task &a, const Task &b) const
    {
        return before(*b.folder, b.slice, *a.folder, a.slice);
    }
};

// Calls `each` with every name the open folder holds, in the order the file system gives them,
// and `pulse` between the kernel's answers. False when the enumeration failed part-way; a
// folder removed once open ends like an empty one, as readdir has it (folderRemoved tells it
// apart).
template <typename Each, typename Pulse>
bool enumerate(int fd, std::vector<char> &buffer, Each each, Pulse pulse)
{
#if defined(__linux__)
    // Straight from the kernel into a buffer the thread keeps: no directory stream to allocate
    // for every folder.
    for (;;) {
        const ssize_t n = getdents64(fd, buffer.data(), buffer.size());
        if (n < 0)
            return errno == ENOENT;
        if (n == 0)
            return true;
        for (ssize_t at = 0; at < n;) {
            const auto *de = reinterpret_cast<const struct dirent64 *>(buffer.data() + at);
            at += de->d_reclen;
            each(de->d_name);
        }
        pulse();
    }
#else
    Q_UNUSED(buffer);
    const int copy = ::dup(fd);
    DIR *dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    bool ok = true;
    for (size_t k = 1;; ++k) {
        errno = 0;
        const dirent *de = readdir(dir);
        if (!de) {
            ok = errno == 0;
            break;
        }
        each(de->d_name);
        if (k % 1024 == 0)
            pulse();
    }
    closedir(dir);
    return ok;
#endif
}

// What a thread keeps from one piece of work to the next.
struct Scratch
{
    std::vector<char> dirents;
    Names names;
};
} // namespace

class ParallelWalk::Impl final : public parallel::Region
{
public:
    Impl(FileList &list, const Options &options, RunFeedback &feedback, const YieldCallback &yield,
         const FolderProbe &probe, parallel::Pool &workers)
        : m_list(list), m_options(options), m_feedback(feedback), m_yield(yield), m_probe(probe),
          m_workers(workers), m_times(list.times()), m_patternText(list.state().FilePattern),
          m_pattern(m_patternText)
    {
    }

    // The helpers are gone by now (run() sends them back); what is left closes its folders.
    ~Impl() override = default;

    int run(int level, const QByteArray &folder)
    {
        if (m_options.Nest < level)
            return 0;
        publishDepth();
        const int helpers = m_workers.jobs() - 1;
        // The start folder stays open all along; each thread needs two descriptors at most
        // while it opens a folder; what is left holds folders open for their slices and their
        // subfolders.
        const int budget = FolderOpening::budget();
        m_maxReading = std::clamp((budget - 1) / 2, 1, helpers + 1);
        m_holdLimit.store(std::max(0, budget - 1 - 2 * m_maxReading));
        m_root = std::make_unique<Folder>();
        m_root->level = level;
        m_root->path = NameText::fromBytes(folder);
        m_root->name = folder;
        queue(*m_root);

        const parallel::Pool::Offer offer(m_workers, *this, helpers);
        // Declared after the offer, so the helpers are told to leave before it waits for them.
        struct Leave
        {
            Impl &walk;
            ~Leave() { walk.stopHelpers(); }
        } leave{*this};
        list(*m_root);
        return m_unreadable;
    }

    int startError() const { return m_startError; }

private:
    // --- the workers ---------------------------------------------------------------------

    void help() noexcept override
    {
        parallel::nameThisThread("kolvex-walk");
        Scratch scratch;
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_stop)
                break;
            const std::optional<Task> task = takeable();
            if (!task) {
                m_work.wait(lock);
                continue;
            }
            std::pop_heap(m_heap.begin(), m_heap.end(), LaterInWalk());
            m_heap.pop_back();
            runTask(*task, scratch, lock, false);
        }
        lock.unlock();
        parallel::nameThisThread("kolvex-pool");
    }

    void stopHelpers()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
    }

    // Under the mutex: the first queued task, once the ones the listing took itself and the
    // reads of discarded folders are dropped; empty when there is none or it must wait.
    std::optional<Task> takeable()
    {
        while (!m_heap.empty()) {
            const Task top = m_heap.front();
            Slice &slice = top.folder->slice(top.slice);
            if (slice.taken || (top.slice == 0 && top.folder->discarded)) {
                std::pop_heap(m_heap.begin(), m_heap.end(), LaterInWalk());
                m_heap.pop_back();
                if (!slice.taken) {
                    slice.taken = true;
                    slice.done.store(true, std::memory_order_release);
                }
                continue;
            }
            // A read opens folders: within the descriptors; a slice opens none.
            if (top.slice == 0 && m_reading >= m_maxReading)
                return std::nullopt;
            if (m_buffered < kReadAheadRows ||
                (m_awaited && !before(*m_awaited, m_awaitedSlice, *top.folder, top.slice)))
                return top;
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Under the mutex, which it lets go while it works: one task, taken off the queue (or
    // marked taken, by the listing).
    void runTask(const Task &task, Scratch &scratch, std::unique_lock<std::mutex> &lock,
                 bool listing)
    {
        Folder &f = *task.folder;
        Slice &slice = f.slice(task.slice);
        slice.taken = true;
        const bool read = task.slice == 0;
        if (read)
            ++m_reading;
        if (!m_spare.empty()) {
            slice.buffer = std::move(m_spare.back());
            m_spare.pop_back();
        }
        std::vector<std::unique_ptr<Folder>> trash;
        std::vector<std::unique_ptr<RowBuffer>> trashBuffers;
        if (!listing) {
            trash.swap(m_trash);
            trashBuffers.swap(m_trashBuffers);
        }
        const bool discarded = f.discarded;
        lock.unlock();
        trash.clear(); // listed folders are freed here, off the listing's thread
        trashBuffers.clear();

        const Pulse pulse{this, listing};
        try {
            if (!slice.buffer)
                slice.buffer = std::make_unique<RowBuffer>();
            if (read)
                readFolder(f, scratch, pulse);
            else if (!discarded) {
                lookAt(f, slice, f.self->fd, f.names, task.slice * kSliceEntries,
                       std::min(f.names.size(), (task.slice + 1) * kSliceEntries), pulse);
                prepareSubfolders(f, slice, f.self, nullptr, true);
            }
        } catch (...) {
            slice.failure = std::current_exception();
            slice.subfolders.clear();
        }

        lock.lock();
        // Room in the queue for the subfolders, so that queueing them cannot fail halfway.
        try {
            m_heap.reserve(m_heap.size() + slice.subfolders.size());
        } catch (...) {
            if (!slice.failure)
                slice.failure = std::current_exception();
            slice.subfolders.clear();
        }
        if (read && m_reading-- == m_maxReading)
            m_work.notify_one(); // a worker may take the next read
        finishSlice(f, task.slice);
        if (listing && m_yieldFailure) {
            // The listing's own yield failed inside its share: the walk ends with it, as one
            // thread's would, with no more rows listed.
            std::rethrow_exception(std::exchange(m_yieldFailure, nullptr));
        }
    }

    // Yields now and then while the listing works on a share of its own; nothing on a helper.
    struct Pulse
    {
        Impl *walk;
        bool listing;
        void operator()() const
        {
            if (listing)
                walk->pulse();
        }
    };

    void pulse()
    {
        if (!m_yield)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastYield < kWaitSlice)
            return;
        m_lastYield = now;
        try {
            m_yield();
        } catch (...) {
            m_yieldFailure = std::current_exception();
            throw;
        }
    }

    // Opens the folder, enumerates it and looks at its first slice; queues the later slices,
    // where there are some, before it looks at its own.
    void readFolder(Folder &f, Scratch &scratch, const Pulse &pulse)
    {
        std::shared_ptr<Descriptor> base = std::move(f.base);
        const int baseFd = base ? base->fd : AT_FDCWD;
        if (m_probe)
            m_probe(f.path, FolderStage::BeforeOpen);
        const int fd = FolderOpening::retrying(
            [&] {
                const int opened = open(f, baseFd);
                // Short of descriptors: no more folders are held open, so those held go as
                // their slices and subfolders are read.
                if (opened < 0 && FolderOpening::outOfDescriptors(errno))
                    m_holdLimit.store(std::min(m_holdLimit.load(), m_held.load()));
                return opened;
            },
            [&] { pulse(); });
        if (fd < 0) {
            const int error = errno;
            if (FolderOpening::outOfDescriptors(error))
                throwOutOfDescriptors(f.path, error);
            f.unreadable = true;
            f.openError = error;
            return;
        }
        auto self = std::make_shared<Descriptor>(fd);
        if (m_probe)
            m_probe(f.path, FolderStage::Opened);

        if (scratch.dirents.empty())
            scratch.dirents.resize(kDirentBytes);
        Names &names = scratch.names;
        names.clear();
        if (!enumerate(fd, scratch.dirents, [&](const char *raw) { names.add(raw); }, pulse))
            f.unreadable = true;
        if (!f.unreadable && folderRemoved(fd))
            f.unreadable = true;

        // A large folder is looked at on every worker, where it can be held open for them.
        const size_t n = names.size();
        if (n > kSliceEntries && (f.depth == 0 || !base || self->hold(m_held, m_holdLimit))) {
            const size_t slices = (n + kSliceEntries - 1) / kSliceEntries;
            f.later = std::make_unique<Slice[]>(slices - 1);
            f.names = std::move(names);
            names = Names();
            f.self = self;
            {
                const std::lock_guard lock(m_mutex);
                m_heap.reserve(m_heap.size() + slices - 1);
                f.slices = slices;
                f.pending = slices; // the first among them
                for (size_t s = 1; s < slices; ++s)
                    pushLocked(Task{&f, s});
            }
            lookAt(f, f.first, fd, f.names, 0, kSliceEntries, pulse);
            prepareSubfolders(f, f.first, self, base, true);
            return;
        }
        if (f.depth == 0)
            f.self = self; // where the rest is reached from; kept all along
        lookAt(f, f.first, fd, names, 0, n, pulse);
        prepareSubfolders(f, f.first, self, base, false);
    }

    // Opens the folder with the one-thread walk's rules: links are never followed below the
    // start folder, nor on the way down to a folder reached through others.
    static int open(const Folder &f, int baseFd)
    {
        if (f.depth == 0 && f.level == 1)
            return FolderOpening::openStart(f.name);
        return FolderOpening::openBelow(baseFd, f.via, f.name);
    }

    // Turns entries [from, to) into the slice's finished rows, one metadata read each (a
    // link's own, not its target's). An entry that vanished since the enumeration gives no row.
    void lookAt(const Folder &f, Slice &slice, int fd, const Names &names, size_t from,
                size_t to, const Pulse &pulse)
    {
        RowBuffer &b = *slice.buffer;
        const bool subfoldersEntered = f.level < kDeepestLevel;
        struct stat st;
        for (size_t i = from; i < to; ++i) {
            if ((i & 255) == 0)
                pulse();
            const char *raw = names.at(i);
            if (isDotEntry(raw) || fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                b.skipped.push_back(quint32(b.rows.size()));
                continue;
            }
            const auto len = qsizetype(std::strlen(raw));
            const bool isDir = S_ISDIR(st.st_mode);
            FileEntry row;
            row.Directory = f.path;
            row.FileName = NameText::fromBytes(QByteArrayView(raw, len));
            row.Size = isDir ? 0 : st.st_size;
            m_times.fields(st.st_mtim.tv_sec, row.Date, row.Time);
            row.Type = isDir ? EntryKind::Folder : EntryKind::File;
            const bool matches = isDir || m_pattern.matches(row.FileName);
            if (isDir && subfoldersEntered)
                slice.subfolders.push_back(
                    Subfolder{QByteArray(raw, len), childPath(f.path, row.FileName), i, nullptr});
            b.matches.push_back(quint8(matches));
            b.rows.push_back(std::move(row));
        }
    }

    // Tasks for the slice's subfolders the depth allows, as the listing last saw it. They are
    // opened from the folder while descriptors last to hold it open, else from the ancestor it
    // was opened from, through it by name.
    void prepareSubfolders(Folder &f, Slice &slice, const std::shared_ptr<Descriptor> &self,
                           const std::shared_ptr<Descriptor> &base, bool held)
    {
        if (!self || slice.subfolders.empty() || f.level >= kDeepestLevel ||
            f.level + 1 > m_depthLimit.load())
            return;
        const bool hold = held || f.depth == 0 || !base || self->hold(m_held, m_holdLimit);
        for (Subfolder &sub : slice.subfolders) {
            auto child = childTask(f, sub);
            if (hold) {
                child->base = self;
            } else {
                child->base = base;
                child->via = f.via;
                child->via.push_back(f.name);
            }
            sub.folder = std::move(child);
        }
    }

    // The task of a subfolder: its place in the walk, its level and names; where it is opened
    // from is the caller's.
    static std::unique_ptr<Folder> childTask(const Folder &parent, const Subfolder &sub)
    {
        auto f = std::make_unique<Folder>();
        f->key = parent.key;
        f->key[size_t(parent.depth)] = quint32(sub.entry + 1);
        f->depth = parent.depth + 1;
        f->level = parent.level + 1;
        f->path = sub.path;
        f->name = sub.name;
        return f;
    }

    // Under the mutex: the slice's rows are ready, its subfolders queued.
    void finishSlice(Folder &f, size_t index)
    {
        Slice &slice = f.slice(index);
        if (f.discarded) {
            slice.buffer.reset();
            slice.subfolders.clear();
        } else {
            slice.counted = slice.buffer ? slice.buffer->rows.size() : 0;
            m_buffered += slice.counted;
            for (Subfolder &sub : slice.subfolders)
                if (sub.folder)
                    pushLocked(Task{sub.folder.get(), 0});
        }
        if (index == 0 && f.depth == 0 && f.self)
            m_startFolder = f.self;
        if (f.slices > 1 && --f.pending == 0) {
            // The names and the folder are needed no more, but by the subfolders opened from it.
            const Names spent = std::move(f.names);
            f.self.reset();
        }
        slice.done.store(true, std::memory_order_release);
        if (m_awaited == &f && m_awaitedSlice == index)
            m_ready.notify_one();
    }

    void pushLocked(const Task &task)
    {
        m_heap.push_back(task);
        std::push_heap(m_heap.begin(), m_heap.end(), LaterInWalk());
        m_work.notify_one();
    }

    void queue(Folder &f)
    {
        const std::lock_guard lock(m_mutex);
        m_heap.reserve(m_heap.size() + 1);
        pushLocked(Task{&f, 0});
    }

    // --- the listing, on the calling thread ------------------------------------------------

    void publishDepth()
    {
        const int nest = m_options.Nest;
        m_depthLimit.store(nest < kDeepestLevel ? nest : kDeepestLevel);
    }

    void yieldNow()
    {
        if (m_yield)
            m_yield();
    }

    // Until slice `index` of the folder is done: by a helper, or by the listing itself where
    // none has taken it.
    void waitFor(Folder &f, size_t index)
    {
        Slice &slice = f.slice(index);
        if (slice.done.load(std::memory_order_acquire))
            return;
        std::unique_lock lock(m_mutex);
        flushLocked();
        struct Awaiting
        {
            Impl &walk;
            ~Awaiting() { walk.m_awaited = nullptr; }
        } awaiting{*this};
        while (!slice.done.load(std::memory_order_relaxed)) {
            if (!slice.taken && (index > 0 || m_reading < m_maxReading)) {
                m_lastYield = std::chrono::steady_clock::now();
                runTask(Task{&f, index}, m_scratch, lock, true);
                continue;
            }
            if (m_awaited != &f || m_awaitedSlice != index) {
                m_awaited = &f;
                m_awaitedSlice = index;
                m_work.notify_all(); // past the read-ahead bound, it may be taken now
            }
            if (m_ready.wait_for(lock, kWaitSlice,
                                 [&] { return slice.done.load(std::memory_order_relaxed); }))
                break;
            if (m_yield) {
                lock.unlock();
                try {
                    m_yield();
                } catch (...) {
                    lock.lock();
                    throw;
                }
                lock.lock();
            }
        }
    }

    // The one-thread walk's steps for one folder, taking the rows the workers made.
    void list(Folder &f)
    {
        waitFor(f, 0);
        if (f.unreadable)
            ++m_unreadable;
        if (&f == m_root.get() && f.level == 1)
            m_startError = f.openError;
        const size_t slices = f.slices;
        for (size_t s = 0; s < slices; ++s) {
            waitFor(f, s);
            Slice &slice = f.slice(s);
            listRows(slice);
            release(slice);
            if (slice.failure)
                std::rethrow_exception(slice.failure);
        }

        if (f.level >= kDeepestLevel)
            return;
        for (size_t s = 0; s < slices; ++s) {
            for (Subfolder &sub : f.slice(s).subfolders) {
                m_feedback.setStatusText(searchingText(sub.path));
                m_chain.push_back(sub.name);
                enter(f, sub);
                m_chain.pop_back();
            }
        }
    }

    void listRows(Slice &slice)
    {
        if (!slice.buffer)
            return;
        RowBuffer &b = *slice.buffer;
        size_t s = 0;
        // As many as both hold: a slice that failed for want of memory may have one more row.
        const size_t n = std::min(b.rows.size(), b.matches.size());
        for (size_t i = 0; i < n; ++i) {
            for (; s < b.skipped.size() && b.skipped[s] == i; ++s)
                yieldNow();
            yieldNow();
            m_list.AddRow(std::move(b.rows[i]), m_patternText, b.matches[i] != 0);
        }
        for (; s < b.skipped.size(); ++s)
            yieldNow();
    }

    void enter(Folder &parent, Subfolder &sub)
    {
        const int level = parent.level + 1;
        if (m_options.Nest < level) {
            discard(sub.folder);
            return;
        }
        publishDepth();
        if (!sub.folder)
            sub.folder = lateTask(parent, sub);
        list(*sub.folder);
        m_listed.push_back(std::move(sub.folder));
        if (m_listed.size() >= kBatch) {
            const std::lock_guard lock(m_mutex);
            flushLocked();
        }
    }

    // A subfolder the workers left because the depth was lower when its parent was read.
    std::unique_ptr<Folder> lateTask(const Folder &parent, const Subfolder &sub)
    {
        auto f = childTask(parent, sub);
        f->via.assign(m_chain.begin(), m_chain.end() - 1);
        const std::lock_guard lock(m_mutex);
        m_heap.reserve(m_heap.size() + 1);
        f->base = m_startFolder;
        pushLocked(Task{f.get(), 0});
        return f;
    }

    // The slice's rows are listed: its count and buffer go back to the workers with the next
    // batch (one lock for many folders).
    void release(Slice &slice)
    {
        m_releasedRows += slice.counted;
        slice.counted = 0;
        std::unique_ptr<RowBuffer> buffer = std::move(slice.buffer);
        if (buffer && buffer->rows.capacity() <= kSliceEntries) {
            buffer->rows.clear(); // listed rows were moved out: nothing left to free
            buffer->matches.clear();
            buffer->skipped.clear();
            m_released.push_back(std::move(buffer));
        } else {
            slice.buffer = std::move(buffer); // freed with the folder, by a worker
        }
    }

    void flushLocked()
    {
        const bool full = m_buffered >= kReadAheadRows;
        m_buffered -= m_releasedRows;
        m_releasedRows = 0;
        for (auto &b : m_released)
            if (m_spare.size() < kSpareBuffers)
                m_spare.push_back(std::move(b));
            else
                m_trashBuffers.push_back(std::move(b));
        m_released.clear();
        for (auto &done : m_listed)
            m_trash.push_back(std::move(done));
        m_listed.clear();
        if (full && m_buffered < kReadAheadRows)
            m_work.notify_all();
    }

    void discard(std::unique_ptr<Folder> &slot)
    {
        if (!slot)
            return;
        {
            const std::lock_guard lock(m_mutex);
            discardLocked(*slot);
        }
        m_discarded.push_back(std::move(slot)); // workers may still hold it
    }

    void discardLocked(Folder &f)
    {
        f.discarded = true;
        f.base.reset();
        if (!f.first.done.load(std::memory_order_relaxed))
            return; // its reader drops it
        for (size_t s = 0; s < f.slices; ++s) {
            Slice &slice = f.slice(s);
            if (!slice.done.load(std::memory_order_relaxed))
                continue; // dropped as it is done
            m_buffered -= slice.counted;
            slice.counted = 0;
            slice.buffer.reset();
            for (Subfolder &sub : slice.subfolders)
                if (sub.folder)
                    discardLocked(*sub.folder);
        }
        m_work.notify_all();
    }

    FileList &m_list;
    const Options &m_options;
    RunFeedback &m_feedback;
    const YieldCallback &m_yield;
    const FolderProbe &m_probe;
    parallel::Pool &m_workers;
    LocalTimeTable &m_times;
    // The pattern as the walk began; the listing re-judges a name if it has changed since.
    const QString m_patternText;
    const NamePattern m_pattern;

    std::mutex m_mutex;
    std::condition_variable m_work;  // workers: a task is queued, room to read ahead, stop
    std::condition_variable m_ready; // the listing: the slice it waits for is done
    std::vector<Task> m_heap;        // queued tasks, earliest in the walk first
    size_t m_buffered = 0;
    Folder *m_awaited = nullptr; // what the listing waits for, past the read-ahead bound
    size_t m_awaitedSlice = 0;
    bool m_stop = false;
    int m_reading = 0;    // threads reading a folder (opening it: descriptors)
    int m_maxReading = 1; // threads that may at once
    // Folders held open beyond their reading (the start folder aside), and how many may be;
    // before every descriptor, which counts itself out here when it closes.
    std::atomic<int> m_held{0};
    std::atomic<int> m_holdLimit{0};
    std::shared_ptr<Descriptor> m_startFolder;
    std::atomic<int> m_depthLimit{kDeepestLevel};

    std::unique_ptr<Folder> m_root;
    std::vector<std::unique_ptr<Folder>> m_discarded;
    std::vector<std::unique_ptr<RowBuffer>> m_spare; // guarded by the mutex
    std::vector<std::unique_ptr<Folder>> m_trash;    // listed, to be freed; guarded likewise
    std::vector<std::unique_ptr<RowBuffer>> m_trashBuffers;
    // Listed on this thread, not yet handed back.
    std::vector<std::unique_ptr<Folder>> m_listed;
    std::vector<std::unique_ptr<RowBuffer>> m_released;
    size_t m_releasedRows = 0;
    std::vector<QByteArray> m_chain; // names from the start folder to the one being listed
    Scratch m_scratch;               // the listing's, for the work it does itself
    std::chrono::steady_clock::time_point m_lastYield;
    std::exception_ptr m_yieldFailure;
    int m_unreadable = 0;
    int m_startError = 0;
};

ParallelWalk::ParallelWalk(FileList &list, const Options &options, RunFeedback &feedback,
                           const YieldCallback &yield, const FolderProbe &probe,
                           parallel::Pool &workers)
    : m_impl(std::make_unique<Impl>(list, options, feedback, yield, probe, workers))
{
}

ParallelWalk::~ParallelWalk() = default;

int ParallelWalk::run(int level, const QByteArray &folder)
{
    return m_impl->run(level, folder);
}

int ParallelWalk::startError() const
{
    return m_impl->startError();
}
