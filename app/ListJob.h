#pragma once
// The command-line job: the whole scan-and-write pipeline without a window.
//
//   kolvex list FOLDER [--csv [FILE]] [--xlsx [FILE]] [--depth N] [--pattern TEXT]
//                      [--folders | --no-folders] [--label TEXT] [--encoding cp932|utf-8]
//                      [--layout one|all] [--page-lines N] [--open] [--quiet]
//
// Defaults come from the stored options; flags hold for this run only and are never stored.
// Exit status: 0 done, 1 failed (with a message, nothing half-written), 2 bad arguments.

#include <QStringList>

namespace ListJob {
int run(const QStringList &arguments);
}
