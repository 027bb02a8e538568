// What a field library does with the same rows: libxlsxwriter in constant-memory mode writes
// the tree as Kolvex's one-title workbook (a heading row, then one row per file with its name,
// folder, size as a number, date, time, label and type, every row 13.5 points high).
//
// usage: xlsxw_baseline DIR OUT.xlsx [LABEL]
#define _POSIX_C_SOURCE 200809L
#include "walk.h"

#include <stdio.h>
#include <xlsxwriter.h>

static const char *const headings[] = {"ファイル名", "ディレクトリ", "サイズ", "日付",
                                       "時間",       "ボリューム",   "TYPE"};

struct book
{
    lxw_worksheet *sheet;
    const char *label;
    lxw_row_t row;
    lxw_error error;
};

static void check(struct book *b, lxw_error e)
{
    if (e != LXW_NO_ERROR && b->error == LXW_NO_ERROR)
        b->error = e;
}

static void put_row(void *ctx, const char *name, const char *folder, const struct stat *st)
{
    struct book *b = ctx;
    char date[11], time[9];
    local_date_time(st->st_mtim.tv_sec, date, time);
    date[10] = '\0';
    time[8] = '\0';

    lxw_row_t r = ++b->row;
    check(b, worksheet_set_row(b->sheet, r, 13.5, NULL));
    check(b, worksheet_write_string(b->sheet, r, 0, name, NULL));
    check(b, worksheet_write_string(b->sheet, r, 1, folder, NULL));
    check(b, worksheet_write_number(b->sheet, r, 2, (double)st->st_size, NULL));
    check(b, worksheet_write_string(b->sheet, r, 3, date, NULL));
    check(b, worksheet_write_string(b->sheet, r, 4, time, NULL));
    check(b, worksheet_write_string(b->sheet, r, 5, b->label, NULL));
    check(b, worksheet_write_string(b->sheet, r, 6, "F", NULL));
}

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: xlsxw_baseline DIR OUT.xlsx [LABEL]\n");
        return 2;
    }
    lxw_workbook_options options = {.constant_memory = LXW_TRUE};
    lxw_workbook *workbook = workbook_new_opt(argv[2], &options);
    if (!workbook) {
        fprintf(stderr, "xlsxw_baseline: cannot create %s\n", argv[2]);
        return 1;
    }
    struct book b = {workbook_add_worksheet(workbook, "Kolvex"), argc > 3 ? argv[3] : "BENCH", 0,
                     LXW_NO_ERROR};
    check(&b, worksheet_set_footer(b.sheet, "&R&P/&N"));
    check(&b, worksheet_set_row(b.sheet, 0, 13.5, NULL));
    for (lxw_col_t c = 0; c < 7; c++)
        check(&b, worksheet_write_string(b.sheet, 0, c, headings[c], NULL));

    long unreadable = walk_tree(argv[1], put_row, &b);
    check(&b, workbook_close(workbook));
    if (b.error != LXW_NO_ERROR) {
        fprintf(stderr, "xlsxw_baseline: %s\n", lxw_strerror(b.error));
        return 1;
    }
    fprintf(stderr, "xlsxw_baseline: %ld rows, %ld folders unreadable\n", (long)b.row, unreadable);
    return 0;
}
