// The outputs of a list whose rows went to the temporary file, and of a run on one job.

#include "base/SharedState.h"
#include "common/TestTree.h"
#include "parallel/Pool.h"
#include "report/CsvWriter.h"
#include "report/Viewer.h"
#include "report/WorkbookWriter.h"
#include "report/XlsReport.h"
#include "scan/FileList.h"
#include "scan/FolderWalker.h"
#include "scan/RowFeed.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QStringList>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Rows of many folders, names of every kind of text; `last` names the last row.
void fill(FileList &list, int rows, const QString &last)
{
    for (int k = 0; k < rows; ++k) {
        FileEntry e;
        e.Directory = QStringLiteral("/tree/フォルダ%1").arg(k / 300);
        e.FileName = k == rows - 1 ? last : QStringLiteral("名前 \"%1\".txt").arg(k);
        e.Size = qint64(k) * 977 - 5;
        e.Date.assign(k % 97 == 0 ? "-0044/03/15" : "2024/03/05");
        std::memcpy(e.Time.data(), k % 89 == 0 ? "23:59:60" : "09:05:00", e.Time.size());
        e.Type = k % 7 == 0 ? EntryKind::Folder : EntryKind::File;
        list.AddRow(e, list.state().FilePattern, true);
    }
}

// A workbook's parts once uncompressed: the zip's own times are the moment it was made.
QMap<QString, QByteArray> parts(const QString &book)
{
    QMap<QString, QByteArray> got;
    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), book});
    list.waitForFinished();
    for (const QByteArray &name : list.readAllStandardOutput().split('\n')) {
        if (name.isEmpty())
            continue;
        QProcess part;
        part.start(QStringLiteral("unzip"), {QStringLiteral("-p"), book, QString::fromUtf8(name)});
        part.waitForFinished();
        got.insert(QString::fromUtf8(name), part.readAllStandardOutput());
    }
    return got;
}

// The names of the process's threads.
QStringList threadsNow()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        names << QString::fromUtf8(
            readAll(tasks.filePath(task + QStringLiteral("/comm"))).trimmed());
    return names;
}

} // namespace

class tst_RowOutputs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void spilledListWritesTheSameBytes_data();
    void spilledListWritesTheSameBytes();
    void oneJobStartsNoThread();

private:
    QString writeCsv(const FileList &list, const QString &name, parallel::Pool &workers,
                     CsvEncoding &written, CsvStream *stream = nullptr);
    QString writeBook(const FileList &list, const QString &name, parallel::Pool &workers);

    QTemporaryDir m_dir;
    QTemporaryDir m_spillDir;
    NullViewer m_viewer;
    TestTree::StatusLog m_status;
};

void tst_RowOutputs::initTestCase()
{
    TestTree::resetShared();
    TestTree::state().VolumeLabel = QStringLiteral("ラベル");
    TestTree::state().options.Folder = false; // folder rows listed
    // The list's temporary file goes where the test can see it.
    qputenv("TMPDIR", QFile::encodeName(m_spillDir.path()));
}

QString tst_RowOutputs::writeCsv(const FileList &list, const QString &name, parallel::Pool &workers,
                                 CsvEncoding &written, CsvStream *stream)
{
    TestTree::state().OutputPath = QFile::encodeName(m_dir.filePath(name));
    const CsvResult r = WriteCsv(list, TestTree::state(), m_status, m_viewer, CsvEncoding::Cp932,
                                 OutputFile::Claim::Named, workers, stream);
    written = r.encoding;
    return QFile::decodeName(r.path);
}

QString tst_RowOutputs::writeBook(const FileList &list, const QString &name,
                                  parallel::Pool &workers)
{
    XlsReport report;
    report.setWorkers(&workers);
    WorkbookWriter writer(report, list, TestTree::state(), m_status);
    writer.target = QFile::encodeName(m_dir.filePath(name));
    writer.WriteBookOneTitle();
    return QFile::decodeName(writer.producedPath());
}

void tst_RowOutputs::spilledListWritesTheSameBytes_data()
{
    QTest::addColumn<QString>("last");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<bool>("named");
    QTest::newRow("code page 932") << QStringLiteral("最後.txt") << false << false;
    // Found only in the last row, in the file's last chunk: the whole file is made again in
    // UTF-8 from rows read back from the temporary file.
    QTest::newRow("UTF-8 for the last row") << QStringLiteral("última 😀.txt") << true << false;
    QTest::newRow("a temporary that has a name") << QStringLiteral("última 😀.txt") << true << true;
}

// A list whose rows went to the temporary file writes the very bytes of one kept in memory,
// on one thread and on several, and leaves no file behind.
void tst_RowOutputs::spilledListWritesTheSameBytes()
{
    QFETCH(QString, last);
    QFETCH(bool, utf8);
    QFETCH(bool, named);
    EntryTable::setNamedTemporaryOnly(named);
    constexpr int kRows = 30000;
    QByteArray csv;
    QMap<QString, QByteArray> book;
    for (const bool spill : {false, true}) {
        for (const int jobs : {1, 4}) {
            parallel::Pool workers(jobs);
            FileList list(TestTree::state());
            if (spill)
                list.setMemoryBound(64 << 10);
            // The file is begun while the rows come (on one job by the thread that adds them),
            // and, where the last row needs UTF-8, made again from rows read back from the
            // temporary file; the list held in memory on one job is written by WriteCsv alone.
            TestTree::state().OutputPath =
                QFile::encodeName(m_dir.filePath(QStringLiteral("list.csv")));
            std::unique_ptr<CsvStream> stream;
            if (spill || jobs > 1)
                stream = std::make_unique<CsvStream>(
                    list, TestTree::state().OutputPath, TestTree::state().VolumeLabel,
                    CsvEncoding::Cp932, OutputFile::Claim::Named, workers);
            fill(list, kRows, last);
            QCOMPARE(list.Entries.spilled(), spill);
            QVERIFY(QDir(m_spillDir.path())
                        .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
            CsvEncoding written = CsvEncoding::Cp932;
            const QByteArray gotCsv =
                readAll(writeCsv(list, QStringLiteral("list.csv"), workers, written, stream.get()));
            QCOMPARE(written, utf8 ? CsvEncoding::Utf8 : CsvEncoding::Cp932);
            QCOMPARE(gotCsv.count("\r\n"), qsizetype(kRows + 1));
            const QMap<QString, QByteArray> gotBook = parts(
                writeBook(list, QStringLiteral("list%1%2.xlsx").arg(spill).arg(jobs), workers));
            QVERIFY(gotBook.contains(QStringLiteral("xl/worksheets/sheet1.xml")));
            if (csv.isEmpty()) {
                csv = gotCsv;
                book = gotBook;
                // The last record is whole, in the form asked for.
                const QString tail = utf8 ? QString::fromUtf8(gotCsv.right(200)) : QString();
                if (utf8)
                    QVERIFY2(tail.contains(QStringLiteral("\"") + last + QStringLiteral("\",")),
                             qPrintable(tail));
            } else {
                QVERIFY2(gotCsv == csv, spill ? "the spilled list wrote other CSV bytes"
                                              : "the threads wrote other CSV bytes");
                QVERIFY2(gotBook == book, spill ? "the spilled list wrote another workbook"
                                                : "the threads wrote another workbook");
            }
        }
        QVERIFY(QDir(m_spillDir.path())
                    .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
    EntryTable::setNamedTemporaryOnly(false);
}

// With one job the walk, the CSV stream, the writers and the disk's writeback all stay on the
// calling thread.
void tst_RowOutputs::oneJobStartsNoThread()
{
    TestTree::Tree tree;
    for (int i = 0; i < 20; ++i)
        tree.folder(QStringLiteral("f%1").arg(i));
    for (int i = 0; i < 6000; ++i)
        tree.file(QStringLiteral("f%1/%2.txt").arg(i % 20).arg(i));
    SharedState &state = TestTree::state();
    state.options.Nest = 3;

    // Counted from a thread of the test's own, which sees every thread the run starts.
    const QStringList before = threadsNow();
    std::atomic<bool> watching{true};
    QStringList most;
    std::thread watcher([&] {
        while (watching.load()) {
            const QStringList now = threadsNow();
            if (now.size() > most.size())
                most = now;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    parallel::Pool workers(1);
    FileList list(state);
    list.setMemoryBound(64 << 10);
    state.OutputPath = QFile::encodeName(m_dir.filePath(QStringLiteral("one.csv")));
    {
        CsvStream stream(list, state.OutputPath, state.VolumeLabel, CsvEncoding::Cp932,
                         OutputFile::Claim::Named, workers);
        FolderWalker walker(list, state.options, m_status, {});
        walker.setJobs(workers.jobs());
        walker.ScanFolder(1, tree.raw(QString()));
        WriteCsv(list, state, m_status, m_viewer, CsvEncoding::Cp932, OutputFile::Claim::Named,
                 workers, &stream);
    }
    watching.store(false);
    watcher.join();
    // The workbook's rows and parts on the calling thread too (the zip writer's pieces are the
    // toolkit's business, counted by its own tests).
    const QString book = writeBook(list, QStringLiteral("one.xlsx"), workers);
    QCOMPARE(list.gypos, 6020); // the folders listed too
    QVERIFY(QFileInfo::exists(book));
    QCOMPARE(workers.helpers(), 0);
    // The watcher's own thread aside.
    QVERIFY2(most.size() == before.size() + 1,
             qPrintable(before.join(QLatin1Char(' ')) + QStringLiteral(" -> ") +
                        most.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(tst_RowOutputs)
#include "tst_rowoutputs.moc"
