#include "base/ProgramVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

struct Run
{
    int code = -1;
    QString out;
    QString err;
};

Run execute(const QString &program, const QStringList &args, const QString &home = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!home.isEmpty()) {
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
        env.remove(QStringLiteral("XDG_DATA_DIRS"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = program + QStringLiteral(" did not finish");
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class tst_Install : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installedTree();
    void desktopEntry();
    void runsFromWhereverTheTreeIs();
    void version();

private:
    QString installed(const QString &relative) const
    {
        return m_prefix.path() + QLatin1Char('/') + relative;
    }

    QTemporaryDir m_prefix;
    QTemporaryDir m_home;
};

void tst_Install::initTestCase()
{
    QVERIFY(m_prefix.isValid() && m_home.isValid());
    const Run r = execute(QStringLiteral(KOLVEX_CMAKE),
                          {QStringLiteral("--install"), QStringLiteral(KOLVEX_BUILD_DIR),
                           QStringLiteral("--prefix"), m_prefix.path()});
    QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
}

void tst_Install::installedTree()
{
    for (const char *path :
         {"bin/kolvex", "share/kolvex/Kolvex.xl_", "share/kolvex/logo.png",
          "share/kolvex/clock.gif", "share/kolvex/icon/kolvex-32.png",
          "share/kolvex/toolbar/stop.png", "share/kolvex/Kolvex.html", "share/kolvex/help/main.png",
          "share/applications/kolvex.desktop", "share/icons/hicolor/16x16/apps/kolvex.png",
          "share/icons/hicolor/32x32/apps/kolvex.png", "share/icons/hicolor/48x48/apps/kolvex.png",
          "share/icons/hicolor/256x256/apps/kolvex.png"}) {
        QVERIFY2(QFileInfo::exists(installed(QLatin1String(path))), path);
    }
    QVERIFY(QFileInfo(installed(QStringLiteral("bin/kolvex"))).isExecutable());
    // The resources are the source's own, byte for byte.
    QFile shipped(QStringLiteral(KOLVEX_SOURCE_DIR "/res/Kolvex.xl_"));
    QFile copy(installed(QStringLiteral("share/kolvex/Kolvex.xl_")));
    QVERIFY(shipped.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), shipped.readAll());
}

void tst_Install::desktopEntry()
{
    const QString entry = installed(QStringLiteral("share/applications/kolvex.desktop"));
    QFile f(entry);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The program as installed under the prefix given to the install step.
    QVERIFY2(text.contains(QStringLiteral("\nExec=\"") + installed(QStringLiteral("bin/kolvex")) +
                           QStringLiteral("\"\n")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("\nIcon=kolvex\n")));

    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is missing: scripts/setup installs desktop-file-utils");
    const Run r = execute(validator, {entry});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out + r.err, QString()); // no hint or warning either
}

void tst_Install::runsFromWhereverTheTreeIs()
{
    QTemporaryDir folder;
    QVERIFY(QDir().mkpath(folder.path() + QStringLiteral("/sub")));
    QFile file(folder.path() + QStringLiteral("/sub/a.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();

    // Installed, and then moved as a whole: the program still finds its template.
    QTemporaryDir elsewhere;
    const QString moved = elsewhere.path() + QStringLiteral("/moved");
    for (const QString &root : {m_prefix.path(), moved}) {
        if (root == moved)
            QVERIFY(QDir().rename(m_prefix.path(), moved));
        const QString out = m_home.path() + QStringLiteral("/list.xlsx");
        QFile::remove(out);
        const Run r = execute(root + QStringLiteral("/bin/kolvex"),
                              {QStringLiteral("list"), QStringLiteral("-o"), out,
                               QStringLiteral("--quiet"), folder.path()},
                              m_home.path());
        QVERIFY2(r.code == 0, qPrintable(root + QLatin1Char(' ') + r.out + r.err));
        QVERIFY(QFileInfo(out).size() > 0);
    }
    QVERIFY(QDir().rename(moved, m_prefix.path()));

    // Moved into a folder whose name is not UTF-8: the program finds its template by the bytes
    // of its own path. The shell is given those bytes as $'\xHH' escapes.
    const QByteArray odd = QFile::encodeName(elsewhere.path()) + "/\x93\xfa\x96\x7b";
    QVERIFY(::rename(QFile::encodeName(m_prefix.path()).constData(), odd.constData()) == 0);
    QByteArray program;
    for (const char c : odd + "/bin/kolvex")
        program += uchar(c) < 0x80 ? QByteArray(1, c) : "\\x" + QByteArray::number(uchar(c), 16);
    const QString out = m_home.path() + QStringLiteral("/list.xlsx");
    QFile::remove(out);
    const Run r = execute(QStringLiteral("bash"),
                          {QStringLiteral("-c"),
                           QStringLiteral("exec $'") + QString::fromLatin1(program) +
                               QStringLiteral("' list -q -o \"$0\" \"$1\""),
                           out, folder.path()},
                          m_home.path());
    QVERIFY(::rename(odd.constData(), QFile::encodeName(m_prefix.path()).constData()) == 0);
    QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
    QVERIFY(QFileInfo(out).size() > 0);
}

void tst_Install::version()
{
    const QString expected =
        QStringLiteral("kolvex ") + programVersion().text() + QLatin1Char('\n');
    const Run built = execute(QStringLiteral(KOLVEX_BINARY), {QStringLiteral("--version")});
    QCOMPARE(built.code, 0);
    QCOMPARE(built.out, expected);
    const Run r = execute(installed(QStringLiteral("bin/kolvex")), {QStringLiteral("--version")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, expected);
    QCOMPARE(programVersion().text(), QStringLiteral(KOLVEX_PROJECT_VERSION));
}

QTEST_MAIN(tst_Install)
#include "tst_install.moc"
