#include "app/CommandTable.h"
#include "app/WindowProgram.h"
#include "base/NameText.h"
#include "base/ProgramPaths.h"

#include <QCoreApplication>

#include <new>
#include <unistd.h>

int main(int argc, char **argv)
{
    // Without arguments Kolvex is the window; with them, the command they name.
    if (argc < 2)
        return WindowProgram::become(argv);
    try {
        QCoreApplication app(argc, argv);
        ProgramPaths::nameApplication();
        // Qt's own list of arguments is text that names which are not UTF-8 do not survive;
        // their NameText does, and gives the paths back byte for byte.
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args << NameText::fromBytes(argv[i]);
        return CommandTable::dispatch(args);
    } catch (const std::bad_alloc &) {
        // Out of memory where no text of its own could be made: a fixed one, written as it is.
        static constexpr char kText[] = "kolvex: メモリが足りないため、処理を続けられません。\n";
        (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
        return static_cast<int>(CommandTable::ExitStatus::Failure);
    }
}
