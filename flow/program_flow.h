// Program flow: start-up, the order of dialogs and phases, the end.
#pragma once

#include "text/text.h"

// Runs the whole program on the current host; returns the exit code
// (0 after the exit screen, 255 after the standard failure message).
int RunProgram();

void ShowHeaderBar();
[[noreturn]] void ShowExitScreen();
[[noreturn]] void EndProgram();


// Ends the program with an exit code; unwinds to RunProgram.
struct ProgramExit {
  int code;
};
[[noreturn]] void ExitProgram(int code);

// The web address shown on the exit screen.
inline constexpr char kHomePage[] = "";
