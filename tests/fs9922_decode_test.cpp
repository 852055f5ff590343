// Decoding of FS9922-DMM4 frames (UNI-T UT61B/C/D, Voltcraft VC830): the
// value as the display shows it, mode and unit texts, the frames that are
// refused, where the search finds a frame in a torn or joined stream, and
// what the VC830's row makes of its own diode symbol.
#include "acquisition/fs9922_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/lcd_decode.h"
#include "acquisition/meter_table.h"
#include "support/frame_readings.h"
#include "support/frame_stream.h"

namespace {

// Flag bits, byte by byte.
constexpr int kAuto = 0x20, kDc = 0x10, kAc = 0x08, kRel = 0x04, kHold = 0x02, kBar = 0x01;  // byte 7
constexpr int kZ1 = 0x80, kZ2 = 0x40, kMax = 0x20, kMin = 0x10, kApo = 0x08, kBattery = 0x04, kNano = 0x02,
              kZ3 = 0x01;  // byte 8
constexpr int kZ4 = 0x01;  // byte 9
constexpr int kMicro = 0x80, kMilli = 0x40, kKilo = 0x20, kMega = 0x10, kBeep = 0x08, kDiode = 0x04,
              kPercent = 0x02;  // byte 9
constexpr int kVolt = 0x80, kAmpere = 0x40, kOhm = 0x20, kHfe = 0x10, kHertz = 0x08, kFarad = 0x04,
              kCelsius = 0x02, kFahrenheit = 0x01;  // byte 10

// A frame: sign and digits ("+1234"), point position, the four flag bytes
// and the bar graph, CR LF.
std::string Frame(const char* signAndDigits, char point, int status, int limits, int prefix, int unit,
                  int bar = 0) {
  std::string frame(signAndDigits);
  frame += ' ';
  frame += point;
  for (int b : {status, limits, prefix, unit, bar}) frame += static_cast<char>(b);
  frame += "\r\n";
  return frame;
}

const std::string micro = "\xE6", ohm = "\xEA", delta = "\xEB", degree = "\xF8";

// Frames of this table (DC 2.345 V, -399.9 mV, AC 230.1 V, -345.6 µA, 1.234 kΩ,
// 47.12 nF, 1.234 kHz, 73 °F, the diode, the duty cycle, HOLD with MAX, the
// megohm overload, AC with DC) read the same in libsigrok's uni-t-ut61d-ser
// driver, which refuses the frame with AC and DC as well.
TEST(ReadFs9922Frame, ValuesModesAndUnits) {
  const std::vector<ValueCase> cases = {
      // Voltage in its ranges: the point follows the range, the value stays in the displayed prefix.
      {"DC 2.345 V", Frame("+2345", '1', kAuto | kDc, 0, 0, kVolt, kBar | 23), 2.345f, "DC ", " V "},
      {"DC 23.45 V", Frame("+2345", '2', kAuto | kDc, 0, 0, kVolt), 23.45f, "DC ", " V "},
      {"DC 234.5 V", Frame("+2345", '4', kAuto | kDc, 0, 0, kVolt), 234.5f, "DC ", " V "},
      {"DC 1000 V without point", Frame("+1000", '0', kDc, 0, 0, kVolt), 1000.0f, "DC ", " V "},
      {"DC -0.789 V", Frame("-0789", '1', kAuto | kDc, 0, 0, kVolt, kBar | 0x80 | 7), -0.789f, "DC ", " V "},
      {"DC -399.9 mV", Frame("-3999", '4', kDc, 0, kMilli, kVolt), -399.9f, "DC ", "mV "},
      {"-0000 keeps its sign", Frame("-0000", '1', kDc, 0, 0, kVolt), -0.0f, "DC ", " V "},
      {"AC 230.1 V", Frame("+2301", '4', kAuto | kAc, 0, 0, kVolt), 230.1f, "AC ", " V "},
      {"AC 12.34 mV", Frame("+1234", '2', kAc, 0, kMilli, kVolt), 12.34f, "AC ", "mV "},
      // Current.
      {"DC 12.34 mA", Frame("+1234", '2', kDc, 0, kMilli, kAmpere), 12.34f, "DC ", "mA "},
      {"DC -345.6 uA", Frame("-3456", '4', kDc, 0, kMicro, kAmpere), -345.6f, "DC ", micro + "A "},
      {"AC 9.876 A", Frame("+9876", '1', kAc, 0, 0, kAmpere), 9.876f, "AC ", " A "},
      // Resistance, capacitance, frequency, temperature, hFE.
      {"523.1 ohm", Frame("+5231", '4', kAuto, 0, 0, kOhm), 523.1f, "   ", " " + ohm + " "},
      {"1.234 kohm", Frame("+1234", '1', kAuto, 0, kKilo, kOhm), 1.234f, "   ", "K" + ohm + " "},
      {"39.99 Mohm", Frame("+3999", '2', kAuto, 0, kMega, kOhm), 39.99f, "   ", "M" + ohm + " "},
      {"47.12 nF", Frame("+4712", '2', kAuto, kNano, 0, kFarad), 47.12f, "   ", "nF "},
      {"1.000 uF", Frame("+1000", '1', kAuto, 0, kMicro, kFarad), 1.0f, "   ", micro + "F "},
      {"50.00 Hz", Frame("+5000", '2', kAuto, 0, 0, kHertz), 50.0f, "   ", " Hz"},
      {"1.234 kHz", Frame("+1234", '1', kAuto, 0, kKilo, kHertz), 1.234f, "   ", "KHz"},
      {"23 degrees C", Frame("+0023", '0', 0, 0, 0, kCelsius), 23.0f, "   ", " " + degree + "C"},
      {"-12 degrees C", Frame("-0012", '0', 0, 0, 0, kCelsius), -12.0f, "   ", " " + degree + "C"},
      {"73 degrees F", Frame("+0073", '0', 0, 0, 0, kFahrenheit), 73.0f, "   ", " " + degree + "F"},
      {"hFE 123", Frame("+0123", '0', 0, 0, 0, kHfe), 123.0f, "   ", " HF"},
      // Diode test (volt and diode lit), continuity (ohm and beep), duty cycle.
      {"diode 0.563 V", Frame("+0563", '1', kDc, 0, kDiode, kVolt), 0.563f, "DC ", " " + delta + " "},
      {"diode symbol alone", Frame("+0563", '1', 0, 0, kDiode, 0), 0.563f, "   ", " " + delta + " "},
      {"continuity 12.3 ohm", Frame("+0123", '4', 0, 0, kBeep, kOhm), 12.3f, "   ", " " + ohm + " "},
      {"duty cycle 45.6 %", Frame("+0456", '4', 0, 0, kPercent, 0), 45.6f, "   ", " % "},
      {"no unit lit", Frame("+0001", '0', 0, 0, 0, 0), 1.0f, "   ", "   "},
      // HOLD, REL, MIN, MAX, auto power-off, battery and the bar graph change nothing of the reading.
      {"HOLD", Frame("+1234", '1', kDc | kHold, 0, 0, kVolt), 1.234f, "DC ", " V "},
      {"REL", Frame("-0012", '1', kDc | kRel, 0, 0, kVolt), -0.012f, "DC ", " V "},
      {"MAX", Frame("+1234", '2', kAc, kMax, 0, kVolt), 12.34f, "AC ", " V "},
      {"MIN", Frame("+1234", '2', kAc, kMin, 0, kVolt), 12.34f, "AC ", " V "},
      {"power-off, battery, bar graph", Frame("+1234", '1', kDc | kBar, kApo | kBattery, 0, kVolt, 0x3C), 1.234f,
       "DC ", " V "},
      {"the meter's own symbols", Frame("+1234", '1', kDc, 0xC1, 0x01, kVolt), 1.234f, "DC ", " V "},
  };
  for (const ValueCase& c : cases) ASSERT_EQ(c.frame.size(), kFs9922FrameLength) << c.what;
  ExpectReadings(cases, ReadFs9922Frame);
}

// The overload gives what the display-segment family gives for one.
TEST(ReadFs9922Frame, OverloadGivesNoValue) {
  const std::string overloads[] = {Frame("+?0:?", '4', kAuto, 0, kMega, kOhm),
                                   Frame("-?0:?", '1', kDc, 0, 0, kVolt),
                                   Frame("+?0:?", '1', 0, 0, kBeep, kOhm)};
  for (const std::string& frame : overloads) {
    const FrameReading reading = ReadFs9922Frame(frame, "kept");
    EXPECT_EQ(reading.use, FrameUse::Undecodable) << frame;
    EXPECT_EQ(reading.value, kUndecodable) << frame;
    EXPECT_EQ(reading.quantity.quantity, Quantity::None) << frame;
    EXPECT_EQ(reading.raw, "kept") << frame;
  }
}

TEST(ReadFs9922Frame, RefusesFramesThatFailTheirCheck) {
  const std::string good = Frame("+1234", '1', kDc, 0, 0, kVolt);
  auto with = [&](std::size_t at, char byte) {
    std::string frame = good;
    frame[at] = byte;
    return frame;
  };
  const struct {
    const char* what;
    std::string frame;
  } cases[] = {
      {"LF missing", with(13, '\r')},
      {"CR missing", with(12, ' ')},
      {"CR LF swapped", with(12, '\n').replace(13, 1, "\r")},
      {"one byte short", good.substr(1)},
      {"one byte long", " " + good},
      {"blank sign", with(0, ' ')},
      {"a letter for a digit", with(2, 'A')},
      {"a colon for a digit", with(4, ':')},
      {"a blank for a digit", with(1, ' ')},
      {"a torn overload", Frame("+?0:0", '1', kDc, 0, 0, kVolt)},
      {"no blank after the digits", with(5, '0')},
      {"point position 3", with(6, '3')},
      {"point position as a number", with(6, 1)},
      {"status bit 7", Frame("+1234", '1', 0x80 | kDc, 0, 0, kVolt)},
      {"status bit 6", Frame("+1234", '1', 0x40 | kDc, 0, 0, kVolt)},
      {"AC and DC", Frame("+1234", '1', kDc | kAc, 0, 0, kVolt)},
      {"kilo and mega", Frame("+1234", '1', 0, 0, kKilo | kMega, kOhm)},
      {"nano and micro", Frame("+1234", '1', 0, kNano, kMicro, kFarad)},
      {"volt and ampere", Frame("+1234", '1', kDc, 0, 0, kVolt | kAmpere)},
      {"degrees C and F", Frame("+0023", '0', 0, 0, 0, kCelsius | kFahrenheit)},
      {"percent and hertz", Frame("+0456", '4', 0, 0, kPercent, kHertz)},
  };
  ASSERT_EQ(ReadFs9922Frame(good, "").use, FrameUse::Value);
  for (const auto& c : cases) {
    const FrameReading reading = ReadFs9922Frame(c.frame, "kept");
    EXPECT_EQ(reading.use, FrameUse::Undecodable) << c.what;
    EXPECT_EQ(reading.quantity.quantity, Quantity::None) << c.what;
    EXPECT_EQ(reading.raw, "kept") << c.what;
  }
}

// A frame read through a meter's row, as the collection loop reads it: the
// family's parse, then, on a frame that decoded, the model's hook.
FrameReading ThroughRow(char key, const std::string& frame) {
  const MeterModel* row = MeterForKey(key);
  EXPECT_NE(row, nullptr) << key;
  if (row == nullptr) return {};
  FrameReading reading = row->parseFrame(frame, "");
  if (reading.use != FrameUse::Undecodable && row->modelHook != nullptr) row->modelHook(frame, reading);
  return reading;
}

// The VC830 (key A) lights its symbol z1 in the diode test and reads it as
// the diode's unit, in the mode the frame gives; the same frames through
// the row of the UT61B/C/D (key 5), whose meters have no such symbol, keep
// the family's unit.
TEST(Vc830DiodeHook, TheVc830RowReadsItsDiodeSymbol) {
  const struct {
    const char* what;
    std::string frame;
    float value;
    const char* mode;
    std::string vc830Unit;
    std::string ut61Unit;
  } cases[] = {
      {"diode test, volt and z1 lit", Frame("+0563", '1', kAuto, kZ1, 0, kVolt), 0.563f, "   ", " " + delta + " ",
       " V "},
      {"diode test in DC", Frame("+0563", '1', kDc, kZ1, 0, kVolt), 0.563f, "DC ", " " + delta + " ", " V "},
      {"z1 alone", Frame("+1234", '1', 0, kZ1, 0, 0), 1.234f, "   ", " " + delta + " ", "   "},
      {"z1 with the battery", Frame("+0412", '1', 0, kZ1 | kBattery, 0, kVolt), 0.412f, "   ", " " + delta + " ",
       " V "},
      {"a voltage without z1", Frame("+2345", '1', kDc, 0, 0, kVolt), 2.345f, "DC ", " V ", " V "},
      {"the other own symbols", Frame("+2345", '1', kDc, kZ2 | kZ3, kZ4, kVolt), 2.345f, "DC ", " V ", " V "},
      {"the family's diode symbol", Frame("+0563", '1', kDc, 0, kDiode, kVolt), 0.563f, "DC ", " " + delta + " ",
       " " + delta + " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [key, unit] : {std::pair{'A', c.vc830Unit}, std::pair{'5', c.ut61Unit}}) {
      const FrameReading reading = ThroughRow(key, c.frame);
      EXPECT_EQ(reading.use, FrameUse::Value) << key;
      EXPECT_EQ(reading.value, c.value) << key;
      EXPECT_EQ(reading.Mode(), c.mode) << key;
      EXPECT_EQ(reading.Unit(), unit) << key;
    }
  }
}

struct SearchCase {
  const char* what;
  std::string bytes;
  std::size_t start;
  bool whole;
  bool begun;
  std::size_t missing;
};

const std::string one = Frame("+1000", '1', kDc, 0, 0, kVolt);
const std::string two = Frame("+2000", '1', kDc, 0, 0, kVolt);

TEST(FindFs9922Frame, Table) {
  const SearchCase cases[] = {
      {"nothing received", "", 0, false, false, 0},
      {"a frame begun, its start not known", one.substr(0, 5), 0, false, true, 0},
      {"a whole frame", one, 0, true, false, 0},
      {"two frames: the first", one + two, 0, true, false, 0},
      {"a torn frame's tail before a frame", one.substr(6) + two, 8, true, false, 0},
      {"a torn frame's tail, then a frame begun", one.substr(6) + two.substr(0, 4), 8, false, true, 10},
      {"a torn frame's tail, then nothing", one.substr(6), 8, false, false, 0},
      {"a frame cut short joined with the next", one.substr(0, 9) + two, 9, true, false, 0},
      {"a frame without its terminator before the next", one.substr(0, 12) + two, 12, true, false, 0},
      {"a lone CR inside a frame is data", "\r" + one, 1, true, false, 0},
      {"a CR LF without a frame before it", std::string("\r\n") + two, 2, true, false, 0},
      {"a stray 13 bytes and a CR", one.substr(0, 13), 0, false, true, 0},
      {"more than a frame's bytes, no terminator: the last 13 may begin one", std::string(20, '+'), 7, false,
       true, 0},
  };
  for (const SearchCase& c : cases) {
    for (FrameSearchKind kind : {FrameSearchKind::First, FrameSearchKind::AfterUndecodable}) {
      const FrameSearch search = FindFs9922Frame(c.bytes, kind);
      EXPECT_EQ(search.start, c.start) << c.what;
      EXPECT_EQ(search.whole, c.whole) << c.what;
      EXPECT_EQ(search.length, c.whole ? kFs9922FrameLength : 0) << c.what;
      EXPECT_EQ(search.begun, c.begun) << c.what;
      EXPECT_EQ(search.missing, c.missing) << c.what;
    }
  }
}

// The values a stream gives, searched and read as the collection loop does.
std::vector<float> ValuesOf(const std::string& stream) {
  return ::StreamValues(stream, FindFs9922Frame, ReadFs9922Frame);
}

TEST(FindFs9922Frame, TornAndJoinedStreamsCostTheirFrameOnly) {
  const std::string three = Frame("+3000", '1', kDc, 0, 0, kVolt);
  const std::string overload = Frame("+?0:?", '1', kDc, 0, 0, kVolt);
  const struct {
    const char* what;
    std::string stream;
    std::vector<float> values;
  } cases[] = {
      {"whole frames", one + two + three, {1, 2, 3}},
      {"joined in the middle of a frame", one.substr(5) + two + three, {2, 3}},
      {"a frame cut short, then the next", one.substr(0, 9) + two + three, {2, 3}},
      {"a byte lost in the middle", one + two.substr(0, 6) + two.substr(7) + three, {1, 3}},
      {"a frame's head joined with another's tail", one.substr(0, 7) + two.substr(3) + three, {3}},
      {"a terminator lost", one.substr(0, 12) + two + three, {2, 3}},
      {"noise between frames", one + "\x37\x00\xF1" + two, {1, 2}},
      {"an overload between values", one + overload + two, {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(ValuesOf(c.stream), c.values) << c.what;
}

}  // namespace

namespace {

// The display's markers are the reading's flags, and its digits stand as
// shown; none of them changes the value.
TEST(ReadFs9922Frame, MarkersAreTheReadingsFlags) {
  namespace f = meter_flag;
  const struct {
    const char* what;
    std::string frame;
    std::uint16_t flags;
    const char* digits;
  } cases[] = {
      {"auto range", Frame("+2345", '1', kAuto | kDc, 0, 0, kVolt), f::kAutoRange, "2.345"},
      {"HOLD with MAX", Frame("-3999", '4', kHold | kDc, kMax, kMilli, kVolt), f::kHold | f::kMax, "-399.9"},
      {"REL, MIN, low battery", Frame("+0012", '2', kRel, kMin | kBattery, 0, kOhm), f::kRelative | f::kMin | f::kLowBattery,
       "00.12"},
      {"continuity", Frame("+0123", '4', 0, 0, kBeep, kOhm), f::kContinuity, "012.3"},
      {"diode", Frame("+0563", '1', kDc, 0, kDiode, kVolt), f::kDiode, "0.563"},
      {"no marker", Frame("+1234", '0', 0, 0, 0, kHertz), 0, "1234"},
  };
  for (const auto& c : cases) {
    const FrameReading r = ReadFs9922Frame(c.frame, "");
    ASSERT_EQ(r.use, FrameUse::Value) << c.what;
    EXPECT_EQ(r.quantity.flags, c.flags) << c.what;
    EXPECT_EQ(r.quantity.digits, c.digits) << c.what;
  }
}

}  // namespace
