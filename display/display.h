// Graph display: frame and axes, live readout and plotting. Each procedure
// is given the records it reads, and by reference to non-const only those
// it writes.
#pragma once

#include <cstdint>

#include "state/logger_state.h"
#include "text/text.h"

void DrawTitleLine(const Text& modeText, const Text& unitText, const Text& title);
// Writes the planned run length into clock.elapsedText.
void DrawAxisLabels(const RunSettings& settings, RunClock& clock);
void DrawGrid();
void SetDataWindow(const RunSettings& settings);
// Leaves the last label's full time text in clock.elapsedText.
void DrawClockLabels(const RunSettings& settings, RunClock& clock);

// The counter on row 25 is left out while progress.quitState is 1 or more.
void ShowStatusRows(const RunSettings& settings, const Reading& reading, const RunClock& clock,
                    const RecordingProgress& progress, const Statistics& stats);
// A sample recorded after the planned end (caught up late) is drawn at the
// time it was due, inside the graph.
void PlotSample(const RunSettings& settings, const Reading& reading, const RunClock& clock,
                const RecordingProgress& progress);
// Alternates its prompt until keyText is an end key; keyText keeps the last
// key read.
void ShowFinalSummary(const Reading& reading, const Statistics& stats, Text& keyText);
