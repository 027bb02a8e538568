#pragma once
// A file made immutable (chattr +i) for as long as the guard lives: the one refusal that even
// root meets, so a test run as root can show how a write that is refused is reported.

#include <QProcess>
#include <QString>

struct Immutable
{
    QString path;
    bool set = false;
    // False where the file system has no such flag; the test then skips.
    bool apply()
    {
        set = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
        return set;
    }
    ~Immutable()
    {
        if (set)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    }
};
