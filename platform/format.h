// Number and text formatting. Never uses the C locale: a German locale
// changes nothing.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/text.h"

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
// The pieces of a template output, one per value (literal head, field,
// literal up to the next field or the end), as they are printed.
void FormatTemplatePieces(const Text& pattern, std::initializer_list<FieldValue> values,
                          Text* pieces);

// Upper-case hexadecimal digits, no leading zeros, "0" for zero.
Text HexText(std::uint32_t value);

// Text to number (leading blanks, &H / &O, blanks inside skipped, stops at
// the first character that does not fit, no digit gives 0).
// overflow is set when the exponent or value is beyond the double range.
double TextToNumber(const Text& text, bool* overflow = nullptr);

// Rounding used by the callers that store a converted number.
double RoundHalfEven(double value);
