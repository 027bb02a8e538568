#include "report/Viewer.h"

#include "base/OutputFile.h"

#include <QElapsedTimer>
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

#if defined(KOLVEX_HAVE_GIO)
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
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

QString NotShownText(const QString &path, const QString &reason)
{
    return QStringLiteral("開けません: ") + path + QStringLiteral(" (") + reason + QLatin1Char(')');
}

void DesktopViewer::open(const QByteArray &path)
{
    m_failure = start(path);
}

void DesktopViewer::openText(const QByteArray &path)
{
    if (!startTextEditor(path))
        m_failure = start(path);
}

bool DesktopViewer::startTextEditor(const QByteArray &path)
{
#if defined(KOLVEX_HAVE_GIO)
    GAppInfo *app = g_app_info_get_default_for_type("text/plain", FALSE);
    if (!app)
        return false;
    // GIO puts the file into the application's command line as one argument of its own and
    // starts it without a shell.
    GFile *file = g_file_new_for_path(path.constData());
    char *uri = g_file_get_uri(file);
    GList uris = {uri, nullptr, nullptr};
    GError *error = nullptr;
    gboolean started = FALSE;
    if (G_IS_DESKTOP_APP_INFO(app)) {
        // The editor's own chatter would mix with our messages and outputs.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        started = g_desktop_app_info_launch_uris_as_manager_with_fds(
            G_DESKTOP_APP_INFO(app), &uris, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
            nullptr, null, null, null, &error);
        if (null >= 0)
            ::close(null);
    } else {
        started = g_app_info_launch_uris(app, &uris, nullptr, &error);
    }
    m_failure.clear();
    if (!started) {
        const char *name = g_app_info_get_executable(app);
        m_failure = QString::fromUtf8(name && *name ? name : g_app_info_get_name(app)) +
                    QStringLiteral(" を起動できません (") +
                    QString::fromUtf8(error ? error->message : "") + QLatin1Char(')');
    }
    if (error)
        g_error_free(error);
    g_free(uri);
    g_object_unref(file);
    g_object_unref(app);
    return true;
#else
    Q_UNUSED(path);
    return false;
#endif
}

DesktopViewer::~DesktopViewer()
{
    reapFinished();
}

void DesktopViewer::reapFinished()
{
#if defined(Q_OS_LINUX)
    // Openers that outlived their wait, gone since: a long-lived window would otherwise keep one
    // finished process for each of them.
    std::erase_if(m_unreaped, [](long pid) {
        int status = 0;
        return waitpid(pid_t(pid), &status, WNOHANG) != 0;
    });
#endif
}

QString DesktopViewer::start(const QByteArray &path)
{
    reapFinished();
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
        QElapsedTimer waited;
        waited.start();
        while (!waited.hasExpired(m_waitMs)) {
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
            if (m_whileWaiting)
                m_whileWaiting();
            QThread::msleep(10);
        }
        m_unreaped.push_back(pid);
        return QString();
    }
#endif
    // Qt's text for a path is its own way back to the same bytes for every name it can hold.
    if (!QProcess::startDetached(kOpener, {QFile::decodeName(path)}))
        return kOpener + QStringLiteral(" を起動できません");
    return QString();
}
