// The replies of SCPI bench meters, as their programming guides give them:
//
//   CONF?   "VOLT:DC +1.000000E+01,+3.000000E-06"   (34461A, in quotes)
//           "VOLT +1.000000E+01,+3.000000E-06"      (34401A: DC without :DC)
//           "FRES +1.000000E+03,+1.000000E-04"      4-wire resistance
//           "TEMP THER,5000,+1.00000E+00,+1.00000E-01"
//           "DIOD", "CONT"                          without parameters
//   FUNC1?  VOLT, VOLT AC, CURR, CURR AC, RES, FRES, CAP, FREQ, PER, DIOD,
//           CONT, TEMP (Owon XDM; with or without quotes); VDC, VAC,
//           VACDC, ADC, AAC, AACDC, OHMS, DIODE (the Fluke 45's mnemonics,
//           which the meters that emulate its command set give)
//   READ?   +1.23456789E+00, and +9.90000000E+37 for an overload
//   MEAS1?  -1.234567E-03; from 1E+9 on an overload
//   CONF?   "VOLT:AC +5.00000000E+00,+1.00000000E-03"  (U124x, U128x; U125x
//           with 6 decimals), "T1:K CEL", "NCV HI", "DIOD", "SQU"
//           "MV,1,AC", "RES,1", "DIOD"         (U127x)
//   FETC?   +1.23456780E+00 (U127x: in the function's unit); ±9.9E+37 an
//           overload. Unasked: "*0" to "*9" (the rotary switch turned).
//
// The function's memory is its reply as the meter sent it, without the
// line's end: a reading's quantity is made from it again.
#include "acquisition/scpi_reply.h"

#include <charconv>
#include <cmath>

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The line without its end and the blanks around it.
std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// The SCPI number form: a sign, digits with at most one point (at least
// one digit), and an exponent E with a sign and digits.
bool ReadNumber(std::string_view text, double& value) {
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t mantissa = i;
  int digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == exponent) return false;
  }
  if (i != text.size()) return false;
  // from_chars takes no '+' and reads without the C locale.
  const std::string_view magnitudeText = text.substr(mantissa);
  double magnitude = 0;
  const auto [end, error] =
      std::from_chars(magnitudeText.data(), magnitudeText.data() + magnitudeText.size(), magnitude);
  if (error == std::errc::result_out_of_range) {
    magnitude = HUGE_VAL;  // beyond a double: an overload whichever set
  } else if (error != std::errc() || end != magnitudeText.data() + magnitudeText.size()) {
    return false;
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

// What a function reply names.
struct Function {
  // The reply's first word, its coupling after a colon; a word ending in
  // a colon names every function that begins with it ("T1:" for "T1:K").
  std::string_view word;
  Quantity quantity;
  BaseUnit unit;
  Coupling coupling;
  std::uint16_t flags;
  std::int8_t exponent;  // the prefix its readings are shown in
  std::int8_t scale;     // the power of ten of the unit its readings come in (0: the base unit)
  bool readings;         // false: the meter gives none in it
};

// A period is shown as a value without a unit: the display has no symbol
// for seconds, and the published quantity names none.
constexpr Function kFunctions[] = {
    {"VOLT", Quantity::Voltage, BaseUnit::Volt, Coupling::Dc, 0, 0, 0, true},
    {"VOLT:DC", Quantity::Voltage, BaseUnit::Volt, Coupling::Dc, 0, 0, 0, true},
    {"VOLT:AC", Quantity::Voltage, BaseUnit::Volt, Coupling::Ac, 0, 0, 0, true},
    {"CURR", Quantity::Current, BaseUnit::Ampere, Coupling::Dc, 0, 0, 0, true},
    {"CURR:DC", Quantity::Current, BaseUnit::Ampere, Coupling::Dc, 0, 0, 0, true},
    {"CURR:AC", Quantity::Current, BaseUnit::Ampere, Coupling::Ac, 0, 0, 0, true},
    {"RES", Quantity::Resistance, BaseUnit::Ohm, Coupling::None, 0, 0, 0, true},
    {"FRES", Quantity::Resistance, BaseUnit::Ohm, Coupling::None, 0, 0, 0, true},
    {"CAP", Quantity::Capacitance, BaseUnit::Farad, Coupling::None, 0, -6, 0, true},
    {"FREQ", Quantity::Frequency, BaseUnit::Hertz, Coupling::None, 0, 0, 0, true},
    {"PER", Quantity::None, BaseUnit::None, Coupling::None, 0, 0, 0, true},
    {"DIOD", Quantity::Voltage, BaseUnit::Volt, Coupling::Dc, meter_flag::kDiode, 0, 0, true},
    {"CONT", Quantity::Resistance, BaseUnit::Ohm, Coupling::None, meter_flag::kContinuity, 0, 0, true},
    {"TEMP", Quantity::Temperature, BaseUnit::Celsius, Coupling::None, 0, 0, 0, true},
    {"VDC", Quantity::Voltage, BaseUnit::Volt, Coupling::Dc, 0, 0, 0, true},
    {"VAC", Quantity::Voltage, BaseUnit::Volt, Coupling::Ac, 0, 0, 0, true},
    {"VACDC", Quantity::Voltage, BaseUnit::Volt, Coupling::AcDc, 0, 0, 0, true},
    {"ADC", Quantity::Current, BaseUnit::Ampere, Coupling::Dc, 0, 0, 0, true},
    {"AAC", Quantity::Current, BaseUnit::Ampere, Coupling::Ac, 0, 0, 0, true},
    {"AACDC", Quantity::Current, BaseUnit::Ampere, Coupling::AcDc, 0, 0, 0, true},
    {"OHMS", Quantity::Resistance, BaseUnit::Ohm, Coupling::None, 0, 0, 0, true},
    {"DIODE", Quantity::Voltage, BaseUnit::Volt, Coupling::Dc, meter_flag::kDiode, 0, 0, true},
};

// The handhelds' functions. Conductance, a pulse width and the voltage
// detector's level show without a unit, as the standard set's period does;
// a duty cycle, a harmonic ratio and a 4-20 mA loop are percentages. The
// U127x's words name the unit of its readings.
constexpr Function kU12xxFunctions[] = {
    {"VOLT", Quantity::Voltage, BaseUnit::Volt, Coupling::Dc, 0, 0, 0, true},
    {"VOLT:DC", Quantity::Voltage, BaseUnit::Volt, Coupling::Dc, 0, 0, 0, true},
    {"VOLT:AC", Quantity::Voltage, BaseUnit::Volt, Coupling::Ac, 0, 0, 0, true},
    {"VOLT:ACDC", Quantity::Voltage, BaseUnit::Volt, Coupling::AcDc, 0, 0, 0, true},
    {"VOLT:HRAT", Quantity::Percent, BaseUnit::Percent, Coupling::None, 0, 0, 0, true},
    {"CURR", Quantity::Current, BaseUnit::Ampere, Coupling::Dc, 0, 0, 0, true},
    {"CURR:DC", Quantity::Current, BaseUnit::Ampere, Coupling::Dc, 0, 0, 0, true},
    {"CURR:AC", Quantity::Current, BaseUnit::Ampere, Coupling::Ac, 0, 0, 0, true},
    {"CURR:ACDC", Quantity::Current, BaseUnit::Ampere, Coupling::AcDc, 0, 0, 0, true},
    {"CPER:", Quantity::Percent, BaseUnit::Percent, Coupling::None, 0, 0, 0, true},
    {"RES", Quantity::Resistance, BaseUnit::Ohm, Coupling::None, 0, 0, 0, true},
    {"CONT", Quantity::Resistance, BaseUnit::Ohm, Coupling::None, meter_flag::kContinuity, 0, 0, true},
    {"COND", Quantity::None, BaseUnit::None, Coupling::None, 0, 0, 0, true},
    {"CAP", Quantity::Capacitance, BaseUnit::Farad, Coupling::None, 0, -6, 0, true},
    {"FREQ", Quantity::Frequency, BaseUnit::Hertz, Coupling::None, 0, 0, 0, true},
    {"FREQ:AC", Quantity::Frequency, BaseUnit::Hertz, Coupling::None, 0, 0, 0, true},
    {"FC1", Quantity::Frequency, BaseUnit::Hertz, Coupling::None, 0, 0, 0, true},
    {"FC100", Quantity::Frequency, BaseUnit::Hertz, Coupling::None, 0, 0, 0, true},
    {"PULS:PWID", Quantity::None, BaseUnit::None, Coupling::None, 0, 0, 0, true},
    {"PULS:PWID:", Quantity::None, BaseUnit::None, Coupling::None, 0, 0, 0, true},
    {"PULS:PDUT", Quantity::Percent, BaseUnit::Percent, Coupling::None, 0, 0, 0, true},
    {"PULS:NDUT", Quantity::Percent, BaseUnit::Percent, Coupling::None, 0, 0, 0, true},
    {"DIOD", Quantity::Voltage, BaseUnit::Volt, Coupling::Dc, meter_flag::kDiode, 0, 0, true},
    {"TEMP", Quantity::Temperature, BaseUnit::Celsius, Coupling::None, 0, 0, 0, true},
    {"TEMP:", Quantity::Temperature, BaseUnit::Celsius, Coupling::None, 0, 0, 0, true},
    {"T1:", Quantity::Temperature, BaseUnit::Celsius, Coupling::None, 0, 0, 0, true},
    {"T2:", Quantity::Temperature, BaseUnit::Celsius, Coupling::None, 0, 0, 0, true},
    {"NCV", Quantity::None, BaseUnit::None, Coupling::None, 0, 0, 0, true},
    {"SQU", Quantity::None, BaseUnit::None, Coupling::None, 0, 0, 0, false},
    {"V", Quantity::Voltage, BaseUnit::Volt, Coupling::Dc, 0, 0, 0, true},
    {"MV", Quantity::Voltage, BaseUnit::Volt, Coupling::Dc, 0, -3, -3, true},
    {"A", Quantity::Current, BaseUnit::Ampere, Coupling::Dc, 0, 0, 0, true},
    {"MA", Quantity::Current, BaseUnit::Ampere, Coupling::Dc, 0, -3, -3, true},
    {"UA", Quantity::Current, BaseUnit::Ampere, Coupling::Dc, 0, -6, -6, true},
};

enum class FunctionForm { Known, OtherQuoted, WithoutReadings, None };

// What a reply names as its function, and the power of ten of the unit
// its readings come in.
struct NamedFunction {
  FunctionForm form = FunctionForm::None;
  std::int8_t scale = 0;
  bool Readable() const { return form == FunctionForm::Known || form == FunctionForm::OtherQuoted; }
};

// The row of `word` in `table`; nullptr for none.
template <std::size_t N>
const Function* FindFunction(const Function (&table)[N], std::string_view word) {
  for (const Function& f : table) {
    const bool prefix = f.word.back() == ':';
    if (prefix ? word.size() > f.word.size() && SameWord(word.substr(0, f.word.size()), f.word)
               : SameWord(word, f.word))
      return &f;
  }
  return nullptr;
}

NamedFunction Take(const Function& f, MeterQuantity& quantity) {
  quantity.quantity = f.quantity;
  quantity.unit = f.unit;
  quantity.coupling = f.coupling;
  quantity.flags = f.flags;
  quantity.exponent = f.exponent;
  return {f.readings ? FunctionForm::Known : FunctionForm::WithoutReadings, f.scale};
}

// A quoted function of a word a table lacks (a ratio, say) is a function
// still, whose readings show without a unit.
NamedFunction OtherQuoted(std::string_view word) {
  if (word.empty()) return {};
  for (char c : word)
    if (!IsLetter(c) && c != ':') return {};
  return {FunctionForm::OtherQuoted, 0};
}

// The reply without its quotes; false when it has none.
bool Unquoted(std::string_view& reply) {
  if (reply.size() < 2 || reply.front() != '"' || reply.back() != '"') return false;
  reply = Trimmed(reply.substr(1, reply.size() - 2));
  return true;
}

// The function a reply of the standard set or Owon's names. An unquoted
// reply names a function only by a word of the table, so that an identity
// or an error text is none.
NamedFunction ReadFunction(std::string_view reply, MeterQuantity& quantity) {
  quantity = MeterQuantity{};
  const bool quoted = Unquoted(reply);
  const std::size_t blank = reply.find(' ');
  const std::string_view word = reply.substr(0, blank);
  std::string_view rest = blank == std::string_view::npos ? std::string_view() : Trimmed(reply.substr(blank + 1));
  // Owon names the coupling as a second word: "VOLT AC".
  const std::size_t restEnd = rest.find_first_of(" ,");
  const std::string_view second = rest.substr(0, restEnd);
  Text name(word);
  if (SameWord(second, "AC") || SameWord(second, "DC")) name += ":" + Text(second);
  if (const Function* f = FindFunction(kFunctions, name)) return Take(*f, quantity);
  return quoted ? OtherQuoted(word) : NamedFunction{};
}

// The function a handheld's reply names: every function reply of theirs
// is quoted.
NamedFunction ReadU12xxFunction(std::string_view reply, MeterQuantity& quantity) {
  quantity = MeterQuantity{};
  if (!Unquoted(reply)) return {};
  const std::size_t end = reply.find_first_of(" ,");
  const std::string_view word = reply.substr(0, end);
  const Function* f = FindFunction(kU12xxFunctions, word);
  if (f == nullptr) return OtherQuoted(word);
  const NamedFunction named = Take(*f, quantity);
  if (end == std::string_view::npos) return named;
  const std::string_view rest = Trimmed(reply.substr(end + 1));
  if (reply[end] == ',') {
    // The U127x form: the resolution, then the coupling where there is one.
    const std::size_t comma = rest.find(',');
    const std::string_view coupling = comma == std::string_view::npos ? std::string_view() : Trimmed(rest.substr(comma + 1));
    if (SameWord(coupling, "DC")) quantity.coupling = Coupling::Dc;
    if (SameWord(coupling, "AC")) quantity.coupling = Coupling::Ac;
    if (SameWord(coupling, "ACDC")) quantity.coupling = Coupling::AcDc;
  } else if (quantity.quantity == Quantity::Temperature && SameWord(rest, "FAR")) {
    quantity.unit = BaseUnit::Fahrenheit;
  }
  return named;
}

using FunctionReader = NamedFunction (*)(std::string_view reply, MeterQuantity& quantity);

// A reading: one number, or the numbers of several samples (a sample count
// above 1 set at the meter) separated by commas, of which the last is the
// reading; its text in `last`.
bool ReadReading(std::string_view reply, double& value, std::string_view& last) {
  for (;;) {
    const std::size_t comma = reply.find(',');
    last = Trimmed(reply.substr(0, comma));
    if (!ReadNumber(last, value)) return false;
    if (comma == std::string_view::npos) return true;
    reply = reply.substr(comma + 1);
  }
}

FrameReading ReadReply(std::string_view frame, const Text& previousRaw, FunctionReader readFunction,
                       double overloadLimit) {
  FrameReading reading;
  reading.raw = previousRaw;
  const std::string_view reply = Trimmed(frame);
  if (reply.empty()) return reading;  // Undecodable

  reading.use = FrameUse::AskAgain;
  double number = 0;
  std::string_view numberText;
  if (!ReadReading(reply, number, numberText)) {
    reading.rawRead = true;
    if (readFunction(reply, reading.quantity).form == FunctionForm::None) {
      reading.raw.clear();
      reading.quantity = MeterQuantity{};
    } else {
      reading.raw = Text(reply);
    }
    return reading;
  }
  const NamedFunction function =
      previousRaw.empty() ? NamedFunction{} : readFunction(Trimmed(previousRaw), reading.quantity);
  if (!function.Readable()) {
    // A reading of a function not known (a late reply to a request before
    // the memory was forgotten): the function is asked first.
    reading.rawRead = true;
    reading.raw.clear();
    reading.quantity = MeterQuantity{};
    return reading;
  }
  if (std::fabs(number) >= overloadLimit) return reading;  // an overload: no number to show
  reading.value = static_cast<float>(number * std::pow(10.0, function.scale - reading.quantity.exponent));
  if (reading.quantity.exponent == function.scale) {
    reading.quantity.digits = Text(numberText);
  } else {
    // The number in the prefix it is shown in.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, reading.value);
    reading.quantity.digits = Text(text, written.ptr);
  }
  reading.use = FrameUse::Value;
  return reading;
}

bool FunctionDue(const Reading& reading, std::int32_t now) {
  if (reading.previousRaw.empty()) return true;
  std::int32_t age = now - reading.previousRawSeconds;
  if (age < 0) age += 86400;  // the tick seconds start again at midnight
  return age >= kScpiFunctionSeconds;
}

}  // namespace

FrameSearch FindScpiLine(std::string_view bytes, FrameSearchKind) {
  FrameSearch search;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = bytes.find('\n', from);
    if (end == std::string_view::npos) {
      // Too long for a reply while it has no end: none of it is one.
      search.start = bytes.size() - from >= kScpiLineLimit ? bytes.size() : from;
      search.begun = search.start < bytes.size();
      return search;
    }
    if (end - from < kScpiLineLimit) {
      search.start = from;
      search.whole = true;
      search.length = end + 1 - from;
      return search;
    }
    from = end + 1;  // a line too long for a reply
  }
}

FrameReading ReadScpiReply(std::string_view frame, const Text& previousRaw) {
  return ReadReply(frame, previousRaw, ReadFunction, 9e37);
}

FrameReading ReadOwonReply(std::string_view frame, const Text& previousRaw) {
  return ReadReply(frame, previousRaw, ReadFunction, 1e9);
}

FrameReading ReadU12xxReply(std::string_view frame, const Text& previousRaw) {
  const std::string_view reply = Trimmed(frame);
  if (reply.size() == 2 && reply[0] == '*' && (IsDigit(reply[1]) || Upper(reply[1]) == 'L' || Upper(reply[1]) == 'I')) {
    FrameReading unasked;
    unasked.use = FrameUse::NoValue;
    unasked.rawRead = true;
    return unasked;
  }
  return ReadReply(frame, previousRaw, ReadU12xxFunction, 9e37);
}

std::string_view NextScpiRequest(const Reading& reading, std::int32_t now) {
  return FunctionDue(reading, now) ? kScpiFunctionQuery : kScpiReadingQuery;
}

std::string_view NextOwonRequest(const Reading& reading, std::int32_t now) {
  return FunctionDue(reading, now) ? kOwonFunctionQuery : kOwonReadingQuery;
}

std::string_view NextU12xxRequest(const Reading& reading, std::int32_t now) {
  if (FunctionDue(reading, now)) return kU12xxFunctionQuery;
  MeterQuantity quantity;
  return ReadU12xxFunction(Trimmed(reading.previousRaw), quantity).Readable() ? kU12xxReadingQuery
                                                                              : kU12xxFunctionQuery;
}
