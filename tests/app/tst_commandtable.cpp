#include "app/CommandTable.h"
#include "app/Usage.h"

#include <QTest>

// The commands the program runs are the ones its usage names: --help, the manual page and the
// completions offer no command the program refuses, and no command runs without its usage,
// from which it takes its options.
class tst_CommandTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameCommandsAsTheUsage();
};

void tst_CommandTable::sameCommandsAsTheUsage()
{
    QStringList run, described;
    for (const CommandTable::Entry &e : CommandTable::entries()) {
        run << QString::fromLatin1(e.name);
        QVERIFY(e.run);
        QCOMPARE(CommandTable::find(run.last()), &e);
    }
    for (const Usage::Command &c : Usage::commands())
        described << QString::fromStdString(c.name);
    QCOMPARE(run.removeDuplicates(), 0);
    run.sort();
    described.sort();
    QCOMPARE(run, described);
    QCOMPARE(CommandTable::find(u"lst"), nullptr);
    QCOMPARE(CommandTable::find(u""), nullptr);
}

QTEST_GUILESS_MAIN(tst_CommandTable)
#include "tst_commandtable.moc"
