#pragma once
// The eight persisted settings and the per-user store that keeps them.

#include <QtGlobal>
#include <memory>

class QSettings;

struct Options
{
    bool splash = true;    // show the splash screen at start
    bool allTitle = false; // workbook repeats the heading row on every page
    bool oneTitle = true;  // workbook has the template's heading on the first page only
    bool label = true;     // unlabelled volume: ask for a label (on) or use the start folder
    bool csv = false;      // write a CSV file instead of a workbook
    qint16 PageLN = 60;    // rows per page of the every-page layout
    qint16 Nest = 8;       // search depth in folder levels, the start folder being level 1
    bool Folder = true;    // leave folders out of the list

    // Folder rows are listed: the stored flag says the opposite.
    bool listsFolders() const { return !Folder; }
};

namespace SettingsStore {
// The user's store: INI form, user scope, organisation and application "Kolvex". Its
// place follows XDG_CONFIG_HOME, so tests point that at a temporary folder. A store file
// that is not a regular file (a FIFO would hold the program at start forever, a device is
// no store) is neither read nor written: the store given then is an empty one that is never
// saved, so every key has its default.
std::unique_ptr<QSettings> open();

// Reads the keys in their fixed order. A missing key, or a text that does not convert
// (a boolean other than True/False, an integer outside 16 bits), gives the default.
Options read(QSettings &store);
// True when the store holds the values afterwards.
bool write(QSettings &store, const Options &options);
} // namespace SettingsStore
