#pragma once
// The desktop, for tests: keeps the files a run hands to it, and what was true when it did;
// told to, it stands for a desktop that cannot show them.

#include "report/Viewer.h"

#include <QFile>
#include <QStringList>
#include <functional>

class RecordingViewer final : public Viewer
{
public:
    // `log`, when given, is a stream the test shares between its doubles, so that it sees
    // what happened in which order: "open PATH" for each file handed over.
    explicit RecordingViewer(QStringList *log = nullptr) : m_log(log) {}

    QStringList opened;
    QStringList openedAsText; // those of `opened` handed over as plain text
    QString failWith;         // given: no file can be shown, for this reason
    std::function<void(const QString &)> onOpen;

    void open(const QByteArray &path) override
    {
        const QString name = QFile::decodeName(path);
        opened << name;
        if (m_log)
            *m_log << QStringLiteral("open ") + name;
        if (onOpen)
            onOpen(name);
    }
    void openText(const QByteArray &path) override
    {
        openedAsText << QFile::decodeName(path);
        open(path);
    }
    QString failure() const override { return failWith; }

private:
    QStringList *m_log;
};
