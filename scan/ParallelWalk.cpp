#include "scan/ParallelWalk.h"

#include "base/NameText.h"
#include "base/Options.h"
#include "base/OutputFile.h"
#include "base/SharedState.h"
#include "scan/FileList.h"
#include "scan/FolderOpening.h"
#include "scan/LocalTimeTable.h"
#include "scan/NamePattern.h"
#include "scan/ScanError.h"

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
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
constexpr int kDeepestLevel = 8;
// Rows read ahead of the listing before the readers wait; a folder is always read whole, so
// one large folder may pass it.
constexpr size_t kReadAheadRows = size_t(1) << 16;
constexpr size_t kDirentBytes = size_t(1) << 16;
// Row buffers kept for reuse, and the largest kept. Listed folders go back to the readers (to
// be freed, their buffers reused) in batches.
constexpr size_t kPoolSize = 256;
constexpr size_t kPooledRows = 4096;
constexpr size_t kBatch = 64;
// How long the listing waits for a folder before it yields, so a window stays responsive
// while a slow disk answers.
constexpr std::chrono::milliseconds kWaitSlice(10);

// An open folder, shared by the subfolder tasks opened relative to it; closed by the last.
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

    // Counts the folder among those held open for their subfolders, unless `held` is at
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

// A folder's place in the walk: at each level below the start folder, its index among its
// parent's subfolders plus one, then zeros. Keys compare as the walk lists: a folder before
// its subfolders, subfolders in enumeration order.
using Key = std::array<quint32, kDeepestLevel - 1>;

struct Folder;

// A folder's rows on their way to the list. Buffers go back to a pool once listed, so the
// readers do not allocate them afresh for every folder.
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
    std::unique_ptr<Folder> folder; // null while not to be read (below the depth limit)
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

    // Guarded by the walk's mutex.
    std::atomic<bool> done{false}; // set under the mutex; read without it by the listing
    bool discarded = false;        // below the depth after all: read or not, never listed
    size_t counted = 0;            // rows counted as read ahead

    // The result: written by the reader before `done`, read by the lister after it.
    bool unreadable = false;
    int openError = 0; // why it could not be opened
    std::exception_ptr failure;
    std::unique_ptr<RowBuffer> buffer;
    std::vector<Subfolder> subfolders;
};

struct LaterInWalk
{
    bool operator()(const Folder *a, const Folder *b) const { return a->key > b->key; }
};

QString childPath(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Calls `each` with every name the open folder holds, in the order the file system gives them.
// False when the enumeration failed part-way; a folder removed once open ends like an empty
// one, as readdir has it (FolderRemoved tells it apart).
template <typename Each> bool enumerate(int fd, std::vector<char> &buffer, Each each)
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
    for (;;) {
        errno = 0;
        const dirent *de = readdir(dir);
        if (!de) {
            ok = errno == 0;
            break;
        }
        each(de->d_name);
    }
    closedir(dir);
    return ok;
#endif
}

void nameThread()
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "kolvex-walk");
#elif defined(__APPLE__)
    pthread_setname_np("kolvex-walk");
#endif
}

bool isDotEntry(const char *raw)
{
    return raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'));
}
} // namespace

class ParallelWalk::Impl
{
public:
    Impl(FileList &list, const Options &options, RunFeedback &feedback, const YieldCallback &yield,
         const FolderProbe &probe)
        : m_list(list), m_options(options), m_feedback(feedback), m_yield(yield), m_probe(probe),
          m_times(list.times()), m_patternText(list.state().FilePattern), m_pattern(m_patternText)
    {
    }

    ~Impl()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        for (std::thread &t : m_threads)
            t.join();
    }

    bool start(int jobs)
    {
        m_threads.reserve(size_t(jobs));
        for (int i = 0; i < jobs; ++i) {
            try {
                m_threads.emplace_back(&Impl::work, this);
            } catch (const std::system_error &) {
                break; // as many as the system gives
            }
        }
        return !m_threads.empty();
    }

    int run(int level, const QByteArray &folder)
    {
        if (m_options.Nest < level)
            return 0;
        publishDepth();
        // The start folder stays open all along; each reader needs two descriptors at most
        // while it reads; what is left holds folders open for their subfolders.
        const int budget = FolderOpening::budget();
        m_maxReading = std::clamp((budget - 1) / 2, 1, int(m_threads.size()));
        m_holdLimit.store(std::max(0, budget - 1 - 2 * m_maxReading));
        m_root = std::make_unique<Folder>();
        m_root->level = level;
        m_root->path = NameText::fromBytes(folder);
        m_root->name = folder;
        queue(*m_root);
        list(*m_root);
        return m_unreadable;
    }

    int startError() const { return m_startError; }

private:
    // --- the readers ---------------------------------------------------------------------

    void work()
    {
        nameThread();
        // Made by the first folder's read, where a failure to allocate it fails that folder
        // (and so the walk, on the listing's thread) instead of ending the process.
        std::vector<char> buffer;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [this] {
                if (m_stop)
                    return true;
                if (m_heap.empty())
                    return false;
                const Folder *next = m_heap.front();
                if (next->discarded)
                    return true;
                return (m_buffered < kReadAheadRows || next == m_waitingFor) &&
                       m_reading < m_maxReading;
            });
            if (m_stop)
                return;
            std::pop_heap(m_heap.begin(), m_heap.end(), LaterInWalk());
            Folder &f = *m_heap.back();
            m_heap.pop_back();
            if (f.discarded) {
                f.done.store(true, std::memory_order_release);
                continue;
            }
            std::shared_ptr<Descriptor> base = std::move(f.base);
            ++m_reading;
            if (!m_pool.empty()) {
                f.buffer = std::move(m_pool.back());
                m_pool.pop_back();
            }
            std::vector<std::unique_ptr<Folder>> trash;
            std::vector<std::unique_ptr<RowBuffer>> trashBuffers;
            trash.swap(m_trash);
            trashBuffers.swap(m_trashBuffers);
            lock.unlock();
            trash.clear(); // listed folders are freed here, off the listing's thread
            trashBuffers.clear();

            std::shared_ptr<Descriptor> self;
            try {
                if (buffer.empty())
                    buffer.resize(kDirentBytes);
                if (!f.buffer)
                    f.buffer = std::make_unique<RowBuffer>();
                self = read(f, base ? base->fd : AT_FDCWD, buffer);
                prepareSubfolders(f, self, base);
            } catch (...) {
                f.failure = std::current_exception();
                for (Subfolder &sub : f.subfolders)
                    sub.folder.reset();
            }
            base.reset();

            lock.lock();
            // Room in the queue for the subfolders, so that queueing them cannot fail halfway.
            try {
                m_heap.reserve(m_heap.size() + f.subfolders.size());
            } catch (...) {
                if (!f.failure)
                    f.failure = std::current_exception();
                for (Subfolder &sub : f.subfolders)
                    sub.folder.reset();
            }
            finish(f, self);
        }
    }

    // Reads the folder's entries into finished rows; its descriptor stays open while
    // subfolders are to be opened relative to it.
    std::shared_ptr<Descriptor> read(Folder &f, int baseFd, std::vector<char> &buffer)
    {
        if (m_probe)
            m_probe(f.path, FolderStage::BeforeOpen);
        const int fd = FolderOpening::retrying([&] {
            const int opened = open(f, baseFd);
            // Short of descriptors: no more folders are held open, so those held go as their
            // subfolders are read.
            if (opened < 0 && FolderOpening::outOfDescriptors(errno))
                m_holdLimit.store(std::min(m_holdLimit.load(), m_held.load()));
            return opened;
        });
        if (fd < 0) {
            const int error = errno;
            if (FolderOpening::outOfDescriptors(error))
                throw ScanError(QStringLiteral("フォルダを開けません: ") + f.path +
                                QStringLiteral(" (") + systemReason(error) + QLatin1Char(')'));
            f.unreadable = true;
            f.openError = error;
            return nullptr;
        }
        auto self = std::make_shared<Descriptor>(fd);
        if (m_probe)
            m_probe(f.path, FolderStage::Opened);

        const bool subfoldersEntered = f.level < kDeepestLevel;
        if (!enumerate(fd, buffer, [&](const char *raw) { take(f, fd, raw, subfoldersEntered); }))
            f.unreadable = true;
        if (!f.unreadable && FolderRemoved(fd))
            f.unreadable = true;
        return self;
    }

    // Opens the folder with the one-thread walk's rules: links are never followed below the
    // start folder, nor on the way down to a folder reached through others.
    static int open(const Folder &f, int baseFd)
    {
        if (f.depth == 0 && f.level == 1)
            return FolderOpening::openStart(f.name);
        return FolderOpening::openBelow(baseFd, f.via, f.name);
    }

    void take(Folder &f, int fd, const char *raw, bool subfoldersEntered)
    {
        struct stat st;
        // One metadata read per entry, its own (a link's, not its target's). An entry that
        // vanished since the enumeration gives no row.
        RowBuffer &b = *f.buffer;
        if (isDotEntry(raw) || fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            b.skipped.push_back(quint32(b.rows.size()));
            return;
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
            f.subfolders.push_back(
                Subfolder{QByteArray(raw, len), childPath(f.path, row.FileName), nullptr});
        b.rows.push_back(std::move(row));
        b.matches.push_back(quint8(matches));
    }

    // Tasks for the subfolders the depth allows, as the listing last saw it. They are opened
    // from the folder while descriptors last to hold it open, else from the ancestor it was
    // opened from, through it by name.
    void prepareSubfolders(Folder &f, const std::shared_ptr<Descriptor> &self,
                           const std::shared_ptr<Descriptor> &base)
    {
        if (!self || f.subfolders.empty() || f.level >= kDeepestLevel ||
            f.level + 1 > m_depthLimit.load())
            return;
        const bool hold = f.depth == 0 || !base || self->hold(m_held, m_holdLimit);
        for (size_t i = 0; i < f.subfolders.size(); ++i) {
            auto child = childTask(f, i);
            if (hold) {
                child->base = self;
            } else {
                child->base = base;
                child->via = f.via;
                child->via.push_back(f.name);
            }
            f.subfolders[i].folder = std::move(child);
        }
    }

    // The task of the parent's `index`th subfolder: its place in the walk, its level and
    // names; where it is opened from is the caller's.
    static std::unique_ptr<Folder> childTask(const Folder &parent, size_t index)
    {
        const Subfolder &sub = parent.subfolders[index];
        auto f = std::make_unique<Folder>();
        f->key = parent.key;
        f->key[size_t(parent.depth)] = quint32(index + 1);
        f->depth = parent.depth + 1;
        f->level = parent.level + 1;
        f->path = sub.path;
        f->name = sub.name;
        return f;
    }

    // Under the mutex: the folder's rows are ready, its subfolders queued.
    void finish(Folder &f, const std::shared_ptr<Descriptor> &self)
    {
        if (m_reading-- == m_maxReading)
            m_work.notify_one(); // a reader may take the next folder
        if (f.discarded) {
            f.buffer.reset();
            for (Subfolder &sub : f.subfolders)
                sub.folder.reset();
        } else {
            f.counted = f.buffer ? f.buffer->rows.size() : 0;
            m_buffered += f.counted;
            if (f.depth == 0)
                m_start = self;
            for (Subfolder &sub : f.subfolders)
                if (sub.folder)
                    pushLocked(*sub.folder);
        }
        f.done.store(true, std::memory_order_release);
        if (&f == m_waitingFor)
            m_ready.notify_one();
    }

    void pushLocked(Folder &f)
    {
        m_heap.push_back(&f);
        std::push_heap(m_heap.begin(), m_heap.end(), LaterInWalk());
        m_work.notify_one();
    }

    void queue(Folder &f)
    {
        const std::lock_guard lock(m_mutex);
        pushLocked(f);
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

    void waitFor(Folder &f)
    {
        if (f.done.load(std::memory_order_acquire))
            return;
        std::unique_lock lock(m_mutex);
        flushLocked();
        if (f.done.load(std::memory_order_relaxed))
            return;
        m_waitingFor = &f;
        m_work.notify_one();
        while (!m_ready.wait_for(lock, kWaitSlice,
                                 [&f] { return f.done.load(std::memory_order_relaxed); })) {
            if (m_yield) {
                lock.unlock();
                try {
                    m_yield();
                } catch (...) {
                    lock.lock();
                    m_waitingFor = nullptr;
                    throw;
                }
                lock.lock();
            }
        }
        m_waitingFor = nullptr;
    }

    // The one-thread walk's steps for one folder, taking the rows a reader made.
    void list(Folder &f)
    {
        waitFor(f);
        if (f.unreadable)
            ++m_unreadable;
        if (&f == m_root.get() && f.level == 1)
            m_startError = f.openError;
        if (f.buffer) {
            RowBuffer &b = *f.buffer;
            size_t s = 0;
            const size_t n = b.rows.size();
            for (size_t i = 0; i < n; ++i) {
                for (; s < b.skipped.size() && b.skipped[s] == i; ++s)
                    yieldNow();
                yieldNow();
                m_list.AddRow(std::move(b.rows[i]), m_patternText, b.matches[i] != 0);
            }
            for (; s < b.skipped.size(); ++s)
                yieldNow();
        }
        release(f);
        if (f.failure)
            std::rethrow_exception(f.failure);

        if (f.level >= kDeepestLevel)
            return;
        const QString searching = QStringLiteral("を検索中です。");
        for (size_t i = 0; i < f.subfolders.size(); ++i) {
            Subfolder &sub = f.subfolders[i];
            m_feedback.setStatusText(sub.path + searching);
            m_chain.push_back(sub.name);
            enter(f, i);
            m_chain.pop_back();
        }
    }

    void enter(Folder &parent, size_t index)
    {
        Subfolder &sub = parent.subfolders[index];
        const int level = parent.level + 1;
        if (m_options.Nest < level) {
            discard(sub.folder);
            return;
        }
        publishDepth();
        if (!sub.folder)
            sub.folder = lateTask(parent, index);
        list(*sub.folder);
        m_listed.push_back(std::move(sub.folder));
        if (m_listed.size() >= kBatch) {
            const std::lock_guard lock(m_mutex);
            flushLocked();
        }
    }

    // A subfolder the readers left because the depth was lower when its parent was read.
    std::unique_ptr<Folder> lateTask(const Folder &parent, size_t index)
    {
        auto f = childTask(parent, index);
        f->via.assign(m_chain.begin(), m_chain.end() - 1);
        const std::lock_guard lock(m_mutex);
        f->base = m_start;
        pushLocked(*f);
        return f;
    }

    // The folder's rows are listed: its count and buffer go back to the readers with the
    // next batch (one lock for many folders).
    void release(Folder &f)
    {
        m_releasedRows += f.counted;
        f.counted = 0;
        std::unique_ptr<RowBuffer> buffer = std::move(f.buffer);
        if (buffer && buffer->rows.capacity() <= kPooledRows) {
            buffer->rows.clear(); // listed rows were moved out: nothing left to free
            buffer->matches.clear();
            buffer->skipped.clear();
            m_released.push_back(std::move(buffer));
        } else {
            f.buffer = std::move(buffer); // freed with the folder, by a reader
        }
    }

    void flushLocked()
    {
        const bool full = m_buffered >= kReadAheadRows;
        m_buffered -= m_releasedRows;
        m_releasedRows = 0;
        for (auto &b : m_released)
            if (m_pool.size() < kPoolSize)
                m_pool.push_back(std::move(b));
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
        m_discarded.push_back(std::move(slot)); // readers may still hold it
    }

    void discardLocked(Folder &f)
    {
        f.discarded = true;
        f.base.reset();
        if (!f.done)
            return; // its reader drops it
        m_buffered -= f.counted;
        f.counted = 0;
        f.buffer.reset();
        for (Subfolder &sub : f.subfolders)
            if (sub.folder)
                discardLocked(*sub.folder);
        m_work.notify_all();
    }

    FileList &m_list;
    const Options &m_options;
    RunFeedback &m_feedback;
    const YieldCallback &m_yield;
    const FolderProbe &m_probe;
    LocalTimeTable &m_times;
    // The pattern as the walk began; the listing re-judges a name if it has changed since.
    const QString m_patternText;
    const NamePattern m_pattern;

    std::mutex m_mutex;
    std::condition_variable m_work;  // readers: a folder is queued, room to read ahead, stop
    std::condition_variable m_ready; // the listing: the folder it waits for is read
    std::vector<Folder *> m_heap;    // queued folders, earliest in the walk first
    size_t m_buffered = 0;
    Folder *m_waitingFor = nullptr;
    bool m_stop = false;
    int m_reading = 0;    // readers with a folder in hand
    int m_maxReading = 1; // readers that may have one at once
    // Folders held open for their subfolders (the start folder aside), and how many may be;
    // before every descriptor, which counts itself out here when it closes.
    std::atomic<int> m_held{0};
    std::atomic<int> m_holdLimit{0};
    std::shared_ptr<Descriptor> m_start;
    std::atomic<int> m_depthLimit{kDeepestLevel};

    std::unique_ptr<Folder> m_root;
    std::vector<std::unique_ptr<Folder>> m_discarded;
    std::vector<std::unique_ptr<RowBuffer>> m_pool; // guarded by the mutex
    std::vector<std::unique_ptr<Folder>> m_trash;   // listed, to be freed; guarded likewise
    std::vector<std::unique_ptr<RowBuffer>> m_trashBuffers;
    // Listed on this thread, not yet handed back.
    std::vector<std::unique_ptr<Folder>> m_listed;
    std::vector<std::unique_ptr<RowBuffer>> m_released;
    size_t m_releasedRows = 0;
    std::vector<QByteArray> m_chain; // names from the start folder to the one being listed
    int m_unreadable = 0;
    int m_startError = 0;
    std::vector<std::thread> m_threads; // joined by the destructor before anything else goes
};

bool FolderRemoved(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_nlink == 0;
}

ParallelWalk::ParallelWalk(FileList &list, const Options &options, RunFeedback &feedback,
                           const YieldCallback &yield, const FolderProbe &probe)
    : m_impl(std::make_unique<Impl>(list, options, feedback, yield, probe))
{
}

ParallelWalk::~ParallelWalk() = default;

bool ParallelWalk::start(int jobs)
{
    return m_impl->start(jobs);
}

int ParallelWalk::run(int level, const QByteArray &folder)
{
    return m_impl->run(level, folder);
}

int ParallelWalk::startError() const
{
    return m_impl->startError();
}
