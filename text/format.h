// Number and text formatting. Never uses the C locale: a German locale
// changes nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "text/text.h"

// `number text`: sign character (blank or "-") then digits.
Text NumberText(std::int32_t value);
Text NumberText(float value);  // 7 significant digits, exponent form
// `plain number text`: the number text plus one trailing blank.
Text PlainNumberText(std::int32_t value);
Text PlainNumberText(float value);

// A value for a template field: a single or a long.
struct FieldValue {
  bool isLong = false;
  float single = 0;
  std::int64_t integer = 0;
  FieldValue(float v) : single(v) {}                                  // NOLINT
  FieldValue(double v) : single(static_cast<float>(v)) {}             // NOLINT
  FieldValue(std::int32_t v) : isLong(true), integer(v) {}            // NOLINT
  FieldValue(std::int64_t v) : isLong(true), integer(v) {}            // NOLINT
};

// Formats values into a field template ("#.###", " █ Aufz####### in###### Sek"
// as code page 437). The result is the whole template with its fields
// replaced, the overflow mark "%" in front of values that do not fit.
Text FormatTemplate(const Text& pattern, std::initializer_list<FieldValue> values);
// The pieces of a template output, one per value, as they are printed: the
// first value brings the literal head, each value its field and the literal
// after it up to the next field or the end. More values than fields start
// the template again from its head.
std::vector<Text> FormatTemplatePieces(const Text& pattern, std::initializer_list<FieldValue> values);

// Upper-case hexadecimal digits, no leading zeros, "0" for zero.
Text HexText(std::uint32_t value);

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
