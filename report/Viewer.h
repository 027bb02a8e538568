#pragma once
// Shows a finished file to the user. The window and `--open` use the desktop's application
// for the file; the command-line job and the tests otherwise open nothing. Paths are the bytes
// the file system holds.

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

class Viewer
{
public:
    virtual ~Viewer() = default;
    virtual void open(const QByteArray &path) = 0;
    // A plain text file (the CSV file): shown with the desktop's text editor, never handed to
    // a spreadsheet's import, which would take a name such as "=1+1" for a live formula.
    virtual void openText(const QByteArray &path) { open(path); }
    // Why the last open() or openText() could not show its file; empty when it could.
    virtual QString failure() const { return QString(); }
};

// What the person is told about a file that could not be shown: the file (its text, NameText)
// and the reason.
QString NotShownText(const QString &path, const QString &reason);

class NullViewer final : public Viewer
{
public:
    void open(const QByteArray &) override {}
};

// Starts the desktop's opener with the path as its own argument; never a shell command line.
// A text file goes to the desktop's default application for plain text, when it has one.
class DesktopViewer final : public Viewer
{
public:
    // `waitMs` > 0: wait that long for the opener to give up (no application for the file, no
    // desktop), so that its failure can be told; an opener still running by then is left to
    // show the file. `whileWaiting`, when given, is called between two looks at the opener
    // (the window turns its event loop there); otherwise the wait sleeps.
    explicit DesktopViewer(int waitMs = 0, std::function<void()> whileWaiting = {})
        : m_waitMs(waitMs), m_whileWaiting(std::move(whileWaiting))
    {
    }
    ~DesktopViewer() override;
    DesktopViewer(const DesktopViewer &) = delete;
    DesktopViewer &operator=(const DesktopViewer &) = delete;
    void open(const QByteArray &path) override;
    void openText(const QByteArray &path) override;
    QString failure() const override { return m_failure; }

private:
    QString start(const QByteArray &path);
    // The desktop's application for plain text: true when there is one, `m_failure` then
    // telling whether it started.
    bool startTextEditor(const QByteArray &path);
    void reapFinished();

    int m_waitMs;
    std::function<void()> m_whileWaiting;
    QString m_failure;
    std::vector<long> m_unreaped; // openers still running when the wait ended
};
