/*
 * Checks the helpers around the file dialogs: splitting a path, testing for a file, choosing a
 * file to save or open, and decoding an escaped volume label. The dialog tests script their
 * answers in a ScriptedPrompts, make one call, and then read back the setup the dialog was given
 * and the path left in the output bytes. An answer that is not set counts as Cancel. The tests
 * share one temporary folder, so a file made by one of them is still there for those that follow.
 */
#include "common/ScriptedPrompts.h"
#include "common/Strings.h"

#include "base/Options.h"
#include "commands/FileChoice.h"
#include "commands/VolumeName.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_FileChoice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitPath_data();
    void splitPath();
    void fileExists();
    void saveDialogSetup_data();
    void saveDialogSetup();
    void saveCancelled();
    void existingFile_data();
    void existingFile();
    void openDialog();
    void escapedLabel_data();
    void escapedLabel();

private:
    QTemporaryDir m_dir;
};

// This system's paths: "/" separates, and there are no drive letters, so "C:" is part of a
// name like any other character.
void tst_FileChoice::splitPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    // A null string compares equal to an empty one, so the table does not tell the two apart.
    const QString none;
    QTest::newRow("/DATA/LIST.CSV") << "/DATA/LIST.CSV" << none << "/DATA/"
                                    << "LIST"
                                    << ".CSV";
    QTest::newRow("/DATA/R060305") << "/DATA/R060305" << none << "/DATA/"
                                   << "R060305" << none;
    QTest::newRow("C:LIST.CSV") << "C:LIST.CSV" << none << none << "C:LIST"
                                << ".CSV";
    // The extension starts at the first dot of the last component, not at the last dot, so it is
    // ".TAR.GZ" and not ".GZ".
    QTest::newRow("LIST.TAR.GZ") << "LIST.TAR.GZ" << none << none << "LIST"
                                 << ".TAR.GZ";
    // Dots in a folder's name do not count: only the part after the last slash is searched.
    QTest::newRow("/MY.DIR/TMP") << "/MY.DIR/TMP" << none << "/MY.DIR/"
                                 << "TMP" << none;
    QTest::newRow("DATA/LIST.CSV") << "DATA/LIST.CSV" << none << "/"
                                   << "LIST"
                                   << ".CSV";
    QTest::newRow("folder only") << "/home/user/" << none << "/home/user/" << none << none;
    // The first dot is also the first character, so the name is empty and the rest is all
    // extension.
    QTest::newRow("dot file") << "/home/user/.bashrc" << none << "/home/user/" << none << ".bashrc";
    QTest::newRow("empty") << QString() << none << none << none << none;
}

void tst_FileChoice::splitPath()
{
    QFETCH(QString, path);
    const PathParts parts = SplitPath(path);
    // QTEST compares the value with the column of that name in the current row.
    QTEST(parts.drive, "drive");
    QTEST(parts.folder, "folder");
    QTEST(parts.name, "name");
    QTEST(parts.extension, "extension");
}

void tst_FileChoice::fileExists()
{
    const QString file = m_dir.filePath(QStringLiteral("there.csv"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Nothing was written, so a file of no bytes still counts as existing.
    f.close();
    QVERIFY(FileExists(file));
    QVERIFY(!FileExists(m_dir.filePath(QStringLiteral("missing.csv"))));
    QVERIFY2(!FileExists(m_dir.path()), "a folder is no file");
    QVERIFY(!FileExists(QString()));
}

void tst_FileChoice::saveDialogSetup_data()
{
    QTest::addColumn<bool>("csv");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("filters");
    // The extension is handed over apart from the csv option, while the filters follow the option,
    // so each row keeps the two in step.
    QTest::newRow("csv on") << true << ".csv"
                            << strings({"CSV ファイル (*.csv)", "すべてのファイル (*.*)"});
    QTest::newRow("csv off") << false << ".xlsx"
                             << strings({"エクセル ファイル (*.xlsx)", "すべてのファイル (*.*)"});
}

// The dialog opens in the proposal's folder with its name and the extension, the first
// filter chosen.
void tst_FileChoice::saveDialogSetup()
{
    QFETCH(bool, csv);
    QFETCH(QString, extension);
    Options options;
    options.csv = csv;
    ScriptedPrompts prompts;
    // This file is never created, which is why no overwrite question is expected.
    prompts.saveAnswer = m_dir.filePath(QStringLiteral("new") + extension);
    // Filled beforehand so that the comparison proves the old path is replaced, not appended to.
    QByteArray output("left from before");
    QVERIFY(AskSaveFile(prompts, options, output, m_dir.path() + QStringLiteral("/R060305"),
                        extension));
    QCOMPARE(output, QFile::encodeName(prompts.saveAnswer));
    QCOMPARE(prompts.saveDialogs.size(), 1);
    const FileDialogSetup &setup = prompts.saveDialogs.first();
    QCOMPARE(setup.folder, m_dir.path() + QLatin1Char('/'));
    // The proposal is passed without its extension and the dialog's name gets it added: "R060305"
    // and ".csv" give "R060305.csv".
    QCOMPARE(setup.fileName, QStringLiteral("R060305") + extension);
    // The default suffix goes without the dot, so ".csv" becomes "csv".
    QCOMPARE(setup.defaultSuffix, extension.mid(1));
    QTEST(setup.filters, "filters");
    QVERIFY2(prompts.confirmations.isEmpty(), "a new file needs no question");
}

void tst_FileChoice::saveCancelled()
{
    Options options;
    options.csv = true;
    ScriptedPrompts prompts; // Cancel
    QByteArray output("left from before");
    QVERIFY(!AskSaveFile(prompts, options, output, m_dir.path() + QStringLiteral("/R060305"),
                         QStringLiteral(".csv")));
    // Cancel empties the path here, whereas AskOpenFile() keeps the old one; see openDialog().
    QVERIFY(output.isEmpty());
    QVERIFY(prompts.confirmations.isEmpty());
}

void tst_FileChoice::existingFile_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

// Kolvex asks once about a file that is there, with its own text; Cancel leaves it alone.
void tst_FileChoice::existingFile()
{
    QFETCH(bool, overwrite);
    const QString existing = m_dir.filePath(QStringLiteral("一覧.csv"));
    QFile f(existing);
    // Opening for writing truncates the file, so both rows start from the same contents although
    // they share the folder.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    Options options;
    options.csv = true;
    ScriptedPrompts prompts;
    prompts.saveAnswer = existing;
    prompts.confirmAnswer = overwrite;
    QByteArray output;
    // The answer to the question becomes the result, so refusing to overwrite looks to the caller
    // just like Cancel in the dialog.
    QCOMPARE(AskSaveFile(prompts, options, output, m_dir.path() + QStringLiteral("/R060305"),
                         QStringLiteral(".csv")),
             overwrite);
    QCOMPARE(output, overwrite ? QFile::encodeName(existing) : QByteArray());
    QCOMPARE(prompts.confirmations,
             QStringList{QStringLiteral("|同名のファイルが存在します。\r\n") + existing +
                         QStringLiteral("\r\n上書きしてよろしいですか？")});
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The old contents are expected even after OK: asking only settles the path, and the writing
    // is left to the caller.
    QCOMPARE(f.readAll(), QByteArray("old"));
}

void tst_FileChoice::openDialog()
{
    ScriptedPrompts prompts;
    QByteArray output("/from/the/last/run.csv");
    // Cancel keeps what the last dialog left.
    QVERIFY(!AskOpenFile(prompts, output, m_dir.path() + QStringLiteral("/tmp"),
                         QStringLiteral(".xls")));
    QCOMPARE(output, QByteArray("/from/the/last/run.csv"));
    // Refers to an element of a list that the second AskOpenFile() call adds to, which may move
    // it, so it must be read before that call.
    const FileDialogSetup &setup = prompts.openDialogs.first();
    QCOMPARE(setup.folder, m_dir.path() + QLatin1Char('/'));
    QCOMPARE(setup.fileName, QStringLiteral("tmp.xls"));
    // The open dialog offers this one filter, without the "all files" choice of the save dialog.
    QCOMPARE(setup.filters, QStringList{QStringLiteral("エクセルファイル (*.xls)")});

    // The chosen file need not exist.
    prompts.openAnswer = m_dir.filePath(QStringLiteral("nowhere.xls"));
    QVERIFY(AskOpenFile(prompts, output, m_dir.path() + QStringLiteral("/tmp"),
                        QStringLiteral(".xls")));
    QCOMPARE(output, QFile::encodeName(prompts.openAnswer));
}

void tst_FileChoice::escapedLabel_data()
{
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("label");
    QTest::newRow("plain") << "DATA01"
                           << "DATA01";
    QTest::newRow("blank decoded by Qt") << "MY DISK"
                                         << "MY DISK";
    QTest::newRow("blank escaped") << "MY\\x20DISK"
                                   << "MY DISK";
    // These nine bytes are valid UTF-8, three to a character, and that reading is taken rather
    // than code page 932.
    QTest::newRow("UTF-8 escaped") << "\\xe3\\x83\\x87\\xe3\\x83\\xbc\\xe3\\x82\\xbf"
                                   << "データ";
    QTest::newRow("UTF-8 as the system left it") << "写真2024"
                                                 << "写真2024";
    // Only two digits belong to an escape, so "\x202024" is a blank followed by "2024". The
    // characters left unescaped go in as UTF-8 beside it.
    QTest::newRow("UTF-8 beside an escape") << "写真\\x202024"
                                            << "写真 2024";
    // A stick labelled on a Japanese desktop: code page 932 bytes, the ASCII ones unescaped.
    QTest::newRow("code page 932") << "\\x83f\\x81\\x5b\\x83\\x5e"
                                   << "データ";
    // One byte to a character in code page 932. 0xC3 followed by 0xDE is not valid UTF-8, so the
    // second encoding is used.
    QTest::newRow("half-width kana") << "\\xc3\\xde\\xb0\\xc0"
                                     << "ﾃﾞｰﾀ";
    // The backslash that comes out is an ordinary character and does not start another escape.
    QTest::newRow("backslash escaped") << "A\\x5cB"
                                       << "A\\B";
    // Z is no hexadecimal digit, so the backslash and what follows stay as they are.
    QTest::newRow("not an escape") << "A\\xZZ"
                                   << "A\\xZZ";
    // One digit before the end of the text is too few for an escape, and the text is kept.
    QTest::newRow("cut escape") << "AB\\x4"
                                << "AB\\x4";
    // 0xFF fits neither encoding, so the label comes back as it was reported, escapes included.
    QTest::newRow("neither encoding") << "\\xff\\xff"
                                      << "\\xff\\xff";
    QTest::newRow("empty") << QString() << QString();
}

void tst_FileChoice::escapedLabel()
{
    QFETCH(QString, reported);
    QTEST(decodeEscapedLabel(reported), "label");
}

// Runs without a display, as the dialogs are scripted.
QTEST_GUILESS_MAIN(tst_FileChoice)
#include "tst_filechoice.moc"
