// The Brymen BM867s/BM869s reply, as pure functions for the emulator and
// the tests: 24 bytes that mirror the display's segments, sent as three
// 8-byte reports of the BU-86X cable in answer to the request below.
// Byte by byte (from 0): 1 AUTO (bit 0), HOLD (3), DC (4); 2 AC (bit 0),
// the minus (7); 3-8 the main display's six characters, bits 7-1 their
// segments, bit 0 of bytes 4-7 the point before the character, of byte 8
// the volt; 10-13 the small display; 15 the prefixes milli (bit 2), kilo
// (6), mega (5); 16-19 86h each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/meter_frames_today.h"

namespace meter {

inline constexpr std::string_view kBm86xRequest{"\x00\x86\x66", 3};
inline constexpr std::size_t kBm86xReplyLength = 24;

// The segments of a character (bits 7-1 of its byte); a character without
// a pattern is dark.
inline std::uint8_t Bm86xSegments(char c) {
  switch (c) {
    case '0': return 0x5F << 1;
    case '1': return 0x50 << 1;
    case '2': return 0x6D << 1;
    case '3': return 0x7C << 1;
    case '4': return 0x72 << 1;
    case '5': return 0x3E << 1;
    case '6': return 0x3F << 1;
    case '7': return 0x54 << 1;
    case '8': return 0x7F << 1;
    case '9': return 0x7E << 1;
    case 'L': return 0x0B << 1;
    case '-': return 0x20 << 1;
    case ':': return 0x01 << 1;  // no character: a segment pattern the display never shows
    default: return 0;
  }
}

struct Bm86xDisplay {
  bool minus = false;
  std::string main = "0.0000";  // up to six characters, a point before any of the second to fifth
  bool milli = false;
  bool autoRange = true;
};

inline std::string EncodeBm86xReply(const Bm86xDisplay& display) {
  std::string reply(kBm86xReplyLength, '\0');
  reply[1] = static_cast<char>(0x10 | (display.autoRange ? 0x01 : 0x00));  // DC
  reply[2] = static_cast<char>(display.minus ? 0x80 : 0x00);
  std::size_t place = 0;
  bool point = false;
  for (char c : display.main) {
    if (c == '.') {
      point = true;
      continue;
    }
    if (place >= 6) break;
    std::uint8_t byte = Bm86xSegments(c);
    if (point && place >= 1 && place <= 4) byte |= 0x01;
    point = false;
    reply[3 + place++] = static_cast<char>(byte);
  }
  reply[8] = static_cast<char>(reply[8] | 0x01);  // the volt
  if (display.milli) reply[15] = 0x04;
  for (std::size_t i = 16; i < 20; ++i) reply[i] = '\x86';
  return reply;
}

// 50000 counts in the DC volt function: 500.00 mV, then 5.0000 V, 50.000 V,
// 500.00 V and 1000.0 V; beyond, the overload "0L".
inline constexpr CountRange kBm86xRanges[] = {{5, 49999}, {4, 49999}, {3, 49999}, {2, 49999}, {1, 10000}};

inline Bm86xDisplay Bm86xDisplayFor(double volts) {
  Bm86xDisplay display;
  display.minus = ShowsMinus(volts);
  const RangeChoice choice = ChooseRange(volts, kBm86xRanges);
  if (choice.range < 0) {
    display.main = " 0L";
    return display;
  }
  display.milli = choice.range == 0;
  const int decimals = display.milli ? 2 : kBm86xRanges[choice.range].exponent;
  std::string digits = CountDigits(choice.count, 5);
  digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
  display.main = digits;
  return display;
}

}  // namespace meter
