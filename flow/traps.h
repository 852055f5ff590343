// Error traps. Failures of the platform services are caught only in three
// stretches of the flow, each by its own trap; everywhere else a failure
// ends the program with the standard failure message.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "flow/steps.h"
#include "pc/failure.h"
#include "state/logger_state.h"

enum class Trap { None, Waiting, DisplayFallback, Recording };

// Lines of the error log that could not be written during this run, and
// why the last one could not; the program says so when it has ended.
struct ErrorLogLosses {
  int lines = 0;
  std::string why;  // UTF-8
};

// The traps of one run and the row running now. Arming one trap replaces
// the previous one; disarming leaves none.
struct TrapState {
  Trap armed = Trap::None;
  bool handlerRunning = false;
  std::span<const StepRow> rows;
  std::size_t currentRow = 0;
  ErrorLogLosses logLosses;
  // The device of the latest failure at device level this run, which the
  // error log names, for later failures too; empty and 0 before the first.
  DeviceFailureRecord lastDevice;
};

// The row running now, for the place of the failure message.
const StepRow& CurrentRow(const TrapState& traps);

// Runs the armed trap's handler for a failure of the row running now and
// returns where the flow goes on; rethrows when no trap is armed or the
// handler itself failed. A failure at device level becomes the device the
// error log names.
Step HandleFailure(const Failure& failure, TrapState& traps, LoggerState& logger);

// The standard failure message; ends the program with exit code 255. The
// place is what the user was doing, in German (UTF-8).
[[noreturn]] void ShowFailureMessage(const Failure& failure, const char* place);

// One line in the error log "fehler.txt" for a failure caught while
// recording, at the run time of `clock`, naming the device of the latest
// failure at device level.
void WriteErrorLogLine(const Failure& failure, const DeviceFailureRecord& lastDevice, const RunClock& clock);
