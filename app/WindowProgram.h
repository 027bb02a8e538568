#pragma once
// The window is a program of its own, so that a command-line run never loads the window's
// libraries (a third of the time a short command takes). `kolvex` without arguments becomes
// that program.

#include <QByteArray>

namespace WindowProgram {
// Where the window's program is: beside this one (the build tree), else where it is
// installed from this one (libexec/kolvex beside bin/).
QByteArray path();

// Replaces this process with the window's program, given `argv`. Returns only when that
// fails, having said why in one line; the exit status then.
int become(char **argv);
} // namespace WindowProgram
