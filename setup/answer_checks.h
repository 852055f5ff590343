// The checks of the recording parameters dialog on its answers, each on a
// line as it was typed: the dialog asks a field again where its check
// gives nothing, and the options that answer the dialog beforehand refuse
// what it would not take, in the dialog's own limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "text/text.h"

inline constexpr std::int32_t kMaxRunMinutes = 527040;  // 366 days
inline constexpr float kMaxYMin = 998;
inline constexpr float kMaxYMax = 999;
inline constexpr std::int32_t kMaxInterval = 32767;
inline constexpr std::int32_t kMaxSamples = 600;

// The run time in minutes (an empty line: 1).
std::optional<std::int32_t> RunTimeAnswer(const Text& line);
// The Y minimum (an empty line: 0); a comma is read as the decimal point.
std::optional<float> YMinAnswer(const Text& line);
// The Y maximum (an empty line: 20), above the Y minimum.
std::optional<float> YMaxAnswer(const Text& line, float yMin);
// The interval typed, 0 for the automatic one (an empty line); nothing
// when it is no whole number. Whether it fits is IntervalFits: the dialog
// shows the number before it checks it.
std::optional<std::int32_t> IntervalNumber(const Text& line);
bool IntervalFits(std::int32_t interval, std::int32_t runSeconds);
// The interval of at most kMaxSamples samples in the run time.
std::int32_t AutomaticInterval(std::int32_t runSeconds);

// The limits as the refusals of an answer given beforehand name them.
std::string RunTimeLimit();
std::string YMinLimit();
std::string YMaxLimit();
std::string YMaxAboveLimit(float yMin);
std::string IntervalLimit();
std::string IntervalRunTimeLimit(std::int32_t runSeconds);

// A line the dialog reads as its end or back key (e, z in either case)
// rather than as an answer.
bool IsDialogKey(const Text& line);
// Whether the line input takes the line as it is: printable characters,
// at most kLineInputLimit of them (pc/console.h).
bool LineInputTakes(const Text& line);
