#include "flow/traps.h"

#include "acquisition/acquisition.h"
#include "acquisition/meter_table.h"
#include "display/display.h"
#include "flow/run_status.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/files.h"
#include "pc/program_exit.h"
#include "pc/screen_model.h"
#include "pc/serial.h"
#include "state/logger_state.h"
#include "text/format.h"
#include "text/wrap.h"
#include "time/time_base.h"

namespace {

void NoteDeviceFailure(const Failure& failure, DeviceFailureRecord& lastDevice) {
  if (!failure.device.name.empty() || failure.device.code != 0) lastDevice = failure.device;
}

Step WaitingTrapHandler(const Failure& failure, const MeterSetup& meter, std::int16_t& errorCount) {
  PlayTone(200, 2);
  // Closes the meter port and opens it again with the open text it was
  // opened with; a port that cannot be opened ends the program with its own
  // failure. In simulation there is no port.
  if (UsesPort(meter.deviceType)) ReopenComChannel(meter.comSpec);
  errorCount = static_cast<std::int16_t>(errorCount + 1);
  if (errorCount > 3) throw failure;  // the fourth one ends the program
  return Step::Next;
}

// The recording goes on whatever the meter's port and the error log do: a
// port that cannot be opened yet stays detached and is tried again at the
// next failed reading; a log line that cannot be written is counted.
Step RecordingTrapHandler(const Failure& failure, const MeterSetup& meter, const RecordingFiles& files,
                          const RunClock& clock, ErrorLogLosses& logLosses, DeviceFailureRecord& lastDevice) {
  CloseChannel(FileChannel::DataFile);
  AppendFileChannel(FileChannel::DataFile, files.dataFileName);
  try {
    WriteErrorLogLine(failure, lastDevice, clock);
  } catch (const Failure& lost) {
    ++logLosses.lines;
    logLosses.why = FailureText(lost.number);
    if (!lost.detail.empty()) logLosses.why += " (" + lost.detail + ")";
  }
  if (!UsesPort(meter.deviceType)) return Step::Next;
  // A meter that answers only a request is asked at once when its port is
  // back, so the readings resume with the next pass.
  if (ReopenComChannelOrDetach(meter.comSpec)) {
    try {
      SendMeterRequest(meter.deviceType);
    } catch (const Failure& again) {
      // Gone again: the next reading fails and comes here once more.
      NoteDeviceFailure(again, lastDevice);
    }
  }
  return Step::Next;
}

// The 640×200 mode in place of the one that failed; the recording set-up
// starts again in it.
Step DisplayFallbackHandler(GraphMode& egaMode) {
  egaMode = GraphMode::Fallback200;
  SetScreenMode(ScreenMode::Graphics200);
  SetGraphViewport(egaMode);
  return Step::GraphArmWaiting;
}

}  // namespace

const StepRow& CurrentRow(const TrapState& traps) { return traps.rows[traps.currentRow]; }

// Runs the armed trap's handler; returns where the flow continues or
// rethrows when the failure is not caught.
Step HandleFailure(const Failure& failure, TrapState& traps, LoggerState& logger) {
  NoteDeviceFailure(failure, traps.lastDevice);
  if (traps.armed == Trap::None || traps.handlerRunning) throw failure;
  traps.handlerRunning = true;
  Step resume = Step::Next;
  switch (traps.armed) {
    case Trap::Waiting: resume = WaitingTrapHandler(failure, logger.meter, logger.errorCount); break;
    case Trap::Recording:
      resume = RecordingTrapHandler(failure, logger.meter, logger.files, logger.clock, traps.logLosses,
                                    traps.lastDevice);
      break;
    case Trap::DisplayFallback: resume = DisplayFallbackHandler(logger.egaMode); break;
    case Trap::None: break;
  }
  traps.handlerRunning = false;
  return resume;
}

void ShowFailureMessage(const Failure& failure, const char* place) {
  if (Screen().cursorColumn != 1) PrintText("", true);
  PrintText(Text(FailureText(failure.number)) + " in " + Cp437(place), true);
  // The host's explanation, broken between words for the screen's rows.
  for (const Text& line : WrapWords(Cp437(failure.detail), static_cast<std::size_t>(kColumns))) PrintText(line, true);
  PrintText("Hit any key to return to system", true);
  NoteFailure(FailureNote{static_cast<int>(failure.number), FailureText(failure.number), failure.detail,
                          failure.device.name, Text(), true});
  if (KeysCanCome()) {
    while (!PollKey().empty()) {
    }
    WaitKey();
  }
  ExitProgram(255);
}

void WriteErrorLogLine(const Failure& failure, const DeviceFailureRecord& lastDevice, const RunClock& clock) {
  static const Text device = Cp437("; Gerät ");
  Text line = DateText() + " " + SystemTimeText() + "; Laufzeit " + clock.elapsedText + "; Fehler Nr" +
              PlainNumberText(static_cast<std::int32_t>(failure.number)) + device + lastDevice.name + " (Nr" +
              PlainNumberText(static_cast<std::int32_t>(lastDevice.code)) + ")" + kLineEnd;
  NoteFailure(FailureNote{static_cast<int>(failure.number), FailureText(failure.number), failure.detail,
                          lastDevice.name, clock.elapsedText, false});
  AppendFileChannel(FileChannel::Brief, "fehler.txt");
  WriteChannel(FileChannel::Brief, line);
  CloseChannel(FileChannel::Brief);
}
