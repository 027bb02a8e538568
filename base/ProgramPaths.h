#pragma once
// Where Kolvex reads its resources and writes its files.

#include <QByteArray>
#include <QDate>
#include <QString>

namespace ProgramPaths {
// Names the running application Kolvex (organisation and application), which the standard
// locations are found by; every program of the project calls it once its application exists.
void nameApplication();

// The executable's folder as the file system names it (Qt's own answer is text, which a name
// that is not UTF-8 does not survive).
QByteArray programFolder();

// The read-only resources: res/ beside the executable (build tree), else the installed data
// folder as it lies from the installed executable (share/kolvex beside bin/, or from the
// window's program in libexec/kolvex). The folder's
// path as the file system holds it, and as the text Qt's own loaders take.
QByteArray resourceFolder();
QString resourceDir();
QByteArray templatePath(); // resourceFolder() + "/Kolvex.xl_"

// The user's Kolvex folder under the documents folder; created when missing.
QString userFolder();
// Its name alone, for a reader that must not leave a folder behind where there was none.
QString userFolderName();
// The same, for a run about to write there: throws OutputError naming the folder with the
// system's reason when it cannot be made.
QString ensureUserFolder();

// The name a new file of `day` is proposed under in `folder` (userFolder(), ensureUserFolder()):
// the era date text and `suffix`, "…/Kolvex/R081221.csv". Nothing is looked up: the file that
// claims the name takes the next free "_2", "_3", … while it is taken
// (OutputFile::Claim::Proposed), so a name is never checked first and written later.
QString proposedName(const QString &folder, const QString &suffix = QString(),
                     const QDate &day = QDate::currentDate());
} // namespace ProgramPaths
