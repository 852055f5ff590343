// Evaluation of Metex replies: which 14 characters count, the mode, value
// and unit fields, and which replies are taken, stand for the previous one,
// are asked again or not answered.
#include "acquisition/metex_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* Name(MetexReplyCase kind) {
  switch (kind) {
    case MetexReplyCase::BlankField: return "blank field";
    case MetexReplyCase::InvalidValue: return "invalid value";
    case MetexReplyCase::Valid: return "valid";
  }
  return "?";
}

TEST(MetexReply, Cases) {
  struct Case {
    const char* what;
    std::string collected;
    std::string previousRaw;
    std::string raw;  // kept as the previous reply
    std::string mode, unit;
    MetexReplyCase kind;
    float value;  // checked when valid
  };
  const std::string full = "DC  0.123   V\r";
  const std::string previous = "DC -2.000   V\r";
  const Case cases[] = {
      {"14 characters", full, "", full, "DC ", "  V", MetexReplyCase::Valid, 0.123f},
      {"negative value", "DC -1.250   V\r", "", "DC -1.250   V\r", "DC ", "  V", MetexReplyCase::Valid, -1.25f},
      {"AC millivolts", "AC  1.500  mV\r", "", "AC  1.500  mV\r", "AC ", " mV", MetexReplyCase::Valid, 1.5f},
      {"no decimal point in the 1000 V range", "DC  1000    V\r", "", "DC  1000    V\r", "DC ", "  V",
       MetexReplyCase::Valid, 1000.0f},
      {"a point after the digits", "DC  1234.   V\r", "", "DC  1234.   V\r", "DC ", "  V", MetexReplyCase::Valid,
       1234.0f},
      {"character 10 may carry the unit's prefix", "OH  1.000KOhm\r", "", "OH  1.000KOhm\r", "OH ", "Ohm",
       MetexReplyCase::Valid, 1.0f},
      {"a unit written from the left", "DC  1.000 V  \r", "", "DC  1.000 V  \r", "DC ", "V  ", MetexReplyCase::Valid,
       1.0f},
      // Only the last 14 characters count.
      {"garbage before a reply", "xyzAC  1.500  mV\r", "", "AC  1.500  mV\r", "AC ", " mV", MetexReplyCase::Valid,
       1.5f},
      {"an older reply before the newest", "DC  9.999   V\r" + full, "", full, "DC ", "  V", MetexReplyCase::Valid,
       0.123f},
      {"line noise before a reply", "\xFF\x80\x01" + full, previous, full, "DC ", "  V", MetexReplyCase::Valid,
       0.123f},
      // A collection shorter than a reply stands for the previous reply.
      {"short reply: the previous one again", "1.2 V\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid,
       -2.0f},
      {"13 characters are short", full.substr(1), previous, previous, "DC ", "  V", MetexReplyCase::Valid, -2.0f},
      {"carriage return alone", "\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid, -2.0f},
      {"first short reply: empty texts, value 0", "1.2 V\r", "", "", "", "", MetexReplyCase::Valid, 0.0f},
      // So does a reply out of its layout: its mode, value and unit are not
      // taken. Where the last 14 characters are read from the wrong place
      // (two blanks too many, a character doubled), the mode or the value
      // field shows it.
      {"two blanks too many", "DC  1.234     V\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid, -2.0f},
      {"a character doubled", "DC  1.2334   V\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid, -2.0f},
      {"noise in the mode field", " ^>  1.234  V\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid, -2.0f},
      {"noise in the unit field", "DC  1.234 /( V\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid,
       -2.0f},
      {"a digit in the mode field", "  1.234     V\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid, -2.0f},
      {"a letter among the digits", "DC  1.2x4   V\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid,
       -2.0f},
      {"a blank among the digits", "DC  12 34   V\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid,
       -2.0f},
      {"two decimal points", "DC  1.2.3   V\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid, -2.0f},
      {"decimal comma", "DC  1,234   V\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid, -2.0f},
      {"plus sign", "DC +1.000   V\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid, -2.0f},
      {"exponent", "DC 1.0E3   kV\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid, -2.0f},
      {"blank mode with a decimal comma", "    1,000   V\r", previous, previous, "DC ", "  V", MetexReplyCase::Valid,
       -2.0f},
      {"out of layout before the first reply", "DC  1,234   V\r", "", "", "", "", MetexReplyCase::Valid, 0.0f},
      // Blank fields: the meter was not asked.
      {"blank mode", "    1.000   V\r", "", "    1.000   V\r", "   ", "  V", MetexReplyCase::BlankField, 0},
      {"blank unit", "DC  1.000    \r", "", "DC  1.000    \r", "DC ", "   ", MetexReplyCase::BlankField, 0},
      {"all blank", "             \r", full, "             \r", "   ", "   ", MetexReplyCase::BlankField, 0},
      {"short reply after a blank one", "V\r", "    1.000   V\r", "    1.000   V\r", "   ", "  V",
       MetexReplyCase::BlankField, 0},
      // The display shows no number: mode and unit are taken, the meter is
      // asked again.
      {"overload", "DC   OL     V\r", "", "DC   OL     V\r", "DC ", "  V", MetexReplyCase::InvalidValue, 0},
      {"negative overload", "DC -O.L     V\r", "", "DC -O.L     V\r", "DC ", "  V", MetexReplyCase::InvalidValue, 0},
      {"blank value field", "DC          V\r", "", "DC          V\r", "DC ", "  V", MetexReplyCase::InvalidValue, 0},
  };
  for (const Case& c : cases) {
    const MetexReply reply = ParseMetexReply(c.collected, c.previousRaw);
    EXPECT_EQ(reply.raw, c.raw) << c.what;
    EXPECT_EQ(reply.mode, c.mode) << c.what;
    EXPECT_EQ(reply.unit, c.unit) << c.what;
    EXPECT_STREQ(Name(reply.kind), Name(c.kind)) << c.what;
    if (c.kind == MetexReplyCase::Valid) {
      EXPECT_EQ(reply.value, c.value) << c.what;
    }
  }
}

}  // namespace
