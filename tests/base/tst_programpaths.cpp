/*
 * Checks which folder Kolvex proposes for its files and what it calls them, inside a temporary
 * home folder. The environment is pointed at that home before the first test, and Documents and
 * .config are removed after each one, so every data row starts without them. The tests cover the
 * default folder, one named in user-dirs.dirs, and a folder that cannot be made because a file
 * stands in its way.
 */
#include "base/OutputFile.h"
#include "base/ProgramPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class tst_ProgramPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void proposedNameIsTheDays_data();
    void proposedNameIsTheDays();
    void userFolderFollowsUserDirs();
    void userFolderThatCannotBeMade_data();
    void userFolderThatCannotBeMade();

private:
    QTemporaryDir m_home;
};

void tst_ProgramPaths::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/.config")));
    // A value inherited from the caller's environment must not reach the code under test, which is
    // to find the folder from the home alone.
    qunsetenv("XDG_DOCUMENTS_DIR");
}

void tst_ProgramPaths::cleanup()
{
    // Qt Test calls this after every data row. Without it the file made by proposedNameIsTheDays
    // and the user-dirs.dirs of userFolderFollowsUserDirs would still be there for the next test.
    QDir(m_home.path() + QStringLiteral("/Documents")).removeRecursively();
    QDir(m_home.path() + QStringLiteral("/.config")).removeRecursively();
}

void tst_ProgramPaths::proposedNameIsTheDays_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("base");
    QTest::newRow("csv") << QStringLiteral(".csv") << QDate(2024, 3, 5)
                         << QStringLiteral("R060305");
    QTest::newRow("xlsx") << QStringLiteral(".xlsx") << QDate(1999, 3, 18)
                          << QStringLiteral("H110318");
    QTest::newRow("no suffix, for a dialog")
        << QString() << QDate(2019, 5, 1) << QStringLiteral("R010501");
}

// The day's name in the folder, proposed as it is even when taken: the claim that writes it
// moves on to "_2" (OutputFile), and a name checked here could be taken before it is written.
void tst_ProgramPaths::proposedNameIsTheDays()
{
    QFETCH(QString, suffix);
    QFETCH(QDate, day);
    QFETCH(QString, base);

    const QString folder = m_home.path() + QStringLiteral("/Documents/Kolvex");
    // No Documents folder exists at this point, so the check below shows that userFolder makes the
    // folder as well as naming it.
    QCOMPARE(ProgramPaths::userFolder(), folder);
    QVERIFY(QFileInfo(folder).isDir());

    const QString name = ProgramPaths::proposedName(folder, suffix, day);
    QCOMPARE(name, folder + QLatin1Char('/') + base + suffix);
    QFile taken(name);
    QVERIFY(taken.open(QIODevice::WriteOnly));
    QCOMPARE(ProgramPaths::proposedName(folder, suffix, day), name);
}

void tst_ProgramPaths::userFolderFollowsUserDirs()
{
    const QString config = m_home.path() + QStringLiteral("/.config");
    QVERIFY(QDir().mkpath(config));
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    // $HOME is written literally; whoever reads the file has to expand it to the temporary home.
    dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n");
    dirs.close();
    QVERIFY(QDir().mkpath(m_home.path() + QStringLiteral("/Papiers")));

    QCOMPARE(ProgramPaths::userFolder(), m_home.path() + QStringLiteral("/Papiers/Kolvex"));
    QCOMPARE(ProgramPaths::proposedName(ProgramPaths::userFolder(), QStringLiteral(".csv"),
                                        QDate(2019, 5, 1)),
             m_home.path() + QStringLiteral("/Papiers/Kolvex/R010501.csv"));
    // cleanup removes only Documents and .config, so this folder goes here.
    QDir(m_home.path() + QStringLiteral("/Papiers")).removeRecursively();
}

void tst_ProgramPaths::userFolderThatCannotBeMade_data()
{
    QTest::addColumn<QString>("file"); // a file where a folder must go, below the home
    QTest::addColumn<QString>("reason");
    QTest::newRow("documents folder is a file")
        << QStringLiteral("Documents") << QStringLiteral("Not a directory");
    QTest::newRow("Kolvex folder is a file")
        << QStringLiteral("Documents/Kolvex") << QStringLiteral("Not a directory");
}

// The folder is made level by level, and a level that cannot be made is named with the
// system's reason.
void tst_ProgramPaths::userFolderThatCannotBeMade()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    const QString folder = m_home.path() + QStringLiteral("/Documents/Kolvex");
    // Makes just the folders above the blocking file: the home itself for the first row, Documents
    // for the second.
    QVERIFY(QDir().mkpath(QFileInfo(m_home.path() + QLatin1Char('/') + file).absolutePath()));
    QFile f(m_home.path() + QLatin1Char('/') + file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    // Stays empty if nothing is thrown, and the comparison below then fails.
    QString text;
    try {
        ProgramPaths::ensureUserFolder();
    } catch (const OutputError &e) {
        text = e.text();
    }
    // Both rows expect the full folder path, also where Documents is the file in the way.
    QCOMPARE(text, folder + QStringLiteral(" (") + reason + QLatin1Char(')'));

    // With the file gone the same call succeeds, so a failed try leaves nothing behind that blocks
    // a later one.
    QFile::remove(m_home.path() + QLatin1Char('/') + file);
    QCOMPARE(ProgramPaths::ensureUserFolder(), folder);
    QVERIFY(QFileInfo(folder).isDir());
}

QTEST_GUILESS_MAIN(tst_ProgramPaths)
#include "tst_programpaths.moc"
