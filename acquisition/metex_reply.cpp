// Evaluation of the 14-character text replies of the Metex meters.
#include "acquisition/metex_reply.h"

#include <algorithm>
#include <utility>

#include "text/format.h"
#include "text/quantity.h"

namespace {

// Characters from position `first` (from 1) on, at most `count`; shorter or
// empty when the text ends before.
Text Mid(const Text& text, std::size_t first, std::size_t count) {
  if (first > text.size()) return {};
  return text.substr(first - 1, count);
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrBlank(char c) { return c == ' ' || IsLetter(c); }

// Two letters and a blank ("DC ", "OH "), or three blanks.
bool IsModeField(std::string_view field) {
  return field == "   " || (field.size() == 3 && IsLetter(field[0]) && IsLetter(field[1]) && field[2] == ' ');
}

bool AllLetterOrBlank(std::string_view field) {
  for (char c : field) {
    if (!IsLetterOrBlank(c)) return false;
  }
  return true;
}

// A number as the meter's display shows it: the sign (a blank or "-"), then
// digits with at most one decimal point, with blanks before or after them
// ("-1.250", " 1234.", "  1000").
bool IsNumberField(std::string_view field) {
  if (field.empty() || (field[0] != ' ' && field[0] != '-')) return false;
  std::size_t i = 1;
  while (i < field.size() && field[i] == ' ') ++i;
  int digits = 0, points = 0;
  for (; i < field.size() && (IsDigit(field[i]) || field[i] == '.'); ++i) (IsDigit(field[i]) ? digits : points) += 1;
  while (i < field.size() && field[i] == ' ') ++i;
  return i == field.size() && digits > 0 && points <= 1;
}

// A word in place of the number, as an overload shows it ("  OL  ",
// " -O.L ", "  Hi  "): letters with points, a minus sign and blanks, no digit.
bool IsWordField(std::string_view field) {
  bool letter = false;
  for (char c : field) {
    if (IsLetter(c))
      letter = true;
    else if (c != ' ' && c != '.' && c != '-')
      return false;
  }
  return letter;
}

bool IsBlankField(std::string_view field) { return field.find_first_not_of(' ') == std::string_view::npos; }

// The reply's own layout: the mode in characters 1-3 (two letters and a
// blank, or blanks), a number, a display word or blanks in 4-9, the unit in
// 10-13 (letters or blanks; character 10 may carry the unit's prefix), the
// carriage return at 14. Line noise that cut, doubled or replaced
// characters of a reply leaves some field out of its form.
bool HasReplyLayout(std::string_view reply) {
  if (reply.size() != kMetexReplyLength || reply.back() != '\r') return false;
  const std::string_view value = reply.substr(3, 6);
  return IsModeField(reply.substr(0, 3)) && AllLetterOrBlank(reply.substr(9, 4)) &&
         (IsNumberField(value) || IsWordField(value) || IsBlankField(value));
}

// The quantity of a reply's unit field (characters 10-13, its prefix in
// the first of them): the meter's own words, a prefix letter and a symbol
// ("   V", "  mV", " kV", "  uA", "kOhm", " kHz"). The mode's AC or DC.
// A word of no row measures nothing the program knows.
MeterQuantity QuantityOfWords(std::string_view mode, std::string_view unitField) {
  MeterQuantity q;
  q.ownWords = true;
  if (mode == "DC ") q.coupling = Coupling::Dc;
  if (mode == "AC ") q.coupling = Coupling::Ac;
  const std::size_t first = unitField.find_first_not_of(' ');
  if (first == std::string_view::npos) return q;
  std::string_view word = unitField.substr(first, unitField.find_last_not_of(' ') + 1 - first);
  static constexpr struct {
    std::string_view word;
    BaseUnit unit;
    Quantity quantity;
  } kWords[] = {
      {"V", BaseUnit::Volt, Quantity::Voltage},        {"A", BaseUnit::Ampere, Quantity::Current},
      {"Ohm", BaseUnit::Ohm, Quantity::Resistance},    {"F", BaseUnit::Farad, Quantity::Capacitance},
      {"Hz", BaseUnit::Hertz, Quantity::Frequency},    {"W", BaseUnit::Watt, Quantity::Power},
  };
  PrefixedSymbol readings[2];
  const int ways = PrefixedSymbols(word, readings);
  for (int way = 0; way < ways; ++way) {
    for (const auto& w : kWords) {
      if (w.word != readings[way].symbol) continue;
      q.exponent = static_cast<std::int8_t>(readings[way].exponent);
      q.unit = w.unit;
      q.quantity = w.quantity;
      return q;
    }
  }
  return q;
}

}  // namespace

MetexReply ParseMetexReply(const Text& collected, const Text& previousRaw) {
  MetexReply reply;
  const std::string_view tail = collected.size() >= kMetexReplyLength
                                    ? std::string_view(collected).substr(collected.size() - kMetexReplyLength)
                                    : std::string_view();
  // A reply cut short or out of its layout stands for the previous one,
  // which had the layout (or is empty before the first).
  reply.raw = HasReplyLayout(tail) ? Text(tail) : previousRaw;
  reply.mode = Mid(reply.raw, 1, 3);
  const Text valueText = Mid(reply.raw, 4, 6);
  reply.unit = Mid(reply.raw, 11, 3);
  static const Text blankField = "   ";
  if (reply.mode == blankField || reply.unit == blankField) {
    reply.kind = MetexReplyCase::BlankField;
  } else if (!valueText.empty() && !IsNumberField(valueText)) {
    // The display shows a word (an overload) or nothing in place of a number.
    reply.kind = MetexReplyCase::InvalidValue;
  } else {
    // A number, or the empty text before the first reply, which reads as 0.
    reply.kind = MetexReplyCase::Valid;
    reply.value = static_cast<float>(TextToNumber(valueText));
  }
  return reply;
}

FrameSearch FindMetexReply(std::string_view bytes, FrameSearchKind) {
  FrameSearch search;
  const std::size_t end = bytes.find('\r');
  if (end != std::string_view::npos) {
    search.whole = true;
    search.length = end + 1;
  } else {
    search.begun = !bytes.empty();
  }
  return search;
}

FrameReading ReadMetexReply(std::string_view frame, const Text& previousRaw) {
  MetexReply reply = ParseMetexReply(Text(frame), previousRaw);
  FrameReading reading;
  switch (reply.kind) {
    case MetexReplyCase::BlankField: reading.use = FrameUse::NoValue; break;
    case MetexReplyCase::InvalidValue: reading.use = FrameUse::AskAgain; break;
    case MetexReplyCase::Valid: reading.use = FrameUse::Value; break;
  }
  reading.value = reply.value;
  const std::string_view raw = reply.raw;
  reading.quantity = QuantityOfWords(reply.mode, raw.substr(std::min<std::size_t>(9, raw.size()), 4));
  if (reply.kind == MetexReplyCase::Valid) {
    const std::string_view valueText = raw.substr(std::min<std::size_t>(3, raw.size()), 6);
    const std::size_t first = valueText.find_first_not_of(' ');
    if (first != std::string_view::npos)
      reading.quantity.digits = Text(valueText.substr(first, valueText.find_last_not_of(' ') + 1 - first));
  }
  reading.quantity.ownMode = std::move(reply.mode);
  reading.quantity.ownUnit = std::move(reply.unit);
  reading.raw = std::move(reply.raw);
  return reading;
}
