#pragma once
// Choosing a file through the dialogs of Prompts, and the path procedures beneath them.

#include <QByteArray>
#include <QString>

class Prompts;
struct Options;

struct PathParts
{
    QString drive; // "C:" where the system has drive letters; empty here
    QString folder;
    QString name;
    QString extension; // from the first "." of the name, dot included
};

// Splits at the first and the last separator; the name's extension starts at its first dot.
PathParts SplitPath(const QString &path);

// Whether the file can be opened for reading; every failure, a folder included, is false.
bool FileExists(const QString &path);

// The save dialog with its own overwrite question. `proposal` is a full path without
// extension, `extension` has its dot. True when a file was chosen and may be written; it is
// then in `outputPath` (as the file system names it), which is empty otherwise.
bool AskSaveFile(Prompts &prompts, const Options &options, QByteArray &outputPath,
                 const QString &proposal, const QString &extension);

// The open dialog for a workbook; on Cancel `outputPath` keeps what it held.
bool AskOpenFile(Prompts &prompts, QByteArray &outputPath, const QString &proposal,
                 const QString &extension);
