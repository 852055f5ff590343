// Reading the replies of the Fluke 18x and 28x handhelds to "QM".
#include "acquisition/fluke_reply.h"

#include "acquisition/lcd_decode.h"
#include <utility>

#include "text/number_input.h"

namespace {

constexpr char kCr = '\r';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An acknowledgement at `at`: a digit and a carriage return; a digit that
// is the last byte may still get its carriage return. No reading line ends
// in a digit, so a digit before a carriage return begins a reply, whatever
// came before it (noise on the line, the rest of a line torn off).
bool AcknowledgementAt(std::string_view bytes, std::size_t at) {
  if (!IsDigit(bytes[at])) return false;
  return at + 1 >= bytes.size() || bytes[at + 1] == kCr;
}

// The value of a mantissa; a minus zero keeps its sign.
double MantissaValue(const Text& mantissa) {
  const double value = TextToNumber(mantissa);
  return !mantissa.empty() && mantissa[0] == '-' && value == 0 ? -0.0 : value;
}

// A number: a sign or none, digits with at most one point, and an exponent
// ("E", a sign or none, digits) or none. `mantissa` is the part before the
// exponent without a plus sign, as the display shows it.
struct Number {
  Text mantissa;
  int exponent = 0;
  double value = 0;  // the mantissa times ten to the exponent
};

bool ReadNumber(std::string_view text, Number& number) {
  std::size_t i = 0;
  Text mantissa;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') mantissa += '-';
    ++i;
  }
  int digits = 0, points = 0;
  for (; i < text.size() && (IsDigit(text[i]) || text[i] == '.'); ++i) {
    (IsDigit(text[i]) ? digits : points) += 1;
    mantissa += text[i];
  }
  if (digits == 0 || points > 1) return false;
  int exponent = 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int exponentDigits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++exponentDigits) {
      if (exponent < 1000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exponentDigits == 0) return false;
    if (negative) exponent = -exponent;
  }
  if (i != text.size()) return false;
  number.mantissa = mantissa;
  number.exponent = exponent;
  double scale = 1;
  for (int n = 0; n < (exponent < 0 ? -exponent : exponent); ++n) scale *= 10;
  const double m = MantissaValue(mantissa);
  number.value = exponent < 0 ? m / scale : m * scale;
  return true;
}

// What a unit word measures.
struct Measure {
  BaseUnit unit;
  Quantity quantity;
  Coupling coupling;
  const char* ownUnit;  // the meter's word for a unit without a symbol of its own here; nullptr: none
};

// The reading line of an acknowledged reply: the bytes after "0\r" up to
// the last carriage return, without it; false when the frame is no
// acknowledged reply.
bool ReadingLine(std::string_view frame, std::string_view& line) {
  if (frame.size() < 3 || frame[0] != '0' || frame[1] != kCr || frame.back() != kCr) return false;
  line = frame.substr(2, frame.size() - 3);
  return line.find(kCr) == std::string_view::npos;
}

// The quantity of a unit the program has a symbol for, or one shown in the
// meter's words (the prefix letter before them).
MeterQuantity QuantityOf(const Measure& m, int exponent) {
  MeterQuantity q;
  q.unit = m.unit;
  q.quantity = m.quantity;
  q.coupling = m.coupling;
  q.exponent = static_cast<std::int8_t>(exponent);
  if (m.ownUnit != nullptr) {
    Text unit;
    if (exponent != 0) {
      unit = UnitText(q).substr(0, 1);  // the prefix as the quantities show it
      if (unit == "K") unit = "k";
    }
    q.ownWords = true;
    q.ownMode = q.coupling == Coupling::None ? "   " : "AC ";
    unit += m.ownUnit;
    unit.resize(3, ' ');
    q.ownUnit = unit;
  }
  return q;
}

// The reply given for an acknowledgement other than "0": the previous
// reply's quantity, no value.
FrameReading Refused(const Text& previousRaw, FrameReading (*parse)(std::string_view, const Text&)) {
  FrameReading reading;
  if (!previousRaw.empty()) {
    const FrameReading previous = parse(previousRaw, "");
    if (previous.use != FrameUse::Undecodable) reading.quantity = previous.quantity;
  }
  reading.use = FrameUse::AskAgain;
  reading.value = kUndecodable;
  reading.raw = previousRaw;
  return reading;
}

// A whole frame whose acknowledgement is no "0".
bool RefusedAcknowledgement(std::string_view frame) {
  return frame.size() == 2 && IsDigit(frame[0]) && frame[0] != '0' && frame[1] == kCr;
}

FrameReading Shown(std::string_view frame, MeterQuantity q) {
  FrameReading reading;
  reading.use = FrameUse::AskAgain;
  reading.value = kUndecodable;
  reading.quantity = std::move(q);
  reading.raw = Text(frame);
  return reading;
}

FrameReading Valued(std::string_view frame, MeterQuantity q, double value, Text digits) {
  FrameReading reading;
  reading.use = FrameUse::Value;
  reading.value = static_cast<float>(value);
  q.digits = std::move(digits);
  reading.quantity = std::move(q);
  reading.raw = Text(frame);
  return reading;
}

// ---------------------------------------------------------------------------
// The 18x: unit words with their prefix

// The symbols of the 18x's words. Volts and amperes take a coupling word
// after them; "Deg C" and "Deg F" are read whole.
struct Word18x {
  std::string_view word;
  Measure measure;
  bool coupled;
};
constexpr Word18x kWords18x[] = {
    {"V", {BaseUnit::Volt, Quantity::Voltage, Coupling::None, nullptr}, true},
    {"A", {BaseUnit::Ampere, Quantity::Current, Coupling::None, nullptr}, true},
    {"Ohms", {BaseUnit::Ohm, Quantity::Resistance, Coupling::None, nullptr}, false},
    {"Farads", {BaseUnit::Farad, Quantity::Capacitance, Coupling::None, nullptr}, false},
    {"Hz", {BaseUnit::Hertz, Quantity::Frequency, Coupling::None, nullptr}, false},
    {"%", {BaseUnit::Percent, Quantity::Percent, Coupling::None, nullptr}, false},
    {"Deg C", {BaseUnit::Celsius, Quantity::Temperature, Coupling::None, nullptr}, false},
    {"Deg F", {BaseUnit::Fahrenheit, Quantity::Temperature, Coupling::None, nullptr}, false},
    {"dBV", {BaseUnit::None, Quantity::None, Coupling::Ac, "dBV"}, false},
    {"dBm", {BaseUnit::None, Quantity::None, Coupling::Ac, "dBm"}, false},
    {"S", {BaseUnit::None, Quantity::None, Coupling::None, "S"}, false},  // conductance, as nS
    {"s", {BaseUnit::None, Quantity::None, Coupling::None, "s"}, false},  // pulse width, as ms
};

// The unit words ("mV AC+DC", "kOhms", "Deg C"): the quantity, false for
// words of no unit the program knows.
bool ReadWords18x(std::string_view words, MeterQuantity& q) {
  const std::size_t blank = words.find(' ');
  std::string_view symbol = words.substr(0, blank);
  std::string_view rest = blank == std::string_view::npos ? std::string_view() : words.substr(blank + 1);
  if (symbol == "Deg") {
    symbol = words;
    rest = {};
  }
  Coupling coupling = Coupling::None;
  if (rest == "DC")
    coupling = Coupling::Dc;
  else if (rest == "AC")
    coupling = Coupling::Ac;
  else if (rest == "AC+DC")
    coupling = Coupling::AcDc;
  else if (!rest.empty())
    return false;
  PrefixedSymbol readings[2];
  const int ways = PrefixedSymbols(symbol, readings);
  for (int way = 0; way < ways; ++way) {
    for (const Word18x& w : kWords18x) {
      if (w.word != readings[way].symbol) continue;
      if (!w.coupled && coupling != Coupling::None) return false;
      Measure m = w.measure;
      if (w.coupled) m.coupling = coupling;
      q = QuantityOf(m, readings[way].exponent);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The 28x: unit names, states and attributes

struct Unit28x {
  std::string_view name;
  Measure measure;
};
constexpr Unit28x kUnits28x[] = {
    {"VDC", {BaseUnit::Volt, Quantity::Voltage, Coupling::Dc, nullptr}},
    {"VAC", {BaseUnit::Volt, Quantity::Voltage, Coupling::Ac, nullptr}},
    {"ADC", {BaseUnit::Ampere, Quantity::Current, Coupling::Dc, nullptr}},
    {"AAC", {BaseUnit::Ampere, Quantity::Current, Coupling::Ac, nullptr}},
    {"VAC_PLUS_DC", {BaseUnit::Volt, Quantity::Voltage, Coupling::AcDc, nullptr}},
    {"AAC_PLUS_DC", {BaseUnit::Ampere, Quantity::Current, Coupling::AcDc, nullptr}},
    {"V", {BaseUnit::Volt, Quantity::Voltage, Coupling::None, nullptr}},    // a peak
    {"A", {BaseUnit::Ampere, Quantity::Current, Coupling::None, nullptr}},  // a peak
    {"OHM", {BaseUnit::Ohm, Quantity::Resistance, Coupling::None, nullptr}},
    {"SIE", {BaseUnit::None, Quantity::None, Coupling::None, "S"}},
    {"Hz", {BaseUnit::Hertz, Quantity::Frequency, Coupling::None, nullptr}},
    {"S", {BaseUnit::None, Quantity::None, Coupling::None, "s"}},  // a pulse width
    {"F", {BaseUnit::Farad, Quantity::Capacitance, Coupling::None, nullptr}},
    {"CEL", {BaseUnit::Celsius, Quantity::Temperature, Coupling::None, nullptr}},
    {"FAR", {BaseUnit::Fahrenheit, Quantity::Temperature, Coupling::None, nullptr}},
    {"PCT", {BaseUnit::Percent, Quantity::Percent, Coupling::None, nullptr}},
    {"dBm", {BaseUnit::None, Quantity::None, Coupling::Ac, "dBm"}},
    {"dBV", {BaseUnit::None, Quantity::None, Coupling::Ac, "dBV"}},
};

// The fields of a 28x reading line, separated by commas.
struct Fields {
  std::string_view at[4];
  int count = 0;
};

Fields Split(std::string_view line) {
  Fields fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    if (fields.count == 4) {
      fields.count = 5;  // too many
      return fields;
    }
    fields.at[fields.count++] = line.substr(0, comma);
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// The prefix a 28x exponent shows as: the largest of the display's at or
// below it (nano for smaller ones), so that the number shown stays as the
// meter wrote it where its exponent is one of them.
int PrefixOfExponent(int exponent) {
  static constexpr int kPrefixes[] = {6, 3, 0, -3, -6, -9};
  for (int p : kPrefixes)
    if (exponent >= p) return p;
  return -9;
}

}  // namespace

FrameSearch FindFlukeReply(std::string_view bytes, FrameSearchKind) {
  FrameSearch search;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (!AcknowledgementAt(bytes, at)) continue;
    search.start = at;
    if (at + 1 >= bytes.size()) {  // its carriage return is on the way
      search.begun = true;
      return search;
    }
    if (bytes[at] != '0') {
      search.whole = true;
      search.length = 2;
      return search;
    }
    const std::size_t lineStart = at + 2;
    const std::size_t end = bytes.find(kCr, lineStart);
    if (end != std::string_view::npos && end - lineStart < kFlukeLongestLine) {
      search.whole = true;
      search.length = end + 1 - at;
      return search;
    }
    if (end == std::string_view::npos && bytes.size() - lineStart < kFlukeLongestLine) {
      search.begun = true;
      return search;
    }
    search = FrameSearch{};  // a line too long: no reply began here
  }
  // A trailing byte that may begin an acknowledgement is kept by the loop
  // above; nothing else here belongs to a reply.
  search.start = bytes.size();
  return search;
}

FrameReading ReadFluke18xReply(std::string_view frame, const Text& previousRaw) {
  if (RefusedAcknowledgement(frame)) return Refused(previousRaw, ReadFluke18xReply);
  FrameReading refused;
  refused.raw = previousRaw;
  std::string_view line;
  if (!ReadingLine(frame, line) || line.substr(0, 3) != "QM,") return refused;
  line.remove_prefix(3);
  static constexpr std::string_view kOutOfRange = "Out of range";
  const std::size_t outOfRange = line.find(kOutOfRange);
  std::string_view words;
  Number number;
  if (outOfRange != std::string_view::npos) {
    words = line.substr(outOfRange + kOutOfRange.size());
    if (!words.empty() && words[0] == '.') words.remove_prefix(1);
  } else {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || !ReadNumber(line.substr(0, blank), number)) return refused;
    words = line.substr(blank);
  }
  while (!words.empty() && words[0] == ' ') words.remove_prefix(1);
  MeterQuantity q;
  if (!ReadWords18x(words, q)) return Shown(frame, MeterQuantity{});
  if (outOfRange != std::string_view::npos) return Shown(frame, q);
  return Valued(frame, q, number.value, number.exponent == 0 ? number.mantissa : Text());
}

FrameReading ReadFluke28xReply(std::string_view frame, const Text& previousRaw) {
  if (RefusedAcknowledgement(frame)) return Refused(previousRaw, ReadFluke28xReply);
  FrameReading refused;
  refused.raw = previousRaw;
  std::string_view line;
  if (!ReadingLine(frame, line)) return refused;
  const Fields fields = Split(line);
  Number number;
  if (fields.count < 3 || fields.count > 4 || !ReadNumber(fields.at[0], number)) return refused;
  const Unit28x* unit = nullptr;
  for (const Unit28x& u : kUnits28x)
    if (u.name == fields.at[1]) unit = &u;
  if (unit == nullptr) return Shown(frame, MeterQuantity{});

  const int prefix = PrefixOfExponent(number.exponent);
  MeterQuantity q = QuantityOf(unit->measure, prefix);
  const std::string_view state = fields.at[2];
  const std::string_view attribute = fields.count == 4 ? fields.at[3] : std::string_view();
  // NORMAL carries the number; OL, OL_MINUS, OPEN_TC, BLANK, DISCHARGE,
  // INVALID and any other state show none.
  // A number far beyond every range the meter has is no reading either.
  bool value = state == "NORMAL" && number.exponent >= -15 && number.exponent <= 12;
  if (unit->measure.quantity == Quantity::Resistance) {
    // Continuity shows the resistance the meter measures; a resistance
    // with an attribute of no resistance reading gives no value.
    if (attribute == "OPEN_CIRCUIT" || attribute == "SHORT_CIRCUIT" || attribute == "GLITCH_CIRCUIT")
      q.flags |= meter_flag::kContinuity;
    else if (attribute != "NONE" && attribute != "LO_OHMS")
      value = false;
  }
  if (attribute == "GOOD_DIODE" && unit->measure.unit == BaseUnit::Volt) q.flags |= meter_flag::kDiode;
  if (!value) {
    // The number of an overload (+9.99999999E+37) stands for no prefix.
    if (number.exponent > 6) q.exponent = 0;
    return Shown(frame, q);
  }
  // The number in the prefix shown: the mantissa itself where the exponent
  // is the prefix's.
  double scale = 1;
  for (int n = prefix; n < number.exponent; ++n) scale *= 10;
  for (int n = number.exponent; n < prefix; ++n) scale /= 10;
  return Valued(frame, q, MantissaValue(number.mantissa) * scale, prefix == number.exponent ? number.mantissa : Text());
}
