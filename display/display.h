// Graph display: frame and axes, live readout and plotting. Each procedure
// is given the records it reads, and by reference to non-const only those
// it writes.
#pragma once

#include <array>
#include <cstdint>

#include "state/logger_state.h"
#include "text/text.h"

// The graph's viewport in each graphics mode: pixel corners, fill colour,
// border (-1: none).
struct GraphGeometry {
  GraphMode mode;
  int x1, y1, x2, y2;
  int fill;
  int border;
};
inline constexpr GraphGeometry kGraphGeometry[] = {
    {GraphMode::Ega350, 39, 14, 639, 307, 10, -1},
    {GraphMode::Fallback200, 39, 8, 639, 174, 1, -1},
};
void SetGraphViewport(GraphMode mode);

// What the status rows show now. The status rows are shown in every pass of
// the recording loop, several times a second, and mostly show what they
// showed before: each field keeps the value it was formatted from, so only
// a changed value is formatted again, and a row is composed anew only when
// one of its parts changed.
struct NumberField {
  bool known = false;
  std::uint32_t bits = 0;  // a single, bit for bit
  std::int64_t whole = 0;
  Text text;
};
struct StatusRowsShown {
  // Row 24.
  Text mode, unit24, extremeAt, date, time, elapsed;
  NumberField current, max, min;
  bool showsMax = false, clockTime = false;
  Text row24;
  // Row 25.
  Text unit25;
  NumberField last, mean, count;
  // The seconds to the next sample repeat with the interval: a few of them
  // are kept, each in the slot of its value.
  std::array<NumberField, 16> dueIn;
  std::int64_t dueInShown = 0;
  bool counter = false;
  Text row25;
};

void DrawTitleLine(const Text& modeText, const Text& unitText, const Text& title);
// Writes the planned run length into clock.elapsedText.
void DrawAxisLabels(const RunSettings& settings, RunClock& clock);
void DrawGrid();
void SetDataWindow(const RunSettings& settings);
// Leaves the last label's full time text in clock.elapsedText.
void DrawClockLabels(const RunSettings& settings, RunClock& clock);

// The counter on row 25 is left out while the quit question is asked;
// `shown` is what the rows showed before and is brought up to date.
void ShowStatusRows(const RunSettings& settings, const Reading& reading, const RunClock& clock,
                    const RecordingProgress& progress, const Statistics& stats, StatusRowsShown& shown);
// A sample recorded after the planned end (caught up late) is drawn at the
// time it was due, inside the graph.
void PlotSample(const RunSettings& settings, const Reading& reading, const RunClock& clock,
                const RecordingProgress& progress);
// The final figures on the status rows, after a beep, with the prompt to
// end the program beside them as WaitForEndKey leaves it; without the
// prompt when keyText is an end key already (nothing is waited for then).
// Once they are shown the screen stands as the user will leave it.
void ShowFinalFigures(const Reading& reading, const Statistics& stats, const Text& keyText);
// Alternates the prompt beside the final figures until keyText is an end
// key, then beeps; keyText keeps the last key read. The screen ends as
// ShowFinalFigures left it.
void WaitForEndKey(Text& keyText);
