#pragma once
// Process-wide state: the options read at start-up and the three shared texts beside them.
// One user-interface thread reads and writes them; nothing here is persisted.

#include "app/Options.h"

#include <QString>

namespace module1 {
inline Options options;
inline QString VolumeLabel; // the label written into the report of the current scan
inline QString OutputPath;  // the file chosen in the last file dialog
inline QString FilePattern; // the file-name filter of the scan
} // namespace module1
