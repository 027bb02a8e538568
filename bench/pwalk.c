// The floor of a parallel walk: the system calls a listing needs (getdents64 once per folder,
// one fstatat without following links per entry, eight levels) on THREADS threads, and
// nothing else: no order kept, no row made, no output. A folder of many entries is looked at
// in slices of 4,096 entries on every thread, as Kolvex does. Prints the entries it looked at.
//
// usage: pwalk DIR THREADS
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Worker threads, the main thread among them, take tasks from one last-in, first-out list guarded
// by a mutex. A task either opens and enumerates a folder or stats one slice of a folder already
// enumerated. Reading a folder queues its later slices and handles the first itself; looking at a
// slice queues a task for each subfolder it may enter. The walk is over when no task is queued or
// running, which is reliable because a running task queues its children before it is counted as
// finished.
enum { deepest_level = 8, slice_entries = 4096, dirent_bytes = 1 << 16 };

struct folder // an open folder's names, shared by its slices
{
    int fd;
    int level;
    char *path;
    char *names; // NUL-separated
    // Offsets into names rather than pointers, because names may move when it grows: "ab" then "c"
    // gives 0 and 3.
    size_t *starts;
    size_t count;
    atomic_int users; // slices not yet done
};

struct task
{
    struct task *next;
    char *path; // a folder to read, or NULL for a slice of `of`
    int level;
    struct folder *of;
    size_t from, to;
};

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t more = PTHREAD_COND_INITIALIZER;
static struct task *queue;
static long outstanding; // tasks queued or running
static atomic_long looked;

static void *xmalloc(size_t n)
{
    void *p = malloc(n);
    if (!p)
        abort();
    return p;
}

static void push(struct task *t)
{
    pthread_mutex_lock(&mutex);
    t->next = queue;
    queue = t;
    outstanding++;
    pthread_cond_signal(&more);
    pthread_mutex_unlock(&mutex);
}

static void release(struct folder *f)
{
    // The fetch returns the value before the subtraction, so 1 means this was the last slice and
    // nobody else still uses the descriptor or the names.
    if (atomic_fetch_sub(&f->users, 1) == 1) {
        close(f->fd);
        free(f->path);
        free(f->names);
        free(f->starts);
        free(f);
    }
}

static void look_at(struct folder *f, size_t from, size_t to)
{
    struct stat st;
    long n = 0;
    for (size_t i = from; i < to; i++) {
        const char *name = f->names + f->starts[i];
        if (fstatat(f->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        n++;
        // A folder at level 8 has its subfolders counted as entries but not entered.
        if (S_ISDIR(st.st_mode) && f->level < deepest_level) {
            size_t pl = strlen(f->path), nl = strlen(name);
            struct task *t = xmalloc(sizeof *t);
            t->path = xmalloc(pl + nl + 2);
            memcpy(t->path, f->path, pl);
            t->path[pl] = '/';
            memcpy(t->path + pl + 1, name, nl + 1);
            t->level = f->level + 1;
            t->of = NULL;
            push(t);
        }
    }
    atomic_fetch_add(&looked, n);
}

// Takes over path: it is freed here if the open fails, otherwise by the last release of the
// folder.
static void read_folder(char *path, int level, char *buffer)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (level > 1 ? O_NOFOLLOW : 0));
    if (fd < 0) {
        free(path);
        return;
    }
    struct folder *f = xmalloc(sizeof *f);
    size_t cap = 4096, used = 0, scap = 256;
    f->fd = fd;
    f->level = level;
    f->path = path;
    f->names = xmalloc(cap);
    f->starts = xmalloc(scap * sizeof *f->starts);
    f->count = 0;
    for (;;) {
        // An error ends the loop just as the end of the folder does, and the names gathered so far
        // are still looked at.
        long n = getdents64(fd, buffer, dirent_bytes);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            struct dirent64 *de = (struct dirent64 *)(buffer + at);
            at += de->d_reclen;
            const char *name = de->d_name;
            if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
                continue;
            size_t len = strlen(name) + 1;
            if (used + len > cap) {
                cap = (used + len) * 2;
                f->names = realloc(f->names, cap);
            }
            if (f->count == scap) {
                scap *= 2;
                f->starts = realloc(f->starts, scap * sizeof *f->starts);
            }
            if (!f->names || !f->starts)
                abort();
            memcpy(f->names + used, name, len);
            f->starts[f->count++] = used;
            used += len;
        }
    }
    // Rounded up: 4,096 entries make one slice, 4,097 make two, and 10,000 make three, the last
    // from 8,192 to 10,000. An empty folder still gets one, so that release has a user to count
    // down and closes it.
    size_t slices = (f->count + slice_entries - 1) / slice_entries;
    if (slices == 0)
        slices = 1;
    // Set before the first push, since another thread may finish its slice at once. The count
    // includes this thread's own slice, which keeps f alive through the loop and look_at.
    atomic_init(&f->users, (int)slices);
    for (size_t s = 1; s < slices; s++) {
        struct task *t = xmalloc(sizeof *t);
        t->path = NULL;
        t->of = f;
        t->from = s * slice_entries;
        t->to = s + 1 == slices ? f->count : (s + 1) * slice_entries;
        push(t);
    }
    look_at(f, 0, f->count < slice_entries ? f->count : slice_entries);
    release(f);
}

static void *work(void *unused)
{
    (void)unused;
    char *buffer = xmalloc(dirent_bytes);
    pthread_mutex_lock(&mutex);
    for (;;) {
        // An empty queue is not the end while tasks still run, as they may push more.
        while (!queue && outstanding > 0)
            pthread_cond_wait(&more, &mutex);
        if (!queue)
            break;
        struct task *t = queue;
        queue = t->next;
        pthread_mutex_unlock(&mutex);
        if (t->path) {
            read_folder(t->path, t->level, buffer);
        } else {
            look_at(t->of, t->from, t->to);
            release(t->of);
        }
        free(t);
        pthread_mutex_lock(&mutex);
        // Every waiting thread has to wake to leave its loop, so a signal to one would not do.
        if (--outstanding == 0)
            pthread_cond_broadcast(&more);
    }
    pthread_mutex_unlock(&mutex);
    free(buffer);
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc != 3 || atoi(argv[2]) < 1) {
        fprintf(stderr, "usage: pwalk DIR THREADS\n");
        return 2;
    }
    int threads = atoi(argv[2]);
    struct task *root = xmalloc(sizeof *root);
    root->path = strdup(argv[1]);
    root->level = 1;
    root->of = NULL;
    // Queued before any thread starts; a worker finding nothing outstanding would quit
    // immediately.
    push(root);
    pthread_t *ids = xmalloc((size_t)threads * sizeof *ids);
    for (int i = 1; i < threads; i++)
        if (pthread_create(&ids[i], NULL, work, NULL) != 0)
            abort();
    work(NULL);
    for (int i = 1; i < threads; i++)
        pthread_join(ids[i], NULL);
    free(ids);
    printf("%ld\n", (long)atomic_load(&looked));
    return 0;
}
