#pragma once
// The command-line job: the whole scan-and-write pipeline without a window.
//
//   kolvex list [OPTIONS] FOLDER
//     -o, --output FILE   ("-" standard output; the format from the extension or the flag)
//     --csv, --xlsx       (without -o: a new name in the Kolvex folder)
//     -d, --depth N, -p, --pattern TEXT, --folders | --no-folders, --label TEXT,
//     --encoding cp932|utf-8, --layout one|all, --page-lines N, --open, -q, --quiet,
//     -h, --help, -V, --version
//
// Defaults come from the stored options; flags hold for this run only and are never stored.
// Exit status: 0 done, 1 failed (with a message, nothing half-written), 2 bad arguments,
// 3 written, but some folders could not be read.

#include <QStringList>

namespace ListJob {
// `arguments` are the texts of the process's arguments (NameText), so that a path among them
// is opened as the very bytes it was given as.
int run(const QStringList &arguments);
} // namespace ListJob
