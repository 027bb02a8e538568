// Makes the benchmark's two shapes that one folder per task handles worst: NFILES files in the
// start folder itself (flat), or in the folder at the end of a chain down to the eighth level
// (chain: DIR/level 2/.../level 8). Names are English and Japanese, each with a code page 932
// form; times are spread over 25 years; every file is empty. The same tree for the same
// arguments every time.
//
// DIR.done, written beside DIR when the tree is complete, makes a second run a no-op; a tree
// begun and not finished, or of another shape or size, is removed and made again.
//
// usage: gen-shape flat|chain DIR NFILES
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

static const char *const names[] = {"写真_%07ld.jpg", "IMG_%07ld.JPG", "資料 %07ld.pdf",
                                    "report %07ld.docx", "data,v%07ld.csv", "notes_%07ld"};

static void die(const char *what, const char *name)
{
    fprintf(stderr, "gen-shape: %s %s: %s\n", what, name, strerror(errno));
    exit(1);
}

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
    (void)st;
    (void)flag;
    (void)ftw;
    return remove(path);
}

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[1], "flat") != 0 && strcmp(argv[1], "chain") != 0)) {
        fprintf(stderr, "usage: gen-shape flat|chain DIR NFILES\n");
        return 2;
    }
    const char *dir = argv[2];
    long nfiles = atol(argv[3]);
    char done[4200], want[128], have[128] = "";
    snprintf(done, sizeof done, "%s.done", dir);
    snprintf(want, sizeof want, "%s %ld\n", argv[1], nfiles);
    FILE *mark = fopen(done, "r");
    if (mark) {
        if (!fgets(have, sizeof have, mark))
            have[0] = '\0';
        fclose(mark);
    }
    if (strcmp(have, want) == 0) {
        printf("gen-shape: %s: %s files (%s), made before\n", dir, argv[3], argv[1]);
        return 0;
    }
    unlink(done);
    if (access(dir, F_OK) == 0 && nftw(dir, remove_entry, 64, FTW_DEPTH | FTW_PHYS) != 0)
        die("cannot remove", dir);
    if (mkdir(dir, 0755) != 0)
        die("cannot make", dir);
    int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        die("cannot open", dir);
    if (strcmp(argv[1], "chain") == 0) {
        for (int level = 2; level <= 8; level++) {
            char name[32];
            snprintf(name, sizeof name, "level %d", level);
            if (mkdirat(fd, name, 0755) != 0)
                die("cannot make", name);
            int next = openat(fd, name, O_RDONLY | O_DIRECTORY);
            if (next < 0)
                die("cannot open", name);
            close(fd);
            fd = next;
        }
    }
    uint64_t s = 20240305;
    for (long i = 0; i < nfiles; i++) {
        char name[128];
        snprintf(name, sizeof name, names[i % 6], i);
        int f = openat(fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (f < 0)
            die("cannot make", name);
        close(f);
        s = s * 6364136223846793005u + 1442695040888963407u;
        struct timespec t[2] = {{(time_t)(946684800 + (s >> 33) % 788918400), 0}, {0, 0}};
        t[1] = t[0];
        if (utimensat(fd, name, t, 0) != 0)
            die("cannot set the time of", name);
    }
    close(fd);
    mark = fopen(done, "w");
    if (!mark || fputs(want, mark) < 0 || fclose(mark) != 0)
        die("cannot write", done);
    printf("gen-shape: %s: %ld files (%s)\n", dir, nfiles, argv[1]);
    return 0;
}
