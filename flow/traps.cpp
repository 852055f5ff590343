#include "flow/traps.h"

#include <algorithm>

#include "acquisition/time_base.h"
#include "state/logger_state.h"
#include "pc/program_exit.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/files.h"
#include "text/format.h"
#include "pc/screen_model.h"
#include "pc/serial.h"

namespace {

Trap armed = Trap::None;
bool handlerRunning = false;
int currentStep = 0;
int fallbackResumeStep = 0;

inline constexpr int kContinueWithNext = -1;

// Closes the meter port and opens it again with the open text it was opened
// with. In simulation no port is open and nothing is reopened.
void ReopenMeterPort() { ReopenComChannel(logger.meter.comSpec); }

int WaitingTrapHandler(const Failure& failure) {
  PlayTone(200, 2);
  ReopenMeterPort();
  logger.errorCount = static_cast<std::int16_t>(logger.errorCount + 1);
  if (logger.errorCount > 3) throw failure;  // the fourth one ends the program
  return kContinueWithNext;
}

int RecordingTrapHandler(const Failure& failure) {
  CloseChannel(FileChannel::DataFile);
  AppendFileChannel(FileChannel::DataFile, logger.files.dataFileName);
  WriteErrorLogLine(failure);
  ReopenMeterPort();
  return kContinueWithNext;
}

int DisplayFallbackHandler() {
  SetScreenMode(ScreenMode::Graphics200);
  SetViewport(39, 8, 639, 174, 1, -1);
  return fallbackResumeStep;
}

// Runs the armed trap's handler; returns where the flow continues or
// rethrows when the failure is not caught.
int HandleFailure(const Failure& failure) {
  if (armed == Trap::None || handlerRunning) throw failure;
  handlerRunning = true;
  int resume = kContinueWithNext;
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
  currentStep = 0;
}
int CurrentStep() { return currentStep; }
void SetFallbackResumeStep(int step) { fallbackResumeStep = step; }

void RunSteps(StepFunction run, std::span<const int> order, int first) {
  int step = first;
  for (;;) {
    currentStep = step;
    try {
      step = run(step);
    } catch (const Failure& failure) {
      int resume = HandleFailure(failure);
      if (resume == kContinueWithNext) {
        auto next = std::upper_bound(order.begin(), order.end(), currentStep);
        resume = next == order.end() ? order.front() : *next;
      }
      step = resume;
    }
  }
}

void ShowFailureMessage(const Failure& failure, const char* place) {
  if (Screen().cursorColumn != 1) PrintText("", true);
  PrintText(Text(FailureText(failure.number)) + " in " + place, true);
  if (!failure.detail.empty()) PrintText(Cp437(failure.detail), true);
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
