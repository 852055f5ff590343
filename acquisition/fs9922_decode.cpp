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
// own (z1, z2, z3, z4), which a model may give a meaning of its own in its
// row's hook (the VC830: z1 in the diode test); the reading carries auto,
// HOLD, REL, MIN, MAX, the battery and the beep as its flags and leaves out
// the bar.
#include "acquisition/fs9922_decode.h"

#include <cstdint>

#include "acquisition/lcd_decode.h"

namespace {

constexpr std::size_t kSign = 0, kDigits = 1, kBlank = 5, kPoint = 6, kStatus = 7, kLimits = 8, kPrefix = 9,
                      kUnit = 10, kCr = 12, kLf = 13;

bool Bit(std::string_view frame, std::size_t byte, int bit) {
  return (static_cast<std::uint8_t>(frame[byte]) >> bit & 1u) != 0;
}

// A prefix or a unit symbol: the byte and bit that light it, and what it
// stands for.
struct Symbol {
  std::size_t byte;
  int bit;
  int exponent;  // a prefix's
  BaseUnit unit;
  Quantity quantity;
};

// The prefixes and units of the display, among them those the
// display-segment family lacks: °F, the duty cycle in percent. The meter
// shows hFE as the other family does. In the diode test the meter lights
// the volt and the diode symbol: the reading is a voltage shown with the
// diode's symbol. Continuity lights the ohm and the beep symbol: the value
// is the resistance. dBm is not among its symbols.
constexpr Symbol kPrefixes[] = {
    {kLimits, 1, -9, {}, {}}, {kPrefix, 7, -6, {}, {}}, {kPrefix, 6, -3, {}, {}},
    {kPrefix, 5, 3, {}, {}},  {kPrefix, 4, 6, {}, {}},
};
constexpr Symbol kUnits[] = {
    {kUnit, 7, 0, BaseUnit::Volt, Quantity::Voltage},
    {kUnit, 6, 0, BaseUnit::Ampere, Quantity::Current},
    {kUnit, 5, 0, BaseUnit::Ohm, Quantity::Resistance},
    {kUnit, 4, 0, BaseUnit::None, Quantity::Gain},
    {kUnit, 3, 0, BaseUnit::Hertz, Quantity::Frequency},
    {kUnit, 2, 0, BaseUnit::Farad, Quantity::Capacitance},
    {kUnit, 1, 0, BaseUnit::Celsius, Quantity::Temperature},
    {kUnit, 0, 0, BaseUnit::Fahrenheit, Quantity::Temperature},
    {kPrefix, 1, 0, BaseUnit::Percent, Quantity::Percent},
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

  MeterQuantity& q = reading.quantity;
  q.digits = ShownDigits(digits, point == '1' ? 3 : point == '2' ? 2 : point == '4' ? 1 : 0, frame[kSign] == '-');
  if (prefix != nullptr) q.exponent = static_cast<std::int8_t>(prefix->exponent);
  if (unit != nullptr) {
    q.unit = unit->unit;
    q.quantity = unit->quantity;
  }
  if (Bit(frame, kPrefix, 2)) {
    q.unit = BaseUnit::Volt;
    q.quantity = Quantity::Voltage;
    q.flags |= meter_flag::kDiode;
  }
  q.coupling = Bit(frame, kStatus, 4) ? Coupling::Dc : Bit(frame, kStatus, 3) ? Coupling::Ac : Coupling::None;
  const struct {
    std::size_t byte;
    int bit;
    std::uint16_t flag;
  } shown[] = {
      {kStatus, 5, meter_flag::kAutoRange}, {kStatus, 2, meter_flag::kRelative}, {kStatus, 1, meter_flag::kHold},
      {kLimits, 5, meter_flag::kMax},       {kLimits, 4, meter_flag::kMin},      {kLimits, 2, meter_flag::kLowBattery},
      {kPrefix, 3, meter_flag::kContinuity},
  };
  for (const auto& s : shown)
    if (Bit(frame, s.byte, s.bit)) q.flags |= s.flag;
  return reading;
}

void Vc830DiodeHook(std::string_view frame, FrameReading& reading) {
  constexpr int kZ1 = 7;
  if (frame.size() != kFs9922FrameLength || !Bit(frame, kLimits, kZ1)) return;
  // A voltage, shown with the diode's symbol as the other FS9922 meters show it.
  reading.quantity.unit = BaseUnit::Volt;
  reading.quantity.quantity = Quantity::Voltage;
  reading.quantity.flags |= meter_flag::kDiode;
}
