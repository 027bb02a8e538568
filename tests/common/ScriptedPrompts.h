#pragma once
// The person's answers to the commands' questions, given before the command runs, and a record
// of every question asked.

#include "commands/Prompts.h"
#include "report/Viewer.h"

#include <QFile>
#include <QList>
#include <QStringList>
#include <functional>

class ScriptedPrompts final : public Prompts
{
public:
    // Answers. An empty file name is Cancel.
    QString saveAnswer;
    QString openAnswer;
    bool confirmAnswer = true;
    // What the person does in the label dialog, given the text it opened with; nothing set
    // is OK on the proposal as it stands.
    std::function<void(QString &label, const QString &before)> labelAnswer;
    // Runs when a question is asked, before it is answered.
    std::function<void()> whileAsking;

    // What was asked.
    QList<FileDialogSetup> saveDialogs;
    QList<FileDialogSetup> openDialogs;
    QStringList labelProposals;
    QStringList confirmations; // title + "|" + text
    QStringList errors;        // title + "|" + text

    QString saveFile(const FileDialogSetup &setup) override
    {
        saveDialogs << setup;
        asking();
        return saveAnswer;
    }
    QString openFile(const FileDialogSetup &setup) override
    {
        openDialogs << setup;
        asking();
        return openAnswer;
    }
    void volumeLabel(QString &label, const QString &before) override
    {
        labelProposals << label;
        asking();
        if (labelAnswer)
            labelAnswer(label, before);
    }
    bool confirm(const QString &title, const QString &text) override
    {
        confirmations << title + QLatin1Char('|') + text;
        asking();
        return confirmAnswer;
    }
    void error(const QString &title, const QString &text) override
    {
        errors << title + QLatin1Char('|') + text;
        asking();
    }

private:
    void asking()
    {
        if (whileAsking)
            whileAsking();
    }
};

// Keeps the files a command hands to the desktop, and what was true when it did; told to, it
// stands for a desktop that cannot show them.
class RecordingViewer final : public Viewer
{
public:
    QStringList opened;
    QStringList openedAsText; // those of `opened` handed over as plain text
    QString failWith;         // given: no file can be shown, for this reason
    std::function<void(const QString &)> onOpen;
    void open(const QByteArray &path) override
    {
        opened << QFile::decodeName(path);
        if (onOpen)
            onOpen(QFile::decodeName(path));
    }
    void openText(const QByteArray &path) override
    {
        openedAsText << QFile::decodeName(path);
        open(path);
    }
    QString failure() const override { return failWith; }
};
