// Number texts, field templates and hexadecimal texts. The digits of a single come from its exact binary value,
// written out by std::to_chars, so nothing here depends on the C locale or the floating-point environment.
#include "text/format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace {

// A non-negative decimal value 0.d1 d2 d3 ... × 10^exponent. The digits
// after the stored ones are zeros; no stored digits means zero.
struct Digits {
  static constexpr int kCapacity = 20;
  std::array<char, kCapacity> digit{};
  int count = 0;
  int exponent = 0;

  char At(int i) const { return i >= 0 && i < count ? digit[static_cast<std::size_t>(i)] : '0'; }
};

// Significant digits a single shows: its exact value rounded to 16 digits,
// every digit after them 0.
constexpr int kSingleDigits = 16;
// Significant digits of a single's number text.
constexpr int kNumberTextDigits = 7;

// Rounds digits in place to `keep` significant digits (keep >= 1): one is
// added to the last kept digit when the first dropped one is 5 or more. A
// carry out of the first digit gives "1" one power of ten higher.
void RoundToSignificant(Digits& d, int keep) {
  if (d.count <= keep) return;
  const bool up = d.At(keep) >= '5';
  d.count = keep;
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digit[static_cast<std::size_t>(i)] == '9') --i;
    if (i < 0) {
      d.digit[0] = '1';
      d.count = 1;
      ++d.exponent;
      return;
    }
    ++d.digit[static_cast<std::size_t>(i)];
    d.count = i + 1;
  }
  while (d.count > 0 && d.digit[static_cast<std::size_t>(d.count - 1)] == '0') --d.count;
}

// The first significant digits of a positive value written by std::to_chars
// with `precision` digits after the point, rounded to nearest: as many as
// that gives, at most kSingleDigits + 1.
Digits ScientificDigits(double magnitude, int precision) {
  Digits d;
  std::array<char, 128> text;  // "d.ddd…e-ddd"
  const char* const end =
      std::to_chars(text.data(), text.data() + text.size(), magnitude, std::chars_format::scientific, precision).ptr;
  const char* digit = text.data();
  d.digit[0] = *digit;
  digit += 2;  // past the point
  for (d.count = 1; d.count < std::min(precision + 1, kSingleDigits + 1); ++d.count)
    d.digit[static_cast<std::size_t>(d.count)] = *digit++;
  const char* e = text.data() + 2 + precision;
  int power = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, power);
  d.exponent = power + 1;
  return d;
}

// |x| of a finite single, kept to 16 significant digits: its exact value
// rounded on the 17th digit, 5 and more up. The 17th digit rounded to
// nearest tells it unless it is a 5, which may be a 4 rounded up: then the
// exact digits decide, all of them, since a single's exact value has at most
// 112 significant digits.
Digits SingleDigits(float x) {
  if (x == 0) return Digits{};
  constexpr int kExactPrecision = 111;
  const double magnitude = std::fabs(static_cast<double>(x));
  Digits d = ScientificDigits(magnitude, kSingleDigits);
  if (d.digit[kSingleDigits] == '5') d = ScientificDigits(magnitude, kExactPrecision);
  RoundToSignificant(d, kSingleDigits);
  while (d.count > 0 && d.digit[static_cast<std::size_t>(d.count - 1)] == '0') --d.count;
  return d;
}

Digits WholeDigits(std::uint64_t magnitude) {
  Digits d;
  char reversed[Digits::kCapacity];
  int n = 0;
  while (magnitude != 0) {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  d.exponent = n;
  while (n > 0) d.digit[static_cast<std::size_t>(d.count++)] = reversed[--n];
  while (d.count > 0 && d.digit[static_cast<std::size_t>(d.count - 1)] == '0') --d.count;
  return d;
}

std::uint64_t Magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

void AppendWhole(Text& out, std::uint64_t value) {
  char reversed[Digits::kCapacity];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out += reversed[--n];
}

// An exponent as "E", its sign and at least `minDigits` (1 or 2) digits.
void AppendExponent(Text& out, int exponent, int minDigits = 2) {
  out += 'E';
  out += exponent < 0 ? '-' : '+';
  const auto magnitude = static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent);
  if (magnitude < 10 && minDigits > 1) out += '0';
  AppendWhole(out, magnitude);
}

// What a single that is no number shows; the program never produces one
// on purpose, but a text must still come out.
void AppendNonFinite(Text& out, float x) {
  static const Text infinite = "INF";
  static const Text notANumber = "NAN";
  out += std::isnan(x) ? notANumber : infinite;
}

// ---------------------------------------------------------------------
// Field templates

struct Field {
  std::size_t begin = 0;  // position of the field in the template
  std::size_t end = 0;
  int integerPositions = 0;
  int decimalPositions = 0;
  bool hasPoint = false;
};

bool IsFieldMark(const Text& pattern, std::size_t i) {
  return pattern[i] == '#' || (pattern[i] == '.' && i + 1 < pattern.size() && pattern[i + 1] == '#');
}

// The field that starts at or after `from`; begin == pattern.size() when
// there is none.
Field NextField(const Text& pattern, std::size_t from) {
  Field f;
  std::size_t i = from;
  while (i < pattern.size() && !IsFieldMark(pattern, i)) ++i;
  f.begin = i;
  while (i < pattern.size() && pattern[i] == '#') {
    ++f.integerPositions;
    ++i;
  }
  if (i + 1 < pattern.size() && pattern[i] == '.' && pattern[i + 1] == '#') {
    f.hasPoint = true;
    ++i;
    while (i < pattern.size() && pattern[i] == '#') {
      ++f.decimalPositions;
      ++i;
    }
  }
  f.end = i;
  return f;
}

// Lays out a number in a field of p integer positions: blanks, sign,
// integer digits ("0" when there are none and room is left), then the point
// and the decimals. A number that is as wide as the field or wider gets no
// blanks and no "0".
void LayOut(Text& out, bool negative, const Text& integer, const Text& decimals, int p, bool hasPoint) {
  const int k = static_cast<int>(integer.size());
  const int w = k + (negative ? 1 : 0);
  if (w < p) {
    out.append(static_cast<std::size_t>(p - w - (k == 0 ? 1 : 0)), ' ');
    if (negative) out += '-';
    if (k == 0)
      out += '0';
    else
      out += integer;
  } else {
    if (negative) out += '-';
    out += integer;
  }
  if (hasPoint) {
    out += '.';
    out += decimals;
  }
}

// The value in exponent form: rounded to (p - 1) + decimals significant
// digits, p - 1 of them before the point.
void AppendExponentForm(Text& out, bool negative, Digits d, const Field& f) {
  const int leading = f.integerPositions > 0 ? f.integerPositions - 1 : 0;
  int significant = leading + f.decimalPositions;
  const int integerDigits = significant == 0 ? 1 : leading;
  if (significant == 0) significant = 1;
  RoundToSignificant(d, significant);
  Text integer;
  Text decimals;
  for (int i = 0; i < integerDigits; ++i) integer += d.At(i);
  for (int i = integerDigits; i < significant; ++i) decimals += d.At(i);
  LayOut(out, negative, integer, decimals, f.integerPositions, f.hasPoint);
  AppendExponent(out, d.exponent - integerDigits);
}

// The magnitude rounded to `dec` decimal positions: its integer digits
// (none below 1) and exactly `dec` decimals.
void RoundToDecimals(Digits d, int dec, Text& integer, Text& decimals) {
  const int keep = d.exponent + dec;  // significant digits down to the last decimal
  if (d.count > 0 && keep < 1) {
    // Less than one unit of the last decimal: that unit or nothing.
    const bool unit = keep == 0 && d.At(0) >= '5';
    d = WholeDigits(unit ? 1 : 0);
    if (unit) d.exponent = 1 - dec;
  } else {
    RoundToSignificant(d, keep);
  }
  integer.clear();
  decimals.clear();
  for (int i = 0; i < d.exponent; ++i) integer += d.At(i);
  for (int i = 0; i < dec; ++i) decimals += d.At(d.exponent + i);
}

std::size_t FieldWidth(const Field& f) {
  return static_cast<std::size_t>(f.integerPositions + (f.hasPoint ? 1 + f.decimalPositions : 0));
}

// A value wider than its field, kept to the field's width (see
// FieldOverflow::KeepWidth); `positional` when the template would not show
// it in exponent form.
Text FittedNumber(bool negative, const Digits& d, const Field& f, bool positional) {
  const std::size_t width = FieldWidth(f);
  const Text mark = negative ? "%-" : "%";
  Text out;
  for (int dec = positional ? f.decimalPositions - 1 : -1; dec >= 0; --dec) {
    Text integer, decimals;
    RoundToDecimals(d, dec, integer, decimals);
    out = mark + (integer.empty() && dec == 0 ? Text("0") : integer);
    if (dec > 0) out += '.' + decimals;
    if (out.size() <= width) return Text(width - out.size(), ' ') + out;
  }
  // Mantissa and power of ten, the exponent without a leading zero.
  for (int dec = static_cast<int>(width); dec >= 0; --dec) {
    Digits m = d;
    RoundToSignificant(m, dec + 1);
    out = mark + m.At(0);
    if (dec > 0) out += '.';
    for (int i = 1; i <= dec; ++i) out += m.At(i);
    AppendExponent(out, m.exponent - 1, 1);
    if (out.size() <= width) return Text(width - out.size(), ' ') + out;
  }
  return Text(width, '%');
}

void AppendField(Text& out, const FieldValue& value, const Field& f, FieldOverflow overflow) {
  const bool keepWidth = overflow == FieldOverflow::KeepWidth;
  bool negative = false;
  Digits d;
  if (value.isLong) {
    negative = value.integer < 0;
    d = WholeDigits(Magnitude(value.integer));
  } else {
    negative = value.single < 0;
    if (!std::isfinite(value.single)) {
      Text text = negative ? "%-" : "%";
      AppendNonFinite(text, value.single);
      out += keepWidth && text.size() > FieldWidth(f) ? Text(FieldWidth(f), '%') : text;
      return;
    }
    d = SingleDigits(value.single);
  }

  Text integer, decimals;
  RoundToDecimals(d, f.decimalPositions, integer, decimals);
  const int p = f.integerPositions;
  const int w = static_cast<int>(integer.size()) + (negative ? 1 : 0);
  if (w > p && keepWidth) {
    out += FittedNumber(negative, d, f, w <= p + 4);
    return;
  }
  if (w > p + 4) {
    out += '%';
    AppendExponentForm(out, negative, d, f);
    return;
  }
  if (w > p) out += '%';
  LayOut(out, negative, integer, decimals, p, f.hasPoint);
}

// Appends what one value prints: the literal head when its field is the
// first, the formatted value, and the literal after the field up to the
// next field or the end. `field` moves on to the next field, after the last
// one back to the first.
void AppendPiece(Text& out, const Text& pattern, const Field& first, Field& field, const FieldValue& value,
                 FieldOverflow overflow) {
  if (field.begin == first.begin) out.append(pattern, 0, first.begin);
  AppendField(out, value, field, overflow);
  const Field next = NextField(pattern, field.end);
  out.append(pattern, field.end, next.begin - field.end);
  field = next.begin == pattern.size() ? first : next;
}

}  // namespace

// ---------------------------------------------------------------------

Text NumberText(std::int32_t value) {
  Text out;
  out += value < 0 ? '-' : ' ';
  AppendWhole(out, Magnitude(value));
  return out;
}

Text NumberText(float value) {
  Text out;
  out += value < 0 ? '-' : ' ';
  if (!std::isfinite(value)) {
    AppendNonFinite(out, value);
    return out;
  }
  Digits d = SingleDigits(value);
  if (d.count == 0) {
    out += '0';
    return out;
  }
  RoundToSignificant(d, kNumberTextDigits);
  const int n = d.count;
  const int k = d.exponent;
  if (k > kNumberTextDigits || n - k > kNumberTextDigits) {
    out += d.digit[0];
    if (n > 1) {
      out += '.';
      out.append(d.digit.data() + 1, static_cast<std::size_t>(n - 1));
    }
    AppendExponent(out, k - 1);
  } else if (k >= n) {
    out.append(d.digit.data(), static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(k - n), '0');
  } else if (k > 0) {
    out.append(d.digit.data(), static_cast<std::size_t>(k));
    out += '.';
    out.append(d.digit.data() + k, static_cast<std::size_t>(n - k));
  } else {
    out += '.';
    out.append(static_cast<std::size_t>(-k), '0');
    out.append(d.digit.data(), static_cast<std::size_t>(n));
  }
  return out;
}

Text PlainNumberText(std::int32_t value) { return NumberText(value) + ' '; }

Text PlainNumberText(float value) { return NumberText(value) + ' '; }

std::vector<Text> FormatTemplatePieces(const Text& pattern, std::initializer_list<FieldValue> values,
                                       FieldOverflow overflow) {
  std::vector<Text> pieces;
  pieces.reserve(values.size());
  const Field first = NextField(pattern, 0);
  if (first.begin == pattern.size()) {
    // A template without a field is all literal.
    if (values.size() != 0) pieces.push_back(pattern);
    return pieces;
  }
  Field field = first;
  for (const FieldValue& value : values) AppendPiece(pieces.emplace_back(), pattern, first, field, value, overflow);
  return pieces;
}

Text FormatTemplate(const Text& pattern, std::initializer_list<FieldValue> values, FieldOverflow overflow) {
  const Field first = NextField(pattern, 0);
  if (first.begin == pattern.size()) return values.size() != 0 ? pattern : Text();
  Text out;
  out.reserve(pattern.size() + 8);
  Field field = first;
  for (const FieldValue& value : values) AppendPiece(out, pattern, first, field, value, overflow);
  return out;
}

Text HexText(std::uint32_t value) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  char reversed[8];
  int n = 0;
  do {
    reversed[n++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  Text out;
  while (n > 0) out += reversed[--n];
  return out;
}

Text TwoDigitText(std::int32_t value) {
  const std::uint64_t last = Magnitude(value) % 100;
  return Text{static_cast<char>('0' + last / 10), static_cast<char>('0' + last % 10)};
}
