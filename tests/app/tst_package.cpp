/*
 * Builds the Debian package once with CPack into a temporary folder, unpacks it, and checks the
 * result by running command-line tools on it. The set-up fills the state the tests share, the path
 * of the .deb and the folder of its unpacked files, so it has to succeed before the others have
 * anything to read. Control fields and the file listing come from the .deb itself; the link check
 * and the trial runs use the unpacked programs. Which package owns a library is asked of the
 * host's own dpkg, so those libraries must be installed there through packages.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What one finished process left behind. The code stays -1 when the program could not be started,
// timed out or crashed, so comparing it with 0 covers those cases too.
struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// Runs a program to its end, blocking the caller, and returns its status and both outputs. With a
// home given, the child sees that folder as its HOME and keeps its settings below it; without one
// it inherits the test's environment unchanged.
Run execute(const QString &program, const QStringList &args, const QString &home = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!home.isEmpty()) {
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        // These would take precedence over the places derived from HOME and lead the child back to
        // the real user's folders.
        env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
        env.remove(QStringLiteral("XDG_DATA_DIRS"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    // Ten minutes, since building the package goes through here too. The wait also returns false
    // at once when the program cannot be started, so a missing tool ends in this branch as well.
    if (!p.waitForFinished(600000)) {
        p.kill();
        // Waits for the kill to take effect, so that the QProcess is not destroyed while its child
        // still runs.
        p.waitForFinished();
        r.err = program + QStringLiteral(" did not finish");
        return r;
    }
    // After a crash exitCode() means nothing, so a crash is mapped to -1 and cannot pass for
    // success.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The package names in a Depends field: "a (>= 1), b | c" gives a, b and c.
QSet<QString> packagesOf(const QString &field)
{
    QSet<QString> names;
    for (const QString &alternatives : field.split(QLatin1Char(',')))
        for (QString one : alternatives.split(QLatin1Char('|'))) {
            // The trim comes first: after a comma the piece starts with a space, and the part
            // before the first space would be empty. " libc6:amd64 (>= 2.34)" becomes "libc6:amd64
            // (>= 2.34)", then "libc6:amd64", then "libc6".
            one = one.trimmed();
            one = one.section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0);
            if (!one.isEmpty())
                names.insert(one);
        }
    return names;
}

} // namespace

// The Debian package, made from the build tree as scripts/package makes it, read back with
// dpkg-deb: its control data, its files, and the program run from its unpacked files.
class tst_Package : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void controlData();
    void dependsOnWhatTheProgramLinks_data();
    void dependsOnWhatTheProgramLinks();
    void files();
    void unpackedProgramRuns();

private:
    // Asks dpkg-deb for one control field of the built package, starting a process on each call. A
    // failed call gives an empty string, which a comparison with an expected value then reports.
    QString field(const QString &name) const
    {
        const Run r = execute(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, name});
        return r.code == 0 ? r.out.trimmed() : QString();
    }
    // Turns a path without a leading slash, such as usr/bin/kolvex, into its place below the
    // unpacked tree.
    QString unpacked(const QString &relative) const
    {
        return m_root.path() + QLatin1Char('/') + relative;
    }

    // The folders for the built package, for its unpacked files and for the home of the trial run.
    // They live as long as the test object and are removed with it.
    QTemporaryDir m_out;
    QTemporaryDir m_root;
    QTemporaryDir m_home;
    QString m_deb;
};

void tst_Package::initTestCase()
{
    QVERIFY(m_out.isValid() && m_root.isValid() && m_home.isValid());
    // CPack needs this tool to work out the dependencies. A skip here, in initTestCase, skips the
    // whole test class rather than failing it.
    if (QStandardPaths::findExecutable(QStringLiteral("dpkg-shlibdeps")).isEmpty())
        QSKIP("dpkg-shlibdeps is missing: scripts/setup installs dpkg-dev");
    // -B sends the package to the temporary folder, and the configuration is the one the build
    // tree was given.
    const Run r = execute(QStringLiteral(KOLVEX_CPACK),
                          {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"),
                           m_out.path(), QStringLiteral("--config"),
                           QStringLiteral(KOLVEX_BUILD_DIR "/CPackConfig.cmake")});
    QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
    // The architecture in Debian's own spelling, such as amd64, because the file name is built
    // from it.
    const QString arch =
        execute(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed();
    // The name must match CPack's exactly: version 1.2.3 on amd64 gives kolvex_1.2.3_amd64.deb. If
    // it does not, the check below fails and lists what the folder holds instead.
    m_deb = m_out.path() + QStringLiteral("/kolvex_" KOLVEX_PROJECT_VERSION "_") + arch +
            QStringLiteral(".deb");
    QVERIFY2(QFileInfo::exists(m_deb), qPrintable(QDir(m_out.path()).entryList().join(u' ')));
    // -x only extracts the files. Nothing is registered with dpkg and no maintainer script runs,
    // so this needs no root rights and leaves the system as it was.
    const Run x = execute(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root.path()});
    QVERIFY2(x.code == 0, qPrintable(x.err));
}

void tst_Package::controlData()
{
    QCOMPARE(field(QStringLiteral("Package")), QStringLiteral("kolvex"));
    QCOMPARE(field(QStringLiteral("Version")), QStringLiteral(KOLVEX_PROJECT_VERSION));
    // The package is built for the machine the test runs on, so dpkg's answer there is the
    // expected value.
    QCOMPARE(
        field(QStringLiteral("Architecture")),
        execute(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed());
    QVERIFY(!field(QStringLiteral("Maintainer")).isEmpty());
    QVERIFY(!field(QStringLiteral("Description")).isEmpty());
    QCOMPARE(field(QStringLiteral("Section")), QStringLiteral("utils"));
    // The programs Kolvex starts, the opener of what it wrote, and the library it loads to
    // find the desktop's text editor.
    for (const QString &package : {QStringLiteral("xdg-utils"), QStringLiteral("libglib2.0-0")})
        QVERIFY2(packagesOf(field(QStringLiteral("Depends"))).contains(package),
                 qPrintable(package + QStringLiteral(": ") + field(QStringLiteral("Depends"))));
}

void tst_Package::dependsOnWhatTheProgramLinks_data()
{
    // Paths are relative to the unpacked tree. The libraries in links must be named by the program
    // itself, those in linksNot must not be; others may appear without failing the row.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("linksNot");
    const QStringList window{QStringLiteral("libQt6Gui.so.6"), QStringLiteral("libQt6Widgets.so.6")};
    // The command line loads none of the window's libraries.
    QTest::newRow("command") << QStringLiteral("usr/bin/kolvex")
                             << QStringList{QStringLiteral("libQt6Core.so.6"),
                                            QStringLiteral("libzip.so.4"),
                                            QStringLiteral("libpugixml.so.1"),
                                            QStringLiteral("libz.so.1")}
                             << window;
    QTest::newRow("window") << QStringLiteral("usr/libexec/kolvex/kolvex-window")
                            << QStringList{QStringLiteral("libQt6Core.so.6"),
                                           QStringLiteral("libQt6Gui.so.6"),
                                           QStringLiteral("libQt6Widgets.so.6"),
                                           QStringLiteral("libzip.so.4")}
                            << QStringList();
}

void tst_Package::dependsOnWhatTheProgramLinks()
{
    QFETCH(QString, program);
    QFETCH(QStringList, links);
    QFETCH(QStringList, linksNot);
    // objdump -p prints the dynamic section, which names the direct links only. A library pulled
    // in by another library does not show up, so the check is about what this program itself was
    // linked with.
    const Run elf = execute(QStringLiteral("objdump"), {QStringLiteral("-p"), unpacked(program)});
    QCOMPARE(elf.code, 0);
    // Multiline mode lets ^ and $ match at each line of the output. From "  NEEDED
    // libz.so.1" it captures "libz.so.1".
    static const QRegularExpression needed(QStringLiteral("^\\s*NEEDED\\s+(\\S+)$"),
                                           QRegularExpression::MultilineOption);
    QStringList libraries;
    for (auto it = needed.globalMatch(elf.out); it.hasNext();)
        libraries << it.next().captured(1);
    for (const QString &library : links)
        QVERIFY2(libraries.contains(library), qPrintable(library));
    for (const QString &library : linksNot)
        QVERIFY2(!libraries.contains(library), qPrintable(library));
    // Exactly one ICU library of this name, with its version left open because the number in the
    // file name changes between ICU releases.
    QVERIFY2(libraries.filter(QRegularExpression(QStringLiteral("^libicuuc\\.so\\."))).size() == 1,
             qPrintable(libraries.join(u' ')));

    // Each library the program links is in a package the package depends on, so a fresh
    // system that installs it gets them all.
    const QSet<QString> depends = packagesOf(field(QStringLiteral("Depends")));
    for (const QString &library : libraries) {
        const Run owner =
            execute(QStringLiteral("dpkg"), {QStringLiteral("-S"), QStringLiteral("*/") + library});
        QVERIFY2(owner.code == 0, qPrintable(library + QLatin1Char(' ') + owner.err));
        QSet<QString> owners;
        // A line may name several owners before the path. "zlib1g:amd64, zlib1g:i386:
        // /usr/lib/libz.so.1" is cut at the first ": ", split at ", ", and stripped of the
        // architectures, which leaves zlib1g.
        for (const QString &line : owner.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            for (const QString &p :
                 line.section(QStringLiteral(": "), 0, 0).split(QStringLiteral(", ")))
                owners.insert(p.section(QLatin1Char(':'), 0, 0));
        // One common name is enough, as several packages may own a file of that name.
        QVERIFY2(depends.intersects(owners), qPrintable(library + QStringLiteral(" from ") +
                                                        QStringList(owners.values()).join(u' ') +
                                                        QStringLiteral(", not in Depends: ") +
                                                        field(QStringLiteral("Depends"))));
    }
}

void tst_Package::files()
{
    const Run r = execute(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb});
    QCOMPARE(r.code, 0);
    // "-rwxr-xr-x root/root  123 2024-01-01 00:00 ./usr/bin/kolvex"
    QMap<QString, QString> modes;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Skipping empty parts absorbs the padding before the size. The fields are then mode,
        // owner, size, date and time, with the path from index 5 on.
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY2(f.size() >= 6, qPrintable(line));
        QCOMPARE(f[1], QStringLiteral("root/root"));
        // A path with spaces was split as well, so the rest is joined again.
        const QString path = f.mid(5).join(QLatin1Char(' '));
        // Besides the root entry itself, nothing may lie outside /usr.
        QVERIFY2(path == QLatin1String("./") || path.startsWith(QLatin1String("./usr/")),
                 qPrintable(path));
        modes.insert(path, f[0]);
    }
    // value() gives an empty string for a path that is not in the package, so comparing the mode
    // also proves that the file is there.
    QCOMPARE(modes.value(QStringLiteral("./usr/bin/kolvex")), QStringLiteral("-rwxr-xr-x"));
    QCOMPARE(modes.value(QStringLiteral("./usr/libexec/kolvex/kolvex-window")),
             QStringLiteral("-rwxr-xr-x"));
    for (const char *path :
         {"./usr/share/kolvex/Kolvex.xl_", "./usr/share/kolvex/Kolvex.html",
          "./usr/share/kolvex/clock.gif", "./usr/share/applications/" KOLVEX_APP_ID ".desktop",
          "./usr/share/metainfo/" KOLVEX_APP_ID ".metainfo.xml",
          "./usr/share/icons/hicolor/48x48/apps/kolvex.png", "./usr/share/man/man1/kolvex.1.gz",
          "./usr/share/bash-completion/completions/kolvex",
          "./usr/share/zsh/vendor-completions/_kolvex"})
        QCOMPARE(modes.value(QLatin1String(path)), QStringLiteral("-rw-r--r--"));
    // Only what the install puts in place: no build-tree or test files.
    for (auto it = modes.cbegin(); it != modes.cend(); ++it)
        QVERIFY2(!it.key().contains(QLatin1String("tst_")) &&
                     !it.key().contains(QLatin1String("CMake")),
                 qPrintable(it.key()));
}

void tst_Package::unpackedProgramRuns()
{
    // The entry starts the program where the package puts it.
    QFile entry(unpacked(QStringLiteral("usr/share/applications/" KOLVEX_APP_ID ".desktop")));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // The line breaks on both sides make this match a whole line, so an Exec with further
    // arguments would fail.
    QVERIFY(QString::fromUtf8(entry.readAll())
                .contains(QStringLiteral("\nExec=\"/usr/bin/kolvex\"\n")));

    // Its files are found from the program's own place, so the unpacked tree runs as installed.
    QTemporaryDir folder;
    QFile file(folder.path() + QStringLiteral("/a.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    const QString program = unpacked(QStringLiteral("usr/bin/kolvex"));
    const QString out = m_home.path() + QStringLiteral("/list.xlsx");
    // The private home keeps the run away from the settings of whoever runs the test.
    const Run r = execute(program,
                          {QStringLiteral("list"), QStringLiteral("-o"), out,
                           QStringLiteral("--quiet"), folder.path()},
                          m_home.path());
    QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
    // The size is 0 for a missing file too, so this covers both a missing and an empty list.
    QVERIFY(QFileInfo(out).size() > 0);

    // Without arguments it becomes the window's program where the package puts that: with no
    // display, the window says so in its one line.
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A platform named for the test run, such as offscreen, would let the window open without a
    // display, and the program would then not end by itself.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path());
    window.setProcessEnvironment(env);
    window.start(program, QStringList());
    // A window that did open would keep running and fail here after a minute.
    QVERIFY(window.waitForFinished(60000));
    const QString err = QString::fromUtf8(window.readAllStandardError());
    QCOMPARE(window.exitCode(), 2);
    QVERIFY2(err.contains(QStringLiteral("kolvex list --help")), qPrintable(err));
}

QTEST_MAIN(tst_Package)
#include "tst_package.moc"
