// The recording loop: graph set-up, start prompt, recording passes, end.
#pragma once

#include <cstdint>
#include <span>

// Steps of the recording loop, numbered after those of the program flow.
inline constexpr int kRecordingSetUp = 1010;
std::span<const int> RecordingSteps();

// Runs one step; returns the next (a number below kRecordingSetUp is a step
// of the program flow).
int RecordingStep(int step);

void ShowQuitPrompt(std::int16_t& quitState);
