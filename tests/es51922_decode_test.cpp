// Decoding of ES51922 (UNI-T UT61E) frames: value in the displayed prefix,
// mode and unit texts, the checks that make a frame undecodable, and the
// search for whole frames in a stream.
#include "acquisition/es51922_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "acquisition/lcd_decode.h"

namespace {

// A frame: range, five digits, function, status and option bytes (their
// flag bits over 0x30), CR LF.
std::string Frame(char range, const char* digits, int function, int status = 0, int option1 = 0,
                  int option2 = 0, int option3 = 0, int option4 = 0) {
  // This constructor makes one copy of the range character. The digits follow at indexes 1 to 5,
  // the function at 6, status at 7, options at 8 to 11, CR at 12 and LF at 13.
  std::string f(1, range);
  f += digits;
  // The function goes in as given, since its constants are whole bytes. The other five carry bare
  // flags, so kDC | kAuto, which is 10, becomes 0x3A and an argument left at 0 becomes 0x30.
  for (int b : {function, 0x30 | status, 0x30 | option1, 0x30 | option2, 0x30 | option3, 0x30 | option4})
    f += static_cast<char>(b);
  return f + "\r\n";
}

// Whole function bytes, not flags: they are passed one at a time and must not be combined.
constexpr int kV = 0x3B, kMicroA = 0x3D, kMilliA = 0x3F, kAmpere = 0x30, kOhm = 0x33, kBeep = 0x35,
              kDiode = 0x31, kHz = 0x32, kFarad = 0x36, kTemp = 0x34;
// The judge bit turns a frequency reading into a duty cycle, but leaves a temperature as it is.
constexpr int kSign = 4, kJudge = 8, kOverload = 1;            // status
// kOnFrequency makes a voltage or current function read in Hz, or in percent when the judge bit is
// set too.
constexpr int kDC = 8, kAC = 4, kAuto = 2, kOnFrequency = 1;  // option 3

struct ReadCase {
  const char* what;
  std::string frame;
  // In the displayed prefix, so 150 uA is 150.0f and not 0.00015f.
  float value;
  // Three characters wide; blanks stand where the reading is neither AC nor DC.
  const char* mode;
  std::string unit;
};

TEST(Es51922Decode, FramesReadAsTheDisplayShowsThem) {
  // Single bytes of code page 437. They are joined to the letters with + because a hex escape
  // takes in every hex digit behind it: "\xE6A " or "\xF8C" written in one literal would run on
  // into the A or the C.
  const std::string micro = "\xE6", ohm = "\xEA", degree = "\xF8";
  // The same range byte places the decimal point differently for each function: '0' reads 12345 as
  // 1.2345 for volts, but 15000 as 150.00 for microamperes. A new row therefore needs the function
  // and range looked at together.
  const ReadCase cases[] = {
      {"2.2000 V range, DC", Frame('0', "12345", kV, 0, 0, 0, kDC | kAuto), 1.2345f, "DC ", " V "},
      {"22.000 V range", Frame('1', "12345", kV, 0, 0, 0, kDC), 12.345f, "DC ", " V "},
      {"220.00 V range, AC", Frame('2', "23001", kV, 0, 0, 0, kAC), 230.01f, "AC ", " V "},
      {"1000.0 V range, negative", Frame('3', "09876", kV, kSign, 0, 0, kDC), -987.6f, "DC ", " V "},
      {"220.00 mV range, negative", Frame('4', "01234", kV, kSign, 0, 0, kDC), -12.34f, "DC ", "mV "},
      {"-0.0000 keeps its sign", Frame('0', "00000", kV, kSign, 0, 0, kDC), -0.0f, "DC ", " V "},
      {"220.00 uA range", Frame('0', "15000", kMicroA, 0, 0, 0, kDC), 150.0f, "DC ", micro + "A "},
      {"2200.0 uA range, AC", Frame('1', "15000", kMicroA, 0, 0, 0, kAC), 1500.0f, "AC ", micro + "A "},
      {"22.000 mA range", Frame('0', "04321", kMilliA, kSign, 0, 0, kDC), -4.321f, "DC ", "mA "},
      {"220.00 mA range", Frame('1', "04321", kMilliA, 0, 0, 0, kDC), 43.21f, "DC ", "mA "},
      {"10 A range", Frame('0', "09999", kAmpere, 0, 0, 0, kDC), 9.999f, "DC ", " A "},
      {"220.00 ohm range", Frame('0', "10000", kOhm), 100.0f, "   ", " " + ohm + " "},
      {"2.2000 kohm range", Frame('1', "10000", kOhm), 1.0f, "   ", "K" + ohm + " "},
      {"220.00 kohm range", Frame('3', "04700", kOhm), 47.0f, "   ", "K" + ohm + " "},
      {"22.000 Mohm range", Frame('5', "10000", kOhm), 10.0f, "   ", "M" + ohm + " "},
      {"continuity", Frame('0', "00012", kBeep), 0.12f, "   ", " " + ohm + " "},
      {"diode", Frame('0', "06123", kDiode), 0.6123f, "   ", " \xEB "},
      {"22.000 nF range", Frame('0', "04700", kFarad), 4.7f, "   ", "nF "},
      {"2.2000 uF range", Frame('2', "10000", kFarad), 1.0f, "   ", micro + "F "},
      {"220.00 mF range", Frame('7', "10000", kFarad), 100.0f, "   ", "mF "},
      {"220.00 Hz range", Frame('0', "05000", kHz), 50.0f, "   ", " Hz"},
      {"22.000 kHz range", Frame('3', "10000", kHz), 10.0f, "   ", "KHz"},
      {"2.2000 MHz range", Frame('5', "12345", kHz), 1.2345f, "   ", "MHz"},
      {"frequency of a voltage input", Frame('0', "06000", kV, 0, 0, 0, kAC | kOnFrequency), 60.0f, "AC ", " Hz"},
      {"duty cycle", Frame('0', "00500", kHz, kJudge), 50.0f, "   ", " % "},
      {"duty cycle of a current input", Frame('1', "00250", kMilliA, kJudge, 0, 0, kOnFrequency), 25.0f, "   ", " % "},
      {"temperature, the judge bit set", Frame('0', "00235", kTemp, kJudge), 23.5f, "   ", " " + degree + "C"},
      // The chip's digits are degrees Celsius whichever scale the judge
      // bit names.
      {"temperature, the judge bit clear", Frame('0', "00235", kTemp), 23.5f, "   ", " " + degree + "C"},
      {"temperature below zero", Frame('0', "00105", kTemp, kSign), -10.5f, "   ", " " + degree + "C"},
      {"hold, rel, min and max flags change nothing",
       Frame('1', "12345", kV, 0, 8 | 4 | 2, 4 | 2, kDC, 2), 12.345f, "DC ", " V "},
  };
  for (const ReadCase& c : cases) {
    const Text previous = "previous";
    const FrameReading r = ReadEs51922Frame(c.frame, previous);
    EXPECT_EQ(FrameUse::Value, r.use) << c.what;
    // An exact comparison: the decoder's scaling has to arrive at the very float the literal
    // stands for, without a tolerance.
    EXPECT_EQ(c.value, r.value) << c.what;
    // Needed beside the comparison above because -0.0f equals 0.0f; only the sign bit tells the
    // "-0.0000" row from a plain zero.
    EXPECT_EQ(std::signbit(c.value), std::signbit(r.value)) << c.what;
    EXPECT_EQ(c.mode, r.Mode()) << c.what;
    EXPECT_EQ(c.unit, r.Unit()) << c.what;
    // The text handed in as the previous raw reading comes back unchanged, for a decoded value as
    // well.
    EXPECT_EQ(previous, r.raw) << c.what;
    // Bit 7 of each byte (a parity bit) leaves the reading as it was.
    std::string parity = c.frame;
    // The step of two marks the even indexes only, so marked and unmarked bytes stand side by
    // side: CR at index 12 becomes 0x8D while LF at 13 stays 0x0A.
    for (std::size_t n = 0; n < parity.size(); n += 2) parity[n] = static_cast<char>(parity[n] | 0x80);
    const FrameReading p = ReadEs51922Frame(parity, previous);
    EXPECT_EQ(r.use, p.use) << c.what << " with bit 7";
    EXPECT_EQ(r.value, p.value) << c.what << " with bit 7";
    EXPECT_EQ(r.Unit(), p.Unit()) << c.what << " with bit 7";
  }
}

TEST(Es51922Decode, FramesThatFailTheirCheckOrOverloadAreUndecodable) {
  std::string badCr = Frame('0', "12345", kV);
  // Index 12 is the CR, behind one range byte, five digits and six function and flag bytes.
  badCr[12] = '\n';
  std::string noLf = Frame('0', "12345", kV);
  noLf[13] = '\r';
  // The rows keep the rest of the frame plausible, so that the named defect decides. The overload
  // row, for instance, has the valid digits 22580 and is refused for its status flag; ':' is the
  // character right after '9'.
  const struct {
    const char* what;
    std::string frame;
  } cases[] = {
      {"bad terminator", badCr},
      {"terminator without LF", noLf},
      {"short frame", Frame('0', "12345", kV).substr(1)},
      {"digit not a digit", Frame('0', "12:45", kV)},
      {"blank digit", Frame('0', "1234 ", kV)},
      {"range byte out of the range", Frame('8', "12345", kV)},
      {"range the function lacks", Frame('5', "12345", kV)},
      {"frequency range 2", Frame('2', "12345", kHz)},
      {"unknown function", Frame('0', "12345", 0x37)},
      {"ADP function", Frame('0', "12345", 0x3E)},
      {"overload", Frame('4', "22580", kOhm, kOverload)},
      {"underload", Frame('0', "00000", kV, 0, 0, 8, kDC)},
      {"AC and DC at once", Frame('1', "12345", kV, 0, 0, 0, kAC | kDC)},
      {"AC and DC at once, auto range", Frame('0', "04321", kMilliA, 0, 0, 0, kAC | kDC | kAuto)},
      {"AC and DC at once on a frequency", Frame('0', "06000", kV, 0, 0, 0, kAC | kDC | kOnFrequency)},
      {"AC and DC at once in ohms", Frame('0', "10000", kOhm, 0, 0, 0, kAC | kDC)},
  };
  for (const auto& c : cases) {
    const FrameReading r = ReadEs51922Frame(c.frame, "before");
    EXPECT_EQ(FrameUse::Undecodable, r.use) << c.what;
    // Compared with ==, so kUndecodable has to be a number equal to itself; a NaN would fail here.
    EXPECT_EQ(kUndecodable, r.value) << c.what;
    EXPECT_EQ("before", r.raw) << c.what;
  }
}

// The frames a stream yields when each whole frame found is taken and the
// search goes on behind it, and an undecodable one from its second byte.
std::vector<float> FramesOf(std::string stream) {
  std::vector<float> values;
  FrameSearchKind kind = FrameSearchKind::First;
  for (;;) {
    // Each search starts at the front of what is left, so s.start counts from there and not from
    // the original stream.
    const FrameSearch s = FindEs51922Frame(stream, kind);
    if (!s.whole) {
      EXPECT_LE(s.start, stream.size());
      if (s.begun) {
        // The bytes on hand from the start of the begun frame and those still missing make up
        // exactly one frame, for example 5 + 9 = 14.
        EXPECT_EQ(kEs51922FrameLength, stream.size() - s.start + s.missing);
      }
      return values;
    }
    EXPECT_EQ(kEs51922FrameLength, s.length);
    const FrameReading r = ReadEs51922Frame(stream.substr(s.start, s.length), "");
    if (r.use == FrameUse::Undecodable) {
      // Only the bytes up to and including the first of the refused frame go, since a good frame
      // may begin inside it. At least one byte goes in each round, which lets the loop end.
      stream.erase(0, s.start + 1);
      kind = FrameSearchKind::AfterUndecodable;
    } else {
      values.push_back(r.value);
      stream.erase(0, s.start + s.length);
      kind = FrameSearchKind::First;
    }
  }
}

TEST(Es51922Decode, FindsTheWholeFramesOfAStream) {
  // Range '1' gives volts three decimals, so 01000 reads as 1, 02000 as 2 and 03000 as 3; the
  // value tells which frame was found.
  const std::string one = Frame('1', "01000", kV), two = Frame('1', "02000", kV), three = Frame('1', "03000", kV);
  const struct {
    const char* what;
    // The noise row passes its length, 3, to the string constructor, because its zero byte would
    // otherwise end the text.
    std::string stream;
    std::vector<float> values;
  } cases[] = {
      {"whole frames", one + two, {1, 2}},
      {"joined in the middle of a frame", one.substr(6) + two, {2}},
      {"a frame cut short, then the next", one.substr(0, 9) + two + three, {2, 3}},
      {"a byte lost in the middle", one.substr(0, 5) + one.substr(6) + two, {2}},
      {"noise before a frame", std::string("\x37\x00\xF1", 3) + one + two, {1, 2}},
      {"a frame whose CR LF is lost, then the next", one.substr(0, 12) + two, {2}},
      {"a frame with bit 7 set on its CR LF", one.substr(0, 12) + "\x8D\x8A" + two, {1, 2}},
      {"a frame begun at the end", one + two.substr(0, 5), {1}},
  };
  // Comparing whole vectors also catches a frame found twice, one out of order, or a value made up
  // from the pieces of two frames.
  for (const auto& c : cases) EXPECT_EQ(c.values, FramesOf(c.stream)) << c.what;
}

TEST(Es51922Decode, SaysHowManyBytesTheFrameBegunLacks) {
  const std::string one = Frame('1', "01000", kV);
  const struct {
    const char* what;
    std::string bytes;
    // Where the begun frame starts. After a torn frame's last 6 bytes that is index 6, and the 3
    // bytes there leave 14 - 3 = 11 missing.
    std::size_t start;
    // Zero marks a row that expects a whole frame; its start is then not checked. Twenty bytes
    // without a terminator give 7 and 1: any start before 7 would already have its 14 bytes and no
    // CR LF at their end, so the last 13 bytes are the earliest frame still possible.
    std::size_t missing;
  } cases[] = {
      {"after a whole frame's terminator", one.substr(0, 13) + "\n" + one.substr(0, 4), 0, 0},
      {"five bytes of a frame", one.substr(0, 5), 0, 9},
      {"a torn frame, then three bytes", one.substr(8) + one.substr(0, 3), 6, 11},
      {"twenty bytes without a terminator", std::string(20, '1'), 7, 1},
  };
  for (const auto& c : cases) {
    const FrameSearch s = FindEs51922Frame(c.bytes, FrameSearchKind::First);
    if (c.missing == 0) {
      EXPECT_TRUE(s.whole) << c.what;
      continue;
    }
    EXPECT_FALSE(s.whole) << c.what;
    EXPECT_TRUE(s.begun) << c.what;
    EXPECT_EQ(c.start, s.start) << c.what;
    EXPECT_EQ(c.missing, s.missing) << c.what;
  }
  EXPECT_FALSE(FindEs51922Frame("", FrameSearchKind::First).begun);
  // The CR LF can only close a frame whose front was not received, so nothing has begun behind it.
  EXPECT_FALSE(FindEs51922Frame("\r\n", FrameSearchKind::First).begun) << "a lone terminator";
}

}  // namespace
