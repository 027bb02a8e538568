// The command-line job out of memory: with its address space capped just above what it needs
// to start and list one file, a large tree runs it out mid-run. It must end with status 1 and
// a Japanese message naming what failed, never abort, and leave no file behind.

#include "common/KolvexRun.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {
// The run under a cap of `mib` MiB of address space, without a core file.
KolvexRun::Result capped(KolvexRun::Session &session, int mib, const QStringList &args)
{
    session.wrapper = {QStringLiteral("prlimit"), QStringLiteral("--as=%1").arg(qint64(mib) << 20),
                       QStringLiteral("--core=0"), QStringLiteral("--")};
    return session.run(args);
}
} // namespace

class tst_ListJobMemory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void outOfMemoryMidRun_data();
    void outOfMemoryMidRun();

private:
    QTemporaryDir m_tree;
};

void tst_ListJobMemory::initTestCase()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer needs more address space than any cap leaves");
#endif
    if (QProcess::execute(QStringLiteral("prlimit"), {QStringLiteral("--version")}) != 0)
        QSKIP("no prlimit here");
    QVERIFY(m_tree.isValid());
    // Long names make each row large: some 40,000 rows hold tens of MiB.
    const QByteArray stem(240, 'n');
    for (int d = 0; d < 10; ++d) {
        const QByteArray folder = QFile::encodeName(m_tree.path()) + "/d" + QByteArray::number(d);
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        for (int i = 0; i < 4000; ++i) {
            const QByteArray name = folder + '/' + stem + QByteArray::number(i);
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
    }
}

void tst_ListJobMemory::outOfMemoryMidRun_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("jobs");
    QTest::newRow("CSV, one thread") << QStringLiteral("list.csv") << QStringLiteral("1");
    QTest::newRow("CSV, several threads") << QStringLiteral("list.csv") << QStringLiteral("4");
    QTest::newRow("workbook, one thread") << QStringLiteral("list.xlsx") << QStringLiteral("1");
    QTest::newRow("workbook, several threads")
        << QStringLiteral("list.xlsx") << QStringLiteral("4");
}

void tst_ListJobMemory::outOfMemoryMidRun()
{
    QFETCH(QString, output);
    QFETCH(QString, jobs);

    KolvexRun::Session session;
    QTemporaryDir out, small;
    QVERIFY(out.isValid() && small.isValid());
    QFile one(small.path() + QStringLiteral("/one.txt"));
    QVERIFY(one.open(QIODevice::WriteOnly));
    one.close();
    const QString target = out.path() + QLatin1Char('/') + output;
    auto args = [&](const QString &folder) {
        return QStringList{QStringLiteral("list"),
                           QStringLiteral("-q"),
                           QStringLiteral("-j"),
                           jobs,
                           QStringLiteral("-o"),
                           target,
                           folder};
    };

    // The least cap, to 4 MiB, under which the same run of a folder of one file succeeds.
    int low = 16, high = 4096;
    QCOMPARE(capped(session, high, args(small.path())).code, 0);
    while (high - low > 4) {
        const int mid = (low + high) / 2;
        (capped(session, mid, args(small.path())).code == 0 ? high : low) = mid;
    }
    QVERIFY(QFile::remove(target));

    const KolvexRun::Result r = capped(session, high + 8, args(m_tree.path()));

    QVERIFY2(r.code == 1, qPrintable(QStringLiteral("status %1 under %2 MiB: %3")
                                         .arg(r.code)
                                         .arg(high + 8)
                                         .arg(r.errText())));
    QVERIFY2(r.errText().startsWith(QStringLiteral("kolvex: メモリが足りないため、")),
             qPrintable(r.errText()));
    QVERIFY2(!r.err.contains("terminate") && !r.err.contains("std::"), r.err.constData());
    QCOMPARE(KolvexRun::entries(out.path()), QStringList());
}

QTEST_GUILESS_MAIN(tst_ListJobMemory)
#include "tst_listjobmemory.moc"
