// Number and text formatting. Never uses the C locale: a German locale
// changes nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "text/number_input.h"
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

// What a value does that is wider than its field.
enum class FieldOverflow {
  // The whole number follows the overflow mark "%" (in exponent form when
  // its integer part is more than 4 characters too wide) and pushes the
  // rest of the template to the right.
  Widen,
  // The number keeps to the field's width, right-aligned behind the mark:
  // it has fewer decimals first, rounded ("%123456.8" for 123456.78 in
  // "#####.###"); when even its integer part does not fit, or Widen would
  // show the exponent form, it is shown as mantissa and power of ten with
  // as many digits as there is room for ("%3.2E+7" for 31622400 in
  // "#######"), and as all "%" when not even one digit fits.
  KeepWidth,
};

// Formats values into a field template ("#.###", " █ Aufz####### in###### Sek"
// as code page 437). The result is the whole template with its fields
// replaced, the overflow mark "%" in front of values that do not fit.
Text FormatTemplate(const Text& pattern, std::initializer_list<FieldValue> values,
                    FieldOverflow overflow = FieldOverflow::Widen);
// The pieces of a template output, one per value, as they are printed: the
// first value brings the literal head, each value its field and the literal
// after it up to the next field or the end. More values than fields start
// the template again from its head.
std::vector<Text> FormatTemplatePieces(const Text& pattern, std::initializer_list<FieldValue> values,
                                       FieldOverflow overflow = FieldOverflow::Widen);

// Upper-case hexadecimal digits, no leading zeros, "0" for zero.
Text HexText(std::uint32_t value);

// The last two decimal digits of a value, with a leading zero below 10: 7
// gives "07", 123 gives "23" (a negative value those of its magnitude).
Text TwoDigitText(std::int32_t value);
