#include "linux/publish_units.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace {

const char* UnitName(BaseUnit unit) {
  switch (unit) {
    case BaseUnit::None: return nullptr;
    case BaseUnit::Volt: return "V";
    case BaseUnit::Ampere: return "A";
    case BaseUnit::Ohm: return "\xCE\xA9";  // Ω
    case BaseUnit::Farad: return "F";
    case BaseUnit::Hertz: return "Hz";
    case BaseUnit::Celsius: return "\xC2\xB0" "C";
    case BaseUnit::Fahrenheit: return "\xC2\xB0" "F";
    case BaseUnit::Percent: return "%";
    case BaseUnit::Watt: return "W";
  }
  return nullptr;
}

// The diode test is a voltage; hFE a gain, a ratio without a unit.
const char* QuantityName(Quantity quantity) {
  switch (quantity) {
    case Quantity::None: return nullptr;
    case Quantity::Voltage: return "voltage";
    case Quantity::Current: return "current";
    case Quantity::Resistance: return "resistance";
    case Quantity::Capacitance: return "capacitance";
    case Quantity::Frequency: return "frequency";
    case Quantity::Temperature: return "temperature";
    case Quantity::Percent: return "percent";
    case Quantity::Power: return "power";
    case Quantity::Gain: return "gain";
  }
  return nullptr;
}

}  // namespace

PublishedUnit PublishedUnitOf(const MeterQuantity& quantity) {
  return {quantity.exponent, UnitName(quantity.unit), QuantityName(quantity.quantity)};
}

std::string ShiftedNumber(const std::string& number, int exponent) {
  if (number == "null" || number.empty()) return "null";
  // sign, the digits without their point, and where the point stands
  // among them, as 0.DIGITS times ten to `point`.
  std::size_t i = 0;
  const bool minus = number[0] == '-';
  if (minus) ++i;
  std::string digits;
  int point = 0;
  bool seenPoint = false;
  for (; i < number.size() && number[i] != 'E' && number[i] != 'e'; ++i) {
    if (number[i] == '.') {
      seenPoint = true;
      continue;
    }
    digits += number[i];
    if (!seenPoint) ++point;
  }
  if (i < number.size()) {  // the exponent the text has
    ++i;
    const bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
    int written = 0;
    for (; i < number.size(); ++i) written = written * 10 + (number[i] - '0');
    point += negative ? -written : written;
  }
  point += exponent;
  const std::size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) return minus ? "-0" : "0";
  digits.erase(0, lead);
  point -= static_cast<int>(lead);
  digits.erase(digits.find_last_not_of('0') + 1);
  const int count = static_cast<int>(digits.size());
  std::string out = minus ? "-" : "";
  if (point > 0 && point <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(std::min(point, count)));
    if (point > count) out.append(static_cast<std::size_t>(point - count), '0');
    if (point < count) out += "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point <= 0 && point > -7) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (count > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(point - 1);
  }
  return out;
}
