// Decoding of the UT71x frames. Byte by byte (from 0):
//   0-4  digit characters "0".."9", most significant first, of a display
//        that counts to 40000; ":" is a dark digit. A dark last digit (the
//        display shows four) leaves the decimal point where it stands.
//        "::0<:" is the display's overload " 0L ", ":<0::" its underload.
//   5    range "0".."7": where the decimal point stands, per function
//   6    function "0".."?" (0x30 + 0..15)
//   7    status: bit 0 AC, bit 1 DC
//   8    status: bit 0 auto range, bit 1 manual range, bit 2 minus sign;
//        the minus sign in the frequency function means duty cycle. A
//        range is chosen either way, never both: a frame with both bits
//        is corrupt. Functions of one range set neither.
//   9-10 CR LF
// The other status bits (the display's hold, relative and min/max
// markers among them) do not change what the reading gives.
#include "acquisition/ut71x_decode.h"

#include <cstdint>

#include "acquisition/lcd_decode.h"

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

char Byte(std::string_view bytes, std::size_t at) { return static_cast<char>(bytes[at] & 0x7F); }

bool TerminatorAt(std::string_view bytes, std::size_t at) {
  return at + 1 < bytes.size() && Byte(bytes, at) == kCr && Byte(bytes, at + 1) == kLf;
}

// Where the display puts a range's decimal point: the frame's count times
// ten to `exponent` is the value in the function's unit; shown in the
// prefix ten to `prefix`. A range the function lacks has no entry.
struct Range {
  bool exists = false;
  int exponent = 0;
  int prefix = 0;
};

struct Function {
  BaseUnit unit;
  Quantity quantity;
  std::uint16_t flags;  // the diode test, continuity
  Range ranges[8];
};

constexpr Range R(int exponent, int prefix) { return {true, exponent, prefix}; }

// Per cent stands for the duty cycle and the 4-20 mA loop current.
// Continuity shows the resistance the meter measures.
const Function& FunctionOf(int function) {
  constexpr BaseUnit V = BaseUnit::Volt, A = BaseUnit::Ampere, Ohm = BaseUnit::Ohm;
  constexpr Quantity Volts = Quantity::Voltage, Amps = Quantity::Current, Ohms = Quantity::Resistance;
  static const Function functions[16] = {
      {V, Volts, 0, {R(-5, -3)}},                                                             // AC mV
      {V, Volts, 0, {{}, R(-4, 0), R(-3, 0), R(-2, 0), R(-1, 0)}},                            // DC V
      {V, Volts, 0, {{}, R(-4, 0), R(-3, 0), R(-2, 0), R(-1, 0)}},                            // AC V
      {V, Volts, 0, {R(-5, -3)}},                                                             // DC mV
      {Ohm, Ohms, 0, {{}, R(-2, 0), R(-1, 3), R(0, 3), R(1, 3), R(2, 6), R(3, 6)}},           // resistance
      {BaseUnit::Farad, Quantity::Capacitance, 0,
       {{}, R(-12, -9), R(-11, -9), R(-10, -6), R(-9, -6), R(-8, -6), R(-7, -3), R(-6, -3)}},
      {BaseUnit::Celsius, Quantity::Temperature, 0, {R(-1, 0)}},                              // °C
      {A, Amps, 0, {R(-8, -6), R(-7, -6)}},                                                   // µA
      {A, Amps, 0, {R(-6, -3), R(-5, -3)}},                                                   // mA
      {A, Amps, 0, {{}, R(-3, 0)}},                                                           // 10 A
      {Ohm, Ohms, meter_flag::kContinuity, {R(-1, 0)}},                                       // continuity
      {V, Volts, meter_flag::kDiode, {R(-4, 0)}},                                             // diode
      {BaseUnit::Hertz, Quantity::Frequency, 0,
       {R(-3, 0), R(-2, 0), R(-1, 3), R(0, 3), R(1, 3), R(2, 6), R(3, 6), R(4, 6)}},           // frequency
      {BaseUnit::Fahrenheit, Quantity::Temperature, 0, {R(-1, 0)}},                           // °F
      {BaseUnit::Watt, Quantity::Power, 0, {R(0, 0), R(0, 0), R(0, 0), R(0, 0), R(0, 0), R(0, 0), R(0, 0), R(0, 0)}},
      {BaseUnit::Percent, Quantity::Percent, 0, {R(-2, 0)}},                                  // loop current
  };
  return functions[function];
}

constexpr int kFrequency = 12;

// The five digits shown as a whole number, a dark last digit as 0; -1 when
// a byte is no digit.
std::int32_t Count(std::string_view frame) {
  std::int32_t count = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const char c = Byte(frame, i);
    const bool darkLast = i == 4 && c == ':';
    if (!darkLast && (c < '0' || c > '9')) return -1;
    count = count * 10 + (darkLast ? 0 : c - '0');
  }
  return count;
}

bool Overload(std::string_view frame) {
  Text digits;
  for (std::size_t i = 0; i < 5; ++i) digits += Byte(frame, i);
  return digits == "::0<:" || digits == ":<0::";
}

double PowerOfTen(int exponent) {
  double p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

}  // namespace

FrameSearch FindUt71xFrame(std::string_view bytes, FrameSearchKind) {
  FrameSearch search;
  std::size_t from = 0;  // after the last terminator of a torn frame
  for (std::size_t at = 0; at + 1 < bytes.size(); ++at) {
    if (!TerminatorAt(bytes, at)) continue;
    if (at - from >= kUt71xFrameLength - 2) {
      search.start = at + 2 - kUt71xFrameLength;
      search.whole = true;
      search.length = kUt71xFrameLength;
      return search;
    }
    from = at + 2;
    ++at;
  }
  // No terminator yet: a frame ends with a CR LF still to come, so it
  // begins at the tenth byte from the end at the earliest.
  const std::size_t latest = bytes.size() > kUt71xFrameLength - 1 ? bytes.size() - (kUt71xFrameLength - 1) : 0;
  search.start = from > latest ? from : latest;
  const std::size_t have = bytes.size() - search.start;
  if (have > 0) {
    search.begun = true;
    search.missing = kUt71xFrameLength - have;
  }
  return search;
}

FrameReading ReadUt71xFrame(std::string_view frame, const Text& previousRaw) {
  FrameReading reading;
  reading.raw = previousRaw;
  if (frame.size() != kUt71xFrameLength || !TerminatorAt(frame, kUt71xFrameLength - 2)) return reading;
  const int rangeIndex = Byte(frame, 5) - '0';
  const int functionIndex = Byte(frame, 6) - '0';
  if (rangeIndex < 0 || rangeIndex > 7 || functionIndex < 0 || functionIndex > 15) return reading;
  const Function& function = FunctionOf(functionIndex);
  const Range& range = function.ranges[rangeIndex];
  if (!range.exists) return reading;
  const char status = Byte(frame, 7), signs = Byte(frame, 8);
  if ((signs & 1) != 0 && (signs & 2) != 0) return reading;  // auto and manual range at once
  if (Overload(frame)) {
    reading.value = kUndecodable;
    return reading;
  }
  const std::int32_t count = Count(frame);
  if (count < 0) return reading;

  const bool minus = (signs & 4) != 0;
  const bool duty = functionIndex == kFrequency && minus;
  MeterQuantity& q = reading.quantity;
  if ((status & 2) != 0) q.coupling = Coupling::Dc;
  if ((status & 1) != 0) q.coupling = Coupling::Ac;  // AC wins over DC, as with the LCD family
  q.unit = duty ? BaseUnit::Percent : function.unit;
  q.quantity = duty ? Quantity::Percent : function.quantity;
  q.exponent = static_cast<std::int8_t>(duty ? 0 : range.prefix);
  q.flags = function.flags;
  if ((signs & 1) != 0) q.flags |= meter_flag::kAutoRange;

  // The value in the displayed prefix; a duty cycle is a plain number.
  const int shift = range.exponent - (duty ? 0 : range.prefix);
  const double sign = minus && !duty ? -1.0 : 1.0;
  const double shown = shift >= 0 ? count * PowerOfTen(shift) : count / PowerOfTen(-shift);
  // -0.0000 keeps its sign, as with the LCD family.
  reading.value = static_cast<float>(shown * sign);
  reading.use = FrameUse::Value;
  const int decimals = shift < 0 ? -shift : 0;
  Text digits;
  for (std::size_t i = 0; i < 5; ++i) digits += Byte(frame, i) == ':' ? '0' : Byte(frame, i);
  q.digits = ShownDigits(digits, decimals, minus && !duty);
  return reading;
}
