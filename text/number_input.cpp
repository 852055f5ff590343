// Text to number: the conversion the dialogs and the meter replies use.
// The digits are read by hand and rounded from the exact decimal value, so
// nothing here depends on the C locale or the floating-point environment.
#include "text/number_input.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace {

bool IsInnerBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

int DigitValue(char c, int radix) {
  int v = radix;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (Upper(c) >= 'A' && Upper(c) <= 'F')
    v = Upper(c) - 'A' + 10;
  return v < radix ? v : -1;
}

double ReadRadix(const Text& text, std::size_t i, int radix, bool* overflow) {
  double value = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], radix);
    if (digit < 0) break;
    value = value * radix + digit;
  }
  if (value > 4294967295.0) {
    if (overflow != nullptr) *overflow = true;
    return std::numeric_limits<double>::infinity();
  }
  return value;
}

// Significant digits kept for the conversion. Beyond them one more digit
// stands for all the rest: a 1 when any of them is not zero. That is enough
// to round every decimal text correctly to a double.
constexpr std::size_t kKeptDigits = 780;
// Decimal exponents are counted up to this size; any larger one is out of
// every range anyway.
constexpr long kExponentLimit = 100000;

}  // namespace

double TextToNumber(const Text& text, bool* overflow) {
  if (overflow != nullptr) *overflow = false;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;

  if (i < text.size() && text[i] == '&') {
    const char next = i + 1 < text.size() ? Upper(text[i + 1]) : '\0';
    if (next == 'H') return ReadRadix(text, i + 2, 16, overflow);
    if (next == 'O') return ReadRadix(text, i + 2, 8, overflow);
    if (next >= '0' && next <= '9') return ReadRadix(text, i + 1, 8, overflow);
    return 0;
  }

  const auto skipBlanks = [&] {
    while (i < text.size() && IsInnerBlank(text[i])) ++i;
  };

  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  // Mantissa: significant digits without leading zeros, and the position
  // of the point among them (value = 0.digits × 10^pointPosition).
  std::string digits;
  bool rest = false;  // a non-zero digit beyond the kept ones
  long pointPosition = 0;
  bool seenPoint = false;
  for (;; ++i) {
    skipBlanks();
    if (i >= text.size()) break;
    const char c = text[i];
    if (c == '.' && !seenPoint) {
      seenPoint = true;
    } else if (c >= '0' && c <= '9') {
      if (digits.empty() && c == '0') {
        if (seenPoint && pointPosition > -kExponentLimit) --pointPosition;
      } else {
        if (digits.size() < kKeptDigits)
          digits += c;
        else
          rest = rest || c != '0';
        if (!seenPoint && pointPosition < kExponentLimit) ++pointPosition;
      }
    } else {
      break;
    }
  }

  long exponent = 0;
  if (i < text.size() && (Upper(text[i]) == 'E' || Upper(text[i]) == 'D')) {
    ++i;
    skipBlanks();
    bool exponentNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponentNegative = text[i] == '-';
      ++i;
    }
    for (;; ++i) {
      skipBlanks();
      if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
      if (exponent < kExponentLimit) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exponentNegative) exponent = -exponent;
  }

  if (digits.empty()) return 0;
  const long magnitudeExponent = pointPosition + exponent;  // value < 10^magnitudeExponent
  if (magnitudeExponent > std::numeric_limits<double>::max_exponent10 + 1) {
    if (overflow != nullptr) *overflow = true;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (magnitudeExponent < std::numeric_limits<double>::min_exponent10 - 20) return 0;

  // The digits as a whole number D and the scale with D × 10^scale = value,
  // in the form the standard conversion reads: "D" "e" scale.
  if (rest) digits += '1';
  const long scale = magnitudeExponent - static_cast<long>(digits.size());
  std::array<char, 24> scaleText{};
  const auto written = std::to_chars(scaleText.data(), scaleText.data() + scaleText.size(), scale);
  digits += 'e';
  digits.append(scaleText.data(), written.ptr);

  double value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    if (magnitudeExponent <= 0) return 0;
    if (overflow != nullptr) *overflow = true;
    value = std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

double RoundHalfEven(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= 4503599627370496.0) return value;  // 2^52: whole
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction > 0.5) return below + 1;
  if (fraction < 0.5) return below;
  return std::fmod(below, 2.0) == 0 ? below : below + 1;
}
