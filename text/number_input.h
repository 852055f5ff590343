// Text to number, without the C locale's help.
#pragma once

#include "text/text.h"

// Text to number (leading blanks, &H / &O, blanks inside skipped, stops at
// the first character that does not fit, no digit gives 0). The result is
// the double nearest to the decimal text.
// overflow is set (and an infinity returned) when the value is beyond the
// double range; &H and &O texts overflow beyond 32 bits. A value too small
// for a double gives 0 without overflow.
double TextToNumber(const Text& text, bool* overflow = nullptr);

// Rounding used by the callers that store a converted number: to the
// nearest whole number, halves to the even neighbour.
double RoundHalfEven(double value);
