/*
 * Looks for an executable window program and hands the process over to it with execv; control
 * comes back only on failure, which becomes a line on stderr and an exit status.
 */
#include "app/WindowProgram.h"

#include "app/CommandTable.h"
#include "base/Failure.h"
#include "base/NameText.h"
#include "base/ProgramPaths.h"

#include <cerrno>
#include <unistd.h>

namespace WindowProgram {

QByteArray path()
{
    const QByteArray folder = ProgramPaths::programFolder();
    QByteArray beside = folder + "/kolvex-window";
    if (::access(beside.constData(), X_OK) == 0)
        return beside;
    // Not checked here: if this one cannot run either, execv fails and become() names this path.
    return folder + '/' + QByteArrayLiteral(KOLVEX_WINDOW_FROM_BIN);
}

int become(char **argv)
{
    const QByteArray program = path();
    ::execv(program.constData(), argv);
    // Saved first, since building the text may change errno.
    const int error = errno;
    const QString text = QStringLiteral("kolvex: ウィンドウのプログラムを起動できません: ") +
                         NameText::fromBytes(program) + QStringLiteral(" (") +
                         systemReason(error) + QStringLiteral(")\n");
    const QByteArray bytes = text.toUtf8();
    (void)!::write(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
    return static_cast<int>(CommandTable::ExitStatus::Failure);
}

} // namespace WindowProgram
