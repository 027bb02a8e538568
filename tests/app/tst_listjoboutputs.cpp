#include "base/EraDate.h"
#include "common/CsvText.h"
#include "common/KolvexRun.h"
#include "common/TestTree.h"
#include "common/Workbook.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using KolvexRun::entries;
using KolvexRun::readAll;
using KolvexRun::Result;
using TestTree::Tree;

namespace {

QString today()
{
    return EraDateText(QDate::currentDate());
}

// The volume label in every record of a CSV file, or in column F of a workbook; empty when the
// file holds no rows.
QString labelIn(const QString &path)
{
    if (path.endsWith(QLatin1String(".xlsx"))) {
        const QJsonObject cells = TestWorkbook::read(path)[QStringLiteral("cells")].toObject();
        return cells[QStringLiteral("F2")].toObject()[QStringLiteral("v")].toString();
    }
    QByteArray bytes = readAll(path);
    const QList<QStringList> records = CsvText::parse(QString::fromLatin1(bytes));
    QSet<QString> labels;
    for (qsizetype i = 1; i < records.size(); ++i)
        labels.insert(records[i].value(5));
    return labels.size() == 1 ? *labels.begin() : QStringLiteral("<mixed>");
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

class tst_ListJobOutputs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void concurrentProposedNames_data();
    void concurrentProposedNames();
    void directTargets_data();
    void directTargets();
    void pipeClosedEarly();
    void readOnlyTargets_data();
    void readOnlyTargets();

private:
    std::unique_ptr<KolvexRun::Session> m_session;
    std::unique_ptr<QTemporaryDir> m_out;
    std::unique_ptr<Tree> m_tree;
    QString out(const QString &name) const { return m_out->path() + QLatin1Char('/') + name; }
};

void tst_ListJobOutputs::init()
{
    m_session = std::make_unique<KolvexRun::Session>();
    m_out = std::make_unique<QTemporaryDir>();
    m_tree = std::make_unique<Tree>();
    QVERIFY(m_out->isValid());
    m_session->workingDirectory = m_tree->root();
    m_tree->file(QStringLiteral("a.txt"), "aaa");
    m_tree->file(QStringLiteral("sub/b.txt"), "b");
}

void tst_ListJobOutputs::concurrentProposedNames_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("CSV") << QStringLiteral("--csv");
}

// Runs that end at the same moment each claim a name of their own: no list is lost or
// written over, and a link lying under the proposed name is neither replaced nor followed.
void tst_ListJobOutputs::concurrentProposedNames()
{
    QFETCH(QString, format);
    constexpr int kRuns = 16;
    const QString suffix =
        format == QLatin1String("--csv") ? QStringLiteral(".csv") : QStringLiteral(".xlsx");
    const QString folder = m_session->kolvexFolder();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(out(QStringLiteral("outside"))));
    const QString victim = out(QStringLiteral("outside/victim") + suffix);
    QVERIFY(QFile::link(victim, folder + QLatin1Char('/') + today() + suffix));

    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        m_session->start(*runs.back(), {QStringLiteral("list"), m_tree->root(), format,
                                        QStringLiteral("--label"), QStringLiteral("RUN%1").arg(i)});
    }
    QMap<QString, QString> labelOfFile;
    for (int i = 0; i < kRuns; ++i) {
        const Result r = KolvexRun::Session::finish(*runs[size_t(i)], 300000);
        QCOMPARE(r.code, 0);
        const QString prefix = QStringLiteral("2 行: ");
        QVERIFY2(r.outText().startsWith(prefix), r.out.constData());
        const QString file = r.outText().mid(prefix.size()).trimmed();
        QVERIFY2(!labelOfFile.contains(file), qPrintable(file));
        labelOfFile[file] = QStringLiteral("RUN%1").arg(i);
    }
    QStringList expected{today() + suffix};
    for (int n = 2; n <= kRuns + 1; ++n)
        expected << today() + QStringLiteral("_%1").arg(n) + suffix;
    expected.sort();
    QCOMPARE(entries(folder), expected);
    for (auto it = labelOfFile.cbegin(); it != labelOfFile.cend(); ++it)
        QCOMPARE(labelIn(it.key()), it.value());
    QVERIFY(S_ISLNK(modeOf(folder + QLatin1Char('/') + today() + suffix)));
    QCOMPARE(entries(out(QStringLiteral("outside"))), QStringList());
}

void tst_ListJobOutputs::directTargets_data()
{
    QTest::addColumn<QString>("kind"); // null, fifo, stdout
    QTest::addColumn<QString>("format");
    QTest::newRow("CSV into /dev/null") << QStringLiteral("null") << QStringLiteral("--csv");
    QTest::newRow("CSV into a FIFO") << QStringLiteral("fifo") << QStringLiteral("--csv");
    QTest::newRow("CSV into /dev/stdout") << QStringLiteral("stdout") << QStringLiteral("--csv");
    QTest::newRow("CSV into -") << QStringLiteral("-") << QStringLiteral("--csv");
}

// A device, a FIFO or standard output is written into, as a shell redirection does, and
// stays what it was.
void tst_ListJobOutputs::directTargets()
{
    QFETCH(QString, kind);
    QFETCH(QString, format);
    const QString fifo = out(QStringLiteral("pipe"));
    QString target = kind == QLatin1String("null")     ? QStringLiteral("/dev/null")
                     : kind == QLatin1String("stdout") ? QStringLiteral("/dev/stdout")
                     : kind == QLatin1String("-")      ? QStringLiteral("-")
                                                       : fifo;
    if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);

    QProcess p;
    m_session->start(p, {QStringLiteral("list"), m_tree->root(), format, QStringLiteral("-o"),
                         target, QStringLiteral("--label"), QStringLiteral("L")});
    QByteArray got;
    if (kind == QLatin1String("fifo")) {
        QFile reader(fifo);
        QVERIFY(reader.open(QIODevice::ReadOnly)); // waits for the writer
        got = reader.readAll();
    }
    const Result r = KolvexRun::Session::finish(p, 120000);
    QCOMPARE(r.code, 0);
    if (kind == QLatin1String("stdout") || kind == QLatin1String("-"))
        got = r.out;
    const QString shown = kind == QLatin1String("-") ? QStringLiteral("標準出力") : target;
    // The summary never mixes with a list on standard output.
    const bool toStdout = kind == QLatin1String("stdout") || kind == QLatin1String("-");
    QCOMPARE(toStdout ? r.errText() : r.outText(),
             QStringLiteral("2 行: ") + shown + QLatin1Char('\n'));
    if (kind != QLatin1String("null")) {
        const QList<QStringList> records = CsvText::parse(QString::fromLatin1(got));
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[1].value(5), QStringLiteral("L"));
    }
    if (kind == QLatin1String("null"))
        QVERIFY(S_ISCHR(modeOf(QStringLiteral("/dev/null"))));
    if (kind == QLatin1String("fifo"))
        QVERIFY(S_ISFIFO(modeOf(fifo)));
    QCOMPARE(entries(m_out->path()),
             kind == QLatin1String("fifo") ? QStringList{QStringLiteral("pipe")} : QStringList());
}

// `kolvex list T -o - --csv | head`: the reader may stop early; what it read is the list's
// start.
void tst_ListJobOutputs::pipeClosedEarly()
{
    for (int i = 0; i < 3000; ++i) {
        QFile f(m_tree->path(QStringLiteral("many/file%1.txt").arg(i)));
        if (i == 0)
            QVERIFY(QDir().mkpath(m_tree->path(QStringLiteral("many"))));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const Result r = m_session->shell(QStringLiteral(
        "\"$KOLVEX\" list . -o - --csv -q | head -n 3; echo \"${PIPESTATUS[0]}\" >&2"));
    QCOMPARE(r.code, 0);
    const QList<QByteArray> lines = r.out.split('\n');
    QCOMPARE(lines.size(), 4); // three lines and what follows the last line break
    QVERIFY(lines[0].startsWith("\"\x83\x74\x83\x40")); // the heading in code page 932
    QVERIFY(lines[1].endsWith("\"F\"\r"));
    // Ended by the closed pipe, as a filter is, or done before it closed.
    const QByteArray status = r.err.trimmed();
    QVERIFY2(status == "0" || status == "141", r.err.constData());
}

void tst_ListJobOutputs::readOnlyTargets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // readonly, link
    QTest::newRow("read-only CSV") << QStringLiteral("list.csv") << QStringLiteral("readonly");
    QTest::newRow("CSV through a link") << QStringLiteral("list.csv") << QStringLiteral("link");
}

// As an ordinary user: a file the person may not write is refused and kept; a link is written
// through to the file it names, which keeps its mode.
void tst_ListJobOutputs::readOnlyTargets()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    if (!m_session->canRunAs(QStringLiteral("nobody")))
        QSKIP("cannot run as nobody");
    QVERIFY(::chmod(QFile::encodeName(m_out->path()).constData(), 0777) == 0);
    QVERIFY(::chmod(QFile::encodeName(m_tree->root()).constData(), 0755) == 0);
    const QString real = out(QStringLiteral("real-") + name);
    {
        QFile f(real);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    const mode_t mode = kind == QLatin1String("readonly") ? 0444 : 0640;
    QVERIFY(::chmod(QFile::encodeName(real).constData(), mode) == 0);
    QVERIFY(::chown(QFile::encodeName(real).constData(), 65534, 65534) == 0);
    QString target = real;
    if (kind == QLatin1String("link")) {
        target = out(name);
        QVERIFY(QFile::link(real, target));
    }
    const QStringList before = entries(m_out->path());

    m_session->runAs = QStringLiteral("nobody");
    const Result r =
        m_session->run({QStringLiteral("list"), m_tree->root(), QStringLiteral("-o"), target});
    QCOMPARE(entries(m_out->path()), before);
    QCOMPARE(int(modeOf(real) & 07777), int(mode));
    if (kind == QLatin1String("readonly")) {
        QCOMPARE(r.code, 1);
        QVERIFY2(r.errText().contains(target + QStringLiteral(" (Permission denied)")),
                 r.err.constData());
        QCOMPARE(readAll(real), QByteArray("old"));
    } else {
        QCOMPARE(r.code, 0);
        QVERIFY(S_ISLNK(modeOf(target)));
        QVERIFY(readAll(real).size() > 100);
    }
}

QTEST_GUILESS_MAIN(tst_ListJobOutputs)
#include "tst_listjoboutputs.moc"
