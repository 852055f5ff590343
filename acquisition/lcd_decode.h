// Decoding of the 14-byte display-segment frames of the VC820 family.
// Pure functions of the frame.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "acquisition/meter_frames.h"
#include "text/quantity.h"
#include "text/text.h"

// Elements 1..14 hold the received bytes (element 0 unused).
using LcdFrame = std::array<std::int16_t, 15>;
inline constexpr std::size_t kLcdFrameLength = 14;

inline constexpr float kUndecodable = 9999.0f;

// Finds frames in a stream of bytes: a frame is a byte whose index (upper
// nibble) is 1, followed by the bytes with the indices 2 to 14 in order. A
// byte out of that order starts the search again; when its own index is 1
// it starts the next frame at once. So a frame torn by a lost byte, or one
// joined in its middle, costs that frame only.
struct LcdFrameAssembler {
  LcdFrame frame{};
  int have = 0;  // bytes of the frame collected so far

  // Takes the next byte; true when it completes a frame (then in `frame`,
  // and the next byte begins a new search).
  bool Feed(std::uint8_t byte);
};

std::int16_t DecodeDigit(std::int16_t first, std::int16_t second);
float DecodeLcdValue(const LcdFrame& frameBytes);
// What the display shows beside its digits, and its digits as text.
MeterQuantity LcdQuantity(const LcdFrame& frameBytes);
Text LcdDigits(const LcdFrame& frameBytes);
Text LcdModeText(const LcdFrame& frameBytes);
Text LcdUnitText(const LcdFrame& frameBytes);

// The meter family's row functions. The first frame of a call is a byte
// whose index is 1 and the 13 bytes after it, their indices not checked;
// after an undecodable frame the frame is found as LcdFrameAssembler finds
// it. The parse takes a frame whose digits all decode.
FrameSearch FindLcdFrame(std::string_view bytes, FrameSearchKind kind);
FrameReading ReadLcdFrame(std::string_view frame, const Text& previousRaw);
