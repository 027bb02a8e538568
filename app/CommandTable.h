#pragma once
// The command line's commands, one entry each: `kolvex NAME WORDS...` runs the entry of NAME
// on the words after it. A new command is one entry of the table in CommandTable.cpp and one
// file of its own, beside its usage in Usage.cpp.

#include <QStringList>
#include <QStringView>

#include <span>

namespace CommandTable {

// What the program says by itself, before a command takes over.
enum class ExitStatus {
    Success = 0,      // --help, --version
    Failure = 1,      // out of memory before a command could tell it
    BadArguments = 2, // no command, or one that does not exist
};

struct Entry
{
    const char *name;
    // The command's own exit status, as the process ends with it.
    int (*run)(const QStringList &words);
};

std::span<const Entry> entries();
const Entry *find(QStringView name);

// `arguments` are the texts of the process's arguments (NameText), the program first; the
// process's exit status.
int dispatch(const QStringList &arguments);

} // namespace CommandTable
