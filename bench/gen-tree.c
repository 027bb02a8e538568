// Makes the benchmark's tree: the same tree for the same NFILES every time. Folders nest up to
// six levels below DIR with a few dozen files each; names are Japanese and English, with
// blanks, commas and double quotes, some without an extension and a few with leading or
// trailing blanks; a few links (one of them back to its parent, a loop if followed); one
// sparse file over 4 GiB; modification times spread over 25 years. Every file is empty but
// the sparse one. NFILES counts every non-folder entry, which is the row count of a listing.
//
// DIR.done, written beside DIR when the tree is complete, makes a second run a no-op.
//
// usage: gen-tree DIR NFILES
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { deepest_level = 7, format_version = 1 };

static const char *const file_names[] = {
    "写真_%04d.jpg",   "IMG_%04d.JPG",     "資料 %03d.pdf",     "見積書_%03d.xlsx",
    "report %d.docx",  "data,v%d.csv",     "say \"hi\" %d.txt", "議事録 第%d回.txt",
    "notes_%d",        "backup.%d.tar.gz", "ドキュメント%d.md", "\"quoted, name\" %d.log",
    "設計図_%04d.dwg", "ﾊﾝｶｸ_%d.txt",      "main_%d.c",         "2019年度 報告書 %d.docx",
};
static const char *const folder_names[] = {
    "資料 フォルダ %02d", "写真 %d",       "%d年度",      "backup_%02d",     "src%d",  "会議録 %d",
    "Projects %d",        "見積, 請求 %d", "old \"v%d\"", "ドキュメント %d", "data%d", "archive %d",
};
#define COUNT(a) (sizeof(a) / sizeof(a[0]))

// Instants that date formatting gets wrong most easily.
static const int64_t odd_times[] = {0, 946684799, 951782400, 1709208000, 2147483647, 2147483648};

struct rng
{
    uint64_t s;
};

static uint64_t next(struct rng *r) // splitmix64
{
    uint64_t z = (r->s += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

static uint32_t below(struct rng *r, uint32_t n)
{
    return (uint32_t)(next(r) % n);
}

struct gen
{
    struct rng rng;
    long files;   // every non-folder entry made so far
    long folders; // below DIR
    long links;
    int biggest_folder;
    int deepest;
};

static void die(const char *what, const char *name)
{
    fprintf(stderr, "gen-tree: %s %s: %s\n", what, name, strerror(errno));
    exit(1);
}

static struct timespec random_time(struct gen *g)
{
    struct timespec t;
    if (g->files % 10007 == 5) {
        t.tv_sec = (time_t)odd_times[(g->files / 10007) % COUNT(odd_times)];
        t.tv_nsec = 999999999; // seconds are cut, never rounded
        return t;
    }
    t.tv_sec = (time_t)(946684800 + below(&g->rng, 25u * 365 * 86400));
    t.tv_nsec = (long)below(&g->rng, 1000000000u);
    return t;
}

static void make_folder(struct gen *g, int dir_fd, int level, long budget);

static void set_time(struct gen *g, int dir_fd, const char *name, int flags)
{
    struct timespec t[2];
    t[0] = t[1] = random_time(g);
    if (utimensat(dir_fd, name, t, flags) != 0)
        die("cannot set the time of", name);
}

static void make_file(struct gen *g, int dir_fd, int index, int folder_id)
{
    char name[512];
    long serial = g->files;
    const char *link_target = NULL;
    if (serial == 0) {
        snprintf(name, sizeof name, "仮想ディスク.img");
    } else if (index == 0 && folder_id % 3 == 0) {
        snprintf(name, sizeof name, "README");
    } else if (index == 1 && folder_id % 4 == 1) {
        snprintf(name, sizeof name, "Makefile");
    } else if (serial % 4999 == 11) {
        snprintf(name, sizeof name, " 先頭に空白 %ld.txt", serial);
    } else if (serial % 4999 == 23) {
        snprintf(name, sizeof name, "末尾に空白 %ld.txt ", serial);
    } else if (serial % 49999 == 31) {
        snprintf(name, sizeof name, "親へのリンク %ld", serial);
        link_target = "..";
    } else if (serial % 49999 == 37) {
        snprintf(name, sizeof name, "dangling link %ld", serial);
        link_target = "does-not-exist";
    } else if (serial % 100003 == 41) {
        // 76 characters of three bytes each and a number: 238 bytes, near the 255-byte limit.
        int n = snprintf(name, sizeof name, "%06ld", serial);
        for (int i = 0; i < 76; i++)
            n += snprintf(name + n, sizeof name - (size_t)n, "%s", i % 2 ? "名" : "長");
        snprintf(name + n, sizeof name - (size_t)n, ".txt");
    } else {
        snprintf(name, sizeof name, file_names[below(&g->rng, COUNT(file_names))], index + 1);
    }

    if (link_target) {
        if (symlinkat(link_target, dir_fd, name) != 0)
            die("cannot make the link", name);
        set_time(g, dir_fd, name, AT_SYMLINK_NOFOLLOW);
        g->links++;
    } else if (serial == 0) {
        int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ftruncate(fd, (off_t)5 * 1024 * 1024 * 1024 + 123) != 0 || close(fd) != 0)
            die("cannot make the sparse file", name);
        set_time(g, dir_fd, name, 0);
    } else {
        if (mknodat(dir_fd, name, S_IFREG | 0644, 0) != 0)
            die("cannot make", name);
        set_time(g, dir_fd, name, 0);
    }
    g->files++;
}

static long power(long base, int exp) // saturates well above any budget
{
    long p = 1;
    while (exp-- > 0 && p < 1L << 40)
        p *= base;
    return p;
}

static void make_subfolder(struct gen *g, int dir_fd, int level, const char *name, long budget)
{
    if (mkdirat(dir_fd, name, 0755) != 0)
        die("cannot make the folder", name);
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        die("cannot open the folder", name);
    g->folders++;
    make_folder(g, fd, level, budget);
    close(fd);
    set_time(g, dir_fd, name, 0); // last: making its entries changed it
}

// A folder at `level` (DIR is 1) holding `budget` files in all, its own and its subfolders'.
static void make_folder(struct gen *g, int dir_fd, int level, long budget)
{
    int folder_id = (int)g->folders;
    if (level > g->deepest)
        g->deepest = level;

    long here = 20 + below(&g->rng, 81);
    if (level == deepest_level || budget <= here + 40)
        here = budget;
    for (long i = 0; i < here; i++)
        make_file(g, dir_fd, (int)i, folder_id);
    if (here > g->biggest_folder)
        g->biggest_folder = (int)here;

    long rest = budget - here;
    if (rest > 0) {
        // About as many subfolders as spread the rest evenly over the levels left, give or
        // take one, with uneven shares: some subtrees end early, some folders grow large.
        int levels_left = deepest_level - level;
        long even = 1;
        while (even < 12 && power(even + 1, levels_left) * 60 <= rest)
            even++;
        int children = (int)even - 1 + (int)below(&g->rng, 3);
        if (children < 1)
            children = 1;
        unsigned weights[16], total = 0;
        for (int k = 0; k < children; k++)
            total += weights[k] = 1 + below(&g->rng, 8);
        long given = 0;
        for (int k = 0; k < children; k++) {
            long share = k == children - 1 ? rest - given : rest * weights[k] / total;
            given += share;
            char name[256];
            int n = 0;
            if (g->folders % 307 == 9)
                name[n++] = ' ';
            n += snprintf(name + n, sizeof name - (size_t)n,
                          folder_names[below(&g->rng, COUNT(folder_names))], k + 1);
            if (g->folders % 211 == 5)
                snprintf(name + n, sizeof name - (size_t)n, " ");
            make_subfolder(g, dir_fd, level + 1, name, share);
        }
    }
    if (level < deepest_level && folder_id % 97 == 3)
        make_subfolder(g, dir_fd, level + 1, "空のフォルダ", 0);
}

static int remove_entry(const char *path, const struct stat *st, int type, struct FTW *ftw)
{
    (void)st, (void)type, (void)ftw;
    return remove(path) == 0 ? 0 : -1;
}

static int read_marker(const char *path, char *text, size_t size)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    size_t n = fread(text, 1, size - 1, f);
    text[n] = '\0';
    fclose(f);
    return 1;
}

int main(int argc, char **argv)
{
    char *end;
    long nfiles = argc == 3 ? strtol(argv[2], &end, 10) : -1;
    if (argc != 3 || *end != '\0' || nfiles < 1) {
        fprintf(stderr, "usage: gen-tree DIR NFILES\n");
        return 2;
    }
    char dir[4096];
    snprintf(dir, sizeof dir, "%s", argv[1]);
    for (size_t n = strlen(dir); n > 1 && dir[n - 1] == '/'; n--)
        dir[n - 1] = '\0';
    char done[4200], partial[4200], want[64], have[64];
    snprintf(done, sizeof done, "%s.done", dir);
    snprintf(partial, sizeof partial, "%s.partial", dir);
    snprintf(want, sizeof want, "gen-tree %d %ld\n", format_version, nfiles);

    struct stat st;
    int exists = stat(dir, &st) == 0;
    int ours = read_marker(done, have, sizeof have);
    if (exists && ours && strcmp(have, want) == 0) {
        printf("gen-tree: %s already holds the tree of %ld files\n", dir, nfiles);
        return 0;
    }
    ours = ours || access(partial, F_OK) == 0;
    if (exists && ours) {
        printf("gen-tree: removing the old tree in %s\n", dir);
        unlink(done);
        if (nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
            die("cannot remove", dir);
    } else if (exists && rmdir(dir) != 0) {
        fprintf(stderr, "gen-tree: %s exists and was not made by gen-tree; not touching it\n", dir);
        return 1;
    }
    unlink(done);
    FILE *mark = fopen(partial, "w");
    if (!mark || fclose(mark) != 0)
        die("cannot write", partial);
    if (mkdir(dir, 0755) != 0)
        die("cannot make", dir);
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        die("cannot open", dir);

    struct gen g = {{0x4b6f6c766578u}, 0, 0, 0, 0, 0};
    make_folder(&g, fd, 1, nfiles);
    close(fd);
    set_time(&g, AT_FDCWD, dir, 0);

    mark = fopen(partial, "w");
    if (!mark || fputs(want, mark) < 0 || fclose(mark) != 0 || rename(partial, done) != 0)
        die("cannot write", done);
    printf("gen-tree: %s: %ld files (%ld links), %ld folders, %d levels, at most %d files in "
           "one folder\n",
           dir, g.files, g.links, g.folders, g.deepest, g.biggest_folder);
    return 0;
}
