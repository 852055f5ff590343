#include "flow/recording_loop.h"

#include "acquisition/acquisition.h"
#include "time/time_base.h"
#include "state/logger_state.h"
#include "flow/program_flow.h"
#include "flow/run_status.h"
#include "flow/traps.h"
#include "display/display.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/files.h"
#include "recording/recording.h"
#include "setup/setup.h"
#include "pc/serial.h"

namespace {

constexpr char kInGraph[] = "Grafikaufbau";
constexpr char kInPrompt[] = "Startaufforderung";
constexpr char kInStart[] = "Aufzeichnungsbeginn";
constexpr char kInRecording[] = "Aufzeichnung";
constexpr char kInEnd[] = "Aufzeichnungsende";

// When the next sample is due, in seconds of run time. The product is taken
// in 64 bits: a recording that runs on past its planned end must not
// overflow it.
std::int64_t NextSampleDue() {
  return static_cast<std::int64_t>(logger.progress.sampleCount) * logger.settings.intervalSeconds;
}

bool SampleDue() { return NextSampleDue() <= logger.clock.elapsedSeconds; }

// Every sample due up to the planned run time is recorded, and the run time
// has passed.
bool RecordingDone() {
  return logger.clock.elapsedSeconds >= logger.settings.runSeconds && NextSampleDue() > logger.settings.runSeconds;
}

void RecordSample() {
  UpdateStatistics(logger.stats, logger.reading.currentValue, logger.progress.sampleCount, logger.settings,
                   logger.clock);
  WriteDataRow(logger.settings, logger.reading, logger.clock, logger.files);
  TellSample(logger.progress.sampleCount, logger.settings, logger.reading, logger.clock, logger.files);
  PlotSample(logger.settings, logger.reading, logger.clock, logger.progress);
  logger.progress.sampleCount += 1;
  logger.progress.lastRecordedValue = logger.reading.currentValue;
}

Step ShowStatus() {
  ShowStatusRows(logger.settings, logger.reading, logger.clock, logger.progress, logger.stats);
  return Step::Next;
}

Step TakeReading() {
  AcquireReading(logger.reading.modeText, logger.reading.unitText);
  return Step::Next;
}

constexpr StepRow kRecording[] = {
    // The graph and the start prompt, paced at 7 ticks a pass.
    {Step::GraphArmWaiting, kInGraph, [] { ArmTrap(Trap::Waiting); return Step::Next; }},
    {Step::DataWindow, kInGraph, [] { SetDataWindow(logger.settings); return Step::Next; }},
    {Step::TitleLine, kInGraph,
     [] {
       DrawTitleLine(logger.reading.modeText, logger.reading.unitText, logger.settings.title);
       return Step::Next;
     }},
    {Step::AxisLabels, kInGraph, [] { DrawAxisLabels(logger.settings, logger.clock); return Step::Next; }},
    {Step::Grid, kInGraph, [] { DrawGrid(); return Step::Next; }},
    {Step::PromptStart, kInGraph,
     [] {
       SetCursor(11, 26);
       PrintText("   Aufzeichnung starten = [Enter]   ", true);
       return Step::Next;
     }},
    {Step::PromptBack, kInGraph,
     [] {
       static const Text back = Cp437("   zurück = [z]        Ende = [e]   ");
       SetCursor(12, 26);
       PrintText(back, true);
       return Step::Next;
     }},
    {Step::PromptClearKey, kInGraph, [] { logger.keyText.clear(); return Step::Next; }},
    {Step::PromptTickReset, kInPrompt, [] { WaitTicks(0); return Step::Next; }},
    {Step::PromptReading, kInPrompt, TakeReading},
    {Step::PromptStatus, kInPrompt, ShowStatus},
    {Step::PromptEnd, kInPrompt,
     [] {
       if (IsEndKey(logger.keyText)) EndProgram();
       return Step::Next;
     }},
    {Step::PromptEnter, kInPrompt, [] { return logger.keyText == Text(1, kEnter) ? Step::StartTone : Step::Next; }},
    {Step::PromptBackKey, kInPrompt,
     [] {
       if (logger.keyText != "Z") return Step::Next;
       SetScreenMode(ScreenMode::Text);
       CloseComChannel();
       RestorePortTable();
       return Step::DeviceMenu;
     }},
    {Step::PromptPace, kInPrompt, [] { WaitTicks(6); return Step::PromptTickReset; }},

    // The start of the recording.
    {Step::StartTone, kInStart, [] { PlayTone(4000, 1); return Step::Next; }},
    {Step::ClearPlot, kInStart, [] { ClearScreen(); return Step::Next; }},
    {Step::Viewport, kInStart,
     [] {
       if (logger.egaMode == 350)
         SetViewport(39, 14, 639, 307, 10, -1);
       else
         SetViewport(39, 8, 639, 174, 1, -1);
       return Step::Next;
     }},
    {Step::RecordingGrid, kInStart, [] { DrawGrid(); return Step::Next; }},
    {Step::RecordingWindow, kInStart, [] { SetDataWindow(logger.settings); return Step::Next; }},
    {Step::OpenFile, kInStart,
     [] {
       OpenDataFile(logger.files, logger.settings, logger.reading);
       TellRunStatus(RunState::Recording);
       return Step::Next;
     }},
    {Step::StartSeconds, kInStart, [] { logger.clock.startSeconds = TickSeconds(); return Step::Next; }},
    {Step::ClockLabels, kInStart,
     [] {
       if (logger.settings.timeBase == "U") DrawClockLabels(logger.settings, logger.clock);
       return Step::Next;
     }},

    // A recording pass. The reading of a new second is taken before the
    // elapsed time is brought up to date, under the recording trap.
    {Step::PassClearKey, kInRecording, [] { logger.keyText.clear(); return Step::Next; }},
    {Step::ArmRecording, kInRecording, [] { ArmTrap(Trap::Recording); return Step::Next; }},
    {Step::NewSecond, kInRecording,
     [] {
       if (logger.clock.previousElapsed >= logger.clock.elapsedSeconds) return Step::PreviousElapsed;
       logger.progress.blinkToggle = static_cast<std::int16_t>(~logger.progress.blinkToggle);
       return Step::Next;
     }},
    // A pass that is behind (a pass that waited for a silent meter let the
    // elapsed time jump) records its due sample with the last reading
    // instead of waiting for a new one, so the samples catch up.
    {Step::PassReading, kInRecording,
     [] {
       if (!SampleDue()) AcquireReading(logger.reading.modeText, logger.reading.unitText);
       return Step::Next;
     }},
    {Step::SixHourReopen, kInRecording,
     [] {
       if (logger.clock.elapsedSeconds % 21600 == 0) {
         CloseChannel(FileChannel::DataFile);
         AppendFileChannel(FileChannel::DataFile, logger.files.dataFileName);
       }
       return Step::Next;
     }},
    {Step::PreviousElapsed, kInRecording,
     [] {
       logger.clock.previousElapsed = logger.clock.elapsedSeconds;
       return Step::Next;
     }},
    {Step::Disarm, kInRecording, [] { DisarmTraps(); return Step::Next; }},
    {Step::Elapsed, kInRecording, [] { UpdateElapsed(logger.clock, logger.clock.startSeconds); return Step::Next; }},
    {Step::ElapsedText, kInRecording,
     [] {
       logger.clock.elapsedText = FormatElapsed(logger.clock.elapsedSeconds);
       return Step::Next;
     }},
    {Step::PassStatus, kInRecording, ShowStatus},
    {Step::Sample, kInRecording,
     [] {
       if (SampleDue()) RecordSample();
       return Step::Next;
     }},
    {Step::EndTest, kInRecording, [] { return RecordingDone() ? Step::Summary : Step::Next; }},
    {Step::KeyPoll, kInRecording,
     [] {
       if (logger.keyText.empty()) logger.keyText = UpperCase(PollKey());
       return Step::Next;
     }},
    {Step::QuitKey, kInRecording,
     [] {
       if (IsEndKey(logger.keyText)) {
         logger.progress.quitState = 1;
         PlayTone(4000, 1);
       }
       return Step::Next;
     }},
    {Step::QuitPrompt, kInRecording,
     [] {
       if (logger.progress.quitState == 1) ShowQuitPrompt(logger.progress.quitState);
       return Step::Next;
     }},
    {Step::QuitTest, kInRecording,
     [] {
       if (logger.progress.quitState == 2) return Step::Summary;
       // Nothing changes before the next second unless a key arrives, a
       // reading is due or a sample is still to be caught up: sleep till then.
       if (logger.clock.previousElapsed == logger.clock.elapsedSeconds && !SampleDue()) SleepUntilNextSecond(true);
       return Step::PassClearKey;
     }},

    // The end of the recording.
    {Step::Summary, kInEnd,
     [] {
       WriteFileSummary(logger.settings, logger.stats);
       TellSummary(logger.settings, logger.stats, logger.files);
       return Step::Next;
     }},
    {Step::FinalFigures, kInEnd,
     [] {
       TellRunStatus(RunState::Ended);
       ShowFinalSummary(logger.reading, logger.stats, logger.keyText);
       return Step::Next;
     }},
    {Step::Capture, kInEnd,
     [] {
       // The picture of the final figures first, then a capture an outside
       // tool may have taken of them.
       SaveFinalPicture(logger.files);
       AdoptScreenCapture(logger.files);
       return Step::Next;
     }},
    {Step::End, kInEnd, []() -> Step { EndProgram(); }},
};
static_assert(InStepOrder(kRecording, Step::GraphArmWaiting));
static_assert(static_cast<std::size_t>(Step::End) + 1 == static_cast<std::size_t>(Step::Next));

}  // namespace

std::span<const StepRow> RecordingSteps() { return kRecording; }

void ShowQuitPrompt(std::int16_t& quitState) {
  SetCursor(25, 56);
  if (logger.progress.blinkToggle != 0)
    PrintText(" BEENDEN ?  [J]a / [N]ein");
  else
    PrintText(Text(25, ' '));
  Text key = UpperCase(logger.keyText);
  if (key == "N") {
    quitState = 0;
    PlayTone(4000, 1);
  }
  if (key == "J") quitState = 2;
}

