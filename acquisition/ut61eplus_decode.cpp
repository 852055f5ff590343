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
// reading gives; the display's markers, the range mode and the bar do not.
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

// Code page 437 texts of the symbols, as the LCD family writes them.
constexpr char kMicro[] = "\xE6";         // µ
constexpr char kOhm[] = "\xEA ";          // Ω
constexpr char kDiode[] = "\xEB ";        // δ (diode test)
constexpr char kCelsius[] = "\xF8" "C";   // °C
constexpr char kFahrenheit[] = "\xF8" "F";

// Where the mode text comes from: the function, or for the AC/DC function
// (which shows its DC and its AC value by turns) byte 16.
enum class Coupling { None, Ac, Dc, Switched };

struct Function {
  std::uint8_t code;
  Coupling coupling;
  const char* unit;         // two characters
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
// text for a combined AC+DC value, so it reads as AC; so does the inrush
// current, the RMS value of an alternating current's first cycles. The
// low-pass positions 1Ah and 1Ch are not known closely enough to be read.
const Function kFunctions[] = {
    {0x00, Coupling::Ac, "V ", {" ", " ", " ", " "}},
    {0x01, Coupling::Ac, "V ", {"m", "m"}},
    {0x02, Coupling::Dc, "V ", {" ", " ", " ", " "}},
    {0x03, Coupling::Dc, "V ", {"m", "m"}},
    {0x04, Coupling::None, "Hz", {" ", " ", "K", "K", "K", "M", "M", "M"}},
    {0x05, Coupling::None, "% ", {" "}},  // duty cycle
    {0x06, Coupling::None, kOhm, {" ", "K", "K", "K", "M", "M", "M"}},
    {0x07, Coupling::None, kOhm, {" "}},  // continuity
    {0x08, Coupling::None, kDiode, {" "}},
    {0x09, Coupling::None, "F ", {"n", "n", kMicro, kMicro, kMicro, "m", "m", "m"}},
    {0x0A, Coupling::None, kCelsius, {" ", " "}},
    {0x0B, Coupling::None, kFahrenheit, {" ", " "}},
    {0x0C, Coupling::Dc, "A ", {kMicro, kMicro}},
    {0x0D, Coupling::Ac, "A ", {kMicro, kMicro}},
    {0x0E, Coupling::Dc, "A ", {"m", "m"}},
    {0x0F, Coupling::Ac, "A ", {"m", "m"}},
    {0x10, Coupling::Dc, "A ", {" ", " "}},
    {0x11, Coupling::Ac, "A ", {" ", " "}},
    {0x12, Coupling::None, "HF", {" "}},                 // hFE
    {0x15, Coupling::Ac, "V ", {" ", " ", " ", " "}},    // low input impedance (LoZ)
    {0x16, Coupling::Ac, "A ", {" ", " "}},
    {0x17, Coupling::Dc, "A ", {" ", " "}},
    {0x18, Coupling::Ac, "V ", {" ", " ", " ", " "}},    // behind the low-pass filter
    {0x19, Coupling::Switched, "V ", {" ", " ", " ", " "}},  // AC/DC
    {0x1B, Coupling::Ac, "A ", {" ", " "}},  // AC+DC
    {0x1D, Coupling::Ac, "A ", {" ", " "}},  // AC+DC
    {0x1E, Coupling::Ac, "A ", {" ", " "}},  // inrush current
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
      const std::size_t whole = kHeaderLength + length;
      search.start = at;
      search.whole = have >= whole;
      search.length = search.whole ? whole : 0;
      search.begun = !search.whole;
      search.missing = search.whole ? 0 : whole - have;
      return search;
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

  static const Text blank = "   ", dc = "DC ", ac = "AC ";
  switch (function->coupling) {
    case Coupling::None: reading.mode = blank; break;
    case Coupling::Ac: reading.mode = ac; break;
    case Coupling::Dc: reading.mode = dc; break;
    case Coupling::Switched: reading.mode = (At(frame, kCouplingFlags) & 8) != 0 ? ac : dc; break;
  }
  reading.unit = Text(function->prefixes[range]) + function->unit;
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
