// The record of one program run: the program state, the keys and the
// traps, and what the display and the file steps keep from one step to a
// later one. RunProgram owns it for the whole run and hands it to every
// step; a step hands each procedure the records it reads and writes.
#pragma once

#include <functional>
#include <span>

#include "display/display.h"
#include "flow/traps.h"
#include "recording/recording.h"
#include "state/given_answers.h"
#include "state/logger_state.h"

struct Run {
  LoggerState logger;            // the program state, keyText among it
  TrapState traps;               // the armed trap and the row running now
  FileStepState fileSteps;       // the data file's creation, the end-of-run notices
  StatusRowsShown statusRows;    // what the status rows show now
  GivenAnswers given;            // the answers given beforehand that no question has taken yet
  bool recordingEnded = false;   // the program's end came after a recording's final figures
  GivenAnswers answered;         // what each question was answered with, typed or given
  // Called with `answered` when the recording starts; empty: nobody asks.
  std::function<void(const GivenAnswers&)> recordingStarts;
};

// Runs the table from `first` (rows in the order of their steps), each row
// given the run. A failure with no trap armed, or one raised while a
// handler runs, leaves RunSteps; run.traps then names the row it came from.
[[noreturn]] void RunSteps(Run& run, std::span<const StepRow> table, Step first);
