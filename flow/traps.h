// Error traps. Failures of the platform services are caught only in three
// stretches of the flow, each by its own trap; everywhere else a failure
// ends the program with the standard failure message.
#pragma once

#include <span>

#include "pc/failure.h"

enum class Trap { None, Waiting, DisplayFallback, Recording };

// Arming one trap replaces the previous one; disarming leaves none.
void ArmTrap(Trap trap);
void DisarmTraps();
Trap ArmedTrap();
void ResetTraps();

// The flow is written as numbered steps, each returning the number of the
// step that follows. When a step fails while a trap is armed, the trap's
// handler runs and the flow continues with the next step in `order` (or
// where the handler says). A failure with no trap armed, or one raised while
// a handler runs, leaves RunSteps.
using StepFunction = int (*)(int step);
[[noreturn]] void RunSteps(StepFunction run, std::span<const int> order, int first);
int CurrentStep();

// Where the display fallback handler continues: the recording set-up.
void SetFallbackResumeStep(int step);

// The standard failure message; ends the program with exit code 255.
[[noreturn]] void ShowFailureMessage(const Failure& failure, const char* place);

// One line in the error log "fehler.txt" for a failure caught while
// recording.
void WriteErrorLogLine(const Failure& failure);
