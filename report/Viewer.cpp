#include "report/Viewer.h"

#include "base/OutputFile.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace {
#if defined(Q_OS_WIN)
const QString kOpener = QStringLiteral("explorer");
#elif defined(Q_OS_MACOS)
const QString kOpener = QStringLiteral("open");
#else
const QString kOpener = QStringLiteral("xdg-open");
#endif
} // namespace

void DesktopViewer::open(const QByteArray &path)
{
    m_failure = start(path);
}

QString DesktopViewer::start(const QByteArray &path)
{
    // The path travels as one argument of its own: no shell ever parses it.
#if defined(Q_OS_LINUX)
    if (m_waitMs > 0) {
        const QByteArray program = QFile::encodeName(kOpener);
        char *argv[] = {const_cast<char *>(program.constData()),
                        const_cast<char *>(path.constData()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The opener's own chatter would mix with our messages and outputs.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return kOpener + QStringLiteral(" を起動できません (") + systemReason(rc) +
                   QLatin1Char(')');
        for (int waited = 0; waited < m_waitMs; waited += 10) {
            int status = 0;
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    return QString();
                return kOpener +
                       QStringLiteral(" がファイルを開けませんでした (終了状態 %1)")
                           .arg(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            }
            if (done < 0 && errno != EINTR)
                return QString();
            QThread::msleep(10);
        }
        return QString();
    }
#endif
    if (!QProcess::startDetached(kOpener, {QFile::decodeName(path)}))
        return kOpener + QStringLiteral(" を起動できません");
    return QString();
}
