// The lower bound of a single-threaded walk: the tree listed as Kolvex's CSV records (UTF-8,
// texts quoted with inner quotes doubled, size unquoted, CR LF), one buffered stream, nothing
// kept in memory.
//
// usage: cwalk DIR OUT.csv [LABEL]
#define _POSIX_C_SOURCE 200809L
#include "walk.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char heading[] = "\"ファイル名\",\"ディレクトリ\",\"サイズ\",\"日付\",\"時間\","
                              "\"ボリューム\",\"TYPE\"\r\n";

struct csv
{
    FILE *out;
    const char *label;
    char *record; // one record, formatted by hand and written with one call
    long rows;
};

static char *put_quoted(char *p, const char *s)
{
    *p++ = '"';
    for (; *s; s++) {
        if (*s == '"')
            *p++ = '"';
        *p++ = *s;
    }
    *p++ = '"';
    return p;
}

static void put_row(void *ctx, const char *name, const char *folder, const struct stat *st)
{
    struct csv *c = ctx;
    char date[10], time[8];
    local_date_time(st->st_mtim.tv_sec, date, time);

    char *p = put_quoted(c->record, name);
    *p++ = ',';
    p = put_quoted(p, folder);
    p += sprintf(p, ",%" PRIdMAX ",\"", (intmax_t)st->st_size);
    memcpy(p, date, 10);
    p += 10;
    memcpy(p, "\",\"", 3);
    p += 3;
    memcpy(p, time, 8);
    p += 8;
    *p++ = '"';
    *p++ = ',';
    p = put_quoted(p, c->label);
    memcpy(p, ",\"F\"\r\n", 6);
    p += 6;
    fwrite(c->record, 1, (size_t)(p - c->record), c->out);
    c->rows++;
}

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: cwalk DIR OUT.csv [LABEL]\n");
        return 2;
    }
    struct csv c = {fopen(argv[2], "wb"), argc > 3 ? argv[3] : "BENCH", NULL, 0};
    if (!c.out) {
        perror(argv[2]);
        return 1;
    }
    // Quoting can double every byte: name, folder path (eight levels) and label, plus the rest.
    size_t longest = 2 * (256 + strlen(argv[1]) + 8 * 257 + strlen(c.label)) + 128;
    c.record = malloc(longest);
    static char buffer[1 << 20];
    if (!c.record || setvbuf(c.out, buffer, _IOFBF, sizeof buffer) != 0)
        return 1;

    fputs(heading, c.out);
    long unreadable = walk_tree(argv[1], put_row, &c);
    int failed = ferror(c.out);
    if (fclose(c.out) != 0 || failed) {
        perror(argv[2]);
        return 1;
    }
    fprintf(stderr, "cwalk: %ld rows, %ld folders unreadable\n", c.rows, unreadable);
    free(c.record);
    return 0;
}
