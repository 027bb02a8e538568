#pragma once
// The folder a command-line run starts from, as the absolute path its rows carry, in bytes.

#include <QByteArray>
#include <QString>

#include <optional>

// `given` as it was typed; a relative one is taken from the current folder, however long its
// path, which can be gone (deleted under the shell): that is an error, told in `error`, never
// "/".
std::optional<QByteArray> startFolderPath(const QByteArray &given, QString &error);
