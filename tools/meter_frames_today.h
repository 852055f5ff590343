// What the meters of the newer families send, as pure functions: the 14-byte
// text frames of the FS9922-DMM4 (UNI-T UT61B/C/D, Voltcraft VC830), the
// 14-byte frames of the ES51922 (UNI-T UT61E) and the 11-byte frames of the
// UT71x meters (UNI-T UT71A-E, Voltcraft VC920/VC940/VC960), sent unasked;
// the 19-byte reply of the UT61E+ family (UNI-T UT61B+/D+/E+, UT161B/D/E)
// to its request, and the reading lines of the Fluke 18x and 28x handhelds.
// A display is what the meter shows (digits, range, function, symbols); its
// frame is the bytes the meter sends for it. The
// DisplayFor functions show a DC voltage as the meter's autoranging shows
// it, or the FS9922 meters' diode test. Used by the meter emulator
// qelvo-meter and by the tests; no I/O, no locale.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace meter {

// ---------------------------------------------------------------------------
// Autoranging over the voltage ranges of a display

// One range: the count shown is the volts times ten to `exponent`, rounded;
// the range shows counts up to `top`.
struct CountRange {
  int exponent;
  long top;
};

// The range an autoranging display shows a value in: the first of `ranges`
// whose count holds it (they are listed from the finest). `range` is -1 when
// none does, or the value is no number: the display's overload.
struct RangeChoice {
  int range = -1;
  long count = 0;
};

inline RangeChoice ChooseRange(double volts, std::span<const CountRange> ranges) {
  RangeChoice choice;
  if (!std::isfinite(volts)) return choice;
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    const double count = std::round(std::fabs(volts) * std::pow(10.0, ranges[r].exponent));
    if (count > static_cast<double>(ranges[r].top)) continue;
    choice.range = static_cast<int>(r);
    choice.count = static_cast<long>(count);
    return choice;
  }
  return choice;
}

// A count as `width` digit characters, leading zeros included.
inline std::string CountDigits(long count, std::size_t width) {
  std::string digits(width, '0');
  for (std::size_t i = width; i > 0 && count > 0; --i, count /= 10) digits[i - 1] = static_cast<char>('0' + count % 10);
  return digits;
}

// A negative value shows its minus sign, also where it rounds to zero.
inline bool ShowsMinus(double volts) { return std::signbit(volts) && volts != 0; }

// A 7-bit byte with its odd-parity bit as bit 7: what an adapter that reads
// a 7O1 line as eight data bits delivers.
inline std::uint8_t WithOddParity(std::uint8_t byte) {
  const auto data = static_cast<std::uint8_t>(byte & 0x7F);
  return std::popcount(data) % 2 == 0 ? static_cast<std::uint8_t>(data | 0x80) : data;
}

// ---------------------------------------------------------------------------
// FS9922-DMM4: sign, four digit characters, a blank, the decimal point
// position, four flag bytes, the bar graph, CR LF; 2400 baud 8N1.

inline constexpr std::size_t kFs9922FrameLength = 14;

// The flag bits the voltage display lights. Byte 7: auto range, DC, AC, REL,
// HOLD, bar graph shown (bits 5-0); byte 8: MAX, MIN, auto power-off,
// battery, nano (bits 5-1); byte 9: micro, milli, kilo, mega, beep, diode,
// percent (bits 7-1); byte 10: V, A, Ω, hFE, Hz, F, °C, °F (bits 7-0).
inline constexpr std::uint8_t kFs9922Auto = 0x20, kFs9922Dc = 0x10, kFs9922Ac = 0x08, kFs9922BarShown = 0x01;
inline constexpr std::uint8_t kFs9922Milli = 0x40, kFs9922Diode = 0x04;
inline constexpr std::uint8_t kFs9922Volt = 0x80;
// Bit 7 of byte 8, z1: a symbol each maker gives a meaning of its own; the
// Voltcraft VC830 lights it, and nothing else, for the diode test.
inline constexpr std::uint8_t kFs9922Z1 = 0x80;
// The bar graph's segments; one more is its overload.
inline constexpr int kFs9922BarSegments = 40;

struct Fs9922Display {
  bool minus = false;
  std::string digits = "0000";  // four characters; "?0:?" is the overload "0.L"
  char point = '1';             // '0' none, '1' d.ddd, '2' dd.dd, '4' ddd.d
  // Bytes 7 to 10.
  std::uint8_t status = kFs9922Auto | kFs9922Dc | kFs9922BarShown;
  std::uint8_t limits = 0;
  std::uint8_t prefix = 0;
  std::uint8_t unit = kFs9922Volt;
  std::uint8_t bar = 0;  // byte 11: bit 7 its sign, bits 0-6 its length
};

inline std::string EncodeFs9922Frame(const Fs9922Display& display) {
  std::string frame(1, display.minus ? '-' : '+');
  std::string digits = display.digits.substr(0, 4);
  digits.resize(4, '0');
  frame += digits;
  frame += ' ';
  frame += display.point;
  for (std::uint8_t b : {display.status, display.limits, display.prefix, display.unit, display.bar})
    frame += static_cast<char>(b);
  return frame + "\r\n";
}

// 4000 counts: 400.0 mV, 4.000 V, 40.00 V, 400.0 V, and 1000 V at the top.
inline constexpr CountRange kFs9922Ranges[] = {{4, 3999}, {3, 3999}, {2, 3999}, {1, 3999}, {0, 1000}};

// DC volts as the autoranging display shows them: the bar graph a segment
// per hundred counts; beyond 1000 V the overload, its bar one segment over.
inline Fs9922Display Fs9922DisplayFor(double volts) {
  static constexpr char kPoints[] = {'4', '1', '2', '4', '0'};
  Fs9922Display display;
  display.minus = ShowsMinus(volts);
  const RangeChoice choice = ChooseRange(volts, kFs9922Ranges);
  int segments = kFs9922BarSegments + 1;
  if (choice.range < 0) {
    display.digits = "?0:?";
    display.point = '2';
  } else {
    display.digits = CountDigits(choice.count, 4);
    display.point = kPoints[choice.range];
    if (choice.range == 0) display.prefix = kFs9922Milli;
    segments = static_cast<int>(choice.count / 100);
  }
  display.bar = static_cast<std::uint8_t>((display.minus ? 0x80 : 0) | segments);
  return display;
}

// How a meter marks its diode test: the FS9922's own way, the volt and the
// diode symbol, or the VC830's, its user symbol z1 alone.
enum class DiodeMarking { VoltAndDiode, Z1 };

// The diode test: the forward voltage in the fixed 4 V range, d.ddd; from
// 4 V up (an open diode) the overload.
inline Fs9922Display Fs9922DiodeDisplayFor(double volts, DiodeMarking marking) {
  Fs9922Display display;
  display.minus = ShowsMinus(volts);
  display.point = '1';
  display.status = kFs9922BarShown;
  display.unit = 0;
  if (marking == DiodeMarking::VoltAndDiode) {
    display.unit = kFs9922Volt;
    display.prefix = kFs9922Diode;
  } else {
    display.limits = kFs9922Z1;
  }
  const CountRange diodeRange[] = {kFs9922Ranges[1]};
  const RangeChoice choice = ChooseRange(volts, diodeRange);
  int segments = kFs9922BarSegments + 1;
  if (choice.range < 0) {
    display.digits = "?0:?";
  } else {
    display.digits = CountDigits(choice.count, 4);
    segments = static_cast<int>(choice.count / 100);
  }
  display.bar = static_cast<std::uint8_t>((display.minus ? 0x80 : 0) | segments);
  return display;
}

// ---------------------------------------------------------------------------
// ES51922: range, five digits, function, status, four option bytes, CR LF;
// 19200 baud 7O1. Every byte but the terminator is a character 0x30-0x3F,
// the flags in its low nibble.

inline constexpr std::size_t kEs51922FrameLength = 14;

// The voltage function; bits of the status byte and of option byte 3.
inline constexpr char kEs51922Voltage = 0x3B;
inline constexpr std::uint8_t kEs51922Sign = 0x4, kEs51922Overload = 0x1;
inline constexpr std::uint8_t kEs51922Dc = 0x8, kEs51922Ac = 0x4, kEs51922AutoRange = 0x2;

// The flag bytes from bit 3 down: status judge, sign, battery, overload;
// option 1 MAX, MIN, REL, RMR; option 2 underload, peak max, peak min;
// option 3 DC, AC, auto range, frequency of a voltage or current; option 4
// bar graph, hold, low-pass filter.
struct Es51922Display {
  char range = '0';              // '0'..'7': where the function puts the point
  std::string digits = "00000";  // five digit characters
  char function = kEs51922Voltage;
  std::uint8_t status = 0;
  std::uint8_t option1 = 0;
  std::uint8_t option2 = 0;
  std::uint8_t option3 = kEs51922Dc | kEs51922AutoRange;
  std::uint8_t option4 = 0;
};

inline std::string EncodeEs51922Frame(const Es51922Display& display) {
  std::string frame(1, display.range);
  std::string digits = display.digits.substr(0, 5);
  digits.resize(5, '0');
  frame += digits;
  frame += display.function;
  for (std::uint8_t flags : {display.status, display.option1, display.option2, display.option3, display.option4})
    frame += static_cast<char>(0x30 | (flags & 0xF));
  return frame + "\r\n";
}

// 22000 counts, in the order of the ranges the chip numbers '4' (220.00 mV),
// '0' (2.2000 V), '1' (22.000 V), '2' (220.00 V) and '3' (1000.0 V).
inline constexpr CountRange kEs51922Ranges[] = {{5, 21999}, {4, 21999}, {3, 21999}, {2, 21999}, {1, 10000}};

// DC volts as the autoranging display shows them; beyond 1000.0 V the
// overload: the status byte's overload bit in the top range.
inline Es51922Display Es51922DisplayFor(double volts) {
  static constexpr char kRangeBytes[] = {'4', '0', '1', '2', '3'};
  const RangeChoice choice = ChooseRange(volts, kEs51922Ranges);
  const bool overload = choice.range < 0;
  Es51922Display display;
  display.range = overload ? '3' : kRangeBytes[choice.range];
  display.digits = overload ? "22580" : CountDigits(choice.count, 5);
  display.status =
      static_cast<std::uint8_t>((ShowsMinus(volts) ? kEs51922Sign : 0) | (overload ? kEs51922Overload : 0));
  return display;
}

// ---------------------------------------------------------------------------
// UT71x: five digit characters, range, function, two status bytes, CR LF;
// 2400 baud 7O1. Every byte but the terminator is a character 0x30-0x3F.

inline constexpr std::size_t kUt71xFrameLength = 11;

// Two of the functions; the bits of status byte 7 and of byte 8.
inline constexpr char kUt71xDcVolts = '1', kUt71xDcMillivolts = '3';
inline constexpr std::uint8_t kUt71xAc = 0x1, kUt71xDc = 0x2;
inline constexpr std::uint8_t kUt71xAutoRange = 0x1, kUt71xManualRange = 0x2, kUt71xMinus = 0x4;

struct Ut71xDisplay {
  std::string digits = "00000";   // ':' a dark digit; "::0<:" the overload " 0L "
  char range = '1';               // '0'..'7': where the function puts the point
  char function = kUt71xDcVolts;  // '0'..'?'
  std::uint8_t status = kUt71xDc;
  std::uint8_t signs = kUt71xAutoRange;
};

inline std::string EncodeUt71xFrame(const Ut71xDisplay& display) {
  std::string frame = display.digits.substr(0, 5);
  frame.resize(5, '0');
  frame += display.range;
  frame += display.function;
  frame += static_cast<char>(0x30 | (display.status & 0xF));
  frame += static_cast<char>(0x30 | (display.signs & 0xF));
  return frame + "\r\n";
}

// 40000 counts: 400.00 mV (the DC millivolt function, range '0'), then the
// DC volt function's 4.0000 V, 40.000 V, 400.00 V and 1000.0 V (ranges '1'
// to '4').
inline constexpr CountRange kUt71xRanges[] = {{5, 39999}, {4, 39999}, {3, 39999}, {2, 39999}, {1, 10000}};

// DC volts as the autoranging display shows them. The millivolt function has
// one range and lights neither range symbol, as the meter's own does; beyond
// 1000.0 V the overload in the top range.
inline Ut71xDisplay Ut71xDisplayFor(double volts) {
  const RangeChoice choice = ChooseRange(volts, kUt71xRanges);
  const bool millivolts = choice.range == 0;
  Ut71xDisplay display;
  display.digits = choice.range < 0 ? "::0<:" : CountDigits(choice.count, 5);
  display.range = choice.range < 0 ? '4' : static_cast<char>('0' + choice.range);
  display.function = millivolts ? kUt71xDcMillivolts : kUt71xDcVolts;
  display.signs = static_cast<std::uint8_t>((millivolts ? 0 : kUt71xAutoRange) | (ShowsMinus(volts) ? kUt71xMinus : 0));
  return display;
}

// ---------------------------------------------------------------------------
// UT61E+: AB CD, the length 10h, function, range, seven display characters,
// the bar graph, three flag bytes, the 16-bit sum of the bytes before it;
// 9600 baud 8N1, sent as the answer to the request below.

inline constexpr std::string_view kUt61ePlusRequest{"\xAB\xCD\x03\x5E\x01\xD9", 6};
inline constexpr std::size_t kUt61ePlusReplyLength = 19;

// The DC volt function; the flag bytes carry 30h and their bits in the low
// nibble: byte 14 MAX, MIN, HOLD, REL (bits 3-0), byte 15 manual range,
// battery, high voltage (bits 2-0), byte 16 the AC value of the AC/DC
// function, peak max, peak min, the bar graph's minus (bits 3-0).
inline constexpr std::uint8_t kUt61ePlusDcVolts = 0x02;
inline constexpr std::uint8_t kUt61ePlusManualRange = 0x4;

struct Ut61ePlusDisplay {
  std::uint8_t function = kUt61ePlusDcVolts;
  char range = '0';               // '0'..'7': with the function, the prefix shown
  std::string display = " 0.0000";  // the sign ('-' or a blank), then six characters
  std::uint8_t barTens = 0;       // the bar graph, binary
  std::uint8_t barUnits = 0;
  std::uint8_t flags14 = 0;
  std::uint8_t flags15 = 0;
  std::uint8_t flags16 = 0;
};

inline std::string EncodeUt61ePlusReply(const Ut61ePlusDisplay& display) {
  std::string reply = "\xAB\xCD\x10";
  reply += static_cast<char>(display.function);
  reply += display.range;
  std::string shown = display.display.substr(0, 7);
  shown.resize(7, ' ');
  reply += shown;
  reply += static_cast<char>(display.barTens);
  reply += static_cast<char>(display.barUnits);
  for (std::uint8_t flags : {display.flags14, display.flags15, display.flags16})
    reply += static_cast<char>(0x30 | (flags & 0xF));
  unsigned sum = 0;
  for (char c : reply) sum += static_cast<std::uint8_t>(c);
  reply += static_cast<char>(sum >> 8 & 0xFF);
  reply += static_cast<char>(sum & 0xFF);
  return reply;
}

// 22000 counts in the DC volt function: 2.2000 V, 22.000 V, 220.00 V and
// 1000.0 V (ranges '0' to '3'); the millivolts are a function of their own,
// which the volt function's autoranging does not reach.
inline constexpr CountRange kUt61ePlusRanges[] = {{4, 21999}, {3, 21999}, {2, 21999}, {1, 10000}};

// DC volts as the autoranging display shows them: the digits with the point
// after the range's integer places, zeros before the units place blank, as
// the meter shows them; beyond 1000.0 V the overload " .OL   " in the top
// range. The bar graph stays dark.
inline Ut61ePlusDisplay Ut61ePlusDisplayFor(double volts) {
  const RangeChoice choice = ChooseRange(volts, kUt61ePlusRanges);
  Ut61ePlusDisplay display;
  if (choice.range < 0) {
    display.range = '3';
    display.display = " .OL   ";
    return display;
  }
  display.range = static_cast<char>('0' + choice.range);
  const std::string digits = CountDigits(choice.count, 5);
  const std::size_t integer = static_cast<std::size_t>(choice.range) + 1;
  std::string shown = digits.substr(0, integer) + "." + digits.substr(integer);
  for (std::size_t i = 0; i + 1 < integer && shown[i] == '0'; ++i) shown[i] = ' ';
  display.display = (ShowsMinus(volts) ? "-" : " ") + shown;
  return display;
}

// ---------------------------------------------------------------------------
// Fluke 187/189 (9600 baud 8N1) and 287/289 (115200 baud 8N1): each command
// is two letters and a carriage return, answered by its acknowledgement
// ("0" done, "1" a syntax error) and a carriage return; "QM" is followed by
// the reading line, ending in a carriage return too: the 18x's
// "QM,+1.2345 V DC", the 28x's "1.2345E0,VDC,NORMAL,NONE".

inline constexpr std::string_view kFlukeReadingRequest = "QM\r";

// 50000 counts: the millivolt function's 50.000 mV and 500.00 mV, the volt
// function's 5.0000 V, 50.000 V, 500.00 V and 1000.0 V. The meters do not
// range from one function into the other; the emulator's meter is turned
// to the millivolt function below 0.5 V, as its user would.
inline constexpr CountRange kFlukeRanges[] = {{6, 49999}, {5, 49999}, {4, 49999}, {3, 49999}, {2, 49999}, {1, 10000}};

// A DC voltage as either series shows it: the five digits with their point,
// millivolts or volts; none beyond 1000.0 V, the overload.
struct FlukeVoltage {
  bool overload = false;
  bool millivolts = false;
  bool minus = false;
  std::string shown;  // "12.345", "0.5000"
};

inline FlukeVoltage FlukeVoltageFor(double volts) {
  const RangeChoice choice = ChooseRange(volts, kFlukeRanges);
  FlukeVoltage v;
  if (choice.range < 0) {
    v.overload = true;
    return v;
  }
  static constexpr std::size_t kIntegerPlaces[] = {2, 3, 1, 2, 3, 4};
  const std::size_t integer = kIntegerPlaces[choice.range];
  const std::string digits = CountDigits(choice.count, 5);
  v.millivolts = choice.range < 2;
  v.minus = ShowsMinus(volts);
  v.shown = digits.substr(0, integer) + "." + digits.substr(integer);
  return v;
}

// The 18x's reading line: the sign, the digits with their leading zeros, a
// blank and the unit words; "Out of range" in place of the number beyond
// the top range.
inline std::string Fluke18xLine(double volts) {
  const FlukeVoltage v = FlukeVoltageFor(volts);
  if (v.overload) return "QM,Out of range. V DC";
  return std::string("QM,") + (v.minus ? "-" : "+") + v.shown + (v.millivolts ? " mV DC" : " V DC");
}

// The 28x's reading line: the digits without their leading zeros, the
// prefix as the exponent, the unit, state and attribute; the overload's
// number beyond the top range.
inline std::string Fluke28xLine(double volts) {
  const FlukeVoltage v = FlukeVoltageFor(volts);
  if (v.overload) return "+9.99999999E+37,VDC,OL,NONE";
  std::string shown = v.shown;
  while (shown.size() > 1 && shown[0] == '0' && shown[1] != '.') shown.erase(0, 1);
  return (v.minus ? "-" : "") + shown + (v.millivolts ? "E-3" : "E0") + ",VDC,NORMAL,NONE";
}

}  // namespace meter
