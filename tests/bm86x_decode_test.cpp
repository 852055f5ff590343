// The Brymen BM867s/BM869s replies: each function's symbols, the prefixes,
// the decimal point in each place, the overload, and replies the reader
// refuses; and how a reply is found among the bytes of the cable's reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "acquisition/bm86x_decode.h"
#include "acquisition/lcd_decode.h"
#include "text/quantity.h"

namespace {

// The segments of the display's characters, as Brymen's protocol lists
// them (bits 7-1 of a character's byte).
std::uint8_t Segments(char c) {
  // Bit 0 is clear in each of these values, which leaves it free for the decimal point that Reply
  // adds. A character without a case, such as a space or a minus, comes out dark.
  switch (c) {
    case '0': return 0xBE;
    case '1': return 0xA0;
    case '2': return 0xDA;
    case '3': return 0xF8;
    case '4': return 0xE4;
    case '5': return 0x7C;
    case '6': return 0x7E;
    case '7': return 0xA8;
    case '8': return 0xFE;
    case '9': return 0xFC;
    case 'C': return 0x1E;
    case 'F': return 0x4E;
    case 'L': return 0x16;
    case 'd': return 0xF2;
    case 'i': return 0x20;
    case 'o': return 0x72;
    case '?': return 0x02;  // a pattern that is no character
    default: return 0x00;   // dark
  }
}

// The numbers are byte positions in the reply. The cases fill this by position, so the order of
// the fields matters: an ohm bit for byte 15 is the eighth entry, and entries left off stay 0.
// Moving a field would silently shift the bits of the cases.
struct Lit {
  std::uint8_t b1 = 0, b2 = 0, b3 = 0, b8 = 0, b9 = 0, b10 = 0, b14 = 0, b15 = 0;
};

// A reply: the main display's six places (a '.' before a character lights
// the point there), the small display's four, and the symbol bits.
std::string Reply(const std::string& main, const std::string& small, const Lit& lit) {
  // Starting from zero bytes keeps unused places dark. Text fills from the left: "12.3" takes
  // bytes 3 to 5 and leaves 6 to 8 dark, so leading spaces are needed to move digits right.
  std::string reply(kBm86xReplyLength, '\0');
  std::size_t place = 0;
  bool point = false;
  for (char c : main) {
    if (c == '.') {
      point = true;
      // The point takes no place of its own but marks the next character: in "1.2345" the 1 goes
      // to byte 3 as A0h and the 2 to byte 4 as DAh | 1 = DBh.
      continue;
    }
    reply[3 + place] = static_cast<char>(Segments(c) | (point ? 1 : 0));
    point = false;
    // Nothing stops the count at six, so the text may hold at most six characters besides its
    // points; a seventh would land in byte 9, among the symbols.
    ++place;
  }
  for (std::size_t i = 0; i < small.size() && i < 4; ++i) reply[10 + i] = static_cast<char>(Segments(small[i]));
  // Bytes 3, 8 and 10 hold both a character and symbol bits, so the symbols are added with OR, and
  // only after the characters, whose plain assignment would wipe them. A point before the first or
  // sixth character sets bit 0 of byte 3 or 8, the same bit a case may set there as a symbol, such
  // as kVolt.
  const auto orIn = [&](std::size_t at, std::uint8_t bits) {
    reply[at] = static_cast<char>(static_cast<std::uint8_t>(reply[at]) | bits);
  };
  orIn(1, lit.b1);
  orIn(2, lit.b2);
  orIn(3, lit.b3);
  orIn(8, lit.b8);
  orIn(9, lit.b9);
  orIn(10, lit.b10);
  orIn(14, lit.b14);
  orIn(15, lit.b15);
  // The mark bytes at 16 to 19, which the reader checks and the search goes by.
  for (std::size_t i = 16; i < 20; ++i) reply[i] = '\x86';
  return reply;
}

// A constant has its meaning only in its own byte: kAuto, kAc, kVolt and kHertz are all 0x01, so
// one put in the wrong field of Lit still compiles and lights another symbol.
constexpr std::uint8_t kAuto = 0x01, kHold = 0x08, kDc = 0x10, kMax = 0x20, kMin = 0x40, kAvg = 0x80;  // byte 1
constexpr std::uint8_t kAc = 0x01, kTemperature = 0x0A, kMinus = 0x80;                                 // byte 2
constexpr std::uint8_t kVolt = 0x01;                                                                   // byte 8
constexpr std::uint8_t kAmpere = 0x80, kNano = 0x40, kFarad = 0x20, kSiemens = 0x10;                   // byte 14
constexpr std::uint8_t kHertz = 0x01, kDbm = 0x02, kMilli = 0x04, kMicro = 0x08, kOhm = 0x10, kMega = 0x20,
                       kKilo = 0x40, kPercent = 0x80;  // byte 15

// Each symbol is a single byte, which keeps the expected units three characters wide, as in "K" +
// ohm + " ".
const std::string micro = "\xE6", ohm = "\xEA", delta = "\xEB", degree = "\xF8";

TEST(ReadBm86xReply, EachFunctionReadsAsItsDisplayShowsIt) {
  namespace f = meter_flag;
  const struct {
    const char* what;
    std::string reply;
    // The number as displayed, not scaled by its prefix: 4.7 kilo-ohms is 4.7 here, and the K
    // stands in the unit.
    float value;
    const char* mode;
    std::string unit;
    std::uint16_t flags;
    // The digits as text keep what the float loses, such as the closing zeros of "4.7000".
    const char* digits;
  } cases[] = {
      {"DC volts", Reply("1.2345", "", {kAuto | kDc, 0, 0, kVolt}), 1.2345f, "DC ", " V ", f::kAutoRange, "1.2345"},
      {"DC volts negative", Reply("12.345", "", {kDc, kMinus, 0, kVolt}), -12.345f, "DC ", " V ", 0, "-12.345"},
      {"minus zero keeps its sign", Reply("0.0000", "", {kDc, kMinus, 0, kVolt}), -0.0f, "DC ", " V ", 0, "-0.0000"},
      {"AC millivolts", Reply("123.45", "", {0, kAc, 0, kVolt, 0, 0, 0, kMilli}), 123.45f, "AC ", "mV ", 0, "123.45"},
      {"AC+DC volts", Reply("230.12", "", {kDc, kAc, 0, kVolt}), 230.12f, "AC ", " V ", 0, "230.12"},
      {"the point in its last place", Reply("1000.0", "", {kDc, 0, 0, kVolt}), 1000.0f, "DC ", " V ", 0, "1000.0"},
      {"diode", Reply("0.5830", "diod", {kDc, 0, 0, kVolt}), 0.583f, "DC ", " " + delta + " ", f::kDiode, "0.5830"},
      {"DC milliamperes", Reply("12.345", "", {kDc, 0, 0, 0, 0, 0, kAmpere, kMilli}), 12.345f, "DC ", "mA ", 0,
       "12.345"},
      {"AC microamperes", Reply("345.67", "", {0, kAc, 0, 0, 0, 0, kAmpere, kMicro}), 345.67f, "AC ", micro + "A ", 0,
       "345.67"},
      {"kilo-ohms", Reply("4.7000", "", {kAuto, 0, 0, 0, 0, 0, 0, kOhm | kKilo}), 4.7f, "   ", "K" + ohm + " ",
       f::kAutoRange, "4.7000"},
      {"mega-ohms", Reply("10.000", "", {0, 0, 0, 0, 0, 0, 0, kOhm | kMega}), 10.0f, "   ", "M" + ohm + " ", 0,
       "10.000"},
      {"continuity", Reply("12.3", "", {0, 0, 0, 0, 0, 0x01, 0, kOhm}), 12.3f, "   ", " " + ohm + " ", f::kContinuity,
       "12.3"},
      {"nanofarads", Reply("47.12", "", {0, 0, 0, 0, 0, 0, kFarad | kNano, 0}), 47.12f, "   ", "nF ", 0, "47.12"},
      {"kilohertz", Reply("1.2345", "", {0, 0, 0, 0, 0, 0, 0, kHertz | kKilo}), 1.2345f, "   ", "KHz", 0, "1.2345"},
      {"duty cycle", Reply("50.0", "", {0, 0, 0, 0, 0, 0, 0, kPercent}), 50.0f, "   ", " % ", 0, "50.0"},
      {"degrees Celsius", Reply("  23.4C", "", {0, kTemperature}), 23.4f, "   ", " " + degree + "C", 0, "23.4"},
      {"degrees Fahrenheit", Reply("  74.1F", "", {0, kTemperature}), 74.1f, "   ", " " + degree + "F", 0, "74.1"},
      {"HOLD, MAX, REL, low battery", Reply("1.2345", "", {kHold | kMax | kDc, 0, 0x01, kVolt, 0x80}), 1.2345f, "DC ",
       " V ", f::kHold | f::kMax | f::kRelative | f::kLowBattery, "1.2345"},
      {"MAX, MIN and AVG at once: the recording's marker", Reply("1.2345", "", {kMax | kMin | kAvg | kDc, 0, 0, kVolt}),
       1.2345f, "DC ", " V ", 0, "1.2345"},
  };
  for (const auto& c : cases) {
    const FrameReading r = ReadBm86xReply(c.reply, "before");
    ASSERT_EQ(r.use, FrameUse::Value) << c.what;
    EXPECT_EQ(r.value, c.value) << c.what;
    // -0.0f == 0.0f holds, so the comparison above can't tell a lost minus sign; the sign bit can.
    EXPECT_EQ(std::signbit(r.value), std::signbit(c.value)) << c.what;
    EXPECT_EQ(r.Mode(), c.mode) << c.what;
    EXPECT_EQ(r.Unit(), c.unit) << c.what;
    EXPECT_EQ(r.quantity.flags, c.flags) << c.what;
    EXPECT_EQ(r.quantity.digits, c.digits) << c.what;
    // The text passed in as the second argument must come back unchanged in raw.
    EXPECT_EQ(r.raw, "before") << c.what;
  }
}

TEST(ReadBm86xReply, AnOverloadAsksAgainAndOtherDisplaysGiveNothing) {
  // Here the point sits on the L; the next overload has no point and stands one place further
  // right, so neither the point nor the place may decide.
  const FrameReading over = ReadBm86xReply(Reply(" 0.L", "", {kDc, 0, 0, kVolt}), "");
  EXPECT_EQ(over.use, FrameUse::AskAgain);
  EXPECT_EQ(over.Unit(), " V ") << "the overload shows its function";
  EXPECT_EQ(ReadBm86xReply(Reply("  0L", "", {0, 0, 0, 0, 0, 0, 0, kOhm | kMega}), "").use, FrameUse::AskAgain);

  std::string wrongMark = Reply("1.2345", "", {kDc, 0, 0, kVolt});
  // One wrong mark among the four, with all else valid, must be enough to refuse the reply.
  wrongMark[18] = '\x85';
  const struct {
    const char* what;
    std::string reply;
  } refused[] = {
      {"a pattern that is no character", Reply("1.2?45", "", {kDc, 0, 0, kVolt})},
      {"a dark display", Reply("", "", {kDc, 0, 0, kVolt})},
      {"conductance, which has no unit here", Reply("12.34", "", {0, 0, 0, 0, 0, 0, kSiemens | kNano, 0})},
      {"dBm, which has no unit here", Reply("-12.3", "", {0, 0, 0, 0, 0, 0, 0, kDbm | kMilli})},
      {"a mark byte that is no 86h", wrongMark},
      {"a reply cut short", Reply("1.2345", "", {kDc, 0, 0, kVolt}).substr(0, 23)},
  };
  // Undecodable is kept apart from AskAgain, which the overloads above give.
  for (const auto& c : refused) EXPECT_EQ(ReadBm86xReply(c.reply, "").use, FrameUse::Undecodable) << c.what;
}

TEST(FindBm86xReply, AReplyIsFoundByItsMarks) {
  // A reply is 24 bytes, three reports of 8, so 8 bytes in hand leave 16 missing and 16 leave 8.
  // In the last case the tail is 24 - 8 = 16 bytes long, so the whole reply starts at 16; the
  // marks in the tail must not be taken for those of a reply starting earlier.
  const std::string reply = Reply("1.2345", "", {kDc, 0, 0, kVolt});
  const struct {
    const char* what;
    std::string bytes;
    std::size_t start;
    bool whole;
    std::size_t missing;
  } cases[] = {
      {"a whole reply", reply, 0, true, 0},
      {"its first report", reply.substr(0, 8), 0, false, 16},
      {"two of its reports", reply.substr(0, 16), 0, false, 8},
      {"a reply behind the end of another", reply.substr(8) + reply, 16, true, 0},
  };
  for (const auto& c : cases) {
    const FrameSearch s = FindBm86xReply(c.bytes, FrameSearchKind::First);
    EXPECT_EQ(s.start, c.start) << c.what;
    EXPECT_EQ(s.whole, c.whole) << c.what;
    // The missing count is compared only for an unfinished reply, so the 0 in the rows of whole
    // ones is a filler.
    if (!c.whole) {
      EXPECT_TRUE(s.begun) << c.what;
      EXPECT_EQ(s.missing, c.missing) << c.what;
    }
  }
}

}  // namespace
