// Decoding of UT71x frames (UNI-T UT71A-E, Voltcraft VC920/VC940/VC960):
// the value as the display shows it, the mode and unit texts, the frames
// that are refused, and the frames found in a stream.
#include "acquisition/ut71x_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/lcd_decode.h"
#include "support/frame_readings.h"
#include "support/frame_stream.h"

namespace {

// Digits, range, function, status with AC/DC, status with range and sign;
// every byte but the terminator is a character 0x30-0x3F, as the meter sends.
std::string F(const char* digits, char range, char function, char status, char signs) {
  return std::string(digits) + range + function + status + signs + "\r\n";
}

// Status byte 7: '0' none, '1' AC, '2' DC. Byte 8: '1' auto, '2' manual, +4 minus.
const std::string micro = "\xE6", ohm = "\xEA", delta = "\xEB", degree = "\xF8";

const std::vector<ValueCase>& ValueCases() {
  static const std::vector<ValueCase> cases = {
      {"DC V, 4 V range", F("12345", '1', '1', '2', '1'), 1.2345f, "DC ", " V "},
      {"DC V, 40 V range", F("12345", '2', '1', '2', '1'), 12.345f, "DC ", " V "},
      {"DC V, 400 V range", F("12345", '3', '1', '2', '1'), 123.45f, "DC ", " V "},
      {"DC V, 1000 V range", F("10000", '4', '1', '2', '2'), 1000.0f, "DC ", " V "},
      {"DC V negative", F("05000", '2', '1', '2', '5'), -5.0f, "DC ", " V "},
      {"DC V minus zero keeps its sign", F("00000", '1', '1', '2', '5'), -0.0f, "DC ", " V "},
      {"DC mV", F("12345", '0', '3', '2', '0'), 123.45f, "DC ", "mV "},
      {"DC mV negative", F("00042", '0', '3', '2', '4'), -0.42f, "DC ", "mV "},
      {"AC V, 400 V range", F("02300", '3', '2', '1', '1'), 23.0f, "AC ", " V "},
      {"AC mV", F("00150", '0', '0', '1', '0'), 1.5f, "AC ", "mV "},
      {"AC and DC both set: AC", F("01000", '1', '2', '3', '1'), 0.1f, "AC ", " V "},
      {"neither AC nor DC", F("01000", '1', '1', '0', '1'), 0.1f, "   ", " V "},
      {"microamperes", F("12345", '0', '7', '2', '1'), 123.45f, "DC ", micro + "A "},
      {"microamperes, 4000 range", F("12345", '1', '7', '2', '5'), -1234.5f, "DC ", micro + "A "},
      {"milliamperes", F("05000", '1', '8', '2', '1'), 50.0f, "DC ", "mA "},
      {"amperes", F("09990", '1', '9', '2', '4'), -9.99f, "DC ", " A "},
      {"ohms, last digit dark", F("3999:", '1', '4', '0', '1'), 399.9f, "   ", " " + ohm + " "},
      {"kilo-ohms, last digit dark", F("1234:", '2', '4', '0', '1'), 1.234f, "   ", "K" + ohm + " "},
      {"kilo-ohms, five digits", F("12345", '4', '4', '0', '2'), 123.45f, "   ", "K" + ohm + " "},
      {"megohms", F("1500:", '6', '4', '0', '1'), 15.0f, "   ", "M" + ohm + " "},
      {"nanofarads, last digit dark", F("4700:", '2', '5', '0', '1'), 470.0f, "   ", "nF "},
      {"microfarads, last digit dark", F("1000:", '4', '5', '0', '1'), 10.0f, "   ", micro + "F "},
      {"microfarads, five digits", F("12345", '3', '5', '0', '1'), 1.2345f, "   ", micro + "F "},
      {"millifarads", F("0250:", '7', '5', '0', '1'), 2.5f, "   ", "mF "},
      {"degrees Celsius", F("00235", '0', '6', '0', '0'), 23.5f, "   ", " " + degree + "C"},
      {"degrees Celsius below zero", F("00105", '0', '6', '0', '4'), -10.5f, "   ", " " + degree + "C"},
      {"degrees Fahrenheit", F("00743", '0', '=', '0', '0'), 74.3f, "   ", " " + degree + "F"},
      {"hertz", F("50000", '0', '<', '0', '1'), 50.0f, "   ", " Hz"},
      {"kilohertz", F("12345", '2', '<', '0', '1'), 1.2345f, "   ", "KHz"},
      {"megahertz", F("10000", '5', '<', '0', '1'), 1.0f, "   ", "MHz"},
      {"duty cycle: frequency with the minus sign", F("00500", '2', '<', '0', '4'), 50.0f, "   ", " % "},
      {"diode", F("05830", '0', ';', '2', '0'), 0.583f, "DC ", " " + delta + " "},
      {"continuity shows ohms", F("00123", '0', ':', '0', '0'), 12.3f, "   ", " " + ohm + " "},
      {"watts", F("01500", '0', '>', '1', '0'), 1500.0f, "AC ", " W "},
      {"watts in another range", F("01500", '3', '>', '1', '0'), 1500.0f, "AC ", " W "},
      {"loop current in per cent", F("05000", '0', '?', '2', '0'), 50.0f, "DC ", " % "},
  };
  return cases;
}

TEST(Ut71xFrame, ReadsTheDisplay) {
  ExpectReadings(ValueCases(), ReadUt71xFrame);
}

// Bit 7 may carry the parity bit; the status bits besides AC, DC, the range
// mode and the sign (hold, relative, min/max and the like) change nothing.
TEST(Ut71xFrame, IgnoresBit7AndTheOtherStatusFlags) {
  struct Noise {
    const char* what;
    int bit7;
    int status7;  // ORed into byte 7
    int status8;  // ORed into byte 8
  };
  const Noise noises[] = {
      {"bit 7 on every byte", 0x80, 0, 0},
      {"hold and relative bits of byte 7", 0, 0x0C, 0},
      {"bit 3 of byte 8", 0, 0, 0x08},
      {"all of them", 0x80, 0x0C, 0x08},
  };
  for (const Noise& n : noises) {
    for (const ValueCase& c : ValueCases()) {
      std::string frame = c.frame;
      frame[7] = static_cast<char>(frame[7] | n.status7);
      frame[8] = static_cast<char>(frame[8] | n.status8);
      for (char& b : frame) b = static_cast<char>(b | n.bit7);
      ExpectReading(c, ReadUt71xFrame(frame, ""), std::string(c.what) + ", " + n.what);
    }
  }
}

TEST(Ut71xFrame, RefusesBrokenFramesAndReadsOverloadsAsTheLcdFamily) {
  const std::vector<RefusedCase> cases = {
      {"overload", F("::0<:", '2', '1', '2', '1'), kUndecodable},
      {"underload", F(":<0::", '2', '1', '2', '1'), kUndecodable},
      {"overload in ohms", F("::0<:", '6', '4', '0', '1'), kUndecodable},
      {"CR CR", "12345" "1120" "\r\r", 0},
      {"LF CR", "12345" "1120" "\n\r", 0},
      {"no terminator", "12345" "112012", 0},
      {"one byte short", "1234" "1120" "\r\n", 0},
      {"one byte long", "123456" "1120" "\r\n", 0},
      {"letter as a digit", F("12A45", '1', '1', '2', '0'), 0},
      {"blank as a digit", F("1234 ", '1', '1', '2', '0'), 0},
      {"colon not in the last place", F("12:45", '1', '1', '2', '0'), 0},
      {"range 8", F("12345", '8', '1', '2', '0'), 0},
      {"range below 0", F("12345", '/', '1', '2', '0'), 0},
      {"range the DC volts lack", F("12345", '0', '1', '2', '0'), 0},
      {"range the 10 A function lacks", F("12345", '0', '9', '2', '0'), 0},
      {"function 16", F("12345", '1', '@', '2', '0'), 0},
      {"function below 0", F("12345", '1', '/', '2', '0'), 0},
      {"auto and manual range at once", F("12345", '1', '1', '2', '3'), 0},
      {"auto and manual range at once, minus", F("05000", '2', '1', '2', '7'), 0},
      {"auto and manual range at once in ohms", F("1234:", '2', '4', '0', '3'), 0},
      {"auto and manual range at once on an overload", F("::0<:", '2', '1', '2', '3'), 0},
  };
  ExpectRefused(cases, ReadUt71xFrame);
}

TEST(Ut71xFind, WhereAFrameStands) {
  const std::string frame = F("12345", '1', '1', '2', '1');
  const struct {
    const char* what;
    std::string bytes;
    bool whole;
    std::size_t start;
    bool begun;
    std::size_t missing;
  } cases[] = {
      {"nothing", "", false, 0, false, 0},
      {"a whole frame", frame, true, 0, false, 0},
      {"a whole frame with bit 7 set", [&] {
         std::string s = frame;
         for (char& b : s) b = static_cast<char>(b | 0x80);
         return s;
       }(), true, 0, false, 0},
      {"two frames: the first", frame + frame, true, 0, false, 0},
      {"a frame's tail, then a frame", frame.substr(4) + frame, true, 7, false, 0},
      {"a frame begun", frame.substr(0, 4), false, 0, true, 7},
      {"the LF on the way", frame.substr(0, 10), false, 0, true, 1},
      {"after a torn frame's end", "45\r\n123", false, 4, true, 8},
      {"a CR alone is a byte of the frame", "12\r4", false, 0, true, 7},
      {"bytes without a terminator", std::string(20, '1'), false, 10, true, 1},
      {"a torn frame's CR LF, then a frame", "12345\r\n" + frame, true, 7, false, 0},
  };
  for (const auto& c : cases) {
    for (FrameSearchKind kind : {FrameSearchKind::First, FrameSearchKind::AfterUndecodable}) {
      const FrameSearch s = FindUt71xFrame(c.bytes, kind);
      EXPECT_EQ(c.whole, s.whole) << c.what;
      EXPECT_EQ(c.start, s.start) << c.what;
      EXPECT_EQ(c.whole ? kUt71xFrameLength : 0, s.length) << c.what;
      EXPECT_EQ(c.begun, s.begun) << c.what;
      EXPECT_EQ(c.missing, s.missing) << c.what;
    }
  }
}

// The values a stream gives, searched and read as the collection loop does.
std::vector<float> StreamValues(const std::string& stream) {
  return ::StreamValues(stream, FindUt71xFrame, ReadUt71xFrame);
}

TEST(Ut71xFind, FindsTheFramesOfAStreamAgainAfterATornOne) {
  const std::string one = F("10000", '1', '1', '2', '1');    // 1 V
  const std::string two = F("20000", '1', '1', '2', '1');    // 2 V
  const std::string three = F("30000", '1', '1', '2', '1');  // 3 V
  const std::string broken = F("12345", '1', '@', '2', '1');
  const std::string over = F("::0<:", '1', '1', '2', '1');
  const struct {
    const char* what;
    std::string stream;
    std::vector<float> values;
  } cases[] = {
      {"whole frames", one + two + three, {1, 2, 3}},
      {"joined in the middle of a frame", one.substr(6) + two + three, {2, 3}},
      {"a frame cut short before its terminator", one.substr(0, 6) + two + three, {2, 3}},
      {"bytes lost in the middle of a frame", one.substr(0, 3) + one.substr(7) + two, {2}},
      {"a terminator lost", one.substr(0, 9) + two + three, {2, 3}},
      {"an undecodable frame between", one + broken + two, {1, 2}},
      {"an overload between", one + over + over + two, {1, 2}},
      {"noise between frames", one + std::string("\x37\x00\xF1", 3) + two + three, {1, 2, 3}},
      {"a frame not yet whole at the end", one + two.substr(0, 8), {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.values, StreamValues(c.stream)) << c.what;
}

}  // namespace
