/*
 * Checks the closing report of a list run: the messages, the one-line summary, the stream that
 * line goes to and the exit status. A table of rows describes each run in a compact text form,
 * which a small parser turns into output results. The test function builds a run result from a
 * row, passes it to summarizeList with a fixed count of 3 and compares what comes back. No files
 * are written and no list is made, so the paths and error texts are plain data.
 */
#include "app/ListSummary.h"
#include "common/Strings.h"

#include <QRegularExpression>
#include <QTest>

using ListJob::ExitStatus;

namespace {

// "REQUESTED=PATH" a file written ("PATH#N" a book of N sheets), "REQUESTED!WHY" one that
// failed; an empty REQUESTED is a new name in the Kolvex folder.
std::vector<OutputResult> outputs(const QStringList &described)
{
    std::vector<OutputResult> all;
    for (const QString &d : described) {
        OutputResult r;
        // The first "=" or "!" splits the entry, so later ones may stand in the path or reason. An
        // entry must hold one of them, as at(split) below needs a valid index.
        const qsizetype split = d.indexOf(QRegularExpression(QStringLiteral("[=!]")));
        r.requested = d.left(split).toUtf8();
        if (d.at(split) == QLatin1Char('=')) {
            r.path = d.mid(split + 1).section(QLatin1Char('#'), 0, 0).toUtf8();
            // Without "#N" the section is empty and toInt() gives 0, which qMax raises to 1.
            // "b.xlsx=b.xlsx#3" gives 3. The whole entry is searched, so a "#" in the requested
            // name would upset the count.
            r.sheets = qMax(1, d.section(QLatin1Char('#'), 1).toInt());
        } else
            r.error = d.mid(split + 1);
        // A failed entry has an empty path, so "-!WHY" leaves this false and only requested still
        // says "-".
        r.standardOutput = r.path == "-";
        all.push_back(r);
    }
    return all;
}

} // namespace

// What the list command tells at its end, and the status it ends with.
class tst_ListSummary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this slot with summary() by the _data suffix and runs summary() once for each
    // row.
    void summary_data();
    void summary();
};

void tst_ListSummary::summary_data()
{
    // Column names and types must match the QFETCH calls in summary(), and each row streams its
    // values in this order.
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QStringList>("notShown"); // "PATH|WHY"
    QTest::addColumn<int>("unreadable");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("toStandardError");
    QTest::addColumn<int>("status");

    const int ok = int(ExitStatus::Success), failure = int(ExitStatus::Failure),
              partial = int(ExitStatus::Partial);
    const QStringList none;
    QTest::newRow("a file written")
        << strings({"/o/a.csv=/o/a.csv"}) << none << 0 << QString() << false << none
        << QStringLiteral("3 行: /o/a.csv") << false << ok;
    QTest::newRow("two written, the new names as they came out")
        << strings({"=/k/R081221.csv", "=/k/R081221.xlsx"}) << none << 0 << QString() << false
        << none << QStringLiteral("3 行: /k/R081221.csv, /k/R081221.xlsx") << false << ok;
    // The CSV file counts as one sheet in its result, yet the line says 3 and not 4: only the
    // book's sheets are told.
    QTest::newRow("a book of three sheets beside a CSV file")
        << strings({"a.csv=a.csv", "b.xlsx=b.xlsx#3"}) << none << 0 << QString() << false << none
        << QStringLiteral("3 行 (3 シート): a.csv, b.xlsx") << false << ok;
    QTest::newRow("the list on standard output: the line on standard error")
        << strings({"-=-"}) << none << 0 << QString() << false << none
        << QStringLiteral("3 行: 標準出力") << true << ok;
    // Here standardOutput is false and the path is empty, so the choice of stream has to come from
    // the requested "-".
    QTest::newRow("standard output that failed: the line on standard error all the same")
        << strings({"-!書き込めません: 標準出力 (Broken pipe)"}) << none << 0 << QString() << false
        << strings({"書き込めません: 標準出力 (Broken pipe)"})
        << QStringLiteral("3 行、出力なし (失敗: 標準出力)") << true << failure;
    QTest::newRow("the workbook failed after the CSV file")
        << strings({"a.csv=a.csv", "b.xlsx!テンプレートがありません: /t.xl_"}) << none << 0
        << QString() << false << strings({"テンプレートがありません: /t.xl_"})
        << QStringLiteral("3 行: a.csv (失敗: b.xlsx)") << false << failure;
    // With neither a requested name nor a path to show, the line names the folder instead.
    QTest::newRow("a new name failed")
        << strings({"!Kolvex フォルダを作れません: /k (Permission denied)"}) << none << 0
        << QString() << false << strings({"Kolvex フォルダを作れません: /k (Permission denied)"})
        << QStringLiteral("3 行、出力なし (失敗: Kolvex フォルダの新しいファイル)") << false
        << failure;
    // Quiet empties the line, so the file that did get written is told as a message after the
    // error.
    QTest::newRow("quiet, one failed: the written one is named")
        << strings({"a.csv=a.csv", "b.xlsx!だめ"}) << none << 0 << QString() << true
        << strings({"だめ", "書き込んだファイル: a.csv"}) << QString() << false << failure;
    QTest::newRow("quiet and done: nothing") << strings({"a.csv=a.csv"}) << none << 0 << QString()
                                             << true << none << QString() << false << ok;
    QTest::newRow("folders not read: partial, told even when quiet")
        << strings({"a.csv=a.csv"}) << none << 2 << QString() << true
        << strings({"読めなかったフォルダが 2 個あります"}) << QString() << false << partial;
    QTest::newRow("folders not read, in the line too")
        << strings({"a.csv=a.csv"}) << none << 1 << QString() << false
        << strings({"読めなかったフォルダが 1 個あります"})
        << QStringLiteral("3 行、読めなかったフォルダ 1: a.csv") << false << partial;
    // Both messages are expected, the write error first, but the status is Failure and not
    // Partial.
    QTest::newRow("a failure outweighs folders not read")
        << strings({"a.csv!だめ"}) << none << 1 << QString() << false
        << strings({"だめ", "読めなかったフォルダが 1 個あります"})
        << QStringLiteral("3 行、読めなかったフォルダ 1、出力なし (失敗: a.csv)") << false
        << failure;
    // A viewer that fails to open adds a message only; the file is there, so the status stays
    // Success.
    QTest::newRow("a file that could not be shown is written")
        << strings({"a.csv=a.csv"}) << strings({"a.csv|アプリケーションがありません"}) << 0
        << QString() << false << strings({"開けません: a.csv (アプリケーションがありません)"})
        << QStringLiteral("3 行: a.csv") << false << ok;
    QTest::newRow("the writer's note")
        << strings({"a.csv=a.csv"}) << none << 0 << QStringLiteral("UTF-8 で書きました") << false
        << none << QStringLiteral("3 行: a.csv (UTF-8 で書きました)") << false << ok;
    // Escape, newline and bell must come out as visible text (\e, \n, \x07) in the messages, in
    // the line, and in both the name and the reason.
    QTest::newRow("names cannot steer the terminal")
        << strings({"a\x1b[2J.csv!a\x1b[2J.csv (No space left on device)"})
        << strings({"b\n.csv|why\a"}) << 0 << QString() << false
        << strings({"a\\e[2J.csv (No space left on device)", "開けません: b\\n.csv (why\\x07)"})
        << QStringLiteral("3 行、出力なし (失敗: a\\e[2J.csv)") << false << failure;
}

void tst_ListSummary::summary()
{
    QFETCH(QStringList, outputs);
    QFETCH(QStringList, notShown);
    QFETCH(int, unreadable);
    QFETCH(QString, note);
    QFETCH(bool, quiet);
    QFETCH(QStringList, messages);
    QFETCH(QString, line);
    QFETCH(bool, toStandardError);
    QFETCH(int, status);

    CreateListRun::Result result;
    // The "::" is needed because the fetched variable outputs hides the function of that name.
    result.outputs = ::outputs(outputs);
    for (const QString &n : notShown)
        result.notShown.append(
            {n.section(QLatin1Char('|'), 0, 0).toUtf8(), n.section(QLatin1Char('|'), 1)});
    result.unreadable = unreadable;
    result.note = note;
    // The 3 is the row count behind "3 行" in the expected lines; changing it means changing those
    // too.
    const ListSummary s = summarizeList(result, 3, quiet);
    QCOMPARE(s.messages, messages);
    QCOMPARE(s.line, line);
    // With no line to print the stream does not matter, so the quiet rows leave it unchecked.
    if (!line.isEmpty())
        QCOMPARE(s.lineToStandardError, toStandardError);
    // Compared as int because the status column holds int, and QCOMPARE wants both sides of one
    // type.
    QCOMPARE(int(s.status), status);
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_ListSummary)
#include "tst_listsummary.moc"
