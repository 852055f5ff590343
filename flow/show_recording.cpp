#include "flow/show_recording.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "display/display.h"
#include "pc/console.h"
#include "pc/failure.h"
#include "recording/recording.h"
#include "text/format.h"
#include "time/time_base.h"

namespace {

// The run time is entered in whole minutes: the planned run is the minute
// the last row falls in, or the one after it began.
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kLongestRun = 527040 * kMinute;  // 366 days

std::int32_t RunSecondsOf(const DataFileContents& file) {
  std::int64_t last = file.rows.empty() ? 0 : std::clamp<std::int64_t>(file.rows.back().seconds, 0, kLongestRun);
  const std::int64_t minutes = std::max<std::int64_t>(1, (last + kMinute - 1) / kMinute);
  return static_cast<std::int32_t>(std::min(minutes * kMinute, kLongestRun));
}

// The interval between the first two rows; one second when there are fewer.
std::int32_t IntervalOf(const DataFileContents& file) {
  if (file.rows.size() < 2) return 1;
  const std::int64_t spacing = file.rows[1].seconds - file.rows[0].seconds;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(spacing, 1, 32767));
}

// "hh:mm:ss", as the clock time of a row.
Text ClockText(std::int32_t timeOfDay) {
  return TwoDigitText(timeOfDay / 3600) + ":" + TwoDigitText(timeOfDay / 60 % 60) + ":" + TwoDigitText(timeOfDay % 60);
}

// The graphics mode the recording would have had: the main one, or the
// 200-line mode where the host has no other.
GraphMode EnterGraphics() {
  try {
    SetScreenMode(ScreenMode::Graphics350);
    return GraphMode::Ega350;
  } catch (const Failure&) {
    SetScreenMode(ScreenMode::Graphics200);
    return GraphMode::Fallback200;
  }
}

}  // namespace

void DataRange(const DataFileContents& file, float& yMin, float& yMax) {
  bool any = false;
  double lowest = 0, highest = 0;
  for (const DataFileRow& row : file.rows) {
    if (!std::isfinite(row.value)) continue;
    lowest = any ? std::min(lowest, row.value) : row.value;
    highest = any ? std::max(highest, row.value) : row.value;
    any = true;
  }
  if (!any) {
    yMin = 0;
    yMax = 1;
    return;
  }
  yMin = static_cast<float>(lowest);
  yMax = static_cast<float>(highest);
  if (yMin < yMax) return;
  const float margin = yMin == 0 ? 1.0f : std::fabs(yMin) / 10;
  yMin -= margin;
  yMax += margin;
}

void ShowRecording(const DataFileContents& file, float yMin, float yMax, bool waitForKey) {
  RunSettings settings;
  settings.title = file.title;
  settings.runSeconds = RunSecondsOf(file);
  settings.intervalSeconds = IntervalOf(file);
  settings.yMin = yMin;
  settings.yMax = yMax;
  settings.timeBase = file.timeBase;
  Reading reading;
  reading.modeText = file.modeText;
  reading.unitText = file.unitText;
  RunClock clock;
  // The clock labels start at the first sample, taken as the recording
  // started.
  const bool clockRows = file.timeBase == TimeBase::ClockTime && !file.rows.empty();
  clock.startSeconds = clockRows ? file.rows.front().timeOfDay : file.createdTimeOfDay;

  // The graph as the recording set it up: the frame, then the plot area
  // cleared of the start prompt, the grid again and the clock labels.
  const GraphMode mode = EnterGraphics();
  SetGraphViewport(mode);
  SetDataWindow(settings);
  DrawTitleLine(reading.modeText, reading.unitText, settings.title);
  DrawAxisLabels(settings, clock);
  DrawGrid();
  ClearScreen();
  SetGraphViewport(mode);
  DrawGrid();
  SetDataWindow(settings);
  if (settings.timeBase == TimeBase::ClockTime) DrawClockLabels(settings, clock);

  // The samples, each as the recording took it.
  RecordingProgress progress;
  Statistics stats;
  for (const DataFileRow& row : file.rows) {
    clock.elapsedSeconds = static_cast<std::int32_t>(std::clamp<std::int64_t>(row.seconds, 0, kLongestRun));
    clock.elapsedText = FormatElapsed(clock.elapsedSeconds);
    clock.clockText = ClockText(row.timeOfDay);
    reading.currentValue = static_cast<float>(row.value);
    UpdateStatistics(stats, reading.currentValue, progress.sampleCount, settings, clock);
    PlotSample(settings, reading, clock, progress);
    progress.sampleCount += 1;
    progress.lastRecordedValue = reading.currentValue;
  }

  Text keyText;
  ShowFinalFigures(reading, stats, keyText);
  if (waitForKey) WaitForEndKey(keyText);
}
