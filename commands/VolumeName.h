#pragma once
// The label of the volume that holds a folder, as the system reports it.

#include <QByteArray>
#include <QString>

// The file system's label of the volume holding `path` (as the file system names it); empty
// when it has none.
QString GetVol(const QByteArray &path);

// A label as the device manager spells it in its links, "\xHH" for a byte it escapes,
// decoded from its bytes: UTF-8 when they are that, else code page 932 (a stick labelled on
// a Japanese desktop), else the text as it came.
QString decodeEscapedLabel(const QString &reported);
