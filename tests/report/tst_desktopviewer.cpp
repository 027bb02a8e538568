// The desktop's own application for plain text, as the viewer starts it for a CSV file: found
// through the desktop's entries and defaults (a fixture of them in temporary folders), started
// with the file as one argument of its own, whatever its name holds.
#include "report/Viewer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

class tst_DesktopViewer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void textGoesToTheDefaultEditor_data();
    void textGoesToTheDefaultEditor();

private:
    QTemporaryDir m_root;
    QString m_told; // where the fixture's editor writes the argument it was given
};

void tst_DesktopViewer::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString root = m_root.path();
    // Set before anything reads them: the desktop's folders are read once per process.
    qputenv("HOME", QFile::encodeName(root));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root + QStringLiteral("/none")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root + QStringLiteral("/none")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/data/applications")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/config")));

    m_told = root + QStringLiteral("/told");
    const QString editor = root + QStringLiteral("/editor");
    QFile script(editor);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.part\" && mv \"$0.part\" '" +
                 QFile::encodeName(m_told) + "'\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));

    QFile entry(root + QStringLiteral("/data/applications/kolvex-test-editor.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Test editor\nExec=" +
                QFile::encodeName(editor) + " %f\nMimeType=text/plain;\n");
    entry.close();
    QFile defaults(root + QStringLiteral("/config/mimeapps.list"));
    QVERIFY(defaults.open(QIODevice::WriteOnly));
    defaults.write("[Default Applications]\ntext/plain=kolvex-test-editor.desktop\n");
    defaults.close();
}

void tst_DesktopViewer::textGoesToTheDefaultEditor_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("plain") << QByteArray("list.csv");
    QTest::newRow("spaces, quotes and a shell's signs") << QByteArray("a 'b' \"c\" $d;e.csv");
    QTest::newRow("Japanese") << QByteArray("一覧 2027.csv");
    QTest::newRow("not UTF-8") << QByteArray("\x93\xfa\x96\x7b.csv");
}

void tst_DesktopViewer::textGoesToTheDefaultEditor()
{
    QFETCH(QByteArray, name);
    QFile::remove(m_told);
    const QByteArray path = QFile::encodeName(m_root.path()) + '/' + name;
    // Made by its bytes: a name that is not UTF-8 has no text of Qt's to make it by.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "\"a\"\r\n", 5), ssize_t(5));
    ::close(fd);

    DesktopViewer viewer(3000);
    viewer.openText(path);
    QVERIFY2(viewer.failure().isEmpty(), qPrintable(viewer.failure()));
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(m_told) && !waited.hasExpired(20000))
        QThread::msleep(20);
    QFile told(m_told);
    QVERIFY2(told.open(QIODevice::ReadOnly), "the editor was not started");
    QCOMPARE(told.readAll(), path);
}

QTEST_GUILESS_MAIN(tst_DesktopViewer)
#include "tst_desktopviewer.moc"
