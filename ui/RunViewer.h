#pragma once
// Hands finished files to the window's viewer on the user-interface thread. A file finished
// on the worker thread (a workbook) is held until the worker is done; the window then shows
// it, or removes it when the run was abandoned.

#include "report/Viewer.h"

#include <QByteArrayList>
#include <functional>
#include <mutex>

class RunViewer final : public Viewer
{
public:
    explicit RunViewer(std::function<Viewer &()> target) : m_target(std::move(target)) {}

    void open(const QByteArray &path) override;
    QByteArrayList takeHeld();

private:
    std::function<Viewer &()> m_target;
    std::mutex m_mutex;
    QByteArrayList m_held;
};
