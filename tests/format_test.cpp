// Number texts, field templates, hexadecimal texts and the text-to-number
// conversion: the documented examples, the digits taken from the exact
// binary value, correct rounding of decimal texts, and independence of the
// C locale.
#include "text/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

struct TextCase {
  std::string input;  // what was formatted, for the failure message
  Text actual;
  std::string expected;  // UTF-8
};

std::string Tpl(const char* pattern, const char* values) { return std::string(pattern) + " <- " + values; }

Text F(const char* pattern, std::initializer_list<FieldValue> values) {
  return FormatTemplate(Cp437(pattern), values);
}

Text Kept(const char* pattern, std::initializer_list<FieldValue> values) {
  return FormatTemplate(Cp437(pattern), values, FieldOverflow::KeepWidth);
}

void ExpectTexts(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) EXPECT_EQ(Utf8Glyphs(c.actual), c.expected) << c.input;
}

struct NumberCase {
  const char* input;
  double expected;
};

void ExpectNumbers(const std::vector<NumberCase>& cases) {
  for (const NumberCase& c : cases) {
    bool overflow = true;
    const double value = TextToNumber(c.input, &overflow);
    EXPECT_EQ(value, c.expected) << '"' << c.input << '"';
    EXPECT_FALSE(overflow) << '"' << c.input << '"';
  }
}

// Every example the formatting rules give, in one table per conversion.
TEST(FormatTest, DocumentedExamples) {
  ExpectTexts({
      // number text of integers and longs
      {"1016", NumberText(1016), " 1016"},
      {"-5", NumberText(-5), "-5"},
      {"0", NumberText(0), " 0"},
      {"plain 0", PlainNumberText(0), " 0 "},
      {"plain 1016", PlainNumberText(1016), " 1016 "},
      {"plain 20", PlainNumberText(20), " 20 "},
      {"plain 9", PlainNumberText(9), " 9 "},
      {"plain 99", PlainNumberText(99), " 99 "},
      // number text of singles
      {"0.0f", NumberText(0.0f), " 0"},
      {"plain 0.0f", PlainNumberText(0.0f), " 0 "},
      {"plain -1.5f", PlainNumberText(-1.5f), "-1.5 "},
      {"1.5f", NumberText(1.5f), " 1.5"},
      {"-0.25f", NumberText(-0.25f), "-.25"},
      {"0.1f", NumberText(0.1f), " .1"},
      {"2/3", NumberText(2.0f / 3.0f), " .6666667"},
      {"1234567.5f", NumberText(1234567.5f), " 1234568"},
      {"12345678f", NumberText(12345678.0f), " 1.234568E+07"},
      {"10000000f", NumberText(10000000.0f), " 1E+07"},
      {"0.012345678f", NumberText(0.012345678f), " 1.234568E-02"},
      {"0.0000001f", NumberText(0.0000001f), " .0000001"},
      {"0.00000015f", NumberText(0.00000015f), " 1.5E-07"},
      {"123456.78f", NumberText(123456.78f), " 123456.8"},
      {"5/3", NumberText(5.0f / 3.0f), " 1.666667"},
      // field templates
      {Tpl("#.###", "0.5"), F("#.###", {0.5f}), "0.500"},
      {Tpl("#.###", "-0.5"), F("#.###", {-0.5f}), "-.500"},
      {Tpl("#.###", "0"), F("#.###", {0.0f}), "0.000"},
      {Tpl("#.###", "1.2345"), F("#.###", {1.2345f}), "1.235"},
      {Tpl("#.###", "9.9996"), F("#.###", {9.9996f}), "%10.000"},
      {Tpl("#.###", "12.5"), F("#.###", {12.5f}), "%12.500"},
      {Tpl("##.##", "5"), F("##.##", {5.0f}), " 5.00"},
      {Tpl("##.##", "-5"), F("##.##", {-5.0f}), "-5.00"},
      {Tpl("##.##", "0.25"), F("##.##", {0.25f}), " 0.25"},
      {Tpl("##.##", "-0.5"), F("##.##", {-0.5f}), "-0.50"},
      {Tpl("##.##", "123.4"), F("##.##", {123.4f}), "%123.40"},
      {Tpl("###.#", "12.34"), F("###.#", {12.34f}), " 12.3"},
      {Tpl("###.#", "-0.04"), F("###.#", {-0.04f}), " -0.0"},
      {Tpl("###.#", "999.96"), F("###.#", {999.96f}), "%1000.0"},
      {Tpl("#### ", "20"), F("#### ", {20.0f}), "  20 "},
      {Tpl("#### ", "1500"), F("#### ", {1500.0f}), "1500 "},
      {Tpl("#### ", "0"), F("#### ", {0.0f}), "   0 "},
      {Tpl("#####.###", "3.14159"), F("#####.###", {3.14159f}), "    3.142"},
      {Tpl("#####.###", "-12.5"), F("#####.###", {-12.5f}), "  -12.500"},
      {Tpl("#####.###", "123456.78"), F("#####.###", {123456.78f}), "%123456.781"},
      {Tpl(" █ Max####.###", "20"), F(" █ Max####.###", {20.0f}), " █ Max  20.000"},
      {Tpl(" █ Max####.###", "-3.5"), F(" █ Max####.###", {-3.5f}), " █ Max  -3.500"},
      {Tpl(" █ Max####.###", "12345.6"), F(" █ Max####.###", {12345.6f}), " █ Max%12345.600"},
      {Tpl("Letzte Aufz ####.###", "0.001"), F("Letzte Aufz ####.###", {0.001f}), "Letzte Aufz    0.001"},
      {Tpl("Max####.###", "-1234.5"), F("Max####.###", {-1234.5f}), "Max%-1234.500"},
      {Tpl(" █ Aufz####### in###### Sek", "12, 3600"),
       F(" █ Aufz####### in###### Sek", {std::int32_t{12}, std::int32_t{3600}}), " █ Aufz     12 in  3600 Sek"},
      {Tpl("####.###", "123456789"), F("####.###", {123456789.0f}), "% 123.457E+06"},
      // a negative value rounding to zero keeps its sign
      {Tpl("####.###", "-0.0004"), F("####.###", {-0.0004f}), "  -0.000"},
      {Tpl("####.###", "0.0004"), F("####.###", {0.0004f}), "   0.000"},
      {Tpl("####.###", "0.0005"), F("####.###", {0.0005f}), "   0.001"},
      // hexadecimal texts
      {"hex 1016", HexText(1016), "3F8"},
      {"hex 760", HexText(760), "2F8"},
      {"hex 1000", HexText(1000), "3E8"},
      {"hex 744", HexText(744), "2E8"},
      {"hex 65535", HexText(65535), "FFFF"},
      {"hex 0", HexText(0), "0"},
      // two-digit texts: the last two digits, a zero in front below 10
      {"two digits 7", TwoDigitText(7), "07"},
      {"two digits 0", TwoDigitText(0), "00"},
      {"two digits 10", TwoDigitText(10), "10"},
      {"two digits 59", TwoDigitText(59), "59"},
      {"two digits 123", TwoDigitText(123), "23"},
      {"two digits 2026", TwoDigitText(2026), "26"},
      {"two digits 100", TwoDigitText(100), "00"},
      {"two digits -7", TwoDigitText(-7), "07"},
      {"two digits of the lowest long", TwoDigitText(std::numeric_limits<std::int32_t>::min()), "48"},
  });

  ExpectNumbers({
      {" 12.5abc", 12.5},
      {"1 000", 1000},
      {"1,5", 1},
      {"-.25", -0.25},
      {"1e3", 1000},
      {"&H3F8", 1016},
      {"", 0},
      {"abc", 0},
      {"Z", 0},
      {"1 2", 12},
  });
}

TEST(FormatTest, NumberTextEdges) {
  ExpectTexts({
      {"INT32_MIN", NumberText(std::numeric_limits<std::int32_t>::min()), "-2147483648"},
      {"INT32_MAX", NumberText(std::numeric_limits<std::int32_t>::max()), " 2147483647"},
      {"-0.0f has no sign", NumberText(-0.0f), " 0"},
      {"100f", NumberText(100.0f), " 100"},
      {"9999999f, 7 digits before the point", NumberText(9999999.0f), " 9999999"},
      // 999999.96875: rounding to 7 digits carries out of the first digit
      {"999999.96875f", NumberText(999999.96875f), " 1000000"},
      {"-12345678f", NumberText(-12345678.0f), "-1.234568E+07"},
      {"0.5f", NumberText(0.5f), " .5"},
      {"1e-8f, 8 places after the point", NumberText(1e-8f), " 1E-08"},
      {"smallest subnormal", NumberText(std::numeric_limits<float>::denorm_min()), " 1.401298E-45"},
      {"largest single", NumberText(std::numeric_limits<float>::max()), " 3.402823E+38"},
      {"-largest single", NumberText(-std::numeric_limits<float>::max()), "-3.402823E+38"},
      // 16777215 = 2^24 - 1: all 8 digits exact, the 8th rounds up
      {"16777215f", NumberText(16777215.0f), " 1.677722E+07"},
  });
}

TEST(FormatTest, FieldTemplateEdges) {
  ExpectTexts({
      // w exceeds p by exactly 4: still the plain overflow form
      {Tpl("####.###", "12345678"), F("####.###", {12345678.0f}), "%12345678.000"},
      {Tpl("####.###", "-1234567"), F("####.###", {-1234567.0f}), "%-1234567.000"},
      // exponent form, with a carry from the rounding
      {Tpl("####.###", "999999936"), F("####.###", {999999936.0f}), "% 100.000E+07"},
      {Tpl("####.###", "-123456789"), F("####.###", {-123456789.0f}), "%-123.457E+06"},
      {Tpl("####.###", "largest single"), F("####.###", {std::numeric_limits<float>::max()}), "% 340.282E+36"},
      {Tpl("#####.###", "1234567890"), F("#####.###", {1234567890.0f}), "% 1234.568E+06"},
      // with one integer position the mantissa has a "0" (or "-") before the point
      {Tpl("#.###", "123456"), F("#.###", {123456.0f}), "%0.123E+06"},
      {Tpl("#.###", "-123456"), F("#.###", {-123456.0f}), "%-.123E+06"},
      {Tpl("#", "123456"), F("#", {123456.0f}), "%1E+05"},
      // no point: rounded to a whole number
      {Tpl("#### ", "-0.4"), F("#### ", {-0.4f}), "  -0 "},
      {Tpl("#### ", "2.5"), F("#### ", {2.5f}), "   3 "},
      {Tpl("#### ", "-9999.5"), F("#### ", {-9999.5f}), "%-10000 "},
      // digits beyond the 16 significant ones print as 0
      {Tpl("#.####################", "0.1"), F("#.####################", {0.1f}), "0.10000000149011610000"},
      {Tpl("######################", "1e20"), F("######################", {1e20f}), " 100000002004087700000"},
      // longs
      {Tpl("#######", "-12"), F("#######", {std::int32_t{-12}}), "    -12"},
      {Tpl("#######", "0"), F("#######", {std::int32_t{0}}), "      0"},
      {Tpl("#######", "INT32_MIN"), F("#######", {std::numeric_limits<std::int32_t>::min()}), "%-2147483648"},
      {Tpl("######", "INT32_MIN"), F("######", {std::numeric_limits<std::int32_t>::min()}), "%-21475E+05"},
      {Tpl("###", "123456789"), F("###", {std::int32_t{123456789}}), "% 12E+07"},
      {Tpl("##.##", "long 7"), F("##.##", {std::int32_t{7}}), " 7.00"},
      // a point not followed by "#" is a literal character
      {Tpl("Wert ##. Ende", "5"), F("Wert ##. Ende", {5.0f}), "Wert  5. Ende"},
      // more values than fields start the template again
      {Tpl("[##]", "1, 2"), F("[##]", {std::int32_t{1}, std::int32_t{2}}), "[ 1][ 2]"},
  });
}

TEST(FormatTest, PiecesAreTheOutputSplitPerValue) {
  const Text pattern = Cp437(" █ Aufz####### in###### Sek");
  const std::vector<Text> pieces = FormatTemplatePieces(pattern, {std::int32_t{12}, std::int64_t{3600}});
  ASSERT_EQ(pieces.size(), 2U);
  EXPECT_EQ(Utf8Glyphs(pieces[0]), " █ Aufz     12 in");
  EXPECT_EQ(pieces[1], "  3600 Sek");
  EXPECT_EQ(pieces[0] + pieces[1], FormatTemplate(pattern, {std::int32_t{12}, std::int64_t{3600}}));
  EXPECT_EQ(static_cast<unsigned char>(pieces[0][1]), 0xDBU);

  const std::vector<Text> one = FormatTemplatePieces(Cp437("Max####.###"), {-1234.5f});
  ASSERT_EQ(one.size(), 1U);
  EXPECT_EQ(one[0], "Max%-1234.500");
}

// Values wider than their field, kept to the field's width.
TEST(FormatTest, KeepWidthFitsTheNumberIntoItsField) {
  const float largest = std::numeric_limits<float>::max();
  const float infinity = std::numeric_limits<float>::infinity();
  ExpectTexts({
      {Tpl("#####.###", "3.14159, fits"), Kept("#####.###", {3.14159f}), "    3.142"},
      {Tpl("######.#", "-99999.5, fits"), Kept("######.#", {-99999.5f}), "-99999.5"},
      // fewer decimals, rounded
      {Tpl("#####.###", "123456.78"), Kept("#####.###", {123456.78f}), "%123456.8"},
      {Tpl("####.###", "12345.678"), Kept("####.###", {12345.678f}), "%12345.7"},
      {Tpl("####.###", "-1234.5678"), Kept("####.###", {-1234.5678f}), "%-1234.6"},
      {Tpl("#####.###", "-1454371.88"), Kept("#####.###", {-1454371.88f}), "%-1454372"},
      // no decimal left: the point goes too, and a blank keeps the width
      {Tpl("####.###", "-99999"), Kept("####.###", {-99999.0f}), " %-99999"},
      {Tpl("####.###", "99999.97, rounds up to a sixth digit"), Kept("####.###", {99999.97f}), " %100000"},
      // the integer part does not fit, or Widen shows the exponent form:
      // mantissa and power of ten, the exponent without a leading zero
      {Tpl("####.###", "12345678"), Kept("####.###", {12345678.0f}), "%1.23E+7"},
      {Tpl("####.###", "123456789"), Kept("####.###", {123456789.0f}), "%1.23E+8"},
      {Tpl("#####.###", "1234567890"), Kept("#####.###", {1234567890.0f}), "%1.235E+9"},
      {Tpl("####.###", "1e12, carry into a two-digit exponent"), Kept("####.###", {1e12f}), "%1.0E+12"},
      {Tpl("#####.###", "largest single"), Kept("#####.###", {largest}), "%3.40E+38"},
      {Tpl("####.###", "-largest single"), Kept("####.###", {-largest}), " %-3E+38"},
      // exact halves of the last digit shown round away from zero
      {Tpl("#####.###", "251350000"), Kept("#####.###", {251350000.0f}), "%2.514E+8"},
      {Tpl("#####.###", "199950000"), Kept("#####.###", {199950000.0f}), "%2.000E+8"},
      {Tpl("Letzte Aufz ####.###", "161500000"), Kept("Letzte Aufz ####.###", {161500000.0f}),
       "Letzte Aufz %1.62E+8"},
      // longs
      {Tpl("#######", "31622400"), Kept("#######", {std::int32_t{31622400}}), "%3.2E+7"},
      {Tpl("#######", "INT32_MIN"), Kept("#######", {std::numeric_limits<std::int32_t>::min()}), " %-2E+9"},
      {Tpl("######", "-1050000"), Kept("######", {std::int64_t{-1050000}}), "%-1E+6"},
      // not even one digit fits
      {Tpl("###", "123456789"), Kept("###", {std::int32_t{123456789}}), "%%%"},
      {Tpl("##.#", "999.96"), Kept("##.#", {999.96f}), "%%%%"},
      // no number: as Widen shows it when that fits
      {Tpl("#####.###", "infinity"), Kept("#####.###", {infinity}), "%INF"},
      {Tpl("##", "-infinity"), Kept("##", {-infinity}), "%%"},
      // every field keeps its own width; the literals stay in place
      {Tpl(" █ Aufz####### in###### Sek", "31622400, 12"),
       Kept(" █ Aufz####### in###### Sek", {std::int32_t{31622400}, std::int64_t{12}}), " █ Aufz%3.2E+7 in    12 Sek"},
      {Tpl(" █ Aufz####### in###### Sek", "12, -1234567"),
       Kept(" █ Aufz####### in###### Sek", {std::int32_t{12}, std::int64_t{-1234567}}), " █ Aufz     12 in%-1E+6 Sek"},
  });
  const std::vector<Text> pieces = FormatTemplatePieces(Cp437(" █ Aufz####### in###### Sek"),
                                                        {std::int32_t{31622400}, std::int64_t{12}},
                                                        FieldOverflow::KeepWidth);
  ASSERT_EQ(pieces.size(), 2U);
  EXPECT_EQ(Utf8Glyphs(pieces[0]), " █ Aufz%3.2E+7 in");
  EXPECT_EQ(pieces[1], "    12 Sek");
}

// Singles from every binade in the fields of the status rows: the kept text
// has the field's width, is the Widen text when that fits, and otherwise
// shows the number nearest to the value among those with its digits.
TEST(FormatTest, KeepWidthShowsTheNearestNumberWithItsDigits) {
  std::uint32_t state = 4321;
  for (const char* pattern : {"#####.###", "####.###", "#######"}) {
    const std::size_t width = std::string(pattern).size();
    for (int i = 0; i < 3000; ++i) {
      state = state * 1664525U + 1013904223U;
      const float x = std::bit_cast<float>(state);
      if (!std::isfinite(x)) continue;
      const Text kept = Kept(pattern, {x});
      const Text widened = F(pattern, {x});
      ASSERT_EQ(kept.size(), width) << x << " in " << pattern << ": " << kept;
      if (widened.size() == width) {
        EXPECT_EQ(kept, widened) << x << " in " << pattern;
        continue;
      }
      if (kept == Text(width, '%')) continue;
      const std::size_t mark = kept.find('%');
      ASSERT_NE(mark, Text::npos) << x << " in " << pattern << ": " << kept;
      const Text number = kept.substr(mark + 1);
      const std::size_t e = number.find('E');
      const Text mantissa = number.substr(0, e);
      const std::size_t point = mantissa.find('.');
      const int decimals = point == Text::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
      const int exponent = e == Text::npos ? 0 : static_cast<int>(TextToNumber(number.substr(e + 1)));
      const double unit = std::pow(10.0, exponent - decimals);
      const double shown = TextToNumber(number);
      EXPECT_LE(std::fabs(shown - static_cast<double>(x)), unit / 2 * (1 + 1e-12))
          << x << " in " << pattern << ": " << kept;
    }
  }
}

TEST(FormatTest, TextToNumberForms) {
  ExpectNumbers({
      {"\t\n 7", 7},
      {"7\r", 7},
      {"1\r2", 12},
      {"- 5", -5},
      {"+5", 5},
      {"1.5.3", 1.5},
      {"2D2", 200},
      {"2d-2", 0.02},
      {"1 e 3", 1000},
      {"1E+ 2", 100},
      {"1E", 1},
      {"1E+x", 1},
      {".", 0},
      {"-", 0},
      {"E5", 0},
      {"0E999", 0},
      {"000123", 123},
      {"0.000125", 0.000125},
      {"1E-400", 0},
      {"4.9e-324", std::numeric_limits<double>::denorm_min()},
      {"1.7976931348623157E308", std::numeric_limits<double>::max()},
      {"&O17", 15},
      {"&o17", 15},
      {"&17", 15},
      {"&h1f", 31},
      {"&H", 0},
      {"&O8", 0},
      {"&X1", 0},
      {"&HFFFFFFFF", 4294967295.0},
      {"  &H3F8 ", 1016},
  });
}

TEST(FormatTest, TextToNumberOverflow) {
  struct Case {
    const char* input;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"1E400", inf},
      {"-1E400", -inf},
      {"1.8e308", inf},
      {"1e99999999999999999999", inf},
      {"&H100000000", inf},
  };
  for (const Case& c : cases) {
    bool overflow = false;
    EXPECT_EQ(TextToNumber(c.input, &overflow), c.expected) << c.input;
    EXPECT_TRUE(overflow) << c.input;
  }
  EXPECT_EQ(TextToNumber("1E400"), inf);  // no flag asked for
}

// The double nearest to the decimal text, including texts on and near the
// midpoint between two doubles and texts longer than any double needs.
TEST(FormatTest, TextToNumberRoundsCorrectly) {
  ExpectNumbers({
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},  // midpoint: to even
      {"9007199254740993.0000000000000000001", 9007199254740994.0},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"123456.78", 123456.78},
      {"-1234.5", -1234.5},
  });

  // The shortest text of a double reads back as the same double.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 5000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double x = std::bit_cast<double>(state);
    if (!std::isfinite(x)) continue;
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
    const std::string text(buffer, end);
    bool overflow = true;
    EXPECT_EQ(TextToNumber(text, &overflow), x) << text;
    EXPECT_FALSE(overflow) << text;
  }
}

// Reference digits of a single: its exact value written out by the
// standard library, rounded to 16 significant digits (5 and more up).
struct Reference {
  std::string digits;  // without trailing zeros
  int exponent = 0;    // value = 0.digits × 10^exponent
};

Reference RoundDigits(std::string digits, int exponent, std::size_t keep) {
  if (digits.size() > keep) {
    const bool up = digits[keep] >= '5';
    digits.resize(keep);
    if (up) {
      std::size_t i = keep;
      while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
      if (i == 0) {
        digits.insert(digits.begin(), '1');
        digits.pop_back();
        ++exponent;
      } else {
        ++digits[i - 1];
      }
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return {digits, exponent};
}

Reference ExactSixteen(float x) {
  char buffer[200];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(std::fabs(x)),
                                 std::chars_format::scientific, 120)
                       .ptr;
  const std::string text(buffer, end);
  const std::size_t e = text.find('e');
  std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
  return RoundDigits(digits, std::stoi(text.substr(e + 1)) + 1, 16);
}

std::string DigitsOnly(const Text& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

// A field wide enough for 16 significant digits shows exactly the rounded
// exact value of the single, and the number text its first 7.
void ExpectDigitsOfTheExactValue(float x) {
  const Reference sixteen = ExactSixteen(x);
  const int integerPositions = sixteen.exponent > 1 ? sixteen.exponent + 1 : 2;
  const int decimalPositions = 16 - sixteen.exponent > 0 ? 16 - sixteen.exponent : 0;
  Text pattern(static_cast<std::size_t>(integerPositions), '#');
  if (decimalPositions > 0) {
    pattern += '.';
    pattern.append(static_cast<std::size_t>(decimalPositions), '#');
  }
  const Text field = FormatTemplate(pattern, {x});
  EXPECT_EQ(DigitsOnly(field), sixteen.digits) << "x = " << static_cast<double>(x) << " in " << pattern;
  EXPECT_EQ(field.find('%'), Text::npos) << field;

  const Reference seven = RoundDigits(sixteen.digits, sixteen.exponent, 7);
  const Text number = NumberText(x);
  EXPECT_EQ(DigitsOnly(number.substr(0, number.find('E'))), seven.digits) << "x = " << static_cast<double>(x);
  EXPECT_EQ(number[0], x < 0 ? '-' : ' ');
}

// Singles from every binade.
TEST(FormatTest, DigitsComeFromTheExactValue) {
  std::uint32_t state = 12345;
  for (int i = 0; i < 5000; ++i) {
    state = state * 1664525U + 1013904223U;
    const float x = std::bit_cast<float>(state);
    if (!std::isfinite(x) || x == 0) continue;
    ExpectDigitsOfTheExactValue(x);
  }
}

// Singles whose 17th digit decides the 16th by a narrow margin, and the
// longest exact values.
TEST(FormatTest, DigitsOfSinglesAtTheRoundingEdge) {
  const std::uint32_t cases[] = {
      0x33800000,  // 2^-24, exactly 5.9604644775390625e-8: the 5 rounds up, not to the even 2
      0xB3800000,  // its negative
      0x3B1A11DF,  // 17th digit 4, then 535…: to nearest the 17th shows a 5, yet the 16th stays
      0x612E7696,  // 17th digit 5, then more: up
      0x00000001,  // the smallest subnormal, 112 significant digits
      0x007FFFFF,  // the largest subnormal
      0x7F7FFFFF,  // the largest single
  };
  for (const std::uint32_t bits : cases) ExpectDigitsOfTheExactValue(std::bit_cast<float>(bits));
}

TEST(FormatTest, RoundHalfEven) {
  struct Case {
    double value;
    double expected;
  };
  const Case cases[] = {
      {0.5, 0},   {1.5, 2},      {2.5, 2},     {-0.5, 0},          {-1.5, -2},        {-2.5, -2},
      {2.4999, 2}, {3.7, 4},     {-3.7, -4},   {0.49999999999999994, 0}, {4503599627370497.0, 4503599627370497.0},
      {1e300, 1e300}, {7, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundHalfEven(c.value), c.expected) << c.value;
}

// A locale with a decimal comma changes nothing.
TEST(FormatTest, GermanLocaleChangesNothing) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const auto sample = [] {
    return Utf8Glyphs(NumberText(1.5f) + NumberText(-0.25f) + NumberText(12345678.0f) +
                      FormatTemplate(Cp437(" █ Max####.###"), {-3.5f}) + FormatTemplate("#.###", {0.5f})) +
           std::to_string(TextToNumber("12.5") == 12.5) + std::to_string(TextToNumber("1,5") == 1);
  };
  const std::string inC = sample();
  const char* german = nullptr;
  std::string localeDir;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
    german = std::setlocale(LC_ALL, name);
    if (german != nullptr) break;
  }
  if (german == nullptr) {
    // Not installed: compile one for this test (Debian's locales package
    // has the sources).
    char pattern[] = "/tmp/qelvo-locale-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      localeDir = pattern;
      const std::string& dir = localeDir;
      const std::string command = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) {
        setenv("LOCPATH", dir.c_str(), 1);
        german = std::setlocale(LC_ALL, "de_DE.UTF-8");
      }
    }
  }
  if (german == nullptr) GTEST_SKIP() << "no German locale installed";
  ASSERT_EQ(std::localeconv()->decimal_point[0], ',') << "the German locale is in effect";
  const std::string inGerman = sample();
  std::setlocale(LC_ALL, saved.c_str());
  if (!localeDir.empty()) std::filesystem::remove_all(localeDir);
  EXPECT_EQ(inGerman, inC);
  EXPECT_EQ(inC, " 1.5-.25 1.234568E+07 █ Max  -3.5000.50011");
}

}  // namespace
