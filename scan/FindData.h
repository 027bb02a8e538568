#pragma once
// What one metadata read of a directory entry gives: read once, used for every field.

#include <QtGlobal>

struct FindData
{
    qint64 lastWriteTime = 0; // seconds since the epoch, UTC
    qint64 size = 0;          // the entry's own length (a link's, not its target's)
    bool isDirectory = false; // a real folder; a link to one is not
};
