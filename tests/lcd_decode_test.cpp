// Decoding of VC820-family display frames: digits, sign, decimal points,
// mode and unit symbols.
#include "acquisition/lcd_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/meter_encoding.h"

namespace {

LcdFrame Frame(std::initializer_list<int> bytes) {
  LcdFrame frame{};
  int n = 1;
  for (int b : bytes) frame[static_cast<std::size_t>(n++)] = static_cast<std::int16_t>(b);
  return frame;
}

std::string Hex(const LcdFrame& frame) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int n = 1; n <= 14; ++n) {
    out += digits[frame[static_cast<std::size_t>(n)] >> 4 & 0xF];
    out += digits[frame[static_cast<std::size_t>(n)] & 0xF];
    out += ' ';
  }
  return out;
}


struct ValueCase {
  const char* what;
  LcdFrame frame;
  float value;
};

const std::vector<ValueCase>& ValueCases() {
  static const std::vector<ValueCase> cases = {
      {"0.000, point in byte 4",
       Frame({0x14, 0x27, 0x3D, 0x4F, 0x5D, 0x67, 0x7D, 0x87, 0x9D, 0xA0, 0xB0, 0xC0, 0xD4, 0xE0}), 0.0f},
      {"-0.000 gives a negative zero",
       Frame({0x14, 0x2F, 0x3D, 0x4F, 0x5D, 0x67, 0x7D, 0x87, 0x9D, 0xA0, 0xB0, 0xC0, 0xD4, 0xE0}), -0.0f},
      {"1234, points in 6 and 8: byte 6 wins",
       Frame({0x14, 0x20, 0x35, 0x45, 0x5B, 0x69, 0x7F, 0x8A, 0x97, 0xA0, 0xB0, 0xC0, 0xD4, 0xE0}), 12.34f},
      {"1234, points in 4, 6 and 8: byte 4 wins",
       Frame({0x14, 0x20, 0x35, 0x4D, 0x5B, 0x69, 0x7F, 0x8A, 0x97, 0xA0, 0xB0, 0xC0, 0xD4, 0xE0}), 1.234f},
      {"1234, point in 8",
       Frame({0x14, 0x20, 0x35, 0x45, 0x5B, 0x61, 0x7F, 0x8A, 0x97, 0xA0, 0xB0, 0xC0, 0xD4, 0xE0}), 123.4f},
      {"-1.234",
       Frame({0x14, 0x28, 0x35, 0x4D, 0x5B, 0x61, 0x7F, 0x82, 0x97, 0xA0, 0xB0, 0xC0, 0xD4, 0xE0}), -1.234f},
      {"0789 without point: leading zero digit",
       Frame({0x14, 0x27, 0x3D, 0x41, 0x55, 0x67, 0x7F, 0x83, 0x9F, 0xA0, 0xB0, 0xC0, 0xD4, 0xE0}), 789.0f},
      {"9999 shown: equal to the sentinel",
       Frame({0x14, 0x23, 0x3F, 0x43, 0x5F, 0x63, 0x7F, 0x83, 0x9F, 0xA0, 0xB0, 0xC0, 0xD4, 0xE0}), kUndecodable},
      {"digit 3 blank, digit 4 valid",
       Frame({0x14, 0x23, 0x3E, 0x47, 0x5E, 0x60, 0x70, 0x87, 0x9F, 0xA0, 0xB0, 0xC0, 0xD4, 0xE0}), kUndecodable},
      {"overload: blank, 0, blank, blank",
       Frame({0x14, 0x20, 0x30, 0x47, 0x5D, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD4, 0xE0}), kUndecodable},
      {"all zero bytes (out of step)", LcdFrame{}, kUndecodable},
  };
  return cases;
}

void ExpectSameFloat(float expected, float actual, const std::string& what) {
  EXPECT_EQ(expected, actual) << what;
  EXPECT_EQ(std::signbit(expected), std::signbit(actual)) << what << ": sign of zero";
}

TEST(DecodeLcdValue, Table) {
  for (const ValueCase& c : ValueCases()) ExpectSameFloat(c.value, DecodeLcdValue(c.frame), c.what);
}

TEST(DecodeLcdValue, PrefixDoesNotScale) {
  LcdFrame frame = ValueCases()[5].frame;  // -1.234
  frame[10] |= 0x2;                        // K
  EXPECT_EQ(-1.234f, DecodeLcdValue(frame));
}

// The unused bit 0 of bytes 1 and 10-14 and the upper nibbles of bytes 2-14
// are noise to the decoder (in bytes 2-9 bit 0 is a segment); a decoder that
// masks too little breaks here.
TEST(LcdDecode, IgnoresBit0AndUpperNibbles) {
  const int noise[] = {0x00, 0x50, 0xF0, 0xA0};
  for (const ValueCase& c : ValueCases()) {
    for (int upper : noise) {
      LcdFrame frame = c.frame;
      for (int n = 1; n <= 14; ++n) {
        auto& b = frame[static_cast<std::size_t>(n)];
        if (n == 1 || n >= 10) b = static_cast<std::int16_t>(b | 1);
        if (n >= 2) b = static_cast<std::int16_t>((b & 0x0F) | upper);
      }
      const std::string what = std::string(c.what) + " as " + Hex(frame);
      ExpectSameFloat(c.value, DecodeLcdValue(frame), what);
      EXPECT_EQ(LcdModeText(c.frame), LcdModeText(frame)) << what;
      EXPECT_EQ(LcdUnitText(c.frame), LcdUnitText(frame)) << what;
    }
  }
}

TEST(DecodeDigit, SegmentTable) {
  struct Case {
    int first, second, digit;
  };
  const Case cases[] = {
      {0b111, 0b1101, 0}, {0b000, 0b0101, 1}, {0b101, 0b1011, 2}, {0b001, 0b1111, 3}, {0b010, 0b0111, 4},
      {0b011, 0b1110, 5}, {0b111, 0b1110, 6}, {0b001, 0b0101, 7}, {0b111, 0b1111, 8}, {0b011, 0b1111, 9},
      // Bit 3 of the first byte is the sign or a point, never a segment.
      {0b1111, 0b1111, 8}, {0b1000, 0b0101, 1},
      // Upper nibbles are the byte position.
      {0x47, 0x5D, 0}, {0x20, 0x35, 1},
      // Not digits: blank, a lone segment, "L"-like and "E"-like patterns.
      {0, 0, -1}, {0b001, 0, -1}, {0b100, 0b0101, -1}, {0b110, 0b1010, -1}, {0b111, 0b0101, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.digit, DecodeDigit(static_cast<std::int16_t>(c.first), static_cast<std::int16_t>(c.second)))
        << "first " << c.first << ", second " << c.second;
  }
}

struct SymbolCase {
  const char* what;
  int byte1, byte10, byte11, byte12, byte13, byte14;
  const char* mode;
  std::string unit;  // code page 437
};

TEST(LcdTexts, Table) {
  const std::string micro = "\xE6", ohm = "\xEA", delta = "\xEB", degree = "\xF8";
  const SymbolCase cases[] = {
      {"nothing set", 0, 0, 0, 0, 0, 0, "   ", "   "},
      {"DC volts", 0x4, 0, 0, 0, 0x4, 0, "DC ", " V "},
      {"AC wins over DC", 0xC, 0, 0, 0, 0x8, 0, "AC ", " A "},
      {"AC millivolts", 0x8, 0, 0x8, 0, 0x4, 0, "AC ", "mV "},
      {"kilo-ohms", 0, 0x2, 0, 0x4, 0, 0, "   ", "K" + ohm + " "},
      {"megohms", 0, 0, 0x2, 0x4, 0, 0, "   ", "M" + ohm + " "},
      {"nanofarads", 0, 0x4, 0, 0x8, 0, 0, "   ", "nF "},
      {"microfarads", 0, 0x8, 0, 0x8, 0, 0, "   ", micro + "F "},
      {"hertz", 0, 0, 0, 0, 0x2, 0, "   ", " Hz"},
      {"diode test", 0x4, 0, 0, 0x2, 0, 0, "DC ", " " + delta + " "},
      {"degrees Celsius", 0, 0, 0, 0, 0, 0x4, "   ", " " + degree + "C"},
      {"hFE", 0, 0, 0, 0, 0, 0x2, "   ", " HF"},
      {"byte 12 bits 1 and 2: ohm wins", 0, 0, 0, 0x6, 0, 0, "   ", " " + ohm + " "},
      {"byte 10 bit 1, byte 11 bit 2: blank prefix wins", 0, 0x2, 0x4, 0, 0x4, 0, "   ", " V "},
      {"byte 10 all, byte 11 none: micro wins", 0, 0xE, 0, 0, 0x8, 0, "   ", micro + "A "},
      {"all units: degrees from byte 14 win", 0, 0, 0, 0xE, 0xE, 0x6, "   ", " " + degree + "C"},
      {"bit 0 alone means nothing", 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, "   ", "   "},
  };
  for (const SymbolCase& c : cases) {
    LcdFrame frame = ValueCases()[0].frame;
    auto set = [&](int n, int low) { frame[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(n << 4 | low); };
    set(1, c.byte1);
    set(10, c.byte10);
    set(11, c.byte11);
    set(12, c.byte12);
    set(13, c.byte13);
    set(14, c.byte14);
    EXPECT_EQ(c.mode, LcdModeText(frame)) << c.what;
    EXPECT_EQ(c.unit, LcdUnitText(frame)) << c.what;
    EXPECT_EQ(3u, LcdUnitText(frame).size()) << c.what;
  }
}

// The meter models and the emulator encode with meter::EncodeLcdFrame; what
// they send must read back as the value they meant.
TEST(LcdDecode, EncodedFramesReadBack) {
  const double values[] = {0, 1.234, -1.234, 9.999, 12.5, -123.4, 999.9, 1234, 9998, 0.001, -0.5};
  for (double v : values) {
    meter::LcdFrameBytes bytes = meter::EncodeLcdFrame(meter::LcdDisplayFor(v));
    LcdFrame frame{};
    for (std::size_t n = 1; n <= 14; ++n) frame[n] = bytes[n - 1];
    EXPECT_EQ(static_cast<float>(v), DecodeLcdValue(frame)) << v;
    EXPECT_EQ("DC ", LcdModeText(frame)) << v;
    EXPECT_EQ(" V ", LcdUnitText(frame)) << v;
    for (std::size_t n = 1; n <= 14; ++n) EXPECT_EQ(n, bytes[n - 1] >> 4u) << v << " byte " << n;
  }
  EXPECT_EQ(kUndecodable, [] {
    LcdFrame frame{};
    meter::LcdFrameBytes bytes = meter::EncodeLcdFrame(meter::LcdDisplayFor(12345));
    for (std::size_t n = 1; n <= 14; ++n) frame[n] = bytes[n - 1];
    return DecodeLcdValue(frame);
  }()) << "overload";
}

// The frames an assembler finds in a stream of bytes, as the values they
// show; a frame is only ever made of bytes with the indices 1 to 14 in order.
TEST(LcdFrameAssembler, FindsTheWholeFramesOfAStream) {
  auto bytes = [](double value, std::size_t first = 0, std::size_t count = 14) {
    const meter::LcdFrameBytes frame = meter::EncodeLcdFrame(meter::LcdDisplayFor(value));
    return std::string(frame.begin() + static_cast<long>(first), frame.begin() + static_cast<long>(first + count));
  };
  const struct {
    const char* what;
    std::string stream;
    std::vector<float> values;
  } cases[] = {
      {"whole frames", bytes(1) + bytes(2), {1, 2}},
      {"joined in the middle of a frame", bytes(1, 6, 8) + bytes(2), {2}},
      {"a frame cut short, then the next", bytes(1, 0, 9) + bytes(2) + bytes(3), {2, 3}},
      {"a byte lost in the middle", bytes(1, 0, 5) + bytes(1, 6, 8) + bytes(2), {2}},
      {"noise between frames", bytes(1) + std::string("\x37\x00\xF1", 3) + bytes(2), {1, 2}},
      {"a frame start inside a torn frame", bytes(1, 0, 4) + bytes(4, 0, 1) + bytes(4, 1, 13), {4}},
  };
  for (const auto& c : cases) {
    LcdFrameAssembler assembler;
    std::vector<float> found;
    for (char byte : c.stream)
      if (assembler.Feed(static_cast<std::uint8_t>(byte))) found.push_back(DecodeLcdValue(assembler.frame));
    EXPECT_EQ(found, c.values) << c.what;
  }
}

}  // namespace
