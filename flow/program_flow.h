// Program flow: start-up, the order of dialogs and phases, the end.
#pragma once

#include <functional>

#include "flow/steps.h"
#include "flow/traps.h"
#include "state/given_answers.h"

// Runs the whole program on the current host over a fresh run record;
// returns the exit code (0 after the exit screen, 255 after the standard
// failure message). The record stays with the caller, who can read from it
// what the run ended with (the error log lines that were lost, say).
int RunProgram(Run& run);
int RunProgram();
// The same with answers given beforehand, taken where their questions
// come; `recordingStarts` is told the answers of the run's questions when
// the recording starts.
int RunProgram(Run& run, const GivenAnswers& given,
               std::function<void(const GivenAnswers&)> recordingStarts = {});

// Closes the port, offers to delete the files and shows the exit screen.
[[noreturn]] void EndProgram(Run& run);

// One reading from the chosen meter into the run's reading (a step of the
// waiting screen, the start prompt and the recording passes).
Step TakeReading(Run& run);
