// Decoding of the FS9922-DMM4 text frames. Byte by byte:
//   0      sign, '+' or '-'
//   1-4    the digits as characters; "?0:?" while the display shows its overload
//   5      a blank
//   6      the decimal point: '0' none, '1' d.ddd, '2' dd.dd, '4' ddd.d
//   7      bit 5 auto range, 4 DC, 3 AC, 2 REL, 1 HOLD, 0 bar graph shown
//   8      bit 5 MAX, 4 MIN, 3 auto power-off, 2 battery, 1 nano
//   9      bit 7 micro, 6 milli, 5 kilo, 4 mega, 3 continuity beep, 2 diode, 1 percent
//   10     bit 7 volt, 6 ampere, 5 ohm, 4 hFE, 3 hertz, 2 farad, 1 °C, 0 °F
//   11     bar graph: bit 7 its sign, bits 0-6 its length
//   12-13  CR LF
// Bits 7, 6 and 0 of byte 8 and bit 0 of byte 9 light symbols of the meter's
// own (z1, z2, z3, z4); the reading leaves them out, as it does HOLD, REL,
// MIN, MAX and the bar. A model that gives one of them a meaning reads it
// in its row's hook (the VC830: z1 in the diode test).
#include "acquisition/fs9922_decode.h"

#include <cstdint>

#include "acquisition/lcd_decode.h"

namespace {

constexpr std::size_t kSign = 0, kDigits = 1, kBlank = 5, kPoint = 6, kStatus = 7, kLimits = 8, kPrefix = 9,
                      kUnit = 10, kCr = 12, kLf = 13;

bool Bit(std::string_view frame, std::size_t byte, int bit) {
  return (static_cast<std::uint8_t>(frame[byte]) >> bit & 1u) != 0;
}

// Code page 437 bytes of the symbols, as the display-segment family has them.
constexpr char kMicro = '\xE6';   // µ
constexpr char kOhm = '\xEA';     // Ω
constexpr char kDelta = '\xEB';   // δ (diode test)
constexpr char kDegree = '\xF8';  // °

// A prefix or a unit symbol: the byte and bit that light it, its text.
struct Symbol {
  std::size_t byte;
  int bit;
  const char* text;
};

// The prefix texts (one character) and the unit texts (two) of the
// display-segment family, and beside them the units it lacks: °F, the duty
// cycle in percent ("% "). The meter shows hFE as the other family does
// ("HF"). In the diode test the meter lights the volt and the diode symbol:
// the diode's "δ " is the unit. Continuity lights the ohm and the beep
// symbol: the value is the resistance, "Ω ". dBm is not among its symbols.
constexpr char kMicroText[] = {kMicro, '\0'};
constexpr char kOhmText[] = {kOhm, ' ', '\0'};
constexpr char kDiodeText[] = {kDelta, ' ', '\0'};
constexpr char kCelsiusText[] = {kDegree, 'C', '\0'};
constexpr char kFahrenheitText[] = {kDegree, 'F', '\0'};
constexpr Symbol kPrefixes[] = {
    {kLimits, 1, "n"}, {kPrefix, 7, kMicroText}, {kPrefix, 6, "m"}, {kPrefix, 5, "K"}, {kPrefix, 4, "M"},
};
constexpr Symbol kUnits[] = {
    {kUnit, 7, "V "},          {kUnit, 6, "A "},    {kUnit, 5, kOhmText},        {kUnit, 4, "HF"},
    {kUnit, 3, "Hz"},          {kUnit, 2, "F "},    {kUnit, 1, kCelsiusText},    {kUnit, 0, kFahrenheitText},
    {kPrefix, 1, "% "},
};

// The one symbol of the table that is lit: nullptr when none is, and
// `several` when more than one is.
const Symbol* LitSymbol(std::string_view frame, const Symbol* first, const Symbol* end, bool& several) {
  const Symbol* lit = nullptr;
  for (const Symbol* s = first; s != end; ++s) {
    if (!Bit(frame, s->byte, s->bit)) continue;
    if (lit != nullptr) several = true;
    lit = s;
  }
  return lit;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

FrameSearch FindFs9922Frame(std::string_view bytes, FrameSearchKind) {
  FrameSearch search;
  // The first terminator with a whole frame's bytes before it ends the frame;
  // the bytes up to a terminator that comes sooner are a torn frame's.
  std::size_t frameStart = 0;
  bool startKnown = false;
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i - 1] != '\r' || bytes[i] != '\n') continue;
    if (i + 1 >= kFs9922FrameLength) {
      search.start = i + 1 - kFs9922FrameLength;
      search.whole = true;
      search.length = kFs9922FrameLength;
      return search;
    }
    frameStart = i + 1;
    startKnown = true;
  }
  // No frame is whole: a frame begun holds at most the last 13 bytes.
  const std::size_t have = bytes.size() - frameStart;
  if (have >= kFs9922FrameLength) {
    frameStart = bytes.size() - (kFs9922FrameLength - 1);
    startKnown = false;
  }
  search.start = frameStart;
  search.begun = frameStart < bytes.size();
  if (search.begun && startKnown) search.missing = kFs9922FrameLength - (bytes.size() - frameStart);
  return search;
}

FrameReading ReadFs9922Frame(std::string_view frame, const Text& previousRaw) {
  FrameReading reading;
  reading.raw = previousRaw;
  if (frame.size() != kFs9922FrameLength || frame[kCr] != '\r' || frame[kLf] != '\n') return reading;
  if (frame[kSign] != '+' && frame[kSign] != '-') return reading;
  if (frame[kBlank] != ' ') return reading;
  const char point = frame[kPoint];
  if (point != '0' && point != '1' && point != '2' && point != '4') return reading;
  if (Bit(frame, kStatus, 7) || Bit(frame, kStatus, 6)) return reading;
  if (Bit(frame, kStatus, 4) && Bit(frame, kStatus, 3)) return reading;
  bool several = false;
  const Symbol* prefix = LitSymbol(frame, std::begin(kPrefixes), std::end(kPrefixes), several);
  const Symbol* unit = LitSymbol(frame, std::begin(kUnits), std::end(kUnits), several);
  if (several) return reading;

  const std::string_view digits = frame.substr(kDigits, 4);
  if (digits == "?0:?") {
    reading.value = kUndecodable;  // the overload: no number on the display
    return reading;
  }
  int total = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return reading;
    total = total * 10 + (c - '0');
  }
  double divisor = 1;
  if (point == '1') divisor = 1000;
  if (point == '2') divisor = 100;
  if (point == '4') divisor = 10;
  const double sign = frame[kSign] == '-' ? -1.0 : 1.0;
  // -0000 keeps its sign, as the display-segment family's -0.000 does.
  reading.value = static_cast<float>(total * sign / divisor);
  reading.use = FrameUse::Value;

  static const Text blank = "   ", dc = "DC ", ac = "AC ";
  reading.mode = Bit(frame, kStatus, 4) ? dc : Bit(frame, kStatus, 3) ? ac : blank;
  Text unitText = unit != nullptr ? unit->text : "  ";
  if (Bit(frame, kPrefix, 2)) unitText = kDiodeText;
  reading.unit = (prefix != nullptr ? Text(prefix->text) : Text(" ")) + unitText;
  return reading;
}

void Vc830DiodeHook(std::string_view frame, FrameReading& reading) {
  constexpr int kZ1 = 7;
  static const Text diodeUnit = Text(" ") + kDiodeText;
  if (frame.size() == kFs9922FrameLength && Bit(frame, kLimits, kZ1)) reading.unit = diodeUnit;
}
