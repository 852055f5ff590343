// What a reading measures, for the published samples: the prefix the
// display showed, the base unit and the quantity, by their outside names
// (UTF-8), all taken from the reading's quantity.
#pragma once

#include <string>

#include "text/quantity.h"

struct PublishedUnit {
  int exponent = 0;            // the prefix: the reading times ten to this is in `unit`
  const char* unit = nullptr;  // UTF-8: V, A, Ω, F, Hz, °C, °F, %, W; nullptr: none (hFE, no unit shown)
  const char* quantity = nullptr;  // voltage, current, resistance, capacitance, frequency, temperature,
                                   // percent, power, gain; nullptr when the display shows no unit
};

PublishedUnit PublishedUnitOf(const MeterQuantity& quantity);

// A JSON number text ("12.3", "-0.5", "1.5E+07") moved by `exponent`
// decimal places, exactly: ("12.3", -3) gives "0.0123". "null" stays.
std::string ShiftedNumber(const std::string& number, int exponent);
