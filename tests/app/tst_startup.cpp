#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class tst_StartUp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noDisplay_data();
    void noDisplay();
    void windowProgramMissing();
};

void tst_StartUp::noDisplay_data()
{
    QTest::addColumn<QString>("display"); // empty: none named
    QTest::newRow("none named") << QString();
    QTest::newRow("one that is not there") << ":4711";
}

// Without arguments Kolvex is the window; with nowhere to show it, it says so in one line,
// names the command-line job's help and ends with status 2.
void tst_StartUp::noDisplay()
{
    QFETCH(QString, display);
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DISPLAY"));
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KOLVEX_BINARY), QStringList());
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    QVERIFY2(err.contains(QStringLiteral("kolvex list --help")), qPrintable(err));
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
}

// The window is a program of its own: where it cannot be found, the command says which it
// looked for and why it could not start it, and fails.
void tst_StartUp::windowProgramMissing()
{
    QTemporaryDir alone;
    const QString copy = alone.path() + QStringLiteral("/kolvex");
    QVERIFY(QFile::copy(QStringLiteral(KOLVEX_BINARY), copy));
    QProcess p;
    p.start(copy, QStringList());
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(err.count(QLatin1Char('\n')), 1);
    QVERIFY2(err.contains(QStringLiteral("kolvex-window")) &&
                 err.contains(QStringLiteral("起動できません")),
             qPrintable(err));
}

QTEST_GUILESS_MAIN(tst_StartUp)
#include "tst_startup.moc"
