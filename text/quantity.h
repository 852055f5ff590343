// A reading as a meter's display gives it: the number as shown, the prefix
// as a power of ten, the base unit, the quantity it measures, AC or DC, and
// the symbols the display lights beside the number. The mode and unit
// texts of the status rows and the data file are made from it.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/text.h"

enum class Quantity : std::uint8_t {
  None,  // the display shows no unit symbol
  Voltage,
  Current,
  Resistance,
  Capacitance,
  Frequency,
  Temperature,
  Percent,  // a duty cycle, a 4-20 mA loop
  Power,
  Gain,  // hFE, a ratio
};

enum class BaseUnit : std::uint8_t { None, Volt, Ampere, Ohm, Farad, Hertz, Celsius, Fahrenheit, Percent, Watt };

enum class Coupling : std::uint8_t { None, Dc, Ac, AcDc };

// The symbols a display lights beside the number.
namespace meter_flag {
inline constexpr std::uint16_t kHold = 1 << 0;
inline constexpr std::uint16_t kRelative = 1 << 1;
inline constexpr std::uint16_t kMin = 1 << 2;
inline constexpr std::uint16_t kMax = 1 << 3;
inline constexpr std::uint16_t kAutoRange = 1 << 4;
inline constexpr std::uint16_t kLowBattery = 1 << 5;
inline constexpr std::uint16_t kDiode = 1 << 6;  // the diode test: a voltage shown with the diode's symbol
inline constexpr std::uint16_t kContinuity = 1 << 7;
}  // namespace meter_flag

struct MeterQuantity {
  Text digits;                // the number as the display shows it ("-0.563", "1.2345"); empty: none
  std::int8_t exponent = 0;   // the prefix: the number times ten to this is in `unit` (-9 n ... 6 M)
  BaseUnit unit = BaseUnit::None;
  Quantity quantity = Quantity::None;
  Coupling coupling = Coupling::None;
  std::uint16_t flags = 0;    // meter_flag bits
  // A meter that sends its mode and unit as words of its own (a Metex
  // reply, the simulation) is shown in them; the texts of every other
  // family are made from the fields above.
  bool ownWords = false;
  Text ownMode;
  Text ownUnit;

  bool Has(std::uint16_t flag) const { return (flags & flag) != 0; }
};

// The mode text of the status rows and the data file, three characters:
// "DC ", "AC " (an AC+DC value too), or blanks; a meter's own word as it
// sent it.
Text ModeText(const MeterQuantity& quantity);
// The unit text, three characters of code page 437: the prefix ("n", µ,
// "m", " ", "K", "M") and the symbol ("V ", "A ", Ω, "F ", "Hz", °C, °F,
// "% ", "W ", "HF" for hFE, δ for the diode test, blanks for none); a
// meter's own word as it sent it.
Text UnitText(const MeterQuantity& quantity);

// The prefix of a unit text's first character: the power of ten, false
// for a character that is no prefix.
bool PrefixExponent(char prefix, int& exponent);

// The ways a meter's unit word reads: whole, without a prefix, and where
// its first character is a prefix and more follows, as that prefix and the
// rest ("mV": "mV" and m with "V"; "kOhms": k with "Ohms"). Returns how
// many of `readings` it filled, the whole word first.
struct PrefixedSymbol {
  std::string_view symbol;
  int exponent = 0;
};
int PrefixedSymbols(std::string_view word, PrefixedSymbol (&readings)[2]);

// The display's digits with a decimal point `decimals` places from their
// right and the sign: ("0563", 3, false) gives "0.563", ("1234", 0, true)
// "-1234".
Text ShownDigits(std::string_view digits, int decimals, bool negative);
