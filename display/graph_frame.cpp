// The graph frame: title line, Y labels, run-time and clock-time X labels,
// the dotted grid, and the two world windows (grid and data).
#include <cstdint>

#include "time/time_base.h"
#include "state/logger_state.h"
#include "display/display.h"
#include "pc/console.h"
#include "text/format.h"

namespace {

// Text columns of the X labels k = 1..6, under the vertical grid lines
// x = 2, 4, ..., 12; the last one ends in column 80.
constexpr int kXLabelColumns[6] = {16, 28, 41, 53, 65, 76};
constexpr int kXLabelRow = 23;

// Grid of 12 × 10 cells in its own world window; dotted lines in black on
// the viewport fill. The outer edges are left to the filled viewport.
constexpr float kGridWidth = 12;
constexpr float kGridHeight = 10;
constexpr std::uint16_t kVerticalGridStyle = 0x8888;    // one pixel in four
constexpr std::uint16_t kHorizontalGridStyle = 0x0101;  // one pixel in eight
constexpr int kGridColour = 0;

// Longer runs label the X axis in hours and minutes, shorter ones in minutes
// and seconds.
constexpr std::int32_t kMinutesSecondsLimit = 600;

// First count characters of a text; a shorter text is taken whole.
Text Head(const Text& text, std::size_t count) { return text.substr(0, count); }
Text Tail(const Text& text, std::size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

// The Y-label template for a width class: every template is five
// characters wide and right-aligns the number.
const Text& LabelTemplate(int labelClass) {
  static const Text one = "#.###", two = "##.##", three = "###.#", four = "#### ";
  switch (labelClass) {
    case 1: return one;
    case 2: return two;
    case 3: return three;
    default: return four;
  }
}

// Width class that yMax needs: 1 for 1..<10, 2 for 10..<100, 3 otherwise.
int UpperLabelClass(float yMax) {
  if (yMax >= 1.0f && yMax <= 9.999999f) return 1;
  if (yMax >= 10.0f && yMax <= 99.99999f) return 2;
  return 3;
}

// Width class that a negative yMin needs for its sign; 0 when yMin is not
// negative or too far below zero for any template.
int LowerLabelClass(float yMin) {
  if (yMin >= -9.999999f && yMin <= -1E-07f) return 2;
  if (yMin >= -99.99999f && yMin <= -10.0f) return 3;
  if (yMin >= -999.9999f && yMin <= -100.0f) return 4;
  return 0;
}

// Seconds of the k-th sixth of the run, rounded to a whole second.
std::int32_t SixthOfRun(std::int32_t runSeconds, int k) {
  double t = static_cast<double>(runSeconds) * k / 6.0;
  return static_cast<std::int32_t>(RoundHalfEven(t));
}

// hh:mm of a time of day in seconds; exactly 86400 stays 24:00. The full
// text is left in elapsedText, which the recording loop rewrites before it
// is shown.
Text ClockLabel(std::int64_t t, Text& elapsedText) {
  while (t > 86400) t -= 86400;
  Text first, last;
  FormatElapsed(static_cast<std::int32_t>(t), elapsedText, first, last);
  return first;
}

}  // namespace

void DrawTitleLine(const Text& modeText, const Text& unitText, const Text& title) {
  Text tag = Head(modeText, 2) + "(" + Tail(unitText, 2) + ")";
  SetCursor(1, 1);
  PrintText(tag, true);
  // Titles under 60 characters are centred on columns 10-77.
  SetCursor(1, 10);
  if (title.size() < 60) PrintText(Text((68 - title.size()) / 2, ' '));
  PrintText(title);
}

void DrawAxisLabels(const RunSettings& settings, RunClock& clock) {
  int labelClass = UpperLabelClass(settings.yMax);
  int lower = LowerLabelClass(settings.yMin);
  if (lower > labelClass) labelClass = lower;
  const Text& pattern = LabelTemplate(labelClass);

  // Eleven labels from yMin on row 22 up to yMax on row 2.
  for (int i = 0; i <= 10; ++i) {
    long double span = static_cast<long double>(settings.yMax) - static_cast<long double>(settings.yMin);
    auto value = static_cast<float>(span * i / 10 + static_cast<long double>(settings.yMin));
    SetCursor(22 - 2 * i, 1);
    PrintText(FormatTemplate(pattern, {value}), true);
  }

  bool hoursMinutes = settings.runSeconds > kMinutesSecondsLimit;
  static const Text hoursHeading = "Std:Min", minutesHeading = "Min:Sek";
  SetCursor(kXLabelRow, 3);
  PrintText(hoursMinutes ? hoursHeading : minutesHeading);
  for (int k = 1; k <= 6; ++k) {
    Text first, last;
    FormatElapsed(SixthOfRun(settings.runSeconds, k), clock.elapsedText, first, last);
    SetCursor(kXLabelRow, kXLabelColumns[k - 1]);
    PrintText(hoursMinutes ? first : last, true);
  }
}

void DrawGrid() {
  SetWindow(0, 0, kGridWidth, kGridHeight);
  for (int x = 1; x <= 11; ++x) {
    auto fx = static_cast<float>(x);
    DrawLine(fx, 0, fx, kGridHeight, kGridColour, kVerticalGridStyle);
  }
  for (int y = 1; y <= 9; ++y) {
    auto fy = static_cast<float>(y);
    DrawLine(0, fy, kGridWidth, fy, kGridColour, kHorizontalGridStyle);
  }
}

void SetDataWindow(const RunSettings& settings) {
  SetWindow(0, settings.yMin, static_cast<float>(settings.runSeconds), settings.yMax);
}

void DrawClockLabels(const RunSettings& settings, RunClock& clock) {
  static const Text clockSuffix = " Uhr";
  SetCursor(kXLabelRow, 3);
  PrintText(ClockLabel(clock.startSeconds, clock.elapsedText));
  PrintText(clockSuffix);
  for (int k = 1; k <= 6; ++k) {
    SetCursor(kXLabelRow, kXLabelColumns[k - 1]);
    const std::int64_t t = static_cast<std::int64_t>(clock.startSeconds) + SixthOfRun(settings.runSeconds, k);
    PrintText(ClockLabel(t, clock.elapsedText));
  }
}

void SetGraphViewport(GraphMode mode) {
  for (const GraphGeometry& g : kGraphGeometry)
    if (g.mode == mode) SetViewport(g.x1, g.y1, g.x2, g.y2, g.fill, g.border);
}
