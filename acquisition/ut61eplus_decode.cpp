// Decoding of the UT61E+ replies. A reading's reply, byte by byte (from 0):
//   0-1    AB CD
//   2      the length, 10h: the payload and the sum
//   3      the function, a binary number (the table below)
//   4      the range, "0".."7": with the function, the prefix the display shows
//   5-11   the display as characters: the sign ('-' or a blank), then digits
//          and the decimal point, blanks before them where the display shows
//          fewer; an overload shows "OL" with a point among blanks (" .OL   ")
//   12-13  the bar graph, binary
//   14     30h + bit 3 MAX, bit 2 MIN, bit 1 HOLD, bit 0 REL
//   15     30h + bit 2 manual range, bit 1 battery, bit 0 high voltage warning
//   16     30h + bit 3 the AC value of the AC/DC function, bit 2 peak max,
//          bit 1 peak min, bit 0 the bar graph's minus sign
//   17-18  the sum of bytes 0-16, high byte first
// Of the flags only byte 16's bit 3 in the AC/DC function changes what a
// reading's value is; the display's markers and the range mode are the
// reading's flags, the bar is left out.
#include "acquisition/ut61eplus_decode.h"

#include <cstdint>

#include "acquisition/lcd_decode.h"

namespace {

constexpr std::uint8_t kHeaderFirst = 0xAB, kHeaderSecond = 0xCD;
constexpr std::size_t kHeaderLength = 3;  // AB CD and the length byte
constexpr std::uint8_t kShortestLength = 3;  // one payload byte and the sum, as in the request
constexpr std::uint8_t kReadingLength = 0x10;
constexpr std::size_t kFunction = 3, kRange = 4, kDisplay = 5, kDisplayLength = 7, kCouplingFlags = 16,
                      kSum = 17;

std::uint8_t At(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// The prefix of a range, as the display shows it.
constexpr char kMicro[] = "\xE6";  // µ

// Where the coupling comes from: the function, or for the AC/DC function
// (which shows its DC and its AC value by turns) byte 16.
enum class Mode { None, Ac, Dc, AcDc, Switched };

// The quantities of the functions, in their base units.
struct Measures {
  BaseUnit unit;
  Quantity quantity;
  std::uint16_t flags;  // the diode test, continuity
};
constexpr Measures kVolts{BaseUnit::Volt, Quantity::Voltage, 0};
constexpr Measures kAmperes{BaseUnit::Ampere, Quantity::Current, 0};
constexpr Measures kOhms{BaseUnit::Ohm, Quantity::Resistance, 0};
constexpr Measures kContinuity{BaseUnit::Ohm, Quantity::Resistance, meter_flag::kContinuity};
constexpr Measures kDiode{BaseUnit::Volt, Quantity::Voltage, meter_flag::kDiode};
constexpr Measures kHertz{BaseUnit::Hertz, Quantity::Frequency, 0};
constexpr Measures kDuty{BaseUnit::Percent, Quantity::Percent, 0};
constexpr Measures kFarads{BaseUnit::Farad, Quantity::Capacitance, 0};
constexpr Measures kCelsius{BaseUnit::Celsius, Quantity::Temperature, 0};
constexpr Measures kFahrenheit{BaseUnit::Fahrenheit, Quantity::Temperature, 0};
constexpr Measures kGain{BaseUnit::None, Quantity::Gain, 0};

struct Function {
  std::uint8_t code;
  Mode mode;
  Measures measures;
  const char* prefixes[8];  // one character per range; nullptr: a range the function lacks
};

// The ranges are those of the whole family: the 22000-count UT61E+ and
// UT161E and the 6000-count B+ and D+ models put their decimal points
// differently but show the same prefix in the same range. Continuity shows
// the resistance the meter measures, the diode test the voltage. Live-wire
// and no-contact voltage detection (13h, 14h) show no number. The UT161
// models' own ampere positions (16h AC, 17h DC, the AC+DC value 1Bh and
// 1Dh, the inrush current 1Eh) have the ranges of the 10 A functions:
// 6 A in range 0, 10 A or 20 A in range 1. The mode field has no
// text for a combined AC+DC value, so it shows as AC; the inrush current
// reads as AC, the RMS value of an alternating current's first cycles. The
// low-pass positions 1Ah and 1Ch are not known closely enough to be read.
const Function kFunctions[] = {
    {0x00, Mode::Ac, kVolts, {" ", " ", " ", " "}},
    {0x01, Mode::Ac, kVolts, {"m", "m"}},
    {0x02, Mode::Dc, kVolts, {" ", " ", " ", " "}},
    {0x03, Mode::Dc, kVolts, {"m", "m"}},
    {0x04, Mode::None, kHertz, {" ", " ", "K", "K", "K", "M", "M", "M"}},
    {0x05, Mode::None, kDuty, {" "}},  // duty cycle
    {0x06, Mode::None, kOhms, {" ", "K", "K", "K", "M", "M", "M"}},
    {0x07, Mode::None, kContinuity, {" "}},  // continuity
    {0x08, Mode::None, kDiode, {" "}},
    {0x09, Mode::None, kFarads, {"n", "n", kMicro, kMicro, kMicro, "m", "m", "m"}},
    {0x0A, Mode::None, kCelsius, {" ", " "}},
    {0x0B, Mode::None, kFahrenheit, {" ", " "}},
    {0x0C, Mode::Dc, kAmperes, {kMicro, kMicro}},
    {0x0D, Mode::Ac, kAmperes, {kMicro, kMicro}},
    {0x0E, Mode::Dc, kAmperes, {"m", "m"}},
    {0x0F, Mode::Ac, kAmperes, {"m", "m"}},
    {0x10, Mode::Dc, kAmperes, {" ", " "}},
    {0x11, Mode::Ac, kAmperes, {" ", " "}},
    {0x12, Mode::None, kGain, {" "}},                 // hFE
    {0x15, Mode::Ac, kVolts, {" ", " ", " ", " "}},    // low input impedance (LoZ)
    {0x16, Mode::Ac, kAmperes, {" ", " "}},
    {0x17, Mode::Dc, kAmperes, {" ", " "}},
    {0x18, Mode::Ac, kVolts, {" ", " ", " ", " "}},    // behind the low-pass filter
    {0x19, Mode::Switched, kVolts, {" ", " ", " ", " "}},  // AC/DC
    {0x1B, Mode::AcDc, kAmperes, {" ", " "}},  // AC+DC
    {0x1D, Mode::AcDc, kAmperes, {" ", " "}},  // AC+DC
    {0x1E, Mode::Ac, kAmperes, {" ", " "}},  // inrush current
};

const Function* FunctionOf(std::uint8_t code) {
  for (const Function& f : kFunctions)
    if (f.code == code) return &f;
  return nullptr;
}

// "OL" among blanks and the decimal point (" .OL   ", "  OL. ", "O.L"),
// with or without the sign.
bool Overload(std::string_view display) {
  Text letters;
  for (std::size_t i = 0; i < display.size(); ++i) {
    const char c = display[i];
    if (c == ' ' || c == '.' || (i == 0 && c == '-')) continue;
    letters += c;
  }
  return letters == "OL";
}

// The display as a number: the sign, blanks, digits with at most one
// decimal point, blanks. False when it shows no number.
bool DisplayNumber(std::string_view display, double& value) {
  const char sign = display[0];
  if (sign != ' ' && sign != '-') return false;
  std::size_t i = 1;
  while (i < display.size() && display[i] == ' ') ++i;
  std::int32_t count = 0;
  int digits = 0, decimals = 0;
  bool point = false;
  for (; i < display.size() && display[i] != ' '; ++i) {
    const char c = display[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    count = count * 10 + (c - '0');
    ++digits;
    if (point) ++decimals;
  }
  for (; i < display.size(); ++i)
    if (display[i] != ' ') return false;
  if (digits == 0) return false;
  double divisor = 1;
  for (int n = 0; n < decimals; ++n) divisor *= 10;
  // -0.0000 keeps its sign, as with the LCD family.
  value = count / divisor * (sign == '-' ? -1.0 : 1.0);
  return true;
}

}  // namespace

FrameSearch FindUt61ePlusReply(std::string_view bytes, FrameSearchKind) {
  FrameSearch search;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (At(bytes, at) != kHeaderFirst) continue;
    const std::size_t have = bytes.size() - at;
    if (have >= 2 && At(bytes, at + 1) != kHeaderSecond) continue;
    if (have >= kHeaderLength) {
      const std::uint8_t length = At(bytes, at + 2);
      if (length < kShortestLength || length > kReadingLength) continue;
      return FrameFrom(at, have, kHeaderLength + length);
    }
    // The header's second byte or the length byte is still on the way.
    search.start = at;
    search.begun = true;
    return search;
  }
  search.start = bytes.size();
  return search;
}

FrameReading ReadUt61ePlusReply(std::string_view frame, const Text& previousRaw) {
  FrameReading reading;
  reading.raw = previousRaw;
  if (frame.size() != kUt61ePlusReplyLength || At(frame, 0) != kHeaderFirst || At(frame, 1) != kHeaderSecond ||
      At(frame, 2) != kReadingLength)
    return reading;
  unsigned sum = 0;
  for (std::size_t i = 0; i < kSum; ++i) sum += At(frame, i);
  if (sum != (static_cast<unsigned>(At(frame, kSum)) << 8 | At(frame, kSum + 1))) return reading;
  const Function* function = FunctionOf(At(frame, kFunction));
  if (function == nullptr) return reading;
  const int range = At(frame, kRange) - '0';
  if (range < 0 || range > 7 || function->prefixes[range] == nullptr) return reading;

  const std::string_view display = frame.substr(kDisplay, kDisplayLength);
  const bool overload = Overload(display);
  double value = 0;
  if (!overload && !DisplayNumber(display, value)) return reading;

  MeterQuantity& q = reading.quantity;
  switch (function->mode) {
    case Mode::None: break;
    case Mode::Ac: q.coupling = Coupling::Ac; break;
    case Mode::Dc: q.coupling = Coupling::Dc; break;
    case Mode::AcDc: q.coupling = Coupling::AcDc; break;
    case Mode::Switched: q.coupling = (At(frame, kCouplingFlags) & 8) != 0 ? Coupling::Ac : Coupling::Dc; break;
  }
  int exponent = 0;
  PrefixExponent(function->prefixes[range][0], exponent);
  q.exponent = static_cast<std::int8_t>(exponent);
  q.unit = function->measures.unit;
  q.quantity = function->measures.quantity;
  q.flags = function->measures.flags;
  const struct {
    std::size_t byte;
    std::uint8_t bit;
    std::uint16_t flag;
  } lit[] = {
      {14, 8, meter_flag::kMax}, {14, 4, meter_flag::kMin}, {14, 2, meter_flag::kHold},
      {14, 1, meter_flag::kRelative}, {15, 2, meter_flag::kLowBattery},
  };
  for (const auto& l : lit)
    if ((At(frame, l.byte) & l.bit) != 0) q.flags |= l.flag;
  // A range chosen by hand is no auto range.
  if ((At(frame, 15) & 4) == 0) q.flags |= meter_flag::kAutoRange;
  if (!overload)
    for (char c : display)
      if (c != ' ') q.digits += c;  // the sign, the digits and the point, without the blanks between
  if (overload) {
    // A whole reply the meter meant: it shows no number now, and answers
    // the next request at the pace of any other; waiting out the call's
    // timeout instead would leave a second's samples without a reading
    // the meter could have given once the overload is gone.
    reading.use = FrameUse::AskAgain;
    reading.value = kUndecodable;
    return reading;
  }
  reading.value = static_cast<float>(value);
  reading.use = FrameUse::Value;
  return reading;
}
