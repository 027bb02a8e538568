#pragma once
// The questions a command may ask the person. The window answers them with dialogs, the
// command-line job from its arguments, the tests with scripted answers.

#include <QString>
#include <QStringList>

// How a file dialog opens: its folder, the proposed name and the filters it offers, the
// first one selected.
struct FileDialogSetup
{
    QString folder;
    QString fileName;
    QString defaultSuffix; // without the dot
    QStringList filters;   // "CSV ファイル (*.csv)"; "(*.*)" is every file, dot or none
};

class Prompts
{
public:
    virtual ~Prompts() = default;

    // The platform's save and open dialogs; the chosen path, or an empty text on Cancel.
    // Neither asks about an existing file: the commands ask that themselves.
    virtual QString saveFile(const FileDialogSetup &setup) = 0;
    virtual QString openFile(const FileDialogSetup &setup) = 0;

    // The volume label dialog: opens with `label` holding the proposal and changes it as the
    // person types; OK keeps the text, Cancel puts back `before`.
    virtual void volumeLabel(QString &label, const QString &before) = 0;

    // An exclamation with OK and Cancel; true for OK.
    virtual bool confirm(const QString &title, const QString &text) = 0;
    // A critical stop with OK alone.
    virtual void error(const QString &title, const QString &text) = 0;
};
