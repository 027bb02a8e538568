#pragma once
// What a command says on the terminal: its texts on standard output, its messages on standard
// error, one line each. Messages are Japanese; option names, paths and the system's own
// reasons stay as they are, and names in them are shown so that they cannot steer the terminal.

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace Console {
// False, with errno telling why, when the text could not be written whole.
bool print(FILE *stream, const QString &text);

// One line on standard error: "kolvex: " and the text as it stands (escape names in it first).
void message(const QString &text);

// A path for people: "-" is standard output, any other its text with control characters
// escaped.
QString shown(const QByteArray &path);
} // namespace Console
