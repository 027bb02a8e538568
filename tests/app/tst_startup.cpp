#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class tst_StartUp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noDisplay_data();
    void noDisplay();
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

QTEST_GUILESS_MAIN(tst_StartUp)
#include "tst_startup.moc"
