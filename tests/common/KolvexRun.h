#pragma once
// Running the built program in tests: its own HOME and configuration folder, a fixed zone and
// locale, optionally as another user or through a shell command line.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

namespace KolvexRun {

struct Result
{
    int code = -1; // the exit status; -1 when it did not end by itself
    QByteArray out;
    QByteArray err;
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
};

// HOME and XDG_CONFIG_HOME in temporary folders of their own, never the real ones; the
// desktop's applications and their associations only those a test puts there, so no run ever
// starts a program of the machine's.
class Session
{
public:
    Session()
    {
        m_home = std::make_unique<QTemporaryDir>();
        m_config = std::make_unique<QTemporaryDir>();
        m_systemData = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid() && m_config->isValid() && m_systemData->isValid());
        // Readable for another user the tests run as.
        ::chmod(QFile::encodeName(m_home->path()).constData(), 0777);
        ::chmod(QFile::encodeName(m_config->path()).constData(), 0777);
    }

    QString home() const { return m_home->path(); }
    QString config() const { return m_config->path(); }
    QString kolvexFolder() const { return home() + QStringLiteral("/Documents/Kolvex"); }
    QString storeFile() const { return config() + QStringLiteral("/Kolvex/Kolvex.ini"); }
    // The user's own applications (.desktop files) go in dataHome()/applications, their
    // associations in config()/mimeapps.list.
    QString dataHome() const { return home() + QStringLiteral("/.local/share"); }

    QString workingDirectory = QDir::tempPath();
    QString runAs;           // a user to run as (runuser); empty: ourselves
    QStringList wrapper;     // a command that runs the program, given last with its arguments
    QStringList environment; // more KEY=VALUE pairs

    QProcessEnvironment processEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        env.insert(QStringLiteral("XDG_DATA_DIRS"), m_systemData->path());
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_systemData->path());
        env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        for (const QString &pair : environment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        return env;
    }

    // Starts the program without waiting for it.
    void start(QProcess &p, const QStringList &args) const
    {
        p.setProcessEnvironment(processEnvironment());
        p.setWorkingDirectory(workingDirectory);
        if (!wrapper.isEmpty())
            p.start(wrapper.first(),
                    wrapper.mid(1) + QStringList{QStringLiteral(KOLVEX_BINARY)} + args);
        else if (runAs.isEmpty())
            p.start(QStringLiteral(KOLVEX_BINARY), args);
        else
            // runuser sets HOME to the user's own; the run keeps the session's.
            p.start(QStringLiteral("runuser"),
                    QStringList{QStringLiteral("-u"), runAs, QStringLiteral("--"),
                                QStringLiteral("env"), QStringLiteral("HOME=") + home(),
                                QStringLiteral(KOLVEX_BINARY)} +
                        args);
    }

    Result run(const QStringList &args, int timeoutMs = 120000) const
    {
        QProcess p;
        start(p, args);
        return finish(p, timeoutMs);
    }

    // A bash command line in which "$KOLVEX" is the program.
    Result shell(const QString &command, int timeoutMs = 120000) const
    {
        QProcess p;
        QProcessEnvironment env = processEnvironment();
        env.insert(QStringLiteral("KOLVEX"), QStringLiteral(KOLVEX_BINARY));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(workingDirectory);
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
        return finish(p, timeoutMs);
    }

    static Result finish(QProcess &p, int timeoutMs)
    {
        Result r;
        if (p.state() != QProcess::NotRunning && !p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            r.err = "kolvex did not finish";
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        // In the sanitizer build a report would otherwise show only as an unexpected status.
        if (r.err.contains("Sanitizer") || r.err.contains("runtime error:"))
            qWarning().noquote() << r.errText();
        return r;
    }

    // Whether the tests can run the program as `user` at all.
    bool canRunAs(const QString &user) const
    {
        Session probe;
        probe.runAs = user;
        return probe.run({QStringLiteral("list"), QStringLiteral("--help")}).code == 0;
    }

private:
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<QTemporaryDir> m_systemData; // stands for the system's data and config folders
};

// Every entry of a folder, hidden ones included, sorted; empty when it does not exist.
inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace KolvexRun
