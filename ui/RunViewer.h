#pragma once
// Hands finished files to the window's viewer on the user-interface thread. A file finished
// on the worker thread (a workbook) is held until the worker is done; the window then shows
// it, unless the program is ending.

#include "report/Viewer.h"

#include <QStringList>
#include <functional>
#include <mutex>

class RunViewer final : public Viewer
{
public:
    explicit RunViewer(std::function<Viewer &()> target) : m_target(std::move(target)) {}

    void open(const QString &path) override;
    QStringList takeHeld();

private:
    std::function<Viewer &()> m_target;
    std::mutex m_mutex;
    QStringList m_held;
};
