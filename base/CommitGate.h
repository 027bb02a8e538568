#pragma once
// Lets a front end give up the files a run is finishing on another thread. While a gate is in
// scope on a thread, each OutputFile committed on that thread asks it first: once the gate is
// closed, the file is dropped instead of put in place (a file it was to replace stays as it
// was) and commit() throws OutputError. The window closes its gate when the person ends the
// program while a workbook is being compressed or a CSV file written.

#include <atomic>

class CommitGate
{
public:
    // `closed` is read at each commit on this thread until the gate goes out of scope.
    explicit CommitGate(const std::atomic<bool> &closed);
    ~CommitGate();
    CommitGate(const CommitGate &) = delete;
    CommitGate &operator=(const CommitGate &) = delete;

    // True when the gate in scope on the calling thread is closed.
    static bool closedHere();

private:
    const std::atomic<bool> *m_outer;
};
