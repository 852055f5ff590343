// Graph display: frame and axes, live readout and plotting.
#pragma once

#include <cstdint>

#include "text/text.h"

void DrawTitleLine(const Text& modeText, const Text& unitText, const Text& title);
void DrawAxisLabels();
void DrawGrid();
void SetDataWindow();
void DrawClockLabels();

void ShowStatusRows(std::int16_t quitState, const Text& modeText, const Text& unitText);
void PlotSample();
void ShowFinalSummary(const Text& unitText);
