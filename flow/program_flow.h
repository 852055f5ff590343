// Program flow: start-up, the order of dialogs and phases, the end.
#pragma once

#include "flow/steps.h"
#include "flow/traps.h"

// Runs the whole program on the current host over a fresh run record;
// returns the exit code (0 after the exit screen, 255 after the standard
// failure message). The record stays with the caller, who can read from it
// what the run ended with (the error log lines that were lost, say).
int RunProgram(Run& run);
int RunProgram();

// Closes the port, offers to delete the files and shows the exit screen.
[[noreturn]] void EndProgram(Run& run);

// One reading from the chosen meter into the run's reading (a step of the
// waiting screen, the start prompt and the recording passes).
Step TakeReading(Run& run);
