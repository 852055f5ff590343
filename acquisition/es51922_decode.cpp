// Decoding of the frames of the ES51922 meter chip (UNI-T UT61E). Byte 1
// is the range ('0'..'7'), bytes 2-6 the digits in ASCII, byte 7 the
// function, byte 8 the status (bit 2 sign, bit 0 overload, bit 3 the judge
// that tells duty cycle from frequency), bytes 9-12 the options (byte 10
// bit 3 underload; byte 11 bit 3 DC, bit 2 AC, bit 0 the frequency of a
// voltage or current input), bytes 13-14 CR LF. In the temperature
// function the judge bit tells which scale the meter was set to, but the
// chip's digits are degrees Celsius either way, so they read as °C. Hold, REL,
// MIN/MAX, auto and the battery sit in the status and option bytes too;
// they change what the display shows, not how a frame reads, and are
// carried as the reading's flags.
#include "acquisition/es51922_decode.h"

#include <cstdint>

#include "acquisition/lcd_decode.h"

namespace {

std::uint8_t At(std::string_view frame, std::size_t n) { return static_cast<std::uint8_t>(frame[n]) & 0x7F; }

// What the display shows in one range: the digits after the point and the
// prefix as a power of ten. A range the function lacks shows nothing.
struct Shown {
  bool exists = false;
  int decimals = 0;
  int exponent = 0;
};
constexpr Shown S(int decimals, int exponent = 0) { return {true, decimals, exponent}; }
constexpr Shown kNone{};

struct Function {
  std::uint8_t code;
  BaseUnit unit;
  Quantity quantity;
  std::uint16_t flags;  // the diode test, continuity
  Shown ranges[8];
};

// The ranges of the 22000-count display. The duty cycle reads with one
// decimal in every range. Temperature is taken in degrees Celsius with one
// decimal in every range, as the chip's datasheet has it (the judge bit
// does not switch it to Fahrenheit); sigrok-cli, the reference peer, reads
// no temperature from this chip, so that row stands unchecked.
constexpr Function kFunctions[] = {
    {0x3B, BaseUnit::Volt, Quantity::Voltage, 0, {S(4), S(3), S(2), S(1), S(2, -3), kNone, kNone, kNone}},
    {0x3D, BaseUnit::Ampere, Quantity::Current, 0, {S(2, -6), S(1, -6), kNone, kNone, kNone, kNone, kNone, kNone}},
    {0x3F, BaseUnit::Ampere, Quantity::Current, 0, {S(3, -3), S(2, -3), kNone, kNone, kNone, kNone, kNone, kNone}},
    {0x30, BaseUnit::Ampere, Quantity::Current, 0, {S(3), kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
    {0x39, BaseUnit::Ampere, Quantity::Current, 0, {S(4), S(3), S(2), S(1), S(0), kNone, kNone, kNone}},  // manual A
    {0x33, BaseUnit::Ohm, Quantity::Resistance, 0, {S(2), S(4, 3), S(3, 3), S(2, 3), S(4, 6), S(3, 6), S(2, 6), kNone}},
    {0x35, BaseUnit::Ohm, Quantity::Resistance, meter_flag::kContinuity,
     {S(2), kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
    {0x31, BaseUnit::Volt, Quantity::Voltage, meter_flag::kDiode,
     {S(4), kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
    {0x32, BaseUnit::Hertz, Quantity::Frequency, 0, {S(2), S(1), kNone, S(3, 3), S(2, 3), S(4, 6), S(3, 6), S(2, 6)}},
    {0x36, BaseUnit::Farad, Quantity::Capacitance, 0,
     {S(3, -9), S(2, -9), S(4, -6), S(3, -6), S(2, -6), S(4, -3), S(3, -3), S(2, -3)}},
    {0x34, BaseUnit::Celsius, Quantity::Temperature, 0, {S(1), S(1), S(1), S(1), S(1), S(1), S(1), S(1)}},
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
  BaseUnit unit = function->unit;
  Quantity quantity = function->quantity;
  if (function->code == 0x32 && judge) {
    shown = S(1);
    unit = BaseUnit::Percent;
    quantity = Quantity::Percent;
  }
  if (!shown.exists) return reading;
  if (overload) return reading;
  double divisor = 1;
  for (int n = 0; n < shown.decimals; ++n) divisor *= 10;
  // -0.0000 keeps its sign, as with the VC820 family.
  reading.value = static_cast<float>(total * (sign ? -1.0 : 1.0) / divisor);
  reading.use = FrameUse::Value;
  MeterQuantity& q = reading.quantity;
  q.digits = ShownDigits(frame.substr(1, 5), shown.decimals, sign);
  q.exponent = static_cast<std::int8_t>(shown.exponent);
  q.unit = unit;
  q.quantity = quantity;
  q.flags = function->flags;
  if ((option3 & 8) != 0) q.coupling = Coupling::Dc;
  if ((option3 & 4) != 0) q.coupling = Coupling::Ac;
  const struct {
    std::size_t byte;
    std::uint8_t bit;
    std::uint16_t flag;
  } lit[] = {
      {7, 2, meter_flag::kLowBattery}, {8, 8, meter_flag::kMax},       {8, 4, meter_flag::kMin},
      {8, 2, meter_flag::kRelative},   {10, 2, meter_flag::kAutoRange}, {11, 2, meter_flag::kHold},
  };
  for (const auto& l : lit)
    if ((At(frame, l.byte) & l.bit) != 0) q.flags |= l.flag;
  return reading;
}
