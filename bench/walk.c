#define _POSIX_C_SOURCE 200809L
#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { deepest_level = 8 };

struct walker
{
    walk_sink sink;
    void *ctx;
    char *path; // the folder being read; deep enough for eight levels of 255-byte names
    long unreadable;
};

static void *xrealloc(void *p, size_t n)
{
    void *q = realloc(p, n);
    if (!q)
        abort();
    return q;
}

static void walk_level(struct walker *w, int level, int parent_fd, const char *name,
                       size_t path_len)
{
    // Opened relative to the parent so no path is looked up twice; O_NOFOLLOW below the start
    // folder keeps the walk out of loops.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (level > 1 ? O_NOFOLLOW : 0);
    int fd = openat(parent_fd, name, flags);
    if (fd < 0) {
        w->unreadable++;
        return;
    }
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        w->unreadable++;
        return;
    }

    // Subfolder names, NUL-separated, entered after the folder's own entries are listed.
    char *subs = NULL;
    size_t subs_len = 0, subs_cap = 0;
    struct dirent *de;
    struct stat st;
    while ((de = readdir(dir)) != NULL) {
        const char *n = de->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            size_t len = strlen(n) + 1;
            if (subs_len + len > subs_cap) {
                subs_cap = (subs_len + len) * 2;
                subs = xrealloc(subs, subs_cap);
            }
            memcpy(subs + subs_len, n, len);
            subs_len += len;
        } else {
            w->sink(w->ctx, n, w->path, &st);
        }
    }

    if (level < deepest_level) {
        for (size_t i = 0; i < subs_len;) {
            const char *sub = subs + i;
            size_t len = strlen(sub);
            size_t child_len = path_len;
            if (child_len == 0 || w->path[child_len - 1] != '/')
                w->path[child_len++] = '/';
            memcpy(w->path + child_len, sub, len + 1);
            walk_level(w, level + 1, fd, sub, child_len + len);
            w->path[path_len] = '\0';
            i += len + 1;
        }
    }
    free(subs);
    closedir(dir);
}

long walk_tree(const char *root, walk_sink sink, void *ctx)
{
    size_t root_len = strlen(root);
    struct walker w = {sink, ctx, malloc(root_len + deepest_level * 257 + 1), 0};
    if (!w.path)
        abort();
    memcpy(w.path, root, root_len + 1);
    walk_level(&w, 1, AT_FDCWD, root, root_len);
    free(w.path);
    return w.unreadable;
}

static void two(char *out, int v)
{
    out[0] = (char)('0' + v / 10 % 10);
    out[1] = (char)('0' + v % 10);
}

void local_date_time(time_t t, char date[10], char time[8])
{
    // localtime_r: localtime() would look at the zone file again on every call when TZ is unset.
    struct tm tm;
    if (!localtime_r(&t, &tm)) {
        memcpy(date, "0000/00/00", 10);
        memcpy(time, "00:00:00", 8);
        return;
    }
    int year = tm.tm_year + 1900;
    two(date, year / 100);
    two(date + 2, year % 100);
    date[4] = '/';
    two(date + 5, tm.tm_mon + 1);
    date[7] = '/';
    two(date + 8, tm.tm_mday);
    two(time, tm.tm_hour);
    time[2] = ':';
    two(time + 3, tm.tm_min);
    time[5] = ':';
    two(time + 6, tm.tm_sec);
}
