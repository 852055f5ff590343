/*
 * Builds the mode and unit texts of a reading, splits a unit word into prefix and symbol, and sets
 * the decimal point in a digit string. A reading with words of its own bypasses the tables;
 * otherwise the unit text is one prefix character followed by a two-character symbol. The two
 * prefix switches must agree, so that a prefix letter written here reads back as the same
 * exponent.
 */
#include "text/quantity.h"

namespace {

// Code page 437 bytes of the display's symbols.
constexpr char kMicro = '\xE6';   // µ
constexpr char kOhm = '\xEA';     // Ω
constexpr char kDelta = '\xEB';   // δ
constexpr char kDegree = '\xF8';  // °

char PrefixOf(int exponent) {
  switch (exponent) {
    case -9: return 'n';
    case -6: return kMicro;
    case -3: return 'm';
    case 3: return 'K';
    case 6: return 'M';
    // Exponent 0, and any other without a letter here, still takes up one column.
    default: return ' ';
  }
}

// Adds exactly two characters: one-character symbols break out of the switch to get the trailing
// blank, two-character ones return. Gain is tested first, so its unit is ignored.
void AppendSymbol(const MeterQuantity& q, Text& text) {
  if (q.quantity == Quantity::Gain) {
    text += "HF";
    return;
  }
  switch (q.unit) {
    case BaseUnit::None: text += "  "; return;
    case BaseUnit::Volt: text += q.Has(meter_flag::kDiode) ? kDelta : 'V'; break;
    case BaseUnit::Ampere: text += 'A'; break;
    case BaseUnit::Ohm: text += kOhm; break;
    case BaseUnit::Farad: text += 'F'; break;
    case BaseUnit::Hertz: text += "Hz"; return;
    case BaseUnit::Celsius: text += {kDegree, 'C'}; return;
    case BaseUnit::Fahrenheit: text += {kDegree, 'F'}; return;
    case BaseUnit::Percent: text += '%'; break;
    case BaseUnit::Watt: text += 'W'; break;
  }
  text += ' ';
}

}  // namespace

Text ModeText(const MeterQuantity& quantity) {
  if (quantity.ownWords) return quantity.ownMode;
  switch (quantity.coupling) {
    case Coupling::Dc: return "DC ";
    case Coupling::Ac:
    case Coupling::AcDc: return "AC ";  // the mode field has no text of its own for AC+DC
    case Coupling::None: break;
  }
  return "   ";
}

Text UnitText(const MeterQuantity& quantity) {
  if (quantity.ownWords) return quantity.ownUnit;
  Text text(1, PrefixOf(quantity.exponent));
  AppendSymbol(quantity, text);
  return text;
}

bool PrefixExponent(char prefix, int& exponent) {
  switch (prefix) {
    case 'n': exponent = -9; return true;
    case kMicro:
    case 'u': exponent = -6; return true;
    case 'm': exponent = -3; return true;
    case 'K':
    case 'k': exponent = 3; return true;
    case 'M': exponent = 6; return true;
    // A blank ends here too, and exponent keeps its old value.
    default: return false;
  }
}

int PrefixedSymbols(std::string_view word, PrefixedSymbol (&readings)[2]) {
  readings[0] = {word, 0};
  int exponent = 0;
  // The size test must come first: it guards word[0] against an empty word and keeps a lone "m"
  // from being a prefix without a symbol.
  if (word.size() < 2 || !PrefixExponent(word[0], exponent)) return 1;
  readings[1] = {word.substr(1), exponent};
  return 2;
}

Text ShownDigits(std::string_view digits, int decimals, bool negative) {
  Text text = negative ? "-" : "";
  // "563" with 3 decimals makes whole 0, so a zero is put before the point: "0.563".
  const auto whole = static_cast<std::size_t>(decimals) < digits.size() ? digits.size() - static_cast<std::size_t>(decimals) : 0;
  text += digits.substr(0, whole);
  if (decimals > 0) {
    if (whole == 0) text += '0';
    text += '.';
    text += digits.substr(whole);
  }
  return text;
}
