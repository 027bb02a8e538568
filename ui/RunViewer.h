#pragma once
// Hands finished files to the window's viewer on the user-interface thread. A file finished
// on the worker thread (a workbook, a CSV file) is held until the worker is done; the window
// then shows it. When the program is ending it is not shown, and it stays: it was put in place
// whole before the end came (the commit gate refuses any file after that).

#include "report/Viewer.h"

#include <functional>
#include <mutex>
#include <vector>

class RunViewer final : public Viewer
{
public:
    // Shows a file on the user-interface thread (`text`: as plain text) and tells the person
    // when it cannot; returns why it could not, empty when it was shown.
    using Show = std::function<QString(const QByteArray &path, bool text)>;
    explicit RunViewer(Show show) : m_show(std::move(show)) {}

    void open(const QByteArray &path) override { hand(path, false); }
    void openText(const QByteArray &path) override { hand(path, true); }
    // Empty for a file held for later: it is told about when it is shown.
    QString failure() const override;

    struct Held
    {
        QByteArray path;
        bool text = false;
    };
    std::vector<Held> takeHeld();

private:
    void hand(const QByteArray &path, bool text);

    Show m_show;
    std::mutex m_mutex;
    std::vector<Held> m_held;
    QString m_failure; // of the last file shown at once; the user-interface thread's alone
};
