#pragma once
// Text for a terminal: names shown there cannot steer it, and a line is measured in the
// columns it takes.

#include <QString>

namespace TerminalText {
// `text` with every control character shown as an escape, as `ls` shows names: "\e" for
// escape, "\t", "\n", "\r", "\xHH" for the other C0 characters and DEL, "\u{HHHH}" for C1
// controls and the bidirectional overrides; a backslash doubled, so every escape is plain,
// except where it begins "\xHH": a name's byte as its text has it (NameText), which is the
// byte the same escape stands for here.
QString escaped(const QString &text);

// The columns `text` takes: East Asian wide and full-width characters two, combining marks
// and other zero-width characters none, everything else one.
int width(const QString &text);

// `text` cut in the middle, "..." standing for what is left out, so that it takes at most
// `columns` columns.
QString fit(const QString &text, int columns);
} // namespace TerminalText
