// The frames the emulator sends for the FS9922, ES51922 and UT71x meters, the
// UT61E+'s replies and the Flukes' reading lines (tools/meter_frames_today.h),
// read by the program's own decoders: a DC voltage shown in the range the
// meter's autoranging picks, at the edges of the ranges, negative, zero and
// beyond the top range; displays with other symbols; and, for the 7O1
// families, the bytes with their parity bit.
#include "tools/meter_frames_today.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "acquisition/es51922_decode.h"
#include "acquisition/fluke_reply.h"
#include "acquisition/fs9922_decode.h"
#include "acquisition/lcd_decode.h"
#include "acquisition/ut61eplus_decode.h"
#include "acquisition/ut71x_decode.h"
#include "support/frame_stream.h"

namespace {

// What a display shows: the number in the displayed prefix and the unit
// text; no unit text for the overload.
struct Shown {
  float value;
  const char* unit;
};
constexpr Shown Millivolts(float value) { return {value, "mV "}; }
constexpr Shown Volts(float value) { return {value, " V "}; }
constexpr Shown kOverload{0, nullptr};

struct Family {
  const char* name;
  std::string (*frameFor)(double volts);
  std::size_t frameLength;
  FindFrame find;
  ParseFrame parse;
  bool oddParityLine;
  // What the overload gives: no reading from a display frame; the UT61E+'s
  // reply is asked again.
  FrameUse overload = FrameUse::Undecodable;
};

const Family kFamilies[] = {
    {"FS9922", [](double v) { return meter::EncodeFs9922Frame(meter::Fs9922DisplayFor(v)); }, kFs9922FrameLength,
     FindFs9922Frame, ReadFs9922Frame, false},
    {"ES51922", [](double v) { return meter::EncodeEs51922Frame(meter::Es51922DisplayFor(v)); }, kEs51922FrameLength,
     FindEs51922Frame, ReadEs51922Frame, true},
    {"UT71x", [](double v) { return meter::EncodeUt71xFrame(meter::Ut71xDisplayFor(v)); }, kUt71xFrameLength,
     FindUt71xFrame, ReadUt71xFrame, true},
    {"UT61E+", [](double v) { return meter::EncodeUt61ePlusReply(meter::Ut61ePlusDisplayFor(v)); },
     kUt61ePlusReplyLength, FindUt61ePlusReply, ReadUt61ePlusReply, false, FrameUse::AskAgain},
};

// A voltage and what the four displays show for it: FS9922 (4000 counts),
// ES51922 (22000), UT71x (40000), UT61E+ (22000 in the volt function, which
// does not range down into millivolts). Around each range's end the value
// falls in the range whose counts hold it once rounded to the display's
// digits.
struct VoltCase {
  double volts;
  Shown shown[4];
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

const VoltCase kVoltCases[] = {
    {0, {Millivolts(0), Millivolts(0), Millivolts(0), Volts(0)}},
    {0.00001, {Millivolts(0), Millivolts(0.01f), Millivolts(0.01f), Volts(0)}},
    {0.0001, {Millivolts(0.1f), Millivolts(0.1f), Millivolts(0.1f), Volts(0.0001f)}},
    {0.1, {Millivolts(100), Millivolts(100), Millivolts(100), Volts(0.1f)}},
    {0.21999, {Millivolts(220), Millivolts(219.99f), Millivolts(219.99f), Volts(0.22f)}},
    {0.22, {Millivolts(220), Volts(0.22f), Millivolts(220), Volts(0.22f)}},
    {0.25, {Millivolts(250), Volts(0.25f), Millivolts(250), Volts(0.25f)}},
    {0.3999, {Millivolts(399.9f), Volts(0.3999f), Millivolts(399.9f), Volts(0.3999f)}},
    {0.39996, {Volts(0.4f), Volts(0.4f), Millivolts(399.96f), Volts(0.4f)}},
    {0.39999, {Volts(0.4f), Volts(0.4f), Millivolts(399.99f), Volts(0.4f)}},
    {0.4, {Volts(0.4f), Volts(0.4f), Volts(0.4f), Volts(0.4f)}},
    {2.1999, {Volts(2.2f), Volts(2.1999f), Volts(2.1999f), Volts(2.1999f)}},
    {2.2, {Volts(2.2f), Volts(2.2f), Volts(2.2f), Volts(2.2f)}},
    {2.5, {Volts(2.5f), Volts(2.5f), Volts(2.5f), Volts(2.5f)}},
    {3.999, {Volts(3.999f), Volts(3.999f), Volts(3.999f), Volts(3.999f)}},
    {3.9999, {Volts(4), Volts(4), Volts(3.9999f), Volts(4)}},
    {4, {Volts(4), Volts(4), Volts(4), Volts(4)}},
    {21.999, {Volts(22), Volts(21.999f), Volts(21.999f), Volts(21.999f)}},
    {22, {Volts(22), Volts(22), Volts(22), Volts(22)}},
    {39.99, {Volts(39.99f), Volts(39.99f), Volts(39.99f), Volts(39.99f)}},
    {39.999, {Volts(40), Volts(40), Volts(39.999f), Volts(40)}},
    {219.99, {Volts(220), Volts(219.99f), Volts(219.99f), Volts(219.99f)}},
    {220, {Volts(220), Volts(220), Volts(220), Volts(220)}},
    {399.9, {Volts(399.9f), Volts(399.9f), Volts(399.9f), Volts(399.9f)}},
    {399.99, {Volts(400), Volts(400), Volts(399.99f), Volts(400)}},
    {400, {Volts(400), Volts(400), Volts(400), Volts(400)}},
    {1000, {Volts(1000), Volts(1000), Volts(1000), Volts(1000)}},
    {1000.04, {Volts(1000), Volts(1000), Volts(1000), Volts(1000)}},
    // Beyond the top range: the overload.
    {1000.4, {Volts(1000), kOverload, kOverload, kOverload}},
    {1000.5, {kOverload, kOverload, kOverload, kOverload}},
    {-5000, {kOverload, kOverload, kOverload, kOverload}},
    {kNaN, {kOverload, kOverload, kOverload, kOverload}},
    {kInfinity, {kOverload, kOverload, kOverload, kOverload}},
    // Negative values show the minus sign, also where they round to zero.
    {-0.000001, {Millivolts(-0.0f), Millivolts(-0.0f), Millivolts(-0.0f), Volts(-0.0f)}},
    {-0.00001, {Millivolts(-0.0f), Millivolts(-0.01f), Millivolts(-0.01f), Volts(-0.0f)}},
    {-0.05, {Millivolts(-50), Millivolts(-50), Millivolts(-50), Volts(-0.05f)}},
    {-0.1234, {Millivolts(-123.4f), Millivolts(-123.4f), Millivolts(-123.4f), Volts(-0.1234f)}},
    {-2.5, {Volts(-2.5f), Volts(-2.5f), Volts(-2.5f), Volts(-2.5f)}},
    {-12.34, {Volts(-12.34f), Volts(-12.34f), Volts(-12.34f), Volts(-12.34f)}},
    {-123.4, {Volts(-123.4f), Volts(-123.4f), Volts(-123.4f), Volts(-123.4f)}},
};

std::string Describe(const Family& family, double volts) {
  return std::string(family.name) + " at " + std::to_string(volts) + " V";
}

void ExpectReading(const Shown& shown, const FrameReading& reading, const std::string& what,
                   FrameUse overload = FrameUse::Undecodable) {
  if (shown.unit == nullptr) {
    EXPECT_EQ(reading.use, overload) << what << ": the overload";
    EXPECT_EQ(reading.value, kUndecodable) << what << ": the overload";
    return;
  }
  ASSERT_EQ(reading.use, FrameUse::Value) << what;
  EXPECT_EQ(reading.value, shown.value) << what;
  EXPECT_EQ(std::signbit(reading.value), std::signbit(shown.value)) << what << ": the sign";
  EXPECT_EQ(reading.Mode(), "DC ") << what;
  EXPECT_EQ(reading.Unit(), shown.unit) << what;
}

TEST(MeterFramesToday, AVoltageReadsBackInTheRangeTheMeterPicks) {
  for (std::size_t f = 0; f < std::size(kFamilies); ++f) {
    const Family& family = kFamilies[f];
    for (const VoltCase& c : kVoltCases) {
      const std::string what = Describe(family, c.volts);
      const std::string frame = family.frameFor(c.volts);
      ASSERT_EQ(frame.size(), family.frameLength) << what;
      const FrameSearch search = family.find(frame, FrameSearchKind::First);
      EXPECT_TRUE(search.whole && search.start == 0 && search.length == frame.size()) << what << ": not found";
      ExpectReading(c.shown[f], family.parse(frame, ""), what, family.overload);
    }
  }
}

// The UT61E+ shows its digits as the meter's display does: the point after
// the range's integer places, the zeros before the units place blank, the
// sign in front; its overload " .OL   " in the top range.
TEST(MeterFramesToday, TheUt61ePlusDisplaysItsDigitsAsTheMeterDoes) {
  const struct {
    double volts;
    char range;
    const char* display;
  } cases[] = {
      {0.25, '0', " 0.2500"}, {-0.0001, '0', "-0.0001"}, {5, '1', "  5.000"},  {-12.34, '1', "-12.340"},
      {123.4, '2', " 123.40"}, {22, '2', "  22.00"},   {220, '3', "  220.0"}, {1000, '3', " 1000.0"},
      {2000, '3', " .OL   "},
  };
  for (const auto& c : cases) {
    const meter::Ut61ePlusDisplay display = meter::Ut61ePlusDisplayFor(c.volts);
    EXPECT_EQ(display.range, c.range) << c.volts;
    EXPECT_EQ(display.display, c.display) << c.volts;
    const std::string reply = meter::EncodeUt61ePlusReply(display);
    EXPECT_EQ(reply.substr(5, 7), c.display) << c.volts;
  }
  // The request the emulator answers is the one the program sends.
  EXPECT_EQ(meter::kUt61ePlusRequest, std::string_view(::kUt61ePlusRequest, sizeof ::kUt61ePlusRequest - 1));
}

// The Flukes show five digits: the millivolt function below 0.5 V, then the
// volt function's ranges; the 18x with its sign and leading zeros, the 28x
// with the prefix as the exponent; both read back as shown, the overload
// asked again.
TEST(MeterFramesToday, TheFlukesShowFiveDigits) {
  const struct {
    double volts;
    const char* line18x;
    const char* line28x;
    Shown shown;
  } cases[] = {
      {0, "QM,+00.000 mV DC", "0.000E-3,VDC,NORMAL,NONE", Millivolts(0)},
      {-0.000023, "QM,-00.023 mV DC", "-0.023E-3,VDC,NORMAL,NONE", Millivolts(-0.023f)},
      {0.049999, "QM,+49.999 mV DC", "49.999E-3,VDC,NORMAL,NONE", Millivolts(49.999f)},
      {0.05, "QM,+050.00 mV DC", "50.00E-3,VDC,NORMAL,NONE", Millivolts(50.0f)},
      {0.25, "QM,+250.00 mV DC", "250.00E-3,VDC,NORMAL,NONE", Millivolts(250.0f)},
      {0.5, "QM,+0.5000 V DC", "0.5000E0,VDC,NORMAL,NONE", Volts(0.5f)},
      {-2.5, "QM,-2.5000 V DC", "-2.5000E0,VDC,NORMAL,NONE", Volts(-2.5f)},
      {9.323, "QM,+09.323 V DC", "9.323E0,VDC,NORMAL,NONE", Volts(9.323f)},
      {123.45, "QM,+123.45 V DC", "123.45E0,VDC,NORMAL,NONE", Volts(123.45f)},
      {1000, "QM,+1000.0 V DC", "1000.0E0,VDC,NORMAL,NONE", Volts(1000.0f)},
      {1001, "QM,Out of range. V DC", "+9.99999999E+37,VDC,OL,NONE", kOverload},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meter::Fluke18xLine(c.volts), c.line18x) << c.volts;
    EXPECT_EQ(meter::Fluke28xLine(c.volts), c.line28x) << c.volts;
    const std::string what = std::to_string(c.volts) + " V";
    ExpectReading(c.shown, ReadFluke18xReply("0\r" + meter::Fluke18xLine(c.volts) + "\r", ""), what + " 18x",
                  FrameUse::AskAgain);
    ExpectReading(c.shown, ReadFluke28xReply("0\r" + meter::Fluke28xLine(c.volts) + "\r", ""), what + " 28x",
                  FrameUse::AskAgain);
  }
  // The request the emulator answers is the one the program sends.
  EXPECT_EQ(meter::kFlukeReadingRequest, std::string_view(::kFlukeReadingRequest));
}

// On a 7O1 line each byte may come with its parity bit as bit 7: the bit
// makes the number of ones odd, leaves the seven data bits alone, and the
// frames read as without it, one by one and as a stream.
TEST(MeterFramesToday, TheParityBitOfA7O1LineChangesNoReading) {
  for (std::size_t f = 0; f < std::size(kFamilies); ++f) {
    const Family& family = kFamilies[f];
    if (!family.oddParityLine) continue;
    std::string plainStream, parityStream;
    std::vector<float> values;
    for (const VoltCase& c : kVoltCases) {
      const std::string what = Describe(family, c.volts);
      const std::string frame = family.frameFor(c.volts);
      std::string withParity, masked;
      for (char byte : frame) {
        const std::uint8_t sent = meter::WithOddParity(static_cast<std::uint8_t>(byte));
        EXPECT_EQ(std::popcount(sent) % 2, 1) << what << ": byte " << int(sent);
        withParity += static_cast<char>(sent);
        masked += static_cast<char>(sent & 0x7F);
      }
      EXPECT_EQ(masked, frame) << what;
      ExpectReading(c.shown[f], family.parse(withParity, ""), what + " with parity bits");
      ExpectReading(c.shown[f], family.parse(masked, ""), what + " masked");
      plainStream += frame;
      parityStream += withParity;
      if (c.shown[f].unit != nullptr) values.push_back(c.shown[f].value);
    }
    EXPECT_EQ(StreamValues(parityStream, family.find, family.parse), values) << family.name;
    EXPECT_EQ(StreamValues(plainStream, family.find, family.parse), values) << family.name;
  }
}

// Displays other than the DC voltage's: the mode and the range come from the
// bytes the display puts them in.
TEST(MeterFramesToday, TheDisplaysSymbolsReachTheirBytes) {
  meter::Fs9922Display fsAc;
  fsAc.digits = "2301";
  fsAc.point = '4';
  fsAc.status = meter::kFs9922Auto | meter::kFs9922Ac;
  meter::Fs9922Display fsMinus = fsAc;
  fsMinus.minus = true;
  fsMinus.point = '2';

  meter::Es51922Display esAc;
  esAc.range = '2';
  esAc.digits = "23001";
  esAc.option3 = meter::kEs51922Ac;
  meter::Es51922Display esMilli = esAc;
  esMilli.range = '4';
  esMilli.digits = "12345";
  esMilli.status = meter::kEs51922Sign;

  meter::Ut71xDisplay utAc;
  utAc.digits = "23001";
  utAc.range = '3';
  utAc.function = '2';  // AC volts
  utAc.status = meter::kUt71xAc;
  meter::Ut61ePlusDisplay plusAc;
  plusAc.function = 0x00;  // AC volts
  plusAc.range = '2';
  plusAc.display = " 230.12";
  meter::Ut61ePlusDisplay plusManual;
  plusManual.range = '1';
  plusManual.display = "-12.345";
  plusManual.flags15 = meter::kUt61ePlusManualRange;

  meter::Ut71xDisplay utFourDigits;
  utFourDigits.digits = "1234:";
  utFourDigits.range = '2';
  utFourDigits.signs = meter::kUt71xManualRange | meter::kUt71xMinus;

  const struct {
    const char* what;
    std::string frame;
    ParseFrame parse;
    float value;
    const char* mode;
    const char* unit;
  } cases[] = {
      {"FS9922 AC 230.1 V", meter::EncodeFs9922Frame(fsAc), ReadFs9922Frame, 230.1f, "AC ", " V "},
      {"FS9922 AC -23.01 V", meter::EncodeFs9922Frame(fsMinus), ReadFs9922Frame, -23.01f, "AC ", " V "},
      {"ES51922 AC 230.01 V", meter::EncodeEs51922Frame(esAc), ReadEs51922Frame, 230.01f, "AC ", " V "},
      {"ES51922 AC -123.45 mV", meter::EncodeEs51922Frame(esMilli), ReadEs51922Frame, -123.45f, "AC ", "mV "},
      {"UT71x AC 230.01 V", meter::EncodeUt71xFrame(utAc), ReadUt71xFrame, 230.01f, "AC ", " V "},
      {"UT71x four digits, manual range, -12.34 V", meter::EncodeUt71xFrame(utFourDigits), ReadUt71xFrame, -12.34f,
       "DC ", " V "},
      {"UT61E+ AC 230.12 V", meter::EncodeUt61ePlusReply(plusAc), ReadUt61ePlusReply, 230.12f, "AC ", " V "},
      {"UT61E+ manual range, -12.345 V", meter::EncodeUt61ePlusReply(plusManual), ReadUt61ePlusReply, -12.345f, "DC ",
       " V "},
  };
  for (const auto& c : cases) {
    const FrameReading reading = c.parse(c.frame, "");
    ASSERT_EQ(reading.use, FrameUse::Value) << c.what;
    EXPECT_EQ(reading.value, c.value) << c.what;
    EXPECT_EQ(reading.Mode(), c.mode) << c.what;
    EXPECT_EQ(reading.Unit(), c.unit) << c.what;
  }
}

}  // namespace
