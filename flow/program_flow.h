// Program flow: start-up, the order of dialogs and phases, the end.
#pragma once

#include "text/text.h"

// Runs the whole program on the current host; returns the exit code
// (0 after the exit screen, 255 after the standard failure message).
int RunProgram();

// Closes the port, offers to delete the files and shows the exit screen.
[[noreturn]] void EndProgram();
