#pragma once
// The person's answers to the commands' questions, given before the command runs, and a record
// of every question asked.

#include "commands/Prompts.h"
// The tests that take the viewer from here as well.
#include "common/RecordingViewer.h"

#include <QList>
#include <QStringList>
#include <functional>

class ScriptedPrompts final : public Prompts
{
public:
    // `log`, when given, is a stream the test shares between its doubles: "save dialog",
    // "open dialog", "label dialog", "confirm" and "error" as each is asked.
    explicit ScriptedPrompts(QStringList *log = nullptr) : m_log(log) {}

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
        asking("save dialog");
        return saveAnswer;
    }
    QString openFile(const FileDialogSetup &setup) override
    {
        openDialogs << setup;
        asking("open dialog");
        return openAnswer;
    }
    void volumeLabel(QString &label, const QString &before) override
    {
        labelProposals << label;
        asking("label dialog");
        if (labelAnswer)
            labelAnswer(label, before);
    }
    bool confirm(const QString &title, const QString &text) override
    {
        confirmations << title + QLatin1Char('|') + text;
        asking("confirm");
        return confirmAnswer;
    }
    void error(const QString &title, const QString &text) override
    {
        errors << title + QLatin1Char('|') + text;
        asking("error");
    }

private:
    void asking(const char *question)
    {
        if (m_log)
            *m_log << QLatin1String(question);
        if (whileAsking)
            whileAsking();
    }

    QStringList *m_log;
};
