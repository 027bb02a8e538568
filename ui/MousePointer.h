#pragma once
// The application-wide mouse pointer: the busy pointer while a command works, or the normal
// one. It is one state, not a stack, so setting it twice needs one reset.

namespace MousePointer {
void setBusy();
void setNormal();
bool isBusy();

// Shows the normal pointer while a dialog waits for the person, then puts back what was.
class NormalWhileAsking
{
public:
    NormalWhileAsking();
    ~NormalWhileAsking();
    NormalWhileAsking(const NormalWhileAsking &) = delete;
    NormalWhileAsking &operator=(const NormalWhileAsking &) = delete;

private:
    bool m_wasBusy;
};
} // namespace MousePointer
