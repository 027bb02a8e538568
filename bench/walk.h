#pragma once
// The walk both baselines share: the same order as Kolvex's, a folder's own entries first and
// then its subfolders in the order the file system enumerated them, down to eight levels, with
// links never followed. Only files (anything that is not a folder) reach the sink.

#include <sys/stat.h>
#include <time.h>

typedef void (*walk_sink)(void *ctx, const char *name, const char *folder, const struct stat *st);

// Returns the number of folders that could not be read (passed over, like Kolvex does).
long walk_tree(const char *root, walk_sink sink, void *ctx);

// "yyyy/mm/dd" and "hh:mm:ss" of the local time of t, without terminators.
void local_date_time(time_t t, char date[10], char time[8]);
