#pragma once
// Where Kolvex reads its resources and writes its files.

#include <QByteArray>
#include <QDate>
#include <QString>

namespace ProgramPaths {
// The executable's folder as the file system names it (Qt's own answer is text, which a name
// that is not UTF-8 does not survive).
QByteArray programFolder();

// The read-only resources: res/ beside the executable (build tree), else the installed data
// folder as it lies from the installed executable (share/kolvex beside bin/). The folder's
// path as the file system holds it, and as the text Qt's own loaders take.
QByteArray resourceFolder();
QString resourceDir();
QByteArray templatePath(); // resourceFolder() + "/Kolvex.xl_"

// The user's Kolvex folder under the documents folder; created when missing.
QString userFolder();
// The same, for a run about to write there: throws OutputError naming the folder with the
// system's reason when it cannot be made.
QString ensureUserFolder();

// userFolder() + "/" + the era date text of `day` + suffix; "_2", "_3", … are put before the
// suffix while the name is taken, so an existing file is never proposed.
QString proposedName(const QString &suffix, const QDate &day = QDate::currentDate());

// `path` with `suffix` put before its extension: "a/b.xlsx" and "_2" give "a/b_2.xlsx".
QString withSuffix(const QString &path, const QString &suffix);
} // namespace ProgramPaths
