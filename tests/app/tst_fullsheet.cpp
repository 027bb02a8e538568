// A list one row longer than a sheet holds, at the spreadsheet's own limit: the heading and
// 1,048,575 rows fill the first sheet, and the last file opens the second. A tree of
// 1,048,576 files, so it runs in the release tree only.

#include "common/KolvexRun.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

class tst_FullSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lastFileOpensTheSecondSheet();
};

void tst_FullSheet::lastFileOpensTheSecondSheet()
{
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    // 1,024 folders of 1,024 empty files, made by descriptor: the quickest way to that many.
    const QByteArray root = QFile::encodeName(tree.path());
    const int top = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(top >= 0);
    for (int d = 0; d < 1024; ++d) {
        const QByteArray folder = "d" + QByteArray::number(d).rightJustified(4, '0');
        QVERIFY(::mkdirat(top, folder.constData(), 0755) == 0);
        const int dir = ::openat(top, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(dir >= 0);
        for (int f = 0; f < 1024; ++f) {
            const QByteArray name = "f" + QByteArray::number(f) + ".txt";
            const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        ::close(dir);
    }
    ::close(top);

    KolvexRun::Session session;
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString book = out.filePath(QStringLiteral("full.xlsx"));
    const KolvexRun::Result r = session.run(
        {QStringLiteral("list"), tree.path(), QStringLiteral("--layout"), QStringLiteral("one"),
         QStringLiteral("--label"), QStringLiteral("VOL"), QStringLiteral("-o"), book},
        600000);
    QVERIFY2(r.code == 0, r.err.constData());
    QCOMPARE(r.outText(), QStringLiteral("1048576 行 (2 シート): ") + book + QLatin1Char('\n'));

    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(KOLVEX_SOURCE_DIR "/tests/app/data/sheet_rows.py"), book});
    QVERIFY(p.waitForFinished(300000));
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
             QStringLiteral("Kolvex,Kolvex (2) 1048576:1048576 2:2"));
}

QTEST_GUILESS_MAIN(tst_FullSheet)
#include "tst_fullsheet.moc"
