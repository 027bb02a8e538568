#pragma once
// The program without arguments: the window. StartUp reads the stored options and shows the
// main window; the window's event loop drives everything after it.

namespace StartUp {
// Reads the options into the process's state and shows the main window. (The splash screen
// comes with its own change; until then the main window opens directly.)
void StartUp();

// Makes the application, runs StartUp and the event loop; the process's exit status. With
// no display to show the window on it says so in one line and returns 2.
int runWindow(int &argc, char **argv);
} // namespace StartUp
