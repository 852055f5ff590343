// Decoding of the 14-byte display-segment frames of the VC820 family.
// Pure functions of the frame.
#pragma once

#include <array>
#include <cstdint>

#include "text/text.h"

// Elements 1..14 hold the received bytes (element 0 unused).
using LcdFrame = std::array<std::int16_t, 15>;

inline constexpr float kUndecodable = 9999.0f;

std::int16_t DecodeDigit(std::int16_t first, std::int16_t second);
float DecodeLcdValue(const LcdFrame& frameBytes);
Text LcdModeText(const LcdFrame& frameBytes);
Text LcdUnitText(const LcdFrame& frameBytes);
