/*
 * Runs OpenWorkbookRun with scripted prompts and with feedback and a viewer that record, then
 * checks the outcome, the exact order of events and the message told. All three doubles append to
 * one Events list, so order can be compared across them. Each data row is a kind word that
 * outcomes() turns into a path, building the book first where one is needed. The run's report must
 * end without an error code when the book loads; when it does not, the expected text comes from
 * loading the same path again in a fresh XlsReport. Except after a cancel, file digests taken
 * before and after show that the run wrote nothing.
 */
#include "common/RecordingFeedback.h"
#include "common/RecordingViewer.h"
#include "common/ScriptedPrompts.h"

#include "base/SharedState.h"
#include "commands/OpenWorkbook.h"
#include "commands/Prompts.h"
#include "report/ReportError.h"
#include "report/Viewer.h"
#include "report/XlsReport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kTemplate = QStringLiteral(KOLVEX_SOURCE_DIR "/res/Kolvex.xl_");

// Everything the run shows, asks and opens, in the order it happens.
using Events = QStringList;

// A file that cannot be opened gives an empty array, so a missing book compares equal before and
// after the run. If the run created it, the 32-byte SHA-256 digest would differ from the empty
// one.
QByteArray digest(const QString &path)
{
    if (path.isEmpty())
        return QByteArray();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Every file under `folder` with its digest.
QMap<QString, QByteArray> contents(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    // Looks only at files directly in the folder and does not enter subfolders. A folder that does
    // not exist lists as empty, so a run that creates it and puts a file there shows up as a
    // difference.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        files.insert(name, digest(dir.filePath(name)));
    return files;
}

// What the component says when it cannot load `path`, as a book the person chose, and find
// the list's sheet in it.
QString componentError(const QString &path)
{
    // A fresh report, so nothing left in the one the run used can colour the expected text.
    // Loading and finding the sheet share one handler, since a book may fail at either step.
    XlsReport report;
    try {
        report.setBookPath(QFile::encodeName(path));
        report.LoadBook(XlsReport::BookUse::Chosen);
        report.BeginSheet(QStringLiteral("Kolvex"), QStringLiteral("1-9999"));
    } catch (const ReportError &) {
        return report.ErrorText();
    }
    // Reached only when nothing was thrown. The null string cannot contain the chosen path, so the
    // caller's check on the reason then fails.
    return QString();
}

} // namespace

class tst_OpenWorkbook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void outcomes_data();
    void outcomes();

private:
    QString kolvexFolder() const { return m_home.path() + QStringLiteral("/Documents/Kolvex"); }
    QString madeEarlier();
    QString otherSheetOnly();

    QTemporaryDir m_home;
    QTemporaryDir m_files;
};

void tst_OpenWorkbook::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_files.isValid());
    // Must come before any run: kolvexFolder() expects Documents under the temporary home, and an
    // inherited XDG_DOCUMENTS_DIR could name another place.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/.config")));
    qunsetenv("XDG_DOCUMENTS_DIR");
}

// A list this program wrote earlier: the template with rows in its sheet.
QString tst_OpenWorkbook::madeEarlier()
{
    QString path = m_files.filePath(QStringLiteral("R060305.xlsx"));
    // The "made" and "unshown" rows share this book: whichever runs first writes it, and the other
    // finds it here.
    if (QFileInfo::exists(path))
        return path;
    XlsReport report;
    report.setBookPath(QFile::encodeName(kTemplate));
    report.LoadBook();
    report.BeginSheet(QStringLiteral("Kolvex"), QStringLiteral("1-99999"));
    report.CellAt(0, 1).setCellValue(QStringLiteral("a.txt"));
    report.CellAt(2, 1).setCellValue(qint64(42));
    report.EndSheet();
    report.setEndSetting(-2);
    return QFile::decodeName(report.ProduceBook(QFile::encodeName(path)));
}

// A workbook whose only sheet has another name.
QString tst_OpenWorkbook::otherSheetOnly()
{
    QString path = m_files.filePath(QStringLiteral("other.xlsx"));
    // Copies the archive entry by entry and changes only the sheet's name in xl/workbook.xml.
    // Passing the entry's own info to writestr keeps its name and compression. Were the name not
    // found, the copy would still hold the Kolvex sheet and the row expecting a failure would not
    // pass.
    const QString script =
        QStringLiteral("import sys, zipfile\n"
                       "src, dst = sys.argv[1], sys.argv[2]\n"
                       "with zipfile.ZipFile(src) as i, zipfile.ZipFile(dst, 'w') as o:\n"
                       "    for e in i.infolist():\n"
                       "        d = i.read(e.filename)\n"
                       "        if e.filename == 'xl/workbook.xml':\n"
                       "            d = d.replace(b'name=\"Kolvex\"', b'name=\"Sheet1\"')\n"
                       "        o.writestr(e, d)\n");
    // Blocks until Python has ended, so the caller's check that the file exists comes after the
    // writing.
    QProcess::execute(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), script, kTemplate, path});
    return path;
}

void tst_OpenWorkbook::outcomes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("outcome");
    QTest::newRow("cancel") << "cancel" << int(OpenWorkbookRun::Outcome::Cancelled);
    QTest::newRow("made earlier") << "made" << int(OpenWorkbookRun::Outcome::Opened);
    QTest::newRow("made earlier, the desktop cannot show it")
        << "unshown" << int(OpenWorkbookRun::Outcome::Failed);
    QTest::newRow("not a workbook") << "text" << int(OpenWorkbookRun::Outcome::Failed);
    QTest::newRow("no such file") << "missing" << int(OpenWorkbookRun::Outcome::Failed);
    QTest::newRow("no Kolvex sheet") << "other" << int(OpenWorkbookRun::Outcome::Failed);
}

void tst_OpenWorkbook::outcomes()
{
    QFETCH(QString, kind);
    QFETCH(int, outcome);

    // Stays empty for "cancel", which makes the scripted answer to the open dialog an empty path.
    QString chosen;
    if (kind == QLatin1String("made") || kind == QLatin1String("unshown")) {
        chosen = madeEarlier();
    } else if (kind == QLatin1String("text")) {
        chosen = m_files.filePath(QStringLiteral("notes.xlsx"));
        // Closed, and so flushed, at the end of this branch, before the digest below reads the
        // file.
        QFile f(chosen);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a workbook\r\n");
    } else if (kind == QLatin1String("missing")) {
        chosen = m_files.filePath(QStringLiteral("gone.xlsx"));
    } else if (kind == QLatin1String("other")) {
        chosen = otherSheetOnly();
        QVERIFY(QFileInfo::exists(chosen));
    }
    const QByteArray chosenBefore = digest(chosen);

    Events events;
    SharedState state;
    // A leftover value that tells the cases apart: a cancel must keep it, while any chosen path
    // must replace it, even one that fails to load.
    state.OutputPath = "/left/by/the/last/run.csv";
    XlsReport report;
    ScriptedPrompts prompts(&events);
    prompts.openAnswer = chosen;
    prompts.confirmAnswer = false;
    RecordingFeedback feedback(&events);
    RecordingViewer viewer(&events);
    const QString notShown = QStringLiteral("xdg-open がファイルを開けませんでした (終了状態 3)");
    if (kind == QLatin1String("unshown"))
        viewer.failWith = notShown;
    OpenWorkbookRun run(state, report, prompts, feedback, viewer);
    const auto filesBefore = contents(kolvexFolder());

    const OpenWorkbookRun::Outcome result = run.run();
    QCOMPARE(int(result), outcome);
    // Opening a book ends the program just as a failure does; only a cancel lets it go on.
    QCOMPARE(OpenWorkbookRun::endsProgram(result), kind != QLatin1String("cancel"));

    // The open dialog starts in the user's Kolvex folder with "tmp" and workbooks only.
    QCOMPARE(prompts.openDialogs.size(), 1);
    const FileDialogSetup asked = prompts.openDialogs.first();
    QCOMPARE(asked.folder, kolvexFolder() + QLatin1Char('/'));
    QCOMPARE(asked.fileName, QStringLiteral("tmp.xlsx"));
    QCOMPARE(asked.defaultSuffix, QStringLiteral("xlsx"));
    QCOMPARE(asked.filters, QStringList{QStringLiteral("エクセルファイル (*.xlsx)")});

    const QString shown = QLatin1Char('<') + chosen + QLatin1Char('>');
    if (kind == QLatin1String("cancel")) {
        QCOMPARE(events, Events{QStringLiteral("open dialog")});
        QCOMPARE(state.OutputPath, QByteArray("/left/by/the/last/run.csv"));
        return;
    }
    // Holds for the missing file and the bad books too: the path is stored whether or not the book
    // loads.
    QCOMPARE(state.OutputPath, QFile::encodeName(chosen));
    if (kind == QLatin1String("made") || kind == QLatin1String("unshown")) {
        // The workbook itself goes to the desktop, while the status line names it; one the
        // desktop could not show is told, with the reason, before the program ends.
        // The book is read off the event loop; a failure comes out of that work.
        Events expected = {QStringLiteral("open dialog"),     QStringLiteral("clock on"),
                           QStringLiteral("status ") + shown, QStringLiteral("unyielding"),
                           QStringLiteral("unyielding done"), QStringLiteral("open ") + chosen,
                           QStringLiteral("status "),         QStringLiteral("clock off")};
        // This error comes after "clock off", once the whole sequence has run. In the load
        // failures below it comes before "clock off", and neither "unyielding done" nor an "open"
        // event appears.
        if (kind == QLatin1String("unshown")) {
            expected << QStringLiteral("error");
            QCOMPARE(prompts.errors,
                     QStringList{QStringLiteral("Kolvex|開けません: ") + chosen +
                                 QStringLiteral(" (") + notShown +
                                 QStringLiteral(")\r\nプログラムを強制終了します。")});
        }
        QCOMPARE(events, expected);
        // A viewer that fails leaves the report without an error, as the book itself was read.
        QCOMPARE(report.ErrorCode(), 0);
    } else {
        const Events expected = {QStringLiteral("open dialog"),     QStringLiteral("clock on"),
                                 QStringLiteral("status ") + shown, QStringLiteral("unyielding"),
                                 QStringLiteral("error"),           QStringLiteral("clock off")};
        QCOMPARE(events, expected);
        QVERIFY(report.ErrorCode() != 0);
        const QString reason = componentError(chosen);
        QVERIFY(reason.contains(QDir::toNativeSeparators(chosen)));
        // The chosen workbook is no template.
        QVERIFY2(!reason.contains(QStringLiteral("テンプレート")), qPrintable(reason));
        QCOMPARE(prompts.errors, QStringList{QStringLiteral("Kolvex|Err") + reason +
                                             QStringLiteral("\r\nプログラムを強制終了します。")});
    }
    // Nothing is written: not the chosen file, not a copy of it.
    QCOMPARE(digest(chosen), chosenBefore);
    QCOMPARE(contents(kolvexFolder()), filesBefore);
    // Rows share m_files, so books from earlier rows may be here; a subset of these names passes
    // too, as when one row runs alone. The name gone.xlsx is left out on purpose: if the run
    // created the missing book, this check would fail.
    const QStringList made = {QStringLiteral("R060305.xlsx"), QStringLiteral("notes.xlsx"),
                              QStringLiteral("other.xlsx")};
    for (const QString &name : contents(m_files.path()).keys())
        QVERIFY2(made.contains(name), qPrintable(name));
}

QTEST_MAIN(tst_OpenWorkbook)
#include "tst_openworkbook.moc"
