#include "flow/traps.h"

#include "flow/run_status.h"

#include "time/time_base.h"
#include "state/logger_state.h"
#include "pc/program_exit.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/files.h"
#include "text/format.h"
#include "text/wrap.h"
#include "pc/screen_model.h"
#include "pc/serial.h"

namespace {

Trap armed = Trap::None;
bool handlerRunning = false;
std::span<const StepRow> rows;
std::size_t currentRow = 0;
Step fallbackResumeStep = Step::GraphArmWaiting;

ErrorLogLosses logLosses;

Step WaitingTrapHandler(const Failure& failure) {
  PlayTone(200, 2);
  // Closes the meter port and opens it again with the open text it was
  // opened with; a port that cannot be opened ends the program with its own
  // failure. In simulation there is no port.
  if (UsesPort(logger.meter.deviceType)) ReopenComChannel(logger.meter.comSpec);
  logger.errorCount = static_cast<std::int16_t>(logger.errorCount + 1);
  if (logger.errorCount > 3) throw failure;  // the fourth one ends the program
  return Step::Next;
}

// The recording goes on whatever the meter's port and the error log do: a
// port that cannot be opened yet stays detached and is tried again at the
// next failed reading; a log line that cannot be written is counted.
Step RecordingTrapHandler(const Failure& failure) {
  CloseChannel(FileChannel::DataFile);
  AppendFileChannel(FileChannel::DataFile, logger.files.dataFileName);
  try {
    WriteErrorLogLine(failure);
  } catch (const Failure& lost) {
    ++logLosses.lines;
    logLosses.why = FailureText(lost.number);
    if (!lost.detail.empty()) logLosses.why += " (" + lost.detail + ")";
  }
  const MeterModel* meter = FindMeterModel(logger.meter.deviceType);
  if (meter == nullptr || meter->protocol == MeterProtocol::Simulation) return Step::Next;
  // A Metex meter answers only a request: the port that is back is asked at
  // once, so the readings resume with the next pass.
  if (ReopenComChannelOrDetach(logger.meter.comSpec) && meter->protocol == MeterProtocol::MetexReply) {
    try {
      ComWrite("D");
    } catch (const Failure&) {
      // Gone again: the next reading fails and comes here once more.
    }
  }
  return Step::Next;
}

Step DisplayFallbackHandler() {
  SetScreenMode(ScreenMode::Graphics200);
  SetViewport(39, 8, 639, 174, 1, -1);
  return fallbackResumeStep;
}

// Runs the armed trap's handler; returns where the flow continues or
// rethrows when the failure is not caught.
Step HandleFailure(const Failure& failure) {
  if (armed == Trap::None || handlerRunning) throw failure;
  handlerRunning = true;
  Step resume = Step::Next;
  switch (armed) {
    case Trap::Waiting: resume = WaitingTrapHandler(failure); break;
    case Trap::Recording: resume = RecordingTrapHandler(failure); break;
    case Trap::DisplayFallback: resume = DisplayFallbackHandler(); break;
    case Trap::None: break;
  }
  handlerRunning = false;
  return resume;
}

}  // namespace

void ArmTrap(Trap trap) { armed = trap; }
void DisarmTraps() { armed = Trap::None; }
Trap ArmedTrap() { return armed; }
void ResetTraps() {
  armed = Trap::None;
  handlerRunning = false;
  currentRow = 0;
  logLosses = ErrorLogLosses{};
}
const ErrorLogLosses& LostErrorLogLines() { return logLosses; }
const StepRow& CurrentRow() { return rows[currentRow]; }
void SetFallbackResumeStep(Step step) { fallbackResumeStep = step; }

void RunSteps(std::span<const StepRow> table, Step first) {
  rows = table;
  currentRow = static_cast<std::size_t>(first);
  for (;;) {
    Step next = Step::Next;
    try {
      next = rows[currentRow].run();
    } catch (const Failure& failure) {
      next = HandleFailure(failure);
    }
    // After the last row the table starts again.
    currentRow = next == Step::Next ? (currentRow + 1) % rows.size() : static_cast<std::size_t>(next);
  }
}

void ShowFailureMessage(const Failure& failure, const char* place) {
  TellRunStatus(RunState::Failed);
  if (Screen().cursorColumn != 1) PrintText("", true);
  PrintText(Text(FailureText(failure.number)) + " in " + Cp437(place), true);
  // The host's explanation, broken between words for the screen's rows.
  for (const Text& line : WrapWords(Cp437(failure.detail), static_cast<std::size_t>(kColumns))) PrintText(line, true);
  PrintText("Hit any key to return to system", true);
  while (!PollKey().empty()) {
  }
  WaitKey();
  ExitProgram(255);
}

void WriteErrorLogLine(const Failure& failure) {
  static const Text device = Cp437("; Gerät ");
  const DeviceFailureRecord& record = LastDeviceFailure();
  Text line = DateText() + " " + SystemTimeText() + "; Laufzeit " + logger.clock.elapsedText + "; Fehler Nr" +
              PlainNumberText(static_cast<std::int32_t>(failure.number)) + device + record.name + " (Nr" +
              PlainNumberText(static_cast<std::int32_t>(record.code)) + ")" + kLineEnd;
  AppendFileChannel(FileChannel::Brief, "fehler.txt");
  WriteChannel(FileChannel::Brief, line);
  CloseChannel(FileChannel::Brief);
}
