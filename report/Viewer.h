#pragma once
// Shows a finished file to the user. The window and `--open` use the desktop's application
// for the file; the command-line job and the tests otherwise open nothing.

#include <QString>

class Viewer
{
public:
    virtual ~Viewer() = default;
    virtual void open(const QString &path) = 0;
};

class NullViewer final : public Viewer
{
public:
    void open(const QString &) override {}
};

// Starts the desktop's opener with the path as its own argument; never a shell command line.
class DesktopViewer final : public Viewer
{
public:
    void open(const QString &path) override;
};
