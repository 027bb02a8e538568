#include "scan/ParallelWalk.h"

#include "base/NameText.h"
#include "base/Options.h"
#include "base/SharedState.h"
#include "parallel/Pool.h"
#include "scan/FileList.h"
#include "scan/FolderNames.h"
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
#include <deque>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <limits>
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
// A folder the listing reads itself while helpers are at work: one whose entries the file
// system keeps in this much or less (as its parent's fstatat told), read in a moment. A larger
// one's enumeration would hold the listing up while the helpers wait for room.
constexpr qint64 kSmallFolderBytes = 64 * 1024;
// How long the listing gives the helpers to come before it reads the start folder itself.
constexpr std::chrono::milliseconds kHelpersComing(20);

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
    // A row's name is names[name, name + length): the slice's names are made and read as one
    // run of memory, with no text of their own to allocate on one thread and free on another.
    struct Row
    {
        RowFields fields;
        quint32 name = 0;
        quint32 length = 0;
    };
    std::vector<Row> rows;
    std::vector<char16_t> names;
    std::vector<quint8> matches;  // the pattern's verdict on each row's name
    std::vector<quint32> skipped; // per entry that gave no row, the index of the row after it
};

struct Subfolder
{
    QByteArray name; // exactly as the file system gave it
    QString path;
    size_t entry = 0;               // its place among the folder's entries
    qint64 bytes = 0;               // its size as a file, as the folder's fstatat gave it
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

// Entries of a folder looked at by one thread: a chunk of kSliceEntries handed on while the
// folder is still enumerated, or the entries after the last chunk, by the folder's reader.
struct Slice
{
    bool taken = false;            // guarded by the walk's mutex
    std::atomic<bool> done{false}; // set under the mutex; read without it by the listing
    size_t counted = 0;            // rows counted as read ahead; guarded by the mutex

    // A chunk's: its names, and the place of the first among the folder's entries.
    Names names;
    size_t from = 0;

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
    qint64 bytes = std::numeric_limits<qint64>::max(); // its size as a file, where known

    bool discarded = false; // below the depth after all: read or not, never listed; under mutex

    // Set by the reader before `last` is done.
    bool unreadable = false;
    int openError = 0; // why it could not be opened

    // The chunks handed on so far, in the order of the entries; grown under the mutex, and
    // read without it once `last` is done. Elements never move.
    std::deque<Slice> chunks;
    // While chunks are to be looked at: the open folder they need, held (counted among the
    // folders held open) so its subfolders are opened from it as well; and how many of them
    // and the read are not done. Guarded by the mutex.
    std::shared_ptr<Descriptor> self;
    size_t pending = 0;

    // The read: done once the folder is opened, enumerated, and its entries after the last
    // chunk looked at.
    Slice last;
};

// One piece of work: a folder's read (part 0), or its chunk `part` - 1.
struct Task
{
    Folder *folder;
    size_t part;
    Slice *slice;
};

bool before(const Folder &a, size_t sa, const Folder &b, size_t sb)
{
    return a.key < b.key || (a.key == b.key && sa < sb);
}

struct LaterInWalk
{
    bool operator()(const Task &a, const Task &b) const
    {
        return before(*b.folder, b.part, *a.folder, a.part);
    }
};

// Calls `each` with every name the open folder holds, in the order the file system gives them,
// and `pulse` between the system's answers. False when the enumeration failed part-way or the
// folder was removed once open.
template <typename Each, typename Pulse>
bool enumerate(int fd, std::vector<char> &buffer, Each each, Pulse pulse)
{
    NameReader names(fd, buffer);
    while (const char *raw = names.next()) {
        each(raw);
        if (names.answerEnded())
            pulse();
    }
    return !names.failed() && !names.removed();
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
        // while it opens a folder; what is left holds folders open for their chunks and their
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
        if (m_joined++ == 0)
            m_ready.notify_one(); // the listing may be giving the helpers time to come
        for (;;) {
            if (m_stop)
                break;
            const std::optional<Task> task = takeable();
            if (!task) {
                m_work.wait(lock);
                continue;
            }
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
    // reads of discarded folders are dropped; empty when there is none or it must wait. Taken
    // off the queue when `take`.
    std::optional<Task> takeable(bool listing = false)
    {
        while (!m_heap.empty()) {
            const Task top = m_heap.front();
            Slice &slice = *top.slice;
            if (slice.taken || (top.part == 0 && top.folder->discarded)) {
                std::pop_heap(m_heap.begin(), m_heap.end(), LaterInWalk());
                m_heap.pop_back();
                if (!slice.taken) {
                    slice.taken = true;
                    slice.done.store(true, std::memory_order_release);
                }
                continue;
            }
            // A read opens folders: within the descriptors; a chunk opens none.
            if (top.part == 0 && (m_reading >= m_maxReading ||
                                  (listing && top.folder->bytes > kSmallFolderBytes)))
                return std::nullopt;
            if (m_buffered < kReadAheadRows ||
                (m_awaited && !before(*m_awaited, m_awaitedPart, *top.folder, top.part))) {
                std::pop_heap(m_heap.begin(), m_heap.end(), LaterInWalk());
                m_heap.pop_back();
                return top;
            }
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
        Slice &slice = *task.slice;
        slice.taken = true;
        const bool read = task.part == 0;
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
        std::shared_ptr<Descriptor> base = read ? std::move(f.base) : nullptr;
        lock.unlock();
        trash.clear(); // listed folders are freed here, off the listing's thread
        trashBuffers.clear();

        const Pulse pulse{this, listing};
        try {
            if (!slice.buffer)
                slice.buffer = std::make_unique<RowBuffer>();
            if (read) {
                readFolder(f, std::move(base), scratch, pulse);
            } else if (!discarded) {
                lookAt(f, slice, f.self->fd, slice.names, slice.from, slice.names.size(), pulse);
                prepareSubfolders(f, slice, f.self, nullptr, true);
            }
        } catch (...) {
            slice.failure = std::current_exception();
            slice.subfolders.clear();
        }
        if (!read)
            slice.names = Names();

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
        finishSlice(f, slice);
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

    // Opens the folder and enumerates it, handing each full chunk of names on to the workers
    // as it comes (where the folder can be held open for them), and looks at the entries after
    // the last chunk itself.
    void readFolder(Folder &f, std::shared_ptr<Descriptor> base, Scratch &scratch,
                    const Pulse &pulse)
    {
        const int baseFd = base ? base->fd : AT_FDCWD;
        if (m_probe)
            m_probe(f.path, FolderStage::BeforeOpen);
        const int fd = FolderOpening::retrying(
            [&] {
                const int opened = open(f, baseFd);
                // Short of descriptors: no more folders are held open, so those held go as
                // their chunks and subfolders are read.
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
        if (f.depth == 0)
            f.self = self; // where the rest is reached from; kept all along

        if (scratch.dirents.empty())
            scratch.dirents.resize(kDirentBytes);
        Names &names = scratch.names;
        names.clear();
        size_t handedOn = 0; // entries in chunks
        bool chunked = false, single = false;
        const auto handOn = [&] {
            if (!chunked) {
                // A large folder is looked at on every worker, where it can be held open.
                single = !(f.depth == 0 || !base || self->hold(m_held, m_holdLimit));
                chunked = !single;
                if (single)
                    return;
            }
            const std::lock_guard lock(m_mutex);
            m_heap.reserve(m_heap.size() + 1);
            Slice &chunk = f.chunks.emplace_back();
            chunk.names = std::move(names);
            chunk.from = handedOn;
            handedOn += chunk.names.size();
            if (f.pending == 0) {
                f.self = self;
                f.pending = 1; // the read itself
            }
            ++f.pending;
            pushLocked(Task{&f, f.chunks.size(), &chunk});
            names = Names();
            if (m_awaited == &f)
                m_ready.notify_one();
        };
        const bool complete = enumerate(
            fd, scratch.dirents,
            [&](const char *raw) {
                names.add(raw);
                if (!single && names.size() == kSliceEntries)
                    handOn();
            },
            pulse);
        if (!complete)
            f.unreadable = true;

        lookAt(f, f.last, fd, names, handedOn, names.size(), pulse);
        prepareSubfolders(f, f.last, self, base, chunked);
    }

    // Opens the folder with the one-thread walk's rules: links are never followed below the
    // start folder, nor on the way down to a folder reached through others.
    static int open(const Folder &f, int baseFd)
    {
        if (f.depth == 0 && f.level == 1)
            return FolderOpening::openStart(f.name);
        return FolderOpening::openBelow(baseFd, f.via, f.name);
    }

    // Turns `names` [0, count) into the slice's finished rows, one metadata read each (a
    // link's own, not its target's); `first` is the place of the first among the folder's
    // entries. An entry that vanished since the enumeration gives no row.
    void lookAt(const Folder &f, Slice &slice, int fd, const Names &names, size_t first,
                size_t count, const Pulse &pulse)
    {
        RowBuffer &b = *slice.buffer;
        const bool subfoldersEntered = f.level < kDeepestLevel;
        struct stat st;
        for (size_t i = 0; i < count; ++i) {
            if ((i & 255) == 255)
                pulse();
            const char *raw = names.at(i);
            if (isDotEntry(raw) || fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                b.skipped.push_back(quint32(b.rows.size()));
                continue;
            }
            const auto len = qsizetype(std::strlen(raw));
            const bool isDir = S_ISDIR(st.st_mode);
            RowBuffer::Row row;
            row.name = quint32(b.names.size());
            NameText::appendFromBytes(QByteArrayView(raw, len), b.names);
            row.length = quint32(b.names.size() - row.name);
            // A view of the name while nothing is added to the names.
            const QString name = QString::fromRawData(
                reinterpret_cast<const QChar *>(b.names.data() + row.name), row.length);
            row.fields.Size = isDir ? 0 : st.st_size;
            m_times.fields(st.st_mtim.tv_sec, row.fields.Date, row.fields.Time);
            row.fields.Type = isDir ? EntryKind::Folder : EntryKind::File;
            const bool matches = isDir || m_pattern.matches(name);
            if (isDir && subfoldersEntered)
                slice.subfolders.push_back(Subfolder{QByteArray(raw, len),
                                                     childPath(f.path, QString(name.data(),
                                                                               name.size())),
                                                     first + i, st.st_size, nullptr});
            b.matches.push_back(quint8(matches));
            b.rows.push_back(row);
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
        f->bytes = sub.bytes;
        return f;
    }

    // Under the mutex: the slice's rows are ready, its subfolders queued.
    void finishSlice(Folder &f, Slice &slice)
    {
        if (f.discarded) {
            slice.buffer.reset();
            slice.subfolders.clear();
        } else {
            slice.counted = slice.buffer ? slice.buffer->rows.size() : 0;
            m_buffered += slice.counted;
            for (Subfolder &sub : slice.subfolders)
                if (sub.folder)
                    pushLocked(Task{sub.folder.get(), 0, &sub.folder->last});
        }
        if (&slice == &f.last && f.depth == 0 && f.self)
            m_startFolder = f.self;
        // The folder is needed no more once its chunks are looked at, but by the subfolders
        // opened from it.
        if (f.pending > 0 && --f.pending == 0)
            f.self.reset();
        slice.done.store(true, std::memory_order_release);
        if (m_awaited == &f)
            m_ready.notify_one();
    }

    // Under the mutex: the queued task of `slice` off the queue (the listing takes it itself),
    // so no task outlives its folder. It is the first almost always: the listing waits for the
    // earliest work.
    void unqueue(const Slice *slice)
    {
        if (!m_heap.empty() && m_heap.front().slice == slice) {
            std::pop_heap(m_heap.begin(), m_heap.end(), LaterInWalk());
            m_heap.pop_back();
            return;
        }
        const auto at = std::find_if(m_heap.begin(), m_heap.end(),
                                     [&](const Task &t) { return t.slice == slice; });
        if (at == m_heap.end())
            return;
        *at = m_heap.back();
        m_heap.pop_back();
        std::make_heap(m_heap.begin(), m_heap.end(), LaterInWalk());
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
        pushLocked(Task{&f, 0, &f.last});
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

    // Until `ready` (read under the mutex) says yes: the work it waits for, part `part` of the
    // folder, done by a helper, or by the listing itself where none has taken it; meanwhile the
    // listing looks at chunks no helper has taken.
    template <typename Ready> void waitUntil(Folder &f, size_t part, Slice *slice, Ready ready)
    {
        std::unique_lock lock(m_mutex);
        flushLocked();
        struct Awaiting
        {
            Impl &walk;
            ~Awaiting() { walk.m_awaited = nullptr; }
        } awaiting{*this};
        while (!ready()) {
            if (slice && !slice->taken && part == 0 && m_joined == 0 && !m_helpersAwaited &&
                m_workers.helpers() > 0) {
                // Helpers were started: the first is about to come and read the folder, while
                // the listing lists what it hands on.
                m_helpersAwaited = true;
                m_ready.wait_for(lock, kHelpersComing, [&] { return m_joined > 0 || ready(); });
                continue;
            }
            if (slice && !slice->taken &&
                (part > 0 || (m_reading < m_maxReading &&
                              (m_joined == 0 || f.bytes <= kSmallFolderBytes)))) {
                unqueue(slice);
                m_lastYield = std::chrono::steady_clock::now();
                runTask(Task{&f, part, slice}, m_scratch, lock, true);
                continue;
            }
            if (m_awaited != &f || m_awaitedPart != part) {
                m_awaited = &f;
                m_awaitedPart = part;
                m_work.notify_all(); // past the read-ahead bound, it may be taken now
            }
            if (const std::optional<Task> chunk = m_joined > 0 ? takeable(true) : std::nullopt) {
                m_lastYield = std::chrono::steady_clock::now();
                runTask(*chunk, m_scratch, lock, true);
                continue;
            }
            if (m_ready.wait_for(lock, kWaitSlice, ready))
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

    void waitFor(Folder &f, size_t part, Slice &slice)
    {
        if (slice.done.load(std::memory_order_acquire))
            return;
        waitUntil(f, part, &slice, [&] { return slice.done.load(std::memory_order_relaxed); });
    }

    // Chunk `index` of the folder once it is handed on; null when the read is done without it.
    Slice *chunk(Folder &f, size_t index)
    {
        if (f.last.done.load(std::memory_order_acquire))
            return index < f.chunks.size() ? &f.chunks[index] : nullptr;
        Slice *found = nullptr;
        waitUntil(f, 0, &f.last, [&] {
            if (index < f.chunks.size())
                found = &f.chunks[index];
            return found || f.last.done.load(std::memory_order_relaxed);
        });
        if (!found) {
            const std::lock_guard lock(m_mutex);
            if (index < f.chunks.size())
                found = &f.chunks[index];
        }
        return found;
    }

    // The one-thread walk's steps for one folder, taking the rows the workers made.
    void list(Folder &f)
    {
        size_t chunks = 0;
        while (Slice *slice = chunk(f, chunks)) {
            ++chunks;
            waitFor(f, chunks, *slice);
            listSlice(f, *slice);
        }
        waitFor(f, 0, f.last);
        if (f.unreadable)
            ++m_unreadable;
        if (&f == m_root.get() && f.level == 1)
            m_startError = f.openError;
        listSlice(f, f.last);

        if (f.level >= kDeepestLevel)
            return;
        for (size_t s = 0; s <= chunks; ++s) {
            for (Subfolder &sub : (s < chunks ? f.chunks[s] : f.last).subfolders) {
                m_feedback.setStatusText(searchingText(sub.path));
                m_chain.push_back(sub.name);
                enter(f, sub);
                m_chain.pop_back();
            }
        }
    }

    void listSlice(const Folder &f, Slice &slice)
    {
        if (slice.buffer) {
            RowBuffer &b = *slice.buffer;
            size_t s = 0;
            // As many as both hold: a slice that failed for want of memory may have one more.
            const size_t n = std::min(b.rows.size(), b.matches.size());
            for (size_t i = 0; i < n; ++i) {
                for (; s < b.skipped.size() && b.skipped[s] == i; ++s)
                    yieldNow();
                yieldNow();
                const RowBuffer::Row &row = b.rows[i];
                m_list.AddRow(f.path, QStringView(b.names.data() + row.name, row.length),
                              row.fields, m_patternText, b.matches[i] != 0);
            }
            for (; s < b.skipped.size(); ++s)
                yieldNow();
        }
        release(slice);
        if (slice.failure)
            std::rethrow_exception(slice.failure);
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
        pushLocked(Task{f.get(), 0, &f->last});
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
            buffer->rows.clear();
            buffer->names.clear();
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
        const auto drop = [&](Slice &slice) {
            if (!slice.done.load(std::memory_order_relaxed))
                return; // dropped as it is done
            m_buffered -= slice.counted;
            slice.counted = 0;
            slice.buffer.reset();
            for (Subfolder &sub : slice.subfolders)
                if (sub.folder)
                    discardLocked(*sub.folder);
        };
        for (Slice &slice : f.chunks)
            drop(slice);
        drop(f.last);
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
    std::condition_variable m_ready; // the listing: work of the folder it waits for is done
    std::vector<Task> m_heap;        // queued tasks, earliest in the walk first
    size_t m_buffered = 0;
    Folder *m_awaited = nullptr; // what the listing waits for, past the read-ahead bound
    size_t m_awaitedPart = 0;
    bool m_stop = false;
    int m_joined = 0;     // helpers that came; they stay until the walk ends
    bool m_helpersAwaited = false;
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
