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
#include <dlfcn.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <optional>
#include <type_traits>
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

#if defined(KOLVEX_HAVE_GIO)
namespace {
// GIO, loaded when a text is first to be shown: a command-line run that shows nothing never
// loads it and the eight libraries it brings. Null where it cannot be loaded; the opener then
// shows the file.
struct Gio
{
    decltype(&g_app_info_get_default_for_type) defaultForType;
    decltype(&g_file_new_for_path) fileForPath;
    decltype(&g_file_get_uri) uriOf;
    decltype(&g_type_check_instance_is_a) isA;
    decltype(&g_desktop_app_info_get_type) desktopAppInfoType;
    decltype(&g_desktop_app_info_launch_uris_as_manager_with_fds) launchDesktop;
    decltype(&g_app_info_launch_uris) launch;
    decltype(&g_app_info_get_executable) executableOf;
    decltype(&g_app_info_get_name) nameOf;
    decltype(&g_error_free) freeError;
    decltype(&g_free) freeText;
    decltype(&g_object_unref) unref;

    static const Gio *get()
    {
        static const std::optional<Gio> gio = load();
        return gio ? &*gio : nullptr;
    }

private:
    static std::optional<Gio> load()
    {
        // Kept for the process's life: its types stay registered with GObject.
        void *const library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return std::nullopt;
        Gio g{};
        bool found = true;
        auto take = [&](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(library, name));
            found = found && fn;
        };
        take(g.defaultForType, "g_app_info_get_default_for_type");
        take(g.fileForPath, "g_file_new_for_path");
        take(g.uriOf, "g_file_get_uri");
        take(g.isA, "g_type_check_instance_is_a");
        take(g.desktopAppInfoType, "g_desktop_app_info_get_type");
        take(g.launchDesktop, "g_desktop_app_info_launch_uris_as_manager_with_fds");
        take(g.launch, "g_app_info_launch_uris");
        take(g.executableOf, "g_app_info_get_executable");
        take(g.nameOf, "g_app_info_get_name");
        take(g.freeError, "g_error_free");
        take(g.freeText, "g_free");
        take(g.unref, "g_object_unref");
        if (!found)
            return std::nullopt;
        return g;
    }
};
} // namespace
#endif

bool DesktopViewer::startTextEditor(const QByteArray &path)
{
#if defined(KOLVEX_HAVE_GIO)
    const Gio *gio = Gio::get();
    if (!gio)
        return false;
    GAppInfo *app = gio->defaultForType("text/plain", FALSE);
    if (!app)
        return false;
    // GIO puts the file into the application's command line as one argument of its own and
    // starts it without a shell.
    GFile *file = gio->fileForPath(path.constData());
    char *uri = gio->uriOf(file);
    GList uris = {uri, nullptr, nullptr};
    GError *error = nullptr;
    gboolean started = FALSE;
    if (gio->isA(reinterpret_cast<GTypeInstance *>(app), gio->desktopAppInfoType())) {
        // The editor's own chatter would mix with our messages and outputs.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        started = gio->launchDesktop(reinterpret_cast<GDesktopAppInfo *>(app), &uris, nullptr,
                                     G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                                     null, null, null, &error);
        if (null >= 0)
            ::close(null);
    } else {
        started = gio->launch(app, &uris, nullptr, &error);
    }
    m_failure.clear();
    if (!started) {
        const char *name = gio->executableOf(app);
        m_failure = QString::fromUtf8(name && *name ? name : gio->nameOf(app)) +
                    QStringLiteral(" を起動できません (") +
                    QString::fromUtf8(error ? error->message : "") + QLatin1Char(')');
    }
    if (error)
        gio->freeError(error);
    gio->freeText(uri);
    gio->unref(file);
    gio->unref(app);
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
