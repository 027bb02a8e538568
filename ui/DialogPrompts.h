#pragma once
// The commands' questions asked with dialogs owned by the main window: Qt's file dialogs
// (Kolvex asks about an existing file itself), message boxes and the volume label dialog.

#include "commands/Prompts.h"

class QWidget;

class DialogPrompts final : public Prompts
{
public:
    explicit DialogPrompts(QWidget &owner) : m_owner(owner) {}

    QString saveFile(const FileDialogSetup &setup) override;
    QString openFile(const FileDialogSetup &setup) override;
    void volumeLabel(QString &label, const QString &before) override;
    bool confirm(const QString &title, const QString &text) override;
    void error(const QString &title, const QString &text) override;

private:
    QWidget &m_owner;
};
