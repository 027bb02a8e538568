#include "common/CsvText.h"
#include "common/TestTree.h"
#include "common/Workbook.h"
#include "base/EraDate.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using TestTree::Tree;

namespace {

struct Run
{
    int code = -1;
    QString out;
    QString err;
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The records after the heading, read as the ASCII the fixtures' names are made of.
QList<QStringList> records(const QString &csvPath)
{
    QByteArray bytes = readAll(csvPath);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QList<QStringList> all = CsvText::parse(QString::fromUtf8(bytes));
    if (!all.isEmpty())
        all.removeFirst();
    return all;
}

// "F:sub/name" for each record, relative to `root`, sorted.
QStringList rowNames(const QString &csvPath, const QString &root)
{
    QStringList rows;
    for (const QStringList &r : records(csvPath)) {
        if (r.size() != 7)
            return {QStringLiteral("bad record: ") + r.join(QLatin1Char('|'))};
        QString dir = r[1].mid(root.size());
        while (dir.startsWith(QLatin1Char('/')))
            dir.remove(0, 1);
        rows << r[6] + QLatin1Char(':') + (dir.isEmpty() ? r[0] : dir + QLatin1Char('/') + r[0]);
    }
    rows.sort();
    return rows;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class tst_ListJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void badArguments_data();
    void badArguments();
    void listsTree();
    void proposedNameInDocuments();
    void flagsOverrideStoreAndAreNotStored();
    void volumeLabel();
    void encodings();
    void unwritableOutput();
    void unreadableFolderCounted();
    void workbook_data();
    void workbook();
    void workbookOfEmptyFolder();
    void workbookUnwritable();

private:
    Run kolvex(const QStringList &args, const QString &runAs = QString());
    void makeTree();
    QString storeFile() const { return m_config->path() + QStringLiteral("/Kolvex/Kolvex.ini"); }

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_config;
    std::unique_ptr<QTemporaryDir> m_out;
    std::unique_ptr<Tree> m_tree;
};

void tst_ListJob::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_config = std::make_unique<QTemporaryDir>();
    m_out = std::make_unique<QTemporaryDir>();
    m_tree = std::make_unique<Tree>();
    QVERIFY(m_home->isValid() && m_config->isValid() && m_out->isValid());
    QVERIFY2(QFileInfo(QStringLiteral(KOLVEX_BINARY)).isExecutable(), KOLVEX_BINARY);
}

// Three levels below the start folder, one file each, plus a second file at the top.
void tst_ListJob::makeTree()
{
    m_tree->file(QStringLiteral("a.txt"), "aaa");
    m_tree->file(QStringLiteral("b.dat"), "bbbbbbb");
    m_tree->file(QStringLiteral("sub/c.txt"), "c");
    m_tree->file(QStringLiteral("sub/deeper/d.txt"), "dd");
    m_tree->file(QStringLiteral("sub/deeper/deepest/e.txt"), "eeeee");
}

Run tst_ListJob::kolvex(const QStringList &args, const QString &runAs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config->path());
    env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));

    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_tree->root());
    if (runAs.isEmpty()) {
        p.start(QStringLiteral(KOLVEX_BINARY), args);
    } else {
        p.start(QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), runAs, QStringLiteral("--"),
                            QStringLiteral(KOLVEX_BINARY)} +
                    args);
    }
    Run r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("kolvex did not finish");
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    // In the sanitizer build a report would otherwise show only as an unexpected status.
    if (r.err.contains(QLatin1String("Sanitizer")) ||
        r.err.contains(QLatin1String("runtime error:")))
        qWarning().noquote() << r.err;
    return r;
}

void tst_ListJob::badArguments_data()
{
    QTest::addColumn<QStringList>("args"); // @ROOT@ the tree, @OUT@ the output file
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // a part of what standard error says

    const QString root = QStringLiteral("@ROOT@"), out = QStringLiteral("@OUT@");
    const QString csv = QStringLiteral("--csv");
    const QString usage = QStringLiteral("usage: kolvex list");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("lst"), root} << 2 << usage;
    QTest::newRow("no folder") << QStringList{QStringLiteral("list")} << 2 << usage;
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("list"), root, QStringLiteral("--bogus"), csv, out} << 2
        << QStringLiteral("--bogus");
    QTest::newRow("two folders") << QStringList{QStringLiteral("list"), root, root, csv, out} << 2
                                 << usage;
    QTest::newRow("depth not a number")
        << QStringList{QStringLiteral("list"), root, QStringLiteral("--depth"),
                       QStringLiteral("x"),    csv,  out}
        << 2 << QStringLiteral("--depth");
    QTest::newRow("depth not whole")
        << QStringList{QStringLiteral("list"), root, QStringLiteral("--depth"),
                       QStringLiteral("2.5"),  csv,  out}
        << 2 << QStringLiteral("--depth");
    QTest::newRow("depth out of range")
        << QStringList{QStringLiteral("list"),  root, QStringLiteral("--depth"),
                       QStringLiteral("99999"), csv,  out}
        << 2 << QStringLiteral("--depth");
    QTest::newRow("depth without value")
        << QStringList{QStringLiteral("list"), root, csv, out, QStringLiteral("--depth")} << 2
        << QStringLiteral("--depth");
    QTest::newRow("bad encoding")
        << QStringList{QStringLiteral("list"),   root, QStringLiteral("--encoding"),
                       QStringLiteral("latin1"), csv,  out}
        << 2 << QStringLiteral("--encoding");
    QTest::newRow("folder missing")
        << QStringList{QStringLiteral("list"), root + QStringLiteral("/nowhere"), csv, out} << 1
        << QStringLiteral("/nowhere");
    QTest::newRow("folder is a file")
        << QStringList{QStringLiteral("list"), root + QStringLiteral("/a.txt"), csv, out} << 1
        << QStringLiteral("/a.txt");
}

// A refused run says why on standard error, prints no summary and writes nothing.
void tst_ListJob::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);

    makeTree();
    const QString out = m_out->path() + QStringLiteral("/list.csv");
    args.replaceInStrings(QStringLiteral("@ROOT@"), m_tree->root());
    args.replaceInStrings(QStringLiteral("@OUT@"), out);
    message.replace(QStringLiteral("@ROOT@"), m_tree->root());

    const Run r = kolvex(args);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QCOMPARE(QDir(m_out->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QVERIFY(!QFileInfo::exists(m_home->path() + QStringLiteral("/Documents")));
}

void tst_ListJob::listsTree()
{
    makeTree();
    const QString out = m_out->path() + QStringLiteral("/list.csv");
    const Run r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), out,
                          QStringLiteral("--label"), QStringLiteral("VOL1")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());

    // One summary line naming the rows and the file.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(QStringLiteral("5 行")), qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(out), qPrintable(lines[0]));

    QCOMPARE(rowNames(out, m_tree->root()),
             sorted({QStringLiteral("F:a.txt"), QStringLiteral("F:b.dat"),
                     QStringLiteral("F:sub/c.txt"), QStringLiteral("F:sub/deeper/d.txt"),
                     QStringLiteral("F:sub/deeper/deepest/e.txt")}));
    for (const QStringList &rec : records(out)) {
        QCOMPARE(rec[3], QStringLiteral("2024/03/05"));
        QCOMPARE(rec[4], QStringLiteral("09:05:00"));
        QCOMPARE(rec[5], QStringLiteral("VOL1"));
        if (rec[0] == QLatin1String("b.dat"))
            QCOMPARE(rec[2], QStringLiteral("7"));
    }

    const Run quiet = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), out,
                              QStringLiteral("--quiet")});
    QCOMPARE(quiet.code, 0);
    QCOMPARE(quiet.out, QString());
    QCOMPARE(records(out).size(), 5);

    // Folder rows and the filter, for this run only.
    const Run again =
        kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), out,
                QStringLiteral("--folders"), QStringLiteral("--pattern"), QStringLiteral("*.TXT")});
    QCOMPARE(again.code, 0);
    QCOMPARE(rowNames(out, m_tree->root()),
             sorted({QStringLiteral("F:a.txt"), QStringLiteral("D:sub"),
                     QStringLiteral("F:sub/c.txt"), QStringLiteral("D:sub/deeper"),
                     QStringLiteral("F:sub/deeper/d.txt"), QStringLiteral("D:sub/deeper/deepest"),
                     QStringLiteral("F:sub/deeper/deepest/e.txt")}));
}

// Without a file name the list goes to the user's Kolvex folder, named after today's era date,
// and never over an earlier list.
void tst_ListJob::proposedNameInDocuments()
{
    makeTree();
    const QString folder = m_home->path() + QStringLiteral("/Documents/Kolvex/");
    const QString day = EraDateText(QDate::currentDate());

    const Run first = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv")});
    QCOMPARE(first.code, 0);
    const QString firstPath = folder + day + QStringLiteral(".csv");
    QVERIFY2(first.out.contains(firstPath), qPrintable(first.out));
    QCOMPARE(records(firstPath).size(), 5);

    const Run second = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"),
                               QStringLiteral("--depth"), QStringLiteral("1")});
    QCOMPARE(second.code, 0);
    const QString secondPath = folder + day + QStringLiteral("_2.csv");
    QVERIFY2(second.out.contains(secondPath), qPrintable(second.out));
    QCOMPARE(records(secondPath).size(), 2);
    QCOMPARE(records(firstPath).size(), 5);
}

void tst_ListJob::flagsOverrideStoreAndAreNotStored()
{
    makeTree();
    QVERIFY(QDir().mkpath(m_config->path() + QStringLiteral("/Kolvex")));
    const QByteArray store = "[option]\nsplash=False\ncsv=True\nNest=1\nFolder=True\n";
    {
        QFile f(storeFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(store);
    }
    const QString out = m_out->path() + QStringLiteral("/list.csv");

    // The stored depth holds when no flag says otherwise.
    Run r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), out});
    QCOMPARE(r.code, 0);
    QCOMPARE(rowNames(out, m_tree->root()),
             sorted({QStringLiteral("F:a.txt"), QStringLiteral("F:b.dat")}));

    r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), out,
                QStringLiteral("--depth"), QStringLiteral("3"), QStringLiteral("--folders")});
    QCOMPARE(r.code, 0);
    QCOMPARE(
        rowNames(out, m_tree->root()),
        sorted({QStringLiteral("F:a.txt"), QStringLiteral("F:b.dat"), QStringLiteral("D:sub"),
                QStringLiteral("F:sub/c.txt"), QStringLiteral("D:sub/deeper"),
                QStringLiteral("F:sub/deeper/d.txt"), QStringLiteral("D:sub/deeper/deepest")}));
    QCOMPARE(readAll(storeFile()), store);

    // The stored csv option picks the CSV writer when neither output is named.
    r = kolvex({QStringLiteral("list"), m_tree->root()});
    QCOMPARE(r.code, 0);
    const QString proposed = m_home->path() + QStringLiteral("/Documents/Kolvex/") +
                             EraDateText(QDate::currentDate()) + QStringLiteral(".csv");
    QVERIFY2(r.out.contains(proposed), qPrintable(r.out));
    QCOMPARE(records(proposed).size(), 2);
    QCOMPARE(readAll(storeFile()), store);
}

void tst_ListJob::volumeLabel()
{
    makeTree();
    const QString out = m_out->path() + QStringLiteral("/list.csv");

    Run r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), out,
                    QStringLiteral("--label"), QString()});
    QCOMPARE(r.code, 0);
    const QList<QStringList> unlabelled = records(out);
    QCOMPARE(unlabelled.size(), 5);
    for (const QStringList &rec : unlabelled)
        QCOMPARE(rec.value(5), QString());
    // An empty label is still a field of its own: two quotes with nothing between.
    QVERIFY(readAll(out).contains(",\"\",\"F\"\r\n"));

    // Without --label: the volume's own label, or the start folder when it has none.
    QString expected = QStorageInfo(m_tree->root()).name();
    if (expected.isEmpty())
        expected = m_tree->root();
    r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), out});
    QCOMPARE(r.code, 0);
    for (const QStringList &rec : records(out))
        QCOMPARE(rec.value(5), expected);
}

void tst_ListJob::encodings()
{
    makeTree();
    const QString out = m_out->path() + QStringLiteral("/list.csv");

    Run r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), out});
    QCOMPARE(r.code, 0);
    QVERIFY(readAll(out).startsWith("\"\x83\x74\x83\x40"));
    QVERIFY2(!r.out.contains(QStringLiteral("UTF-8")), qPrintable(r.out));

    r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), out,
                QStringLiteral("--encoding"), QStringLiteral("utf-8")});
    QCOMPARE(r.code, 0);
    QVERIFY(readAll(out).startsWith("\xEF\xBB\xBF\"ファイル名\""));
    QVERIFY2(!r.out.contains(QStringLiteral("UTF-8")), qPrintable(r.out));

    // A name with no code page 932 form: the whole file in UTF-8, and the summary says so.
    m_tree->file(QStringLiteral("한.txt"));
    r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), out});
    QCOMPARE(r.code, 0);
    const QByteArray bytes = readAll(out);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF\"ファイル名\""));
    QVERIFY(bytes.contains(QStringLiteral("\"한.txt\"").toUtf8()));
    QVERIFY2(r.out.contains(QStringLiteral("UTF-8")), qPrintable(r.out));
    QCOMPARE(r.out.count(QLatin1Char('\n')), 1);
}

void tst_ListJob::unwritableOutput()
{
    makeTree();

    const QString missing = m_out->path() + QStringLiteral("/no/such/list.csv");
    Run r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), missing});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(missing), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QVERIFY(!QFileInfo::exists(m_out->path() + QStringLiteral("/no")));

    const QString kept = m_out->path() + QStringLiteral("/kept.csv");
    {
        QFile f(kept);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old\r\n");
    }
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), kept}) != 0)
        QSKIP("chattr +i does not work on this file system");
    r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), kept});
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), kept});
    QCOMPARE(r.code, 1);
    QVERIFY2(!r.err.isEmpty(), "no message");
    QCOMPARE(readAll(kept), QByteArray("old\r\n"));
    QCOMPARE(QDir(m_out->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("kept.csv")});
}

// Root reads every folder whatever its bits, so this one runs as an ordinary user.
void tst_ListJob::unreadableFolderCounted()
{
    if (QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
        QSKIP("runuser is not available");
    makeTree();
    m_tree->file(QStringLiteral("locked/secret.txt"));
    m_tree->file(QStringLiteral("locked/inner/deep.txt"));
    QVERIFY(::chmod(m_tree->raw(QString()).constData(), 0755) == 0);
    QVERIFY(::chmod(m_tree->raw(QStringLiteral("locked")).constData(), 0700) == 0);
    QVERIFY(::chmod(QFile::encodeName(m_out->path()).constData(), 0777) == 0);
    const QString out = m_out->path() + QStringLiteral("/list.csv");

    const Run probe =
        kolvex({QStringLiteral("list"), QStringLiteral("--help")}, QStringLiteral("nobody"));
    if (probe.code != 0)
        QSKIP(qPrintable(QStringLiteral("cannot run as nobody: ") + probe.err));

    const Run r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--csv"), out,
                          QStringLiteral("--folders")},
                         QStringLiteral("nobody"));
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("読めなかったフォルダ 1")), qPrintable(r.out));
    QCOMPARE(rowNames(out, m_tree->root()),
             sorted({QStringLiteral("F:a.txt"), QStringLiteral("F:b.dat"),
                     QStringLiteral("D:locked"), QStringLiteral("D:sub"),
                     QStringLiteral("F:sub/c.txt"), QStringLiteral("D:sub/deeper"),
                     QStringLiteral("F:sub/deeper/d.txt"), QStringLiteral("D:sub/deeper/deepest"),
                     QStringLiteral("F:sub/deeper/deepest/e.txt")}));
}

void tst_ListJob::workbook_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QString>("expected"); // empty: a new name in the Kolvex documents folder
    QTest::addColumn<QList<int>>("headingRows"); // rows the writer headed; empty: template's
    const QString file = QStringLiteral("OUT");
    QTest::newRow("--xlsx FILE, one title")
        << QStringList{QStringLiteral("--xlsx"), file, QStringLiteral("--layout"),
                       QStringLiteral("one")}
        << file << QList<int>{};
    QTest::newRow("--xlsx FILE, every page of three lines")
        << QStringList{QStringLiteral("--xlsx"), file, QStringLiteral("--layout"),
                       QStringLiteral("all"), QStringLiteral("--page-lines"), QStringLiteral("3")}
        << file << QList<int>{1, 4, 7};
    QTest::newRow("--xlsx alone") << QStringList{QStringLiteral("--xlsx")} << QString()
                                  << QList<int>{};
    QTest::newRow("stored option: no CSV") << QStringList{} << QString() << QList<int>{};
    QTest::newRow("empty label leaves column F alone")
        << QStringList{QStringLiteral("--xlsx"), file, QStringLiteral("--label"), QString()}
        << file << QList<int>{};
}

void tst_ListJob::workbook()
{
    QFETCH(QStringList, flags);
    QFETCH(QString, expected);
    QFETCH(QList<int>, headingRows);
    makeTree();
    const QString out = m_out->path() + QStringLiteral("/list.xlsx");
    for (QString &f : flags)
        if (f == QLatin1String("OUT"))
            f = out;
    const QString path =
        expected.isEmpty() ? m_home->path() + QStringLiteral("/Documents/Kolvex/") +
                                 EraDateText(QDate::currentDate()) + QStringLiteral(".xlsx")
                           : out;
    QString label;
    if (!flags.contains(QStringLiteral("--label"))) {
        label = QStorageInfo(m_tree->root()).name();
        if (label.isEmpty())
            label = m_tree->root();
    }

    const Run r = kolvex(QStringList{QStringLiteral("list"), m_tree->root()} + flags);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.startsWith(QStringLiteral("5 行")), qPrintable(r.out));
    QVERIFY2(r.out.contains(path), qPrintable(r.out));
    QCOMPARE(TestWorkbook::validate(path), QStringLiteral("[]"));

    const QJsonObject cells = TestWorkbook::read(path)[QStringLiteral("cells")].toObject();
    auto value = [&](const QString &ref) {
        return cells[ref].toObject()[QStringLiteral("v")].toVariant().toString();
    };
    QCOMPARE(value(QStringLiteral("A1")), QStringLiteral("ファイル名"));
    QStringList names;
    int row = 2;
    for (int k = 0; k < 5; ++k, ++row) {
        while (headingRows.contains(row)) {
            QCOMPARE(value(QStringLiteral("G%1").arg(row)), QStringLiteral("TYPE"));
            ++row;
        }
        names << value(QStringLiteral("A%1").arg(row));
        QCOMPARE(value(QStringLiteral("G%1").arg(row)), QStringLiteral("F"));
        QCOMPARE(value(QStringLiteral("F%1").arg(row)), label);
    }
    QCOMPARE(sorted(names), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.dat"),
                                         QStringLiteral("c.txt"), QStringLiteral("d.txt"),
                                         QStringLiteral("e.txt")}));
    QVERIFY(value(QStringLiteral("A%1").arg(row)).isEmpty());
}

void tst_ListJob::workbookOfEmptyFolder()
{
    m_tree->folder(QStringLiteral("empty"));
    const QString out = m_out->path() + QStringLiteral("/none.xlsx");
    const Run r = kolvex({QStringLiteral("list"), m_tree->path(QStringLiteral("empty")),
                          QStringLiteral("--xlsx"), out});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("ファイルはありません。")), qPrintable(r.out));
    QVERIFY(!QFile::exists(out));
}

void tst_ListJob::workbookUnwritable()
{
    makeTree();
    const QString out = m_out->path() + QStringLiteral("/missing/list.xlsx");
    const Run r = kolvex({QStringLiteral("list"), m_tree->root(), QStringLiteral("--xlsx"), out});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("書き込めません")), qPrintable(r.err));
    QCOMPARE(QDir(m_out->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{});
}

QTEST_GUILESS_MAIN(tst_ListJob)
#include "tst_listjob.moc"
