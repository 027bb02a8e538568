/*
 * Turns a proposed path into what a file dialog starts with, asks through Prompts, and hands the
 * chosen path back as the file system's bytes. Saving and opening share dialogSetup, which takes
 * the proposal apart with SplitPath; saving adds a question when the chosen file can already be
 * opened. Both answer true only when outputPath holds the new choice.
 */
#include "commands/FileChoice.h"

#include "base/Options.h"
#include "commands/Prompts.h"

#include <QFile>

namespace {
#ifdef Q_OS_WIN
constexpr bool kDriveLetters = true;
const QChar kSeparator = QLatin1Char('\\');
#else
constexpr bool kDriveLetters = false;
const QChar kSeparator = QLatin1Char('/');
#endif

// The extension replaces whatever follows the first dot of the proposal's name: "/home/a/list"
// with ".csv" opens in "/home/a/" on "list.csv", with the suffix "csv".
FileDialogSetup dialogSetup(const QString &proposal, const QString &extension)
{
    const PathParts parts = SplitPath(proposal);
    FileDialogSetup setup;
    setup.folder = parts.drive + parts.folder;
    setup.fileName = parts.name + extension;
    setup.defaultSuffix = extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
    return setup;
}
} // namespace

// With drive letters, "C:\a\b.tar.gz" splits into "C:", "\a\", "b" and ".tar.gz"; the folder keeps
// both its separators, so these parts joined in order give the path again.
PathParts SplitPath(const QString &path)
{
    PathParts parts;
    const bool hasDrive = kDriveLetters && path.size() >= 2 && path.at(1) == QLatin1Char(':') &&
                          path.at(0).isLetter() && path.at(0).unicode() < 0x80;
    if (hasDrive)
        parts.drive = path.left(2);
    const qsizetype first = path.indexOf(kSeparator);
    const qsizetype last = path.lastIndexOf(kSeparator);
    QString rest;
    if (first < 0) {
        rest = hasDrive ? path.mid(2) : path;
    } else {
        parts.folder = path.mid(first, last - first + 1);
        rest = path.mid(last + 1);
    }
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        parts.name = rest.left(dot);
        parts.extension = rest.mid(dot);
    } else {
        parts.name = rest;
    }
    return parts;
}

bool FileExists(const QString &path)
{
    // Opening with ReadOnly creates nothing, and the handle closes as `file` goes out of scope.
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

bool AskSaveFile(Prompts &prompts, const Options &options, QByteArray &outputPath,
                 const QString &proposal, const QString &extension)
{
    // Cleared before any question, so that both ways of saying no leave it empty.
    outputPath.clear();
    FileDialogSetup setup = dialogSetup(proposal, extension);
    const QString kind =
        options.csv ? QStringLiteral("CSV ファイル") : QStringLiteral("エクセル ファイル");
    setup.filters = {kind + QStringLiteral(" (*") + extension + QLatin1Char(')'),
                     QStringLiteral("すべてのファイル (*.*)")};
    const QString chosen = prompts.saveFile(setup);
    if (chosen.isEmpty())
        return false;
    if (FileExists(chosen) &&
        !prompts.confirm(QString(), QStringLiteral("同名のファイルが存在します。\r\n") + chosen +
                                        QStringLiteral("\r\n上書きしてよろしいですか？")))
        return false;
    // The dialogs give names as Qt reads them; this is Qt's way back to the file system's.
    outputPath = QFile::encodeName(chosen);
    return true;
}

bool AskOpenFile(Prompts &prompts, QByteArray &outputPath, const QString &proposal,
                 const QString &extension)
{
    FileDialogSetup setup = dialogSetup(proposal, extension);
    setup.filters = {QStringLiteral("エクセルファイル (*") + extension + QLatin1Char(')')};
    const QString chosen = prompts.openFile(setup);
    if (chosen.isEmpty())
        return false;
    outputPath = QFile::encodeName(chosen);
    return true;
}
