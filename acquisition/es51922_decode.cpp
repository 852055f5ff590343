// Decoding of the frames of the ES51922 meter chip (UNI-T UT61E). Byte 1
// is the range ('0'..'7'), bytes 2-6 the digits in ASCII, byte 7 the
// function, byte 8 the status (bit 2 sign, bit 0 overload, bit 3 the judge
// that tells duty cycle from frequency), bytes 9-12 the options (byte 10
// bit 3 underload; byte 11 bit 3 DC, bit 2 AC, bit 0 the frequency of a
// voltage or current input), bytes 13-14 CR LF. In the temperature
// function the judge bit tells which scale the meter was set to, but the
// chip's digits are degrees Celsius either way, so they read as °C. Hold, REL
// and MIN/MAX sit in the option bytes too; they change what the display
// shows, not how a frame reads, and are not looked at.
#include "acquisition/es51922_decode.h"

#include <cstdint>

#include "acquisition/lcd_decode.h"

namespace {

std::uint8_t At(std::string_view frame, std::size_t n) { return static_cast<std::uint8_t>(frame[n]) & 0x7F; }

// Code page 437: \xE6 µ, \xEA Ω, \xEB δ (diode test), \xF8 °.
constexpr char kMicro = '\xE6';

// What the display shows in one range: the digits after the point and the
// prefix. A range the function lacks has no prefix (nullptr).
struct Shown {
  int decimals;
  const char* prefix;
};
constexpr Shown kNone{0, nullptr};
const char kMicroPrefix[] = {kMicro, '\0'};

struct Function {
  std::uint8_t code;
  const char* unit;  // two characters, as the VC820 family writes them
  Shown ranges[8];
};

// The ranges of the 22000-count display. The unit the VC820 family lacks:
// "% " (duty cycle, one decimal in every range). Temperature
// is taken with one decimal in every range; sigrok-cli, the reference
// peer, reads no temperature from this chip, so that row stands unchecked.
const Function kFunctions[] = {
    {0x3B, "V ", {{4, " "}, {3, " "}, {2, " "}, {1, " "}, {2, "m"}, kNone, kNone, kNone}},
    {0x3D, "A ", {{2, kMicroPrefix}, {1, kMicroPrefix}, kNone, kNone, kNone, kNone, kNone, kNone}},
    {0x3F, "A ", {{3, "m"}, {2, "m"}, kNone, kNone, kNone, kNone, kNone, kNone}},
    {0x30, "A ", {{3, " "}, kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
    {0x39, "A ", {{4, " "}, {3, " "}, {2, " "}, {1, " "}, {0, " "}, kNone, kNone, kNone}},  // manual A
    {0x33, "\xEA ", {{2, " "}, {4, "K"}, {3, "K"}, {2, "K"}, {4, "M"}, {3, "M"}, {2, "M"}, kNone}},
    {0x35, "\xEA ", {{2, " "}, kNone, kNone, kNone, kNone, kNone, kNone, kNone}},  // continuity
    {0x31, "\xEB ", {{4, " "}, kNone, kNone, kNone, kNone, kNone, kNone, kNone}},  // diode
    {0x32, "Hz", {{2, " "}, {1, " "}, kNone, {3, "K"}, {2, "K"}, {4, "M"}, {3, "M"}, {2, "M"}}},
    {0x36, "F ", {{3, "n"}, {2, "n"}, {4, kMicroPrefix}, {3, kMicroPrefix}, {2, kMicroPrefix}, {4, "m"}, {3, "m"}, {2, "m"}}},
    {0x34, "\xF8" "C", {{1, " "}, {1, " "}, {1, " "}, {1, " "}, {1, " "}, {1, " "}, {1, " "}, {1, " "}}},
};

const Function* FunctionOf(std::uint8_t code) {
  for (const Function& f : kFunctions)
    if (f.code == code) return &f;
  return nullptr;
}

bool Terminated(std::string_view bytes, std::size_t at) {
  return at + 1 < bytes.size() && At(bytes, at) == '\r' && At(bytes, at + 1) == '\n';
}

}  // namespace

FrameSearch FindEs51922Frame(std::string_view bytes, FrameSearchKind) {
  FrameSearch search;
  std::size_t from = 0;
  for (std::size_t at = 0; at + 1 < bytes.size(); ++at) {
    if (!Terminated(bytes, at)) continue;
    if (at - from >= kEs51922FrameLength - 2) {
      search.start = at + 2 - kEs51922FrameLength;
      search.whole = true;
      search.length = kEs51922FrameLength;
      return search;
    }
    from = at + 2;  // a torn frame
  }
  // No whole frame: the one begun is at most its length less one byte long.
  const std::size_t have = bytes.size() - from;
  search.start = have >= kEs51922FrameLength ? bytes.size() - (kEs51922FrameLength - 1) : from;
  if (bytes.size() > search.start) {
    search.begun = true;
    search.missing = kEs51922FrameLength - (bytes.size() - search.start);
  }
  return search;
}

FrameReading ReadEs51922Frame(std::string_view frame, const Text& previousRaw) {
  FrameReading reading;
  reading.raw = previousRaw;
  reading.value = kUndecodable;
  if (frame.size() != kEs51922FrameLength || !Terminated(frame, 12)) return reading;
  const std::uint8_t rangeByte = At(frame, 0);
  if (rangeByte < '0' || rangeByte > '7') return reading;
  int total = 0;
  for (std::size_t n = 1; n <= 5; ++n) {
    const std::uint8_t digit = At(frame, n);
    if (digit < '0' || digit > '9') return reading;
    total = total * 10 + (digit - '0');
  }
  const Function* function = FunctionOf(At(frame, 6));
  if (function == nullptr) return reading;
  const std::uint8_t status = At(frame, 7);
  const bool judge = (status & 8) != 0;
  const bool sign = (status & 4) != 0;
  const bool overload = (status & 1) != 0 || (At(frame, 9) & 8) != 0;
  const std::uint8_t option3 = At(frame, 10);
  // AC and DC at once is no state of the meter: the frame is corrupt.
  if ((option3 & 8) != 0 && (option3 & 4) != 0) return reading;
  // A voltage or current input measured for its frequency reads as the
  // frequency function; the judge bit turns frequency into duty cycle.
  const bool onFrequency = (option3 & 1) != 0 && (function->code == 0x3B || function->code == 0x3D ||
                                                   function->code == 0x3F || function->code == 0x30);
  if (onFrequency) function = FunctionOf(0x32);
  Shown shown = function->ranges[rangeByte - '0'];
  Text unit = function->unit;
  if (function->code == 0x32 && judge) {
    shown = {1, " "};
    unit = "% ";
  }
  if (shown.prefix == nullptr) return reading;
  if (overload) return reading;
  double divisor = 1;
  for (int n = 0; n < shown.decimals; ++n) divisor *= 10;
  // -0.0000 keeps its sign, as with the VC820 family.
  reading.value = static_cast<float>(total * (sign ? -1.0 : 1.0) / divisor);
  reading.use = FrameUse::Value;
  reading.mode = "   ";
  if ((option3 & 8) != 0) reading.mode = "DC ";
  if ((option3 & 4) != 0) reading.mode = "AC ";
  reading.unit = Text(shown.prefix) + unit;
  return reading;
}
