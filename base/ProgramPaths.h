#pragma once
// Where Kolvex reads its resources and writes its files.

#include <QDate>
#include <QString>

namespace ProgramPaths {
// The read-only resources: res/ beside the executable (build tree), else the installed
// data folder.
QString resourceDir();
QString templatePath(); // resourceDir() + "/Kolvex.xl_"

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
