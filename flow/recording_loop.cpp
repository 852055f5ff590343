#include "flow/recording_loop.h"

#include "acquisition/acquisition.h"
#include "flow/program_flow.h"
#include "flow/run.h"
#include "state/logger_state.h"
#include "time/time_base.h"
#include "flow/run_status.h"
#include "flow/traps.h"
#include "display/display.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "recording/recording.h"
#include "setup/setup.h"
#include "pc/serial.h"

namespace {

constexpr char kInGraph[] = "Grafikaufbau";
constexpr char kInPrompt[] = "Startaufforderung";
constexpr char kInStart[] = "Aufzeichnungsbeginn";
constexpr char kInRecording[] = "Aufzeichnung";
constexpr char kInEnd[] = "Aufzeichnungsende";

bool SampleDue(const RecordingProgress& progress, const RunSettings& settings, const RunClock& clock) {
  return NextSampleDue(progress, settings) <= clock.elapsedSeconds;
}
bool SampleDue(const LoggerState& logger) { return SampleDue(logger.progress, logger.settings, logger.clock); }

// A sample of a second already past is still to be recorded: a pass waited
// for a silent meter and the elapsed time jumped over it.
bool SampleBehind(const LoggerState& logger) {
  return NextSampleDue(logger.progress, logger.settings) < logger.clock.elapsedSeconds;
}

// Every sample due up to the planned run time is recorded, and the run time
// has passed.
bool RecordingDone(const RecordingProgress& progress, const RunSettings& settings, const RunClock& clock) {
  return clock.elapsedSeconds >= settings.runSeconds && NextSampleDue(progress, settings) > settings.runSeconds;
}

// The sample of this pass: the statistics, the data row, the note for the
// side channel and the curve, in this order.
void RecordSample(const RunSettings& settings, const Reading& reading, const RunClock& clock,
                  const FileStepState& fileSteps, Statistics& stats, RecordingFiles& files,
                  RecordingProgress& progress) {
  UpdateStatistics(stats, reading.currentValue, progress.sampleCount, settings, clock);
  WriteDataRow(settings, reading, clock, files, fileSteps);
  TellSample(progress.sampleCount, settings, reading, clock, stats, files);
  PlotSample(settings, reading, clock, progress);
  progress.sampleCount += 1;
  progress.lastRecordedValue = reading.currentValue;
}

Step ShowStatus(Run& run) {
  const LoggerState& logger = run.logger;
  ShowStatusRows(logger.settings, logger.reading, logger.clock, logger.progress, logger.stats, run.statusRows);
  return Step::Next;
}

// The blink phase follows the elapsed second: Off in the even seconds, On in
// the odd ones. However the passes fall (a pass that waited out a silent
// meter's timeout, the catch-up passes after it), it changes once with each
// second that passed.
BlinkPhase BlinkPhaseAt(std::int32_t elapsedSeconds) {
  return elapsedSeconds % 2 == 0 ? BlinkPhase::Off : BlinkPhase::On;
}

void PrintQuitPrompt(BlinkPhase blinkToggle) {
  SetCursor(25, 56);
  if (blinkToggle != BlinkPhase::Off)
    PrintText(" BEENDEN ?  [J]a / [N]ein");
  else
    PrintText(Text(25, ' '));
}

// A new second while the reading of a pass waits for the meter: the status
// rows and the quit question shown again in the phase of that second. The
// phase is taken from the elapsed time on a copy of the clock; the pass's
// own elapsed time stays as the pass found it, for its samples and its
// pacing.
void ShowWaitingSecond(Run& run) {
  LoggerState& logger = run.logger;
  RunClock now = logger.clock;
  UpdateElapsed(now, now.startSeconds);
  logger.progress.blinkToggle = BlinkPhaseAt(now.elapsedSeconds);
  ShowStatus(run);
  if (logger.progress.quitState == QuitState::Asked) PrintQuitPrompt(logger.progress.blinkToggle);
}

// The reading of a recording pass. A silent meter holds it for its whole
// timeout, up to two seconds; what alternates goes on alternating meanwhile.
Step PassReading(Run& run) {
  LoggerState& logger = run.logger;
  AcquireReading(logger.meter.deviceType, logger.settings, logger.progress.quitState == QuitState::Asked,
                 logger.reading, logger.clock, logger.keyText, [&run] { ShowWaitingSecond(run); });
  return Step::Next;
}

// Back to the device menu: the port closed, the BIOS table as it was.
Step BackToDeviceMenu(Run& run) {
  SetScreenMode(ScreenMode::Text);
  CloseComChannel();
  RestorePortTable(run.logger.meter);
  return Step::DeviceMenu;
}

constexpr StepRow kRecording[] = {
    // The graph and the start prompt, paced at 7 ticks a pass.
    {Step::GraphArmWaiting, kInGraph, [](Run& run) { run.traps.armed = Trap::Waiting; return Step::Next; }},
    {Step::DataWindow, kInGraph, [](Run& run) { SetDataWindow(run.logger.settings); return Step::Next; }},
    {Step::TitleLine, kInGraph,
     [](Run& run) {
       const LoggerState& logger = run.logger;
       DrawTitleLine(logger.reading.modeText, logger.reading.unitText, logger.settings.title);
       return Step::Next;
     }},
    {Step::AxisLabels, kInGraph,
     [](Run& run) { DrawAxisLabels(run.logger.settings, run.logger.clock); return Step::Next; }},
    {Step::Grid, kInGraph, [](Run&) { DrawGrid(); return Step::Next; }},
    {Step::PromptStart, kInGraph,
     [](Run&) {
       SetCursor(11, 26);
       PrintText("   Aufzeichnung starten = [Enter]   ", true);
       return Step::Next;
     }},
    {Step::PromptBack, kInGraph,
     [](Run&) {
       static const Text back = Cp437("   zurück = [z]        Ende = [e]   ");
       SetCursor(12, 26);
       PrintText(back, true);
       return Step::Next;
     }},
    {Step::PromptClearKey, kInGraph, [](Run& run) { run.logger.keyText.clear(); return Step::Next; }},
    {Step::PromptTickReset, kInPrompt, [](Run& run) { WaitTicks(run.logger.clock, 0); return Step::Next; }},
    {Step::PromptReading, kInPrompt, TakeReading},
    {Step::PromptStatus, kInPrompt, ShowStatus},
    {Step::PromptEnd, kInPrompt,
     [](Run& run) {
       if (IsEndKey(run.logger.keyText) || EndRequested()) EndProgram(run);
       return Step::Next;
     }},
    {Step::PromptEnter, kInPrompt,
     [](Run& run) {
       // A start given beforehand is the Enter of the first pass.
       if (run.logger.keyText.empty() && TakeAnswer(run.given.start)) run.logger.keyText = Text(1, kEnter);
       return run.logger.keyText == Text(1, kEnter) ? Step::StartTone : Step::Next;
     }},
    {Step::PromptBackKey, kInPrompt,
     [](Run& run) { return run.logger.keyText == "Z" ? BackToDeviceMenu(run) : Step::Next; }},
    {Step::PromptPace, kInPrompt, [](Run& run) { WaitTicks(run.logger.clock, 6); return Step::PromptTickReset; }},

    // The start of the recording.
    {Step::StartTone, kInStart, [](Run&) { PlayTone(4000, 1); return Step::Next; }},
    {Step::ClearPlot, kInStart, [](Run&) { ClearScreen(); return Step::Next; }},
    {Step::Viewport, kInStart, [](Run& run) { SetGraphViewport(run.logger.egaMode); return Step::Next; }},
    {Step::RecordingGrid, kInStart, [](Run&) { DrawGrid(); return Step::Next; }},
    {Step::RecordingWindow, kInStart, [](Run& run) { SetDataWindow(run.logger.settings); return Step::Next; }},
    {Step::OpenFile, kInStart,
     [](Run& run) {
       LoggerState& logger = run.logger;
       OpenDataFile(logger.files, run.fileSteps, logger.settings, logger.reading, run.given.again);
       TellRunStatus(RunState::Recording, logger.meter, logger.settings, logger.files);
       if (run.recordingStarts) {
         run.answered.start = true;
         run.answered.keep = run.given.keep;
         run.recordingStarts(run.answered);
       }
       return Step::Next;
     }},
    {Step::StartSeconds, kInStart, [](Run& run) { run.logger.clock.startSeconds = TickSeconds(); return Step::Next; }},
    {Step::ClockLabels, kInStart,
     [](Run& run) {
       if (run.logger.settings.timeBase == TimeBase::ClockTime) DrawClockLabels(run.logger.settings, run.logger.clock);
       return Step::Next;
     }},

    // A recording pass. The reading of a new second is taken before the
    // elapsed time is brought up to date, under the recording trap.
    {Step::PassClearKey, kInRecording, [](Run& run) { run.logger.keyText.clear(); return Step::Next; }},
    {Step::ArmRecording, kInRecording, [](Run& run) { run.traps.armed = Trap::Recording; return Step::Next; }},
    {Step::NewSecond, kInRecording,
     [](Run& run) {
       LoggerState& logger = run.logger;
       if (logger.clock.previousElapsed >= logger.clock.elapsedSeconds) return Step::PreviousElapsed;
       return Step::Next;
     }},
    // A pass that is behind (a pass that waited for a silent meter let the
    // elapsed time jump over a sample) records that sample with the last
    // reading instead of waiting for a new one, so the samples catch up. The
    // sample of the second the elapsed time stands at is the reading's: the
    // pass after a reading that timed out reads the meter at once.
    {Step::PassReading, kInRecording,
     [](Run& run) { return SampleBehind(run.logger) ? Step::Next : PassReading(run); }},
    {Step::SixHourReopen, kInRecording,
     [](Run& run) {
       if (run.logger.clock.elapsedSeconds % 21600 == 0) ReopenDataFile(run.logger.files, run.fileSteps);
       return Step::Next;
     }},
    {Step::PreviousElapsed, kInRecording,
     [](Run& run) {
       run.logger.clock.previousElapsed = run.logger.clock.elapsedSeconds;
       return Step::Next;
     }},
    {Step::Disarm, kInRecording, [](Run& run) { run.traps.armed = Trap::None; return Step::Next; }},
    // The elapsed time brought up to date, and with it the blink phase.
    {Step::Elapsed, kInRecording,
     [](Run& run) {
       RunClock& clock = run.logger.clock;
       UpdateElapsed(clock, clock.startSeconds);
       run.logger.progress.blinkToggle = BlinkPhaseAt(clock.elapsedSeconds);
       return Step::Next;
     }},
    {Step::ElapsedText, kInRecording,
     [](Run& run) {
       run.logger.clock.elapsedText = FormatElapsed(run.logger.clock.elapsedSeconds);
       return Step::Next;
     }},
    {Step::PassStatus, kInRecording, ShowStatus},
    {Step::Sample, kInRecording,
     [](Run& run) {
       LoggerState& logger = run.logger;
       if (SampleDue(logger))
         RecordSample(logger.settings, logger.reading, logger.clock, run.fileSteps, logger.stats, logger.files,
                      logger.progress);
       return Step::Next;
     }},
    {Step::EndTest, kInRecording, [](Run& run) {
       const LoggerState& logger = run.logger;
       return RecordingDone(logger.progress, logger.settings, logger.clock) ? Step::Summary : Step::Next;
     }},
    {Step::KeyPoll, kInRecording,
     [](Run& run) {
       if (run.logger.keyText.empty()) run.logger.keyText = UpperCase(PollKey());
       return Step::Next;
     }},
    {Step::QuitKey, kInRecording,
     [](Run& run) {
       QuitState& quitState = run.logger.progress.quitState;
       const QuitStep asked = QuitAfterKey(quitState, run.logger.keyText);
       quitState = asked.state;
       if (asked.beep) PlayTone(4000, 1);
       return Step::Next;
     }},
    {Step::QuitPrompt, kInRecording,
     [](Run& run) {
       RecordingProgress& progress = run.logger.progress;
       if (progress.quitState == QuitState::Asked)
         ShowQuitPrompt(progress.blinkToggle, run.logger.keyText, progress.quitState);
       return Step::Next;
     }},
    {Step::QuitTest, kInRecording,
     [](Run& run) {
       const LoggerState& logger = run.logger;
       // An end asked for from outside ends it as a confirmed end key does.
       if (logger.progress.quitState == QuitState::Confirmed || EndRequested()) return Step::Summary;
       // Nothing changes before the next second unless a key arrives, a
       // reading is due or a sample is still to be caught up: sleep till then.
       if (logger.clock.previousElapsed == logger.clock.elapsedSeconds && !SampleDue(logger))
         SleepUntilNextSecond(true);
       return Step::PassClearKey;
     }},

    // The end of the recording.
    {Step::Summary, kInEnd,
     [](Run& run) {
       const LoggerState& logger = run.logger;
       WriteFileSummary(logger.settings, logger.stats, run.fileSteps);
       TellSummary(logger.settings, logger.stats, logger.files);
       return Step::Next;
     }},
    {Step::FinalFigures, kInEnd,
     [](Run& run) {
       const LoggerState& logger = run.logger;
       TellRunStatus(RunState::Ended, logger.meter, logger.settings, logger.files);
       ShowFinalFigures(logger.reading, logger.stats, logger.keyText);
       return Step::Next;
     }},
    // The picture is on disk while the final figures are shown: a run that
    // ends there (a signal, a hang-up, a closed window) leaves it beside its
    // data file.
    {Step::FinalPicture, kInEnd,
     [](Run& run) {
       SaveFinalPicture(run.logger.files, run.fileSteps);
       return Step::Next;
     }},
    {Step::FinalKey, kInEnd,
     [](Run& run) {
       if (!EndRequested() && !run.given.again) WaitForEndKey(run.logger.keyText);
       return Step::Next;
     }},
    {Step::Capture, kInEnd,
     [](Run& run) {
       // The picture again if the screen has changed since it was written,
       // then a capture an outside tool may have taken of the figures.
       SaveFinalPicture(run.logger.files, run.fileSteps);
       AdoptScreenCapture(run.logger.files, run.fileSteps);
       return Step::Next;
     }},
    {Step::End, kInEnd,
     [](Run& run) -> Step {
       run.recordingEnded = true;
       EndProgram(run);
     }},
};
static_assert(InStepOrder(kRecording, Step::GraphArmWaiting));
static_assert(static_cast<std::size_t>(Step::End) + 1 == static_cast<std::size_t>(Step::Next));

}  // namespace

std::span<const StepRow> RecordingSteps() { return kRecording; }

QuitStep QuitAfterKey(QuitState state, const Text& key) {
  if (IsEndKey(key)) return {QuitState::Asked, true};
  return {state, false};
}

QuitStep QuitAfterAnswer(QuitState state, const Text& key) {
  if (state != QuitState::Asked) return {state, false};
  const Text answer = UpperCase(key);
  if (answer == "N") return {QuitState::None, true};
  if (answer == "J") return {QuitState::Confirmed, false};
  return {state, false};
}

void ShowQuitPrompt(BlinkPhase blinkToggle, const Text& keyText, QuitState& quitState) {
  PrintQuitPrompt(blinkToggle);
  const QuitStep answered = QuitAfterAnswer(quitState, keyText);
  quitState = answered.state;
  if (answered.beep) PlayTone(4000, 1);
}
