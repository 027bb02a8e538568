#include "app/Usage.h"
#include "common/KolvexRun.h"

#include <QFile>
#include <QTest>

using KolvexRun::Result;

namespace {

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

// Every name the table gives the options of `command` and the common ones, with whether it
// takes a value.
QList<std::pair<QString, bool>> spellings(const Usage::Command &command)
{
    QList<std::pair<QString, bool>> all;
    std::vector<Usage::Option> options = command.options;
    options.insert(options.end(), Usage::commonOptions().begin(), Usage::commonOptions().end());
    for (const Usage::Option &o : options) {
        const bool takes = !o.argument.empty();
        if (o.shortName != 0)
            all.append({QString(QLatin1Char('-')) + QLatin1Char(o.shortName), takes});
        for (const std::string &n : o.longNames)
            all.append({QStringLiteral("--") + text(n), takes});
    }
    return all;
}

} // namespace

// The usage table against the program: --help is printed from it as it always read, and
// every option and value the table names (so the page and the completions offer) is one the
// program takes.
class tst_Usage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void helpReadsAsBefore_data();
    void helpReadsAsBefore();
    void everyOptionIsTaken_data();
    void everyOptionIsTaken();
    void everyWordIsTaken_data();
    void everyWordIsTaken();
    void oneCommandHelpOrAList();

private:
    KolvexRun::Session m_session;
};

void tst_Usage::helpReadsAsBefore_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("commandOwn"); // else kolvex's own, without a command
    QTest::newRow("kolvex list --help")
        << QStringList{QStringLiteral("list"), QStringLiteral("--help")} << true;
    QTest::newRow("kolvex list -h")
        << QStringList{QStringLiteral("list"), QStringLiteral("-h")} << true;
    QTest::newRow("kolvex --help") << QStringList{QStringLiteral("--help")} << false;
    QTest::newRow("kolvex -h") << QStringList{QStringLiteral("-h")} << false;
}

void tst_Usage::helpReadsAsBefore()
{
    QFETCH(QStringList, args);
    QFETCH(bool, commandOwn);
    const Result r = m_session.run(args);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray());
    if (commandOwn) {
        // Byte for byte as it has always read.
        QFile expected(QStringLiteral(KOLVEX_SOURCE_DIR "/tests/app/data/help.txt"));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        QCOMPARE(r.outText(), QString::fromUtf8(expected.readAll()));
    } else {
        // With one command, that command's; with more, the list of them.
        QCOMPARE(r.outText(), text(Usage::helpText(Usage::commands())));
    }
}

void tst_Usage::everyOptionIsTaken_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("spelling");
    QTest::addColumn<bool>("takesValue");
    for (const Usage::Command &c : Usage::commands())
        for (const auto &[spelling, takes] : spellings(c))
            QTest::newRow(qPrintable(text(c.name) + QLatin1Char(' ') + spelling))
                << text(c.name) << spelling << takes;
}

void tst_Usage::everyOptionIsTaken()
{
    QFETCH(QString, command);
    QFETCH(QString, spelling);
    QFETCH(bool, takesValue);

    // The parser names the first option it does not know: here the one after ours.
    QStringList args{command, spelling};
    if (takesValue)
        args << QStringLiteral("1");
    args << QStringLiteral("--not-an-option");
    Result r = m_session.run(args);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.errText().contains(QStringLiteral("不明なオプションです: --not-an-option")),
             r.err.constData());

    // It takes a value exactly when the table gives it an argument.
    if (takesValue) {
        r = m_session.run({command, spelling});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.errText().contains(QStringLiteral("値がありません: ") + spelling),
                 r.err.constData());
    } else if (spelling.startsWith(QLatin1String("--"))) {
        r = m_session.run({command, spelling + QStringLiteral("=1")});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.errText().contains(QStringLiteral("値は取りません: ") + spelling),
                 r.err.constData());
    }
}

void tst_Usage::everyWordIsTaken_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QStringList>("operands");
    QTest::addColumn<bool>("taken");
    for (const Usage::Command &c : Usage::commands()) {
        // Operands that are not there: the run fails on them after the arguments were taken.
        QStringList operands;
        for (const Usage::Operand &o : c.operands)
            operands << QStringLiteral("/nonexistent/") + text(o.name);
        for (const Usage::Option &o : c.options) {
            if (o.words.empty())
                continue;
            const QString option = QStringLiteral("--") + text(o.longNames.front());
            const QString row = text(c.name) + QLatin1Char(' ') + option + QLatin1Char(' ');
            for (const std::string &w : o.words)
                QTest::newRow(qPrintable(row + text(w)))
                    << text(c.name) << option << text(w) << operands << true;
            // The option does look at its word.
            QTest::newRow(qPrintable(row + QStringLiteral("not-a-word")))
                << text(c.name) << option << QStringLiteral("not-a-word") << operands << false;
        }
    }
}

void tst_Usage::everyWordIsTaken()
{
    QFETCH(QString, command);
    QFETCH(QString, option);
    QFETCH(QString, word);
    QFETCH(QStringList, operands);
    QFETCH(bool, taken);
    const Result r = m_session.run(QStringList{command, option, word} + operands);
    // A bad argument is status 2 with the pointer to --help; any other failure came after the
    // arguments were taken.
    const bool refused = r.code == 2 && r.errText().contains(QStringLiteral("kolvex ") + command +
                                                             QStringLiteral(" --help"));
    QVERIFY2(refused != taken, r.err.constData());
    QVERIFY2(r.code > 0, r.err.constData());
}

void tst_Usage::oneCommandHelpOrAList()
{
    const Usage::Command &list = *Usage::command("list");
    QCOMPARE(text(Usage::helpText(std::vector<Usage::Command>{list})), text(Usage::helpText(list)));

    // With a second command, kolvex --help lists them and names each one's own help.
    Usage::Command other = list;
    other.name = "other";
    other.summary = "ほかのこと。";
    const QString both = text(Usage::helpText(std::vector<Usage::Command>{list, other}));
    QVERIFY2(both.contains(QStringLiteral("\n  list   ") + text(list.summary) + QLatin1Char('\n')),
             qPrintable(both));
    QVERIFY2(both.contains(QStringLiteral("\n  other  ほかのこと。\n")), qPrintable(both));
    QVERIFY2(both.contains(QStringLiteral("kolvex コマンド --help")), qPrintable(both));
    QVERIFY2(both.contains(QStringLiteral("  -h, --help           この説明\n")), qPrintable(both));
}

QTEST_MAIN(tst_Usage)
#include "tst_usage.moc"
