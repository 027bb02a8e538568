/*
 * Installs the built program under a temporary prefix and checks the result from outside, by
 * running the installed files and the system's own tools as child processes. execute() does the
 * running and hands back exit code, output and errors in a Run. The prefix is filled once before
 * the tests and shared by them, and a temporary home keeps the user's settings away from the runs
 * that are given it. The test that moves the tree has to put it back, because the version test
 * after it runs the program from the prefix again. Where a desktop tool is not installed, the test
 * that needs it is skipped at that point.
 */
#include "app/Usage.h"
#include "base/ProgramVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

struct Run
{
    // Stays -1 when the program did not finish or ended by a signal. An exit code on Unix is 0 to
    // 255, so -1 cannot be mistaken for one.
    int code = -1;
    QString out;
    QString err;
};

// Runs a program to its end and collects what it wrote. The arguments go to it as a list with no
// shell between, so spaces in a path need no quoting. The environment is the test's own, with
// "NAME=value" pairs laid over it and, if a home is given, the settings that belong to it.
Run execute(const QString &program, const QStringList &args, const QString &home = QString(),
            const QStringList &environment = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The name is what stands before the first '=' and the value is the whole rest, further '='
    // signs included. "DISPLAY=" therefore sets an empty value and does not remove the variable.
    for (const QString &pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    // Comes after the pairs, so a home given here wins over a HOME among them. The XDG variables
    // are set or removed as well because they take precedence over HOME: left in place, they would
    // lead the child back to the real user's folders.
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
    // False both after two minutes and when the program could not be started. The second wait lets
    // a killed child end before the QProcess is destroyed. The output so far is dropped, and the
    // error text names the program.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = program + QStringLiteral(" did not finish");
        return r;
    }
    // exitCode() has a meaning only after a normal end, so a crash is turned into -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

// Qt Test runs the slots in the order they are declared, with initTestCase() ahead of the others;
// if that one fails, the rest are not run. The tests depend on this order, since they share one
// installed tree.
class tst_Install : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installedTree();
    void desktopEntry();
    void appStreamData();
    void manualPage();
    void bashCompletion_data();
    void bashCompletion();
    void zshCompletion();
    void runsFromWhereverTheTreeIs();
    void version();

private:
    // Joins a path to the prefix and does not look whether the file exists. While the tree is
    // moved elsewhere, what it returns leads nowhere.
    QString installed(const QString &relative) const
    {
        return m_prefix.path() + QLatin1Char('/') + relative;
    }

    // Both folders are deleted with the object, by the path they were created under, so a tree
    // that was moved away has to be back there by then.
    QTemporaryDir m_prefix;
    QTemporaryDir m_home;
};

// Runs CMake's own install step on the finished build, as a user would. The prefix given here
// replaces the configured one, so nothing is written to the system. The output is shown on failure
// because it names the file that could not be installed.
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
    // The path itself is the failure message, so the report says which file is missing.
    for (const char *path :
         {"bin/kolvex", "libexec/kolvex/kolvex-window", "share/kolvex/Kolvex.xl_", "share/kolvex/logo.png",
          "share/kolvex/clock.gif", "share/kolvex/icon/kolvex-32.png",
          "share/kolvex/toolbar/stop.png", "share/kolvex/Kolvex.html", "share/kolvex/help/main.png",
          "share/man/man1/kolvex.1.gz", "share/bash-completion/completions/kolvex",
          "share/zsh/vendor-completions/_kolvex", "share/icons/hicolor/16x16/apps/kolvex.png",
          "share/icons/hicolor/32x32/apps/kolvex.png", "share/icons/hicolor/48x48/apps/kolvex.png",
          "share/icons/hicolor/256x256/apps/kolvex.png"}) {
        QVERIFY2(QFileInfo::exists(installed(QLatin1String(path))), path);
    }
    // Named after the id the desktop knows the program by.
    for (const QString &path : {QStringLiteral("share/applications/" KOLVEX_APP_ID ".desktop"),
                                QStringLiteral("share/metainfo/" KOLVEX_APP_ID ".metainfo.xml")})
        QVERIFY2(QFileInfo::exists(installed(path)), qPrintable(path));
    // Existing is not enough: the execute permission has to survive the install step too.
    QVERIFY(QFileInfo(installed(QStringLiteral("bin/kolvex"))).isExecutable());
    // The resources are the source's own, byte for byte.
    QFile shipped(QStringLiteral(KOLVEX_SOURCE_DIR "/res/Kolvex.xl_"));
    QFile copy(installed(QStringLiteral("share/kolvex/Kolvex.xl_")));
    QVERIFY(shipped.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), shipped.readAll());
}

void tst_Install::desktopEntry()
{
    const QString entry = installed(QStringLiteral("share/applications/" KOLVEX_APP_ID ".desktop"));
    QFile f(entry);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The line feed at the front ties the match to the start of a line, so a key such as TryExec
    // cannot pass for Exec. The prefix is a random temporary folder, so the path can be right only
    // if it is written at install time.
    const QString text = QString::fromUtf8(f.readAll());
    // The program as installed under the prefix given to the install step.
    QVERIFY2(text.contains(QStringLiteral("\nExec=\"") + installed(QStringLiteral("bin/kolvex")) +
                           QStringLiteral("\"\n")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("\nIcon=kolvex\n")));

    // The checks above need no tool and have been made by now. Only the validator's verdict is
    // lost when it is missing.
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is missing: scripts/setup installs desktop-file-utils");
    const Run r = execute(validator, {entry});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out + r.err, QString()); // no hint or warning either
}

void tst_Install::appStreamData()
{
    const QString data = installed(QStringLiteral("share/metainfo/" KOLVEX_APP_ID ".metainfo.xml"));
    QFile f(data);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The software centre joins the data to the desktop entry by this name, and the id is the
    // file's own name.
    QVERIFY2(text.contains(QStringLiteral("<id>" KOLVEX_APP_ID "</id>")), qPrintable(text));
    // Captures the name between the tags, which is then looked up among the installed desktop
    // entries. A launchable that is well formed but names another file fails there.
    const QRegularExpression launchable(
        QStringLiteral("<launchable type=\"desktop-id\">([^<]+)</launchable>"));
    const QRegularExpressionMatch m = launchable.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    QVERIFY2(QFileInfo::exists(installed(QStringLiteral("share/applications/") + m.captured(1))),
             qPrintable(m.captured(1)));
    QVERIFY(text.contains(QStringLiteral("<binary>kolvex</binary>")));
    QVERIFY(text.contains(QStringLiteral("<screenshot type=\"default\">")));

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validator.isEmpty())
        QSKIP("appstreamcli is missing: scripts/setup installs appstream");
    // Offline: the screenshots' addresses are checked for their form, not fetched.
    const Run r = execute(validator, {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                      QStringLiteral("--pedantic"), data});
    QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
    // Pedantic hints are allowed (there is no release date to give); nothing stronger is.
    static const QRegularExpression finding(QStringLiteral("^[EWI]: "),
                                            QRegularExpression::MultilineOption);
    QVERIFY2(!finding.match(r.out + r.err).hasMatch(), qPrintable(r.out + r.err));
}

void tst_Install::manualPage()
{
    const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
    if (man.isEmpty())
        QSKIP("man is missing: scripts/setup installs man-db");
    // Given to man with -l, which formats this very file. A search by name could find a page of
    // the program already installed on the system.
    const QString page = installed(QStringLiteral("share/man/man1/kolvex.1.gz"));
    // Every warning groff has, in the locale the page is read in (its Japanese texts need
    // UTF-8).
    const Run r =
        execute(man, {QStringLiteral("--warnings=w"), QStringLiteral("-l"), page}, m_home.path(),
                {QStringLiteral("MANWIDTH=80"), QStringLiteral("LC_ALL=C.UTF-8"),
                 QStringLiteral("MANPAGER=cat")});
    QCOMPARE(r.code, 0);
    // Warnings go to the error stream and may leave the exit code at 0, so the stream has to be
    // empty as well.
    QCOMPARE(r.err, QString());
    // A heading has to stand alone on its line and at its left edge; the word within a sentence
    // does not count.
    for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                "FILES", "ENVIRONMENT", "EXAMPLES"})
        QVERIFY2(r.out.contains(QLatin1Char('\n') + QLatin1String(section) + QLatin1Char('\n')),
                 section);
    QVERIFY2(r.out.contains(QStringLiteral("kolvex list [OPTIONS] FOLDER")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("ｴｸｾﾙﾌｧｲﾙ作成(N)")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("~/.config/Kolvex/Kolvex.ini")), qPrintable(r.out));
    // Every option of the usage table is there, with its words; no line is wider than asked.
    for (const Usage::Command &c : Usage::commands())
        for (const Usage::Option &o : c.options) {
            // Builds the text the page has to show for an option. With a short name o and a first
            // long name output it is "-o, --output"; without a short name it is "--output" alone.
            QString names = QStringLiteral("--") + QString::fromStdString(o.longNames.front());
            if (o.shortName != 0)
                names = QString(QLatin1Char('-')) + QLatin1Char(o.shortName) +
                        QStringLiteral(", ") + names;
            // The seven spaces are the indent man gives to an option's line, so a mention in
            // running text is not enough. The table is the program's own, which means that an
            // option added there fails here until the page has it.
            QVERIFY2(r.out.contains(QStringLiteral("       ") + names), qPrintable(names));
            for (const std::string &w : o.words)
                QVERIFY2(r.out.contains(QString::fromStdString(w)), w.c_str());
        }
    for (const QString &line : r.out.split(QLatin1Char('\n'))) {
        // Counts terminal columns, not characters. Characters from U+3000 up to U+FF60 take two
        // columns, and the half-width katakana from U+FF61 on take one. For ｴｸｾﾙﾌｧｲﾙ作成(N) that is
        // 8 + 4 + 3 = 15 columns.
        int width = 0;
        for (const QChar c : line)
            width += c.unicode() >= 0x3000 && c.unicode() < 0xFF61 ? 2 : 1;
        QVERIFY2(width <= 80, qPrintable(line));
    }
}

void tst_Install::bashCompletion_data()
{
    // The words of the command line as bash gives them to the completion, the last one being
    // the word completed; what it offers, sorted. The folder holds "sub", "two words" and
    // "file.txt".
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("offered");
    const QString kolvex = QStringLiteral("kolvex");
    const QString list = QStringLiteral("list");
    // Both folders and no file: what is offered where the folder to list is expected.
    const QStringList folders{QStringLiteral("sub"), QStringLiteral("two words")};
    // An empty last word stands for the cursor after a space, with nothing typed yet.
    QTest::newRow("a command") << QStringList{kolvex, QString()}
                               << QStringList{QStringLiteral("compare"), QStringLiteral("find"), list};
    // The expected words have to be written in sorted order, because bashCompletion() sorts only
    // what it got.
    QTest::newRow("find's --type words")
        << QStringList{kolvex, QStringLiteral("find"), QStringLiteral("--type"), QString()}
        << QStringList{QStringLiteral("D"), QStringLiteral("F")};
    QTest::newRow("compare's options begun")
        << QStringList{kolvex, QStringLiteral("compare"), QStringLiteral("--fo")}
        << QStringList{QStringLiteral("--force")};
    QTest::newRow("a command begun")
        << QStringList{kolvex, QStringLiteral("l")} << QStringList{list};
    QTest::newRow("options without a command")
        << QStringList{kolvex, QStringLiteral("--")}
        << QStringList{QStringLiteral("--help"), QStringLiteral("--version")};
    QTest::newRow("--lay") << QStringList{kolvex, list, QStringLiteral("--lay")}
                           << QStringList{QStringLiteral("--layout")};
    QTest::newRow("--no") << QStringList{kolvex, list, QStringLiteral("--no")}
                          << QStringList{QStringLiteral("--no-folders")};
    QTest::newRow("--layout's words")
        << QStringList{kolvex, list, QStringLiteral("--layout"), QString()}
        << QStringList{QStringLiteral("all"), QStringLiteral("one")};
    // With '=' among COMP_WORDBREAKS (bash's default) it is a word of its own.
    QTest::newRow("--layout=") << QStringList{kolvex, list, QStringLiteral("--layout"),
                                              QStringLiteral("=")}
                               << QStringList{QStringLiteral("all"), QStringLiteral("one")};
    // Bash replaces just the word after the '=', so the offer is "one" without the option in
    // front.
    QTest::newRow("--layout=o") << QStringList{kolvex, list, QStringLiteral("--layout"),
                                               QStringLiteral("="), QStringLiteral("o")}
                                << QStringList{QStringLiteral("one")};
    // Here the option and its value are a single word, and bash replaces the whole of it. The
    // offer has to repeat "--layout=", or the option would be lost from the line.
    QTest::newRow("--layout=o as one word")
        << QStringList{kolvex, list, QStringLiteral("--layout=o")}
        << QStringList{QStringLiteral("--layout=one")};
    QTest::newRow("--encoding u") << QStringList{kolvex, list, QStringLiteral("--encoding"),
                                                 QStringLiteral("u")}
                                  << QStringList{QStringLiteral("utf-8")};
    // A file to write may lie in a folder, so both kinds are offered, unlike for the folder
    // argument below.
    QTest::newRow("-o: files and folders")
        << QStringList{kolvex, list, QStringLiteral("-o"), QString()}
        << QStringList{QStringLiteral("file.txt"), QStringLiteral("sub"),
                       QStringLiteral("two words")};
    QTest::newRow("--output=f") << QStringList{kolvex, list, QStringLiteral("--output=f")}
                                << QStringList{QStringLiteral("--output=file.txt")};
    QTest::newRow("the folder: folders only") << QStringList{kolvex, list, QString()} << folders;
    // The completion has to know which options take a value: 2 and x belong to -d and --label,
    // while --csv takes none, so "t" begins the folder. If one of them were counted as the folder,
    // nothing would be offered, as in the next case.
    QTest::newRow("the folder after options") << QStringList{kolvex,
                                                             list,
                                                             QStringLiteral("-d"),
                                                             QStringLiteral("2"),
                                                             QStringLiteral("--label"),
                                                             QStringLiteral("x"),
                                                             QStringLiteral("--csv"),
                                                             QStringLiteral("t")}
                                              << QStringList{QStringLiteral("two words")};
    QTest::newRow("no second folder")
        << QStringList{kolvex, list, QStringLiteral("sub"), QString()} << QStringList();
    // The value of --depth is free text to the completion, and offering the folders here would
    // mislead.
    QTest::newRow("a number: nothing")
        << QStringList{kolvex, list, QStringLiteral("--depth"), QString()} << QStringList();
    // After "--" a leading dash belongs to a folder's name. No folder here begins with one, so the
    // list is empty.
    QTest::newRow("after --, no options")
        << QStringList{kolvex, list, QStringLiteral("--"), QStringLiteral("-")} << QStringList();
    // "lists" begins with a known command but is not one, so the options of list must not appear.
    QTest::newRow("an unknown command: nothing")
        << QStringList{kolvex, QStringLiteral("lists"), QStringLiteral("--")} << QStringList();
}

void tst_Install::bashCompletion()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, offered);
    // Made anew for each data row and entered by the script, so that the names offered do not
    // depend on where the test is started.
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("sub")));
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("two words")));
    QFile file(folder.path() + QStringLiteral("/file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // Loaded as bash-completion loads it; the function the script registers for kolvex is
    // called as bash calls it (COMP_WORDS, COMP_CWORD; the command, the word, the one before).
    const QString script =
        QStringLiteral("set -u\n"
                       "source \"$1\" || exit 9\n"
                       "cd \"$2\" || exit 9\n"
                       "shift 2\n"
                       "spec=$(complete -p kolvex) || exit 8\n"
                       "function=$(sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p' <<<\"$spec\")\n"
                       "COMP_WORDS=(\"$@\")\n"
                       "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                       "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
                       "COMP_POINT=${#COMP_LINE}\n"
                       "\"$function\" kolvex \"${COMP_WORDS[COMP_CWORD]}\" "
                       "\"${COMP_WORDS[COMP_CWORD-1]}\" || exit 7\n"
                       "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
    // After -c and the script, "bash" becomes $0, the completion file $1 and the folder $2. The
    // script shifts those two away and what is left are the words. For kolvex, list, --lay that
    // gives COMP_CWORD 2, the word --lay and list as the one before. Exit code 9 means that the
    // file or folder could not be entered, 8 that nothing is registered for kolvex, and 7 that the
    // function failed.
    const Run r =
        execute(QStringLiteral("bash"),
                QStringList{QStringLiteral("-c"), script, QStringLiteral("bash"),
                            installed(QStringLiteral("share/bash-completion/completions/kolvex")),
                            folder.path()} +
                    words);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // The script runs under set -u, so a completion that reads an unset variable leaves a message
    // here.
    QCOMPARE(r.err, QString());
    // With nothing to offer, printf still writes one blank line. Skipping empty parts turns it
    // into the empty list the cases expect.
    QStringList got = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    got.sort();
    QCOMPARE(got, offered);
}

void tst_Install::zshCompletion()
{
    const QString zsh = QStandardPaths::findExecutable(QStringLiteral("zsh"));
    if (zsh.isEmpty())
        QSKIP("zsh is missing: scripts/setup installs it");
    const QString folder = installed(QStringLiteral("share/zsh/vendor-completions"));
    // With -n zsh reads the file and checks its syntax without running it.
    Run r = execute(zsh, {QStringLiteral("-n"), folder + QStringLiteral("/_kolvex")});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.err, QString());
    // From the folder on fpath, compinit gives kolvex this function.
    r = execute(zsh,
                {QStringLiteral("-f"), QStringLiteral("-c"),
                 QStringLiteral("fpath=(\"$1\" $fpath); autoload -U compinit; compinit -u -D; "
                                "print -r -- \"${_comps[kolvex]}\""),
                 QStringLiteral("zsh"), folder},
                m_home.path());
    // The shell is started with -f, so no startup file of the user takes part. In compinit, -u
    // accepts the temporary folder without asking and -D leaves no dump file behind.
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("_kolvex\n"));
}

// Shows that the program finds its files from its own place and not from the prefix it was
// installed to. The tree is run where it was installed, then from another folder, and last from
// one whose name is not UTF-8.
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
    // This folder must not exist yet, as the rename below creates it. A rename also needs both
    // places on one file system, which two temporary folders normally are.
    const QString moved = elsewhere.path() + QStringLiteral("/moved");
    // path() keeps giving the original place after the move, so the first pass runs in the prefix
    // and the second in the moved tree.
    for (const QString &root : {m_prefix.path(), moved}) {
        if (root == moved)
            QVERIFY(QDir().rename(m_prefix.path(), moved));
        const QString out = m_home.path() + QStringLiteral("/list.xlsx");
        // Without this the file from the pass before could satisfy the size check even if this run
        // wrote nothing.
        QFile::remove(out);
        const Run r = execute(root + QStringLiteral("/bin/kolvex"),
                              {QStringLiteral("list"), QStringLiteral("-o"), out,
                               QStringLiteral("--quiet"), folder.path()},
                              m_home.path());
        QVERIFY2(r.code == 0, qPrintable(root + QLatin1Char(' ') + r.out + r.err));
        QVERIFY(QFileInfo(out).size() > 0);
        // Without arguments it finds the window's program in the tree and becomes it, which,
        // with no display, says so in its one line.
        const Run window = execute(root + QStringLiteral("/bin/kolvex"), {}, m_home.path(),
                                   {QStringLiteral("QT_QPA_PLATFORM="), QStringLiteral("DISPLAY="),
                                    QStringLiteral("WAYLAND_DISPLAY=")});
        QVERIFY2(window.code == 2 && window.err.contains(QStringLiteral("kolvex list --help")),
                 qPrintable(root + QLatin1Char(' ') + window.err));
    }
    // Back to the prefix, from where the next part moves it again.
    QVERIFY(QDir().rename(moved, m_prefix.path()));

    // Moved into a folder whose name is not UTF-8: the program finds its template by the bytes
    // of its own path. The shell is given those bytes as $'\xHH' escapes.
    const QByteArray odd = QFile::encodeName(elsewhere.path()) + "/\x93\xfa\x96\x7b";
    // Uses the C function because QDir takes a QString, and bytes that are not valid UTF-8 would
    // not come through the conversion unchanged.
    QVERIFY(::rename(QFile::encodeName(m_prefix.path()).constData(), odd.constData()) == 0);
    // Spells the path in plain ASCII: the byte 0x93 becomes the four characters \x93, and bytes
    // below 0x80 stay as they are. The cast to uchar matters where char is signed, as 0x93 would
    // be negative there and pass for ASCII.
    QByteArray program;
    for (const char c : odd + "/bin/kolvex")
        program += uchar(c) < 0x80 ? QByteArray(1, c) : "\\x" + QByteArray::number(uchar(c), 16);
    const QString out = m_home.path() + QStringLiteral("/list.xlsx");
    QFile::remove(out);
    // The list's file and the folder are given as $0 and $1, so they need no escaping in the
    // script. Since exec replaces the shell, the exit code is the program's own.
    const Run r = execute(QStringLiteral("bash"),
                          {QStringLiteral("-c"),
                           QStringLiteral("exec $'") + QString::fromLatin1(program) +
                               QStringLiteral("' list -q -o \"$0\" \"$1\""),
                           out, folder.path()},
                          m_home.path());
    // Moved back before the result is checked. If the checks came first, a failure would leave the
    // tree under the odd name, and version() would fail as well.
    QVERIFY(::rename(odd.constData(), QFile::encodeName(m_prefix.path()).constData()) == 0);
    QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
    QVERIFY(QFileInfo(out).size() > 0);
}

void tst_Install::version()
{
    // The whole output has to be this one line, its line feed included.
    const QString expected =
        QStringLiteral("kolvex ") + programVersion().text() + QLatin1Char('\n');
    // The program in the build folder comes first and the installed copy after it. If only the
    // second fails, the fault lies in the installing.
    const Run built = execute(QStringLiteral(KOLVEX_BINARY), {QStringLiteral("--version")});
    QCOMPARE(built.code, 0);
    QCOMPARE(built.out, expected);
    const Run r = execute(installed(QStringLiteral("bin/kolvex")), {QStringLiteral("--version")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, expected);
    // Ties the text compiled into the program to the version the build gives the project. Without
    // it the outputs above could agree with each other on a stale number.
    QCOMPARE(programVersion().text(), QStringLiteral(KOLVEX_PROJECT_VERSION));
}

// Creates the application object that suits the Qt modules linked in, then runs the slots. The moc
// file below belongs to the class declared in this source.
QTEST_MAIN(tst_Install)
#include "tst_install.moc"
