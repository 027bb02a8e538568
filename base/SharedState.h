#pragma once
// The options and the three texts every run reads beside them. The process keeps one
// instance, module1, which only the top layers (app/, ui/) name; everything below takes the
// state it reads as a reference, so a test builds exactly the state it needs.

#include "base/Options.h"

#include <QByteArray>
#include <QString>

struct SharedState
{
    Options options;
    QString VolumeLabel;   // the label written into the report of the current scan
    QByteArray OutputPath; // the file chosen in the last file dialog, as the file system names it
    QString FilePattern;   // the file-name filter of the scan
};

namespace module1 {
inline SharedState state;
inline Options &options = state.options;
inline QString &VolumeLabel = state.VolumeLabel;
inline QByteArray &OutputPath = state.OutputPath;
inline QString &FilePattern = state.FilePattern;
} // namespace module1
