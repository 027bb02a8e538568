/*
 * Keeps a per-thread pointer to the innermost gate's flag; nested gates put the outer one back in
 * reverse order.
 */
#include "base/CommitGate.h"

namespace {
thread_local const std::atomic<bool> *t_closed = nullptr;
} // namespace

CommitGate::CommitGate(const std::atomic<bool> &closed) : m_outer(t_closed)
{
    t_closed = &closed;
}

CommitGate::~CommitGate()
{
    t_closed = m_outer;
}

bool CommitGate::closedHere()
{
    return t_closed && t_closed->load();
}
