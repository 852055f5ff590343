// What the meters send, as pure functions: the 14-character text reply of a
// Metex multimeter and the 14-byte display-segment frame of the VC820/VC840,
// DT9062/DT4000ZC family. Shared by the meter emulator qelvo-meter and the
// in-process meter models of the tests. No I/O, no locale.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace meter {

// ---------------------------------------------------------------------------
// Metex: request "D", reply mode (3) + value (6) + blank + unit (3) + CR.

inline constexpr std::size_t kMetexReplyLength = 14;

// Six characters: a sign (blank or "-") and four digits with a decimal point
// placed for the largest precision that fits, e.g. " 1.234", "-12.50",
// " 1234.". Magnitudes from 9999.5 up show the overload text "  OL  ".
inline std::string MetexValueField(double value) {
  const bool negative = std::signbit(value) && value != 0;
  const double magnitude = std::fabs(value);
  int decimals = 3;
  long scaled = std::lround(magnitude * 1000);
  while (decimals > 0 && scaled > 9999) {
    --decimals;
    scaled = std::lround(magnitude * std::pow(10.0, decimals));
  }
  if (scaled > 9999 || !std::isfinite(value)) return "  OL  ";
  std::string digits(4, '0');
  for (int i = 3; i >= 0; --i, scaled /= 10) digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + scaled % 10);
  std::string field(1, negative ? '-' : ' ');
  field += digits.substr(0, static_cast<std::size_t>(4 - decimals));
  field += '.';
  field += digits.substr(static_cast<std::size_t>(4 - decimals));
  return field;
}

// The whole reply; mode and unit are cut or padded with blanks to three.
inline std::string MetexReply(std::string_view mode, double value, std::string_view unit) {
  auto three = [](std::string_view text) {
    std::string out(text.substr(0, 3));
    out.resize(3, ' ');
    return out;
  };
  return three(mode) + MetexValueField(value) + " " + three(unit) + "\r";
}

// ---------------------------------------------------------------------------
// VC820 family: 14 bytes, byte n (from 1) with n in its upper nibble and
// four flags in its lower nibble. Digits are seven-segment patterns spread
// over two bytes: bits 0-2 of the first and bits 0-3 of the second.

inline constexpr std::size_t kLcdFrameLength = 14;
using LcdFrameBytes = std::array<std::uint8_t, kLcdFrameLength>;

// Segment key of digits 0..9 (bits 0-2: first byte, bits 3-6: second).
inline constexpr std::uint8_t kLcdDigitKeys[10] = {111, 40, 93, 121, 58, 115, 119, 41, 127, 123};
// A digit with no segment lit: no number.
inline constexpr std::uint8_t kLcdBlankKey = 0;

struct LcdDisplay {
  std::array<std::uint8_t, 4> keys{};  // segment keys, thousands first
  bool minus = false;
  int decimals = 0;  // digits right of the point, 0..3
  // Lower nibbles of bytes 1 and 10..14 (mode, prefix and unit symbols).
  std::uint8_t byte1 = 0x4;  // DC
  std::uint8_t byte10 = 0, byte11 = 0, byte12 = 0;
  std::uint8_t byte13 = 0x4;  // V
  std::uint8_t byte14 = 0;
};

// The display showing a value with the largest precision that fits; from
// 9999.5 up an overload display of blank digits (not a number).
inline LcdDisplay LcdDisplayFor(double value) {
  LcdDisplay display;
  const double magnitude = std::fabs(value);
  int decimals = 3;
  long scaled = std::lround(magnitude * 1000);
  while (decimals > 0 && scaled > 9999) {
    --decimals;
    scaled = std::lround(magnitude * std::pow(10.0, decimals));
  }
  if (scaled > 9999 || !std::isfinite(value)) {
    display.keys = {kLcdBlankKey, kLcdBlankKey, kLcdBlankKey, kLcdBlankKey};
    return display;
  }
  for (int i = 3; i >= 0; --i, scaled /= 10) display.keys[static_cast<std::size_t>(i)] = kLcdDigitKeys[scaled % 10];
  display.minus = std::signbit(value) && value != 0;
  display.decimals = decimals;
  return display;
}

inline LcdFrameBytes EncodeLcdFrame(const LcdDisplay& display) {
  LcdFrameBytes frame{};
  std::array<std::uint8_t, kLcdFrameLength + 1> low{};  // index 1..14
  low[1] = display.byte1;
  for (std::size_t d = 0; d < 4; ++d) {
    low[2 + 2 * d] = display.keys[d] & 0x7;
    low[3 + 2 * d] = (display.keys[d] >> 3) & 0xF;
  }
  if (display.minus) low[2] |= 0x8;
  // Points: byte 4 before digit 2 (three decimals), 6 (two), 8 (one).
  if (display.decimals == 3) low[4] |= 0x8;
  if (display.decimals == 2) low[6] |= 0x8;
  if (display.decimals == 1) low[8] |= 0x8;
  low[10] = display.byte10;
  low[11] = display.byte11;
  low[12] = display.byte12;
  low[13] = display.byte13;
  low[14] = display.byte14;
  for (std::size_t n = 1; n <= kLcdFrameLength; ++n)
    frame[n - 1] = static_cast<std::uint8_t>((n << 4) | (low[n] & 0xF));
  return frame;
}

}  // namespace meter
