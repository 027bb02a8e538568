// Hostile templates and workbooks, each read in a child process under a memory limit, with a
// generous time limit as a guard against a hang: as the template of the command line, found
// where the program finds it (the resources folder of a copy of the program), and as the
// workbook chosen with File → Open (the open-workbook run, in a child of this test program).
// The fixtures are copies of the shipped template made hostile by common/hostile_zip.py.

#include "base/RunFeedback.h"
#include "base/SharedState.h"
#include "commands/OpenWorkbook.h"
#include "common/KolvexRun.h"
#include "common/RecordingViewer.h"
#include "common/ScriptedPrompts.h"
#include "report/Viewer.h"
#include "report/XlsReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

const QString kSource = QStringLiteral(KOLVEX_SOURCE_DIR);
const QString kShipped = kSource + QStringLiteral("/res/Kolvex.xl_");
const QString kGenerator = kSource + QStringLiteral("/tests/common/hostile_zip.py");
const QString kPython = QStringLiteral("/usr/bin/python3");
// Set in a child of this program: the workbook its open-workbook run is to choose.
const char kChosenVariable[] = "KOLVEX_TEST_CHOSEN_BOOK";
// Far more than a sound run takes, far less than reading a part's claims would.
constexpr qint64 kMemoryLimit = qint64(1) << 30;
constexpr int kTimeoutMs = 300000;

// The children run under the memory limit; the sanitizers reserve more address space than
// that for themselves, so under them the children run without it.
QStringList limited(const QString &program)
{
#if defined(__SANITIZE_ADDRESS__)
    return {program};
#else
    return {QStringLiteral("prlimit"), QStringLiteral("--as=%1").arg(kMemoryLimit),
            QStringLiteral("--"), program};
#endif
}

QString word(const char *text)
{
    return QString::fromUtf8(text);
}
QString word(const QString &text)
{
    return text;
}
template <typename... Words> QStringList words(const Words &...w)
{
    return QStringList{word(w)...};
}

// The child: File → Open's run on the chosen workbook. Says on standard output what became of
// it and what the person was told.
int openChosen(int argc, char **argv, const QString &chosen)
{
    QCoreApplication app(argc, argv);
    SharedState state;
    XlsReport report;
    ScriptedPrompts prompts;
    prompts.openAnswer = chosen;
    RunFeedback feedback;
    RecordingViewer viewer;
    OpenWorkbookRun run(state, report, prompts, feedback, viewer);
    const OpenWorkbookRun::Outcome outcome = run.run();
    const QString told = prompts.errors.join(QLatin1Char('\n'));
    const QByteArray out = (outcome == OpenWorkbookRun::Outcome::Opened ? QByteArray("opened ")
                                                                        : QByteArray("failed ")) +
                           viewer.opened.join(QLatin1Char(' ')).toUtf8() + '\n' + told.toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}

} // namespace

class tst_HostileBooks : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_program; // a copy of kolvex, whose resources folder holds the template under test
    QString m_tree;    // the folder the command line lists
    int m_made = 0;

    QString templateInPlace() const
    {
        return QFileInfo(m_program).path() + QStringLiteral("/res/Kolvex.xl_");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString folder = m_dir.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/res")));
        m_program = folder + QStringLiteral("/kolvex");
        QVERIFY(QFile::copy(QStringLiteral(KOLVEX_BINARY), m_program));
        QVERIFY(QFile(m_program).setPermissions(QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ExeOwner));
        m_tree = m_dir.filePath(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(m_tree));
        QFile file(m_tree + QStringLiteral("/a.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a");
    }

    void hostile_data()
    {
        QTest::addColumn<QStringList>("make");   // hostile_zip.py's KIND [PART] [ARGUMENT]
        QTest::addColumn<QString>("part");       // the part or entry the messages name
        QTest::addColumn<QString>("asTemplate"); // a piece of the command line's message
        QTest::addColumn<QString>("asChosen");   // and of File → Open's; empty: it opens
        const QString styles = QStringLiteral("xl/styles.xml");
        const QString sheet = QStringLiteral("xl/worksheets/sheet1.xml");
        const QString pastCap = QStringLiteral("展開すると 64 MiB を超える");

        QTest::newRow("a part that declares 0xFFFFFFF0 bytes")
            << words("declared", styles, "0xFFFFFFF0") << styles
            << "記録されたサイズ (4294967280 バイト) と違います"
            << "記録されたサイズ (4294967280 バイト) と違います";
        QTest::newRow("a sheet that inflates past its declared size")
            << words("declared", sheet, "100") << sheet
            << "記録されたサイズ (100 バイト) を超えます"
            << "記録されたサイズ (100 バイト) を超えます";
        // A chosen book's styles are streamed through, and hold what they declare.
        QTest::newRow("styles of 100 MiB of valid XML")
            << words("inflates", styles, "100") << styles << pastCap << "";
        QTest::newRow("a workbook part of 100 MiB of valid XML")
            << words("inflates", "xl/workbook.xml", "100") << "xl/workbook.xml" << pastCap
            << pastCap;
        // A list made earlier may be big: its sheet is streamed through, never read whole.
        QTest::newRow("a sheet of 100 MiB of rows")
            << words("rows", sheet, "100") << sheet << pastCap << "";
        QTest::newRow("styles compressed with bzip2")
            << words("method", styles, "bzip2") << styles << "方式 (bzip2)"
            << "方式 (bzip2)";
        QTest::newRow("a part copied as it is, compressed with LZMA")
            << words("method", "docProps/app.xml", "lzma") << "docProps/app.xml"
            << "方式 (LZMA)"
            << "方式 (LZMA)";
        QTest::newRow("corrupt deflate data in a part copied as it is")
            << words("corrupt", "docProps/core.xml") << "docProps/core.xml"
            << "圧縮されたデータが正しくありません"
            << "圧縮されたデータが正しくありません";
        QTest::newRow("a wrong CRC in a part copied as it is")
            << words("crc", "xl/theme/theme1.xml") << "xl/theme/theme1.xml"
            << "CRC が記録と一致しません"
            << "CRC が記録と一致しません";
        QTest::newRow("an entry named with ..") << words("name", "../evil.xml") << "../evil.xml"
                                                << "「..」を含む"
                                                << "「..」を含む";
        QTest::newRow("an entry named with a leading /")
            << words("name", "/xl/evil.xml") << "/xl/evil.xml"
            << "「/」で始まる"
            << "「/」で始まる";
        QTest::newRow("an entry named with a drive letter")
            << words("name", "C:/evil.xml") << "C:/evil.xml"
            << "ドライブ名で始まる"
            << "ドライブ名で始まる";
        QTest::newRow("an entry held twice")
            << words("twice", styles) << styles << styles + QStringLiteral(" が2つある")
            << styles + QStringLiteral(" が2つある");
        // What a spreadsheet makes of a chosen book's rows is its own affair.
        QTest::newRow("a template row past the row limit")
            << words("last-row", sheet, "1048577") << sheet
            << "行数がExcelの上限 (1,048,576行) を超えています"
            << "";
        QTest::newRow("a template row on the last row")
            << words("last-row", sheet, "1048576") << sheet << ""
            << "";
        QTest::newRow("the shipped template as it is") << words("copy") << ""
                                                       << ""
                                                       << "";
    }

    void hostile()
    {
        QFETCH(QStringList, make);
        QFETCH(QString, part);
        QFETCH(QString, asTemplate);
        QFETCH(QString, asChosen);
        const QString book = m_dir.filePath(QStringLiteral("hostile-%1.xlsx").arg(++m_made));
        QProcess generator;
        generator.start(kPython, QStringList{kGenerator, kShipped, book} + make);
        QVERIFY(generator.waitForFinished(kTimeoutMs));
        QVERIFY2(generator.exitCode() == 0, generator.readAllStandardError().constData());

        // As the template the command line finds beside the program.
        QFile::remove(templateInPlace());
        QVERIFY(QFile::copy(book, templateInPlace()));
        KolvexRun::Session session;
        const QString out = session.home() + QStringLiteral("/list.xlsx");
        {
            QProcess p;
            p.setProcessEnvironment(session.processEnvironment());
            const QStringList command = limited(m_program);
            p.start(command.first(),
                    command.mid(1) + QStringList{QStringLiteral("list"), QStringLiteral("-q"),
                                                 QStringLiteral("-o"), out, m_tree});
            const KolvexRun::Result r = KolvexRun::Session::finish(p, kTimeoutMs);
            const QString told = r.errText();
            if (asTemplate.isEmpty()) {
                QVERIFY2(r.code == 0, qPrintable(told));
                QVERIFY(QFileInfo(out).size() > 0);
            } else {
                QVERIFY2(r.code == 1,
                         qPrintable(QString::number(r.code) + QLatin1Char(' ') + told));
                QVERIFY2(told.contains(QStringLiteral("テンプレートのブック ") + templateInPlace()),
                         qPrintable(told));
                QVERIFY2(told.contains(part), qPrintable(told));
                QVERIFY2(told.contains(asTemplate), qPrintable(told));
                QVERIFY(!QFileInfo::exists(out));
            }
        }

        // As the workbook chosen with File → Open.
        QProcess p;
        QProcessEnvironment env = session.processEnvironment();
        env.insert(QLatin1String(kChosenVariable), book);
        p.setProcessEnvironment(env);
        const QStringList command = limited(QCoreApplication::applicationFilePath());
        p.start(command.first(), command.mid(1));
        const KolvexRun::Result r = KolvexRun::Session::finish(p, kTimeoutMs);
        QCOMPARE(r.code, 0);
        const QString told = r.outText();
        if (asChosen.isEmpty()) {
            QCOMPARE(told, QStringLiteral("opened ") + book + QLatin1Char('\n'));
        } else {
            QVERIFY2(told.startsWith(QStringLiteral("failed \nKolvex|Err")), qPrintable(told));
            // The chosen book, not a template.
            QVERIFY2(told.contains(QStringLiteral("ブック ") + book), qPrintable(told));
            QVERIFY2(!told.contains(QStringLiteral("テンプレート")), qPrintable(told));
            QVERIFY2(told.contains(part), qPrintable(told));
            QVERIFY2(told.contains(asChosen), qPrintable(told));
        }
    }
};

int main(int argc, char **argv)
{
    if (const QByteArray chosen = qgetenv(kChosenVariable); !chosen.isEmpty())
        return openChosen(argc, argv, QString::fromLocal8Bit(chosen));
    QCoreApplication app(argc, argv);
    tst_HostileBooks test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostilebooks.moc"
