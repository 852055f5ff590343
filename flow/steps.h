// The program runs as one table of steps: the program flow, then the
// recording loop. Each row names its step, the place a failure message
// gives for it, and its procedure, which returns the step to run next
// (Step::Next for the row below). When a step fails while a trap is armed,
// the trap's handler runs and the flow goes on with the row below the one
// that failed, unless the handler names another.
#pragma once

#include <cstdint>
#include <span>

enum class Step : std::uint8_t {
  // Program flow: start-up, dialogs, waiting for the first reading.
  StartUp,
  Parameters,
  DeviceMenu,
  BackToParameters,
  PortMenu,
  FirstRequest,
  ClearKey,
  WaitingScreen,
  ArmWaiting,
  WaitReading,
  WaitBackKey,
  WaitEndKey,
  WaitUnitTest,
  ArmDisplay,
  MainMode,
  EgaMode,
  MainViewport,
  ToRecording,

  // Recording loop: the graph, the start prompt.
  GraphArmWaiting,
  DataWindow,
  TitleLine,
  AxisLabels,
  Grid,
  PromptStart,
  PromptBack,
  PromptClearKey,
  PromptTickReset,
  PromptReading,
  PromptStatus,
  PromptEnd,
  PromptEnter,
  PromptBackKey,
  PromptPace,
  // The start of the recording.
  StartTone,
  ClearPlot,
  Viewport,
  RecordingGrid,
  RecordingWindow,
  OpenFile,
  StartSeconds,
  ClockLabels,
  // A recording pass.
  PassClearKey,
  ArmRecording,
  NewSecond,
  PassReading,
  SixHourReopen,
  PreviousElapsed,
  Disarm,
  Elapsed,
  ElapsedText,
  PassStatus,
  Sample,
  EndTest,
  KeyPoll,
  QuitKey,
  QuitPrompt,
  QuitTest,
  // The end of the recording.
  Summary,
  FinalFigures,
  FinalPicture,
  FinalKey,
  Capture,
  End,

  Next,  // not a row: the row below
};

struct Run;

struct StepRow {
  Step step;
  const char* place;  // where the standard failure message says it happened
  Step (*run)(Run& run);
};

// True when the rows stand in the order of their steps from `first` on, so
// that a step's number is its row.
constexpr bool InStepOrder(std::span<const StepRow> rows, Step first) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (static_cast<std::size_t>(rows[i].step) != static_cast<std::size_t>(first) + i) return false;
  return true;
}

// The rows of the program flow and of the recording loop, each in the
// order of the enumeration above.
std::span<const StepRow> FlowSteps();
std::span<const StepRow> RecordingSteps();
