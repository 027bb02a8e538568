#pragma once
// Shows a finished file to the user. The window and `--open` use the desktop's application
// for the file; the command-line job and the tests otherwise open nothing. Paths are the bytes
// the file system holds.

#include <QByteArray>
#include <QString>

class Viewer
{
public:
    virtual ~Viewer() = default;
    virtual void open(const QByteArray &path) = 0;
    // Why the last open() could not show its file; empty when it could.
    virtual QString failure() const { return QString(); }
};

class NullViewer final : public Viewer
{
public:
    void open(const QByteArray &) override {}
};

// Starts the desktop's opener with the path as its own argument; never a shell command line.
class DesktopViewer final : public Viewer
{
public:
    // `waitMs` > 0: wait that long for the opener to give up (no application for the file, no
    // desktop), so that its failure can be told; an opener still running by then is left to
    // show the file.
    explicit DesktopViewer(int waitMs = 0) : m_waitMs(waitMs) {}
    void open(const QByteArray &path) override;
    QString failure() const override { return m_failure; }

private:
    QString start(const QByteArray &path);

    int m_waitMs;
    QString m_failure;
};
