// The replies of the Fluke 187/189 and 287/289 to "QM": every unit and
// state each series sends, the acknowledgements, the replies that are
// refused, and the replies found in a stream. The 28x replies of the first
// table are the examples of Fluke's 289/287 remote interface notes (as
// libsigrok's fluke-dmm driver was checked against them); the 18x forms are
// those of Fluke's 189/187 notes and the words libsigrok's driver reads.
#include "acquisition/fluke_reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "acquisition/lcd_decode.h"
#include "support/frame_readings.h"
#include "support/frame_stream.h"

namespace {

// Single bytes of code page 437: the micro sign, the capital omega, the small delta and the degree
// sign. Expected unit texts are three bytes wide, so " " + degree + "F" fits where the two-byte
// UTF-8 form would not. They are joined with + because a hexadecimal escape takes in every
// hexadecimal digit that follows: the F or C of a temperature, or the F of "F ", written in the
// same literal would become part of the escape.
const std::string micro = "\xE6", ohm = "\xEA", delta = "\xEB", degree = "\xF8";

// An acknowledged reply with its reading line.
std::string Ok(const std::string& line) { return "0\r" + line + "\r"; }

// Runs one table through either series' parser. Each row holds a whole frame, the number in the
// unit as displayed, the mode text and the unit text.
void ExpectValues(const std::vector<ValueCase>& cases, ParseFrame parse) {
  for (const ValueCase& c : cases) {
    // "before" is no reply of either series, so nothing expected below can have come from the
    // previous reply.
    const FrameReading r = parse(c.frame, "before");
    ExpectReading(c, r, c.what);
    // An accepted reply has to replace "before" in raw. The acknowledgement test further down
    // checks the opposite case, where raw keeps the old reply.
    EXPECT_EQ(c.frame, r.raw) << c.what << ": the reply is kept as the previous one";
  }
}

// The 28x sends base units with an exponent, and the expected number is scaled to the display's
// prefix: 979.0E-6 with ADC becomes 979.0 in microamperes, and -0.023E-3 with VDC stays -0.023 but
// in millivolts. The diode row differs from a DC voltage only in its fourth field: GOOD_DIODE
// replaces the unit V by the delta, while the mode remains "DC ".
TEST(Fluke28xReply, ReadsTheRepliesOfFlukesNotes) {
  ExpectValues(
      {
          {"DC microvolts", Ok("-0.023E-3,VDC,NORMAL,NONE"), -0.023f, "DC ", "mV "},
          {"AC millivolts", Ok("0.255E-3,VAC,NORMAL,NONE"), 0.255f, "AC ", "mV "},
          {"DC volts", Ok("9.323E0,VDC,NORMAL,NONE"), 9.323f, "DC ", " V "},
          {"AC volts", Ok("58.99E0,VAC,NORMAL,NONE"), 58.99f, "AC ", " V "},
          {"AC millivolts, engineering prefix", Ok("262.39E-3,VAC,NORMAL,NONE"), 262.39f, "AC ", "mV "},
          {"hertz on the positive edge", Ok("63.679E0,Hz,NORMAL,POSITIVE_EDGE"), 63.679f, "   ", " Hz"},
          {"degrees Fahrenheit", Ok("75.0E0,FAR,NORMAL,NONE"), 75.0f, "   ", " " + degree + "F"},
          {"degrees Celsius", Ok("23.9E0,CEL,NORMAL,NONE"), 23.9f, "   ", " " + degree + "C"},
          {"ohms", Ok("50.75E0,OHM,NORMAL,NONE"), 50.75f, "   ", " " + ohm + " "},
          {"ohms, one digit more", Ok("50.762E0,OHM,NORMAL,NONE"), 50.762f, "   ", " " + ohm + " "},
          {"microfarads", Ok("0.95E-6,F,NORMAL,NONE"), 0.95f, "   ", micro + "F "},
          {"the diode test", Ok("0.5498E0,VDC,NORMAL,GOOD_DIODE"), 0.5498f, "DC ", " " + delta + " "},
          {"DC microamperes", Ok("979.0E-6,ADC,NORMAL,NONE"), 979.0f, "DC ", micro + "A "},
      },
      ReadFluke28xReply);
}

// Where the exponent is itself a display prefix the digits pass unchanged, as 4.7012E3 OHM gives
// 4.7012 with K. Otherwise the number is rescaled: 1.5E1 becomes 15.0 V, and 470E-12 F becomes
// 0.47 nF because nano is the smallest prefix shown. The bare units V and A have a blank mode,
// whereas dBm and dBV count as AC. The last row shows that the fourth field may be absent for a
// voltage; for OHM it may not, as the table of states without a number shows.
TEST(Fluke28xReply, ReadsEveryUnit) {
  ExpectValues(
      {
          {"DC amperes", Ok("-1.2345E0,ADC,NORMAL,NONE"), -1.2345f, "DC ", " A "},
          {"AC milliamperes", Ok("123.45E-3,AAC,NORMAL,NONE"), 123.45f, "AC ", "mA "},
          {"AC+DC volts show as AC", Ok("230.01E0,VAC_PLUS_DC,NORMAL,NONE"), 230.01f, "AC ", " V "},
          {"AC+DC amperes show as AC", Ok("1.500E0,AAC_PLUS_DC,NORMAL,NONE"), 1.5f, "AC ", " A "},
          {"a peak in volts", Ok("325.1E0,V,NORMAL,NONE"), 325.1f, "   ", " V "},
          {"a peak in amperes", Ok("-2.10E0,A,NORMAL,NONE"), -2.1f, "   ", " A "},
          {"kilo-ohms", Ok("4.7012E3,OHM,NORMAL,NONE"), 4.7012f, "   ", "K" + ohm + " "},
          {"megohms", Ok("10.05E6,OHM,NORMAL,NONE"), 10.05f, "   ", "M" + ohm + " "},
          {"low ohms", Ok("0.512E0,OHM,NORMAL,LO_OHMS"), 0.512f, "   ", " " + ohm + " "},
          {"nanosiemens in the meter's words", Ok("12.34E-9,SIE,NORMAL,NONE"), 12.34f, "   ", "nS "},
          {"kilohertz", Ok("1.0002E3,Hz,NORMAL,NONE"), 1.0002f, "   ", "KHz"},
          {"a pulse width in the meter's words", Ok("2.500E-3,S,NORMAL,NONE"), 2.5f, "   ", "ms "},
          {"nanofarads", Ok("100.0E-9,F,NORMAL,NONE"), 100.0f, "   ", "nF "},
          {"millifarads", Ok("9.99E-3,F,NORMAL,NONE"), 9.99f, "   ", "mF "},
          {"a duty cycle", Ok("49.99E0,PCT,NORMAL,NONE"), 49.99f, "   ", " % "},
          {"dBm in the meter's words", Ok("-12.3E0,dBm,NORMAL,NONE"), -12.3f, "AC ", "dBm"},
          {"dBV in the meter's words", Ok("4.56E0,dBV,NORMAL,NONE"), 4.56f, "AC ", "dBV"},
          // Exponents that are no prefix of the display are shown in the
          // next smaller prefix (nano for smaller ones).
          {"an exponent between prefixes", Ok("1.5E1,VDC,NORMAL,NONE"), 15.0f, "DC ", " V "},
          {"picofarads in nanofarads", Ok("470E-12,F,NORMAL,NONE"), 0.47f, "   ", "nF "},
          {"a plus sign and no exponent", Ok("+1.25,VDC,NORMAL,NONE"), 1.25f, "DC ", " V "},
          {"minus zero keeps its sign", Ok("-0.000E0,VDC,NORMAL,NONE"), -0.0f, "DC ", " V "},
          {"no attribute", Ok("1.000E0,VDC,NORMAL"), 1.0f, "DC ", " V "},
      },
      ReadFluke28xReply);
}

// Continuity shows the resistance the meter measures, with its symbol.
TEST(Fluke28xReply, ContinuityShowsTheResistance) {
  // The three attributes must give the same reading. Even OPEN_CIRCUIT keeps the 12.3 ohms that
  // came with it and is not turned into an overload.
  for (const char* attribute : {"OPEN_CIRCUIT", "SHORT_CIRCUIT", "GLITCH_CIRCUIT"}) {
    const FrameReading r = ReadFluke28xReply(Ok(std::string("12.3E0,OHM,NORMAL,") + attribute), "");
    ExpectReading({attribute, "", 12.3f, "   ", " " + ohm + " "}, r, attribute);
    // The unit text is that of a plain resistance, so this flag is what tells continuity apart
    // from it.
    EXPECT_TRUE(r.quantity.Has(meter_flag::kContinuity)) << attribute;
  }
  // The counter-check uses the same number and unit with NONE, which ties the flag to the
  // attribute and not to OHM or to a low value.
  EXPECT_FALSE(ReadFluke28xReply(Ok("12.3E0,OHM,NORMAL,NONE"), "").quantity.Has(meter_flag::kContinuity));
}

// A reply without a number is a whole reply of the meter: what it shows
// is kept (the unit of an overload), and the meter is asked again.
struct ShownCase {
  const char* what;
  std::string frame;
  // Three characters like the unit, all blanks when the reply names no coupling or its unit is
  // unknown.
  const char* mode;
  std::string unit;
};

// Counterpart of ExpectValues for replies that are well formed but give no number. They must come
// back as AskAgain, not as refused, and still carry the mode and unit they name.
void ExpectShown(const std::vector<ShownCase>& cases, ParseFrame parse) {
  for (const ShownCase& c : cases) {
    const FrameReading r = parse(c.frame, "before");
    EXPECT_EQ(FrameUse::AskAgain, r.use) << c.what;
    // The check compares with ==, so kUndecodable has to be a value equal to itself; a NaN would
    // fail every row.
    EXPECT_EQ(kUndecodable, r.value) << c.what;
    EXPECT_EQ(c.mode, r.Mode()) << c.what;
    EXPECT_EQ(c.unit, r.Unit()) << c.what;
  }
}

// The state decides before the number does: BLANK and INVALID come with 0.000E0, which would
// otherwise pass for a measured zero, and the overload figure 9.99999999E+37 would still fit a
// float. NORMAL alone is not enough either. OHM also needs an attribute known for resistance, so a
// missing one or POSITIVE_EDGE asks again, and 1.0E+20 is turned down for its size. An unknown
// unit blanks the mode as well as the unit.
TEST(Fluke28xReply, StatesWithoutANumberAskAgain) {
  ExpectShown(
      {
          {"volts overload, from Fluke's notes", Ok("+9.99999999E+37,VDC,OL,NONE"), "DC ", " V "},
          {"ohms overload, from Fluke's notes", Ok("+9.99999999E+37,OHM,OL,NONE"), "   ", " " + ohm + " "},
          {"negative overload", Ok("-9.99999999E+37,ADC,OL_MINUS,NONE"), "DC ", " A "},
          {"open thermocouple", Ok("+9.99999999E+37,CEL,OPEN_TC,NONE"), "   ", " " + degree + "C"},
          {"blank display", Ok("0.000E0,VAC,BLANK,NONE"), "AC ", " V "},
          {"capacitor discharging", Ok("0.000E-6,F,DISCHARGE,NONE"), "   ", micro + "F "},
          {"invalid", Ok("0.000E0,VDC,INVALID,NONE"), "DC ", " V "},
          {"a state of no name", Ok("1.000E0,VDC,SOMETHING,NONE"), "DC ", " V "},
          {"ohms with an attribute of no resistance reading", Ok("1.0E0,OHM,NORMAL,POSITIVE_EDGE"), "   ",
           " " + ohm + " "},
          {"ohms without attribute", Ok("1.0E0,OHM,NORMAL"), "   ", " " + ohm + " "},
          {"a number beyond every range", Ok("1.0E+20,VDC,NORMAL,NONE"), "DC ", " V "},
          {"a unit of no name shows nothing", Ok("1.0E0,VOLTS,NORMAL,NONE"), "   ", "   "},
      },
      ReadFluke28xReply);
}

// Here the prefix is part of the unit word, so the number is taken as sent: "+4.7012 kOhms" gives
// 4.7012 with K. The word after the unit sets the mode, and AC+DC is reduced to AC as for the 28x.
// More than one blank may separate number and unit.
TEST(Fluke18xReply, ReadsEveryUnit) {
  ExpectValues(
      {
          {"degrees Celsius, as Fluke's notes show", Ok("QM,+0023.0 Deg C"), 23.0f, "   ", " " + degree + "C"},
          {"degrees Fahrenheit", Ok("QM,-004.5 Deg F"), -4.5f, "   ", " " + degree + "F"},
          {"DC volts", Ok("QM,+1.2345 V DC"), 1.2345f, "DC ", " V "},
          {"DC millivolts", Ok("QM,-123.45 mV DC"), -123.45f, "DC ", "mV "},
          {"AC volts", Ok("QM,+230.12 V AC"), 230.12f, "AC ", " V "},
          {"AC+DC volts show as AC", Ok("QM,+12.345 V AC+DC"), 12.345f, "AC ", " V "},
          {"AC millivolts", Ok("QM,+45.67 mV AC"), 45.67f, "AC ", "mV "},
          {"DC amperes", Ok("QM,+1.234 A DC"), 1.234f, "DC ", " A "},
          {"AC milliamperes", Ok("QM,+12.345 mA AC"), 12.345f, "AC ", "mA "},
          {"DC microamperes", Ok("QM,-500.00 uA DC"), -500.0f, "DC ", micro + "A "},
          {"AC+DC amperes", Ok("QM,+2.000 A AC+DC"), 2.0f, "AC ", " A "},
          {"ohms", Ok("QM,+123.45 Ohms"), 123.45f, "   ", " " + ohm + " "},
          {"kilo-ohms", Ok("QM,+4.7012 kOhms"), 4.7012f, "   ", "K" + ohm + " "},
          {"megohms", Ok("QM,+10.05 MOhms"), 10.05f, "   ", "M" + ohm + " "},
          {"nanofarads", Ok("QM,+10.00 nFarads"), 10.0f, "   ", "nF "},
          {"microfarads", Ok("QM,+0.950 uFarads"), 0.95f, "   ", micro + "F "},
          {"millifarads", Ok("QM,+1.23 mFarads"), 1.23f, "   ", "mF "},
          {"hertz", Ok("QM,+50.00 Hz"), 50.0f, "   ", " Hz"},
          {"kilohertz", Ok("QM,+1.0000 kHz"), 1.0f, "   ", "KHz"},
          {"a duty cycle", Ok("QM,+49.9 %"), 49.9f, "   ", " % "},
          {"dBV in the meter's words", Ok("QM,-12.34 dBV"), -12.34f, "AC ", "dBV"},
          {"dBm in the meter's words", Ok("QM,+3.21 dBm"), 3.21f, "AC ", "dBm"},
          {"nanosiemens in the meter's words", Ok("QM,+12.3 nS"), 12.3f, "   ", "nS "},
          {"a pulse width in the meter's words", Ok("QM,+2.500 ms"), 2.5f, "   ", "ms "},
          {"an exponent", Ok("QM,+1.2345E+0 V DC"), 1.2345f, "DC ", " V "},
          {"blanks between number and unit", Ok("QM,+1.5  V DC"), 1.5f, "DC ", " V "},
      },
      ReadFluke18xReply);
}

// The words "Out of range." stand in place of the number, and blanks before them or before the
// unit are optional. A unit is matched together with its coupling: "Ohms DC" is not read as ohms
// with a stray word, but loses its unit and its valid number 1.000.
TEST(Fluke18xReply, AnOverloadOrAnUnknownUnitAsksAgain) {
  ExpectShown(
      {
          {"ohms out of range", Ok("QM,  Out of range. Ohms"), "   ", " " + ohm + " "},
          {"kilo-ohms out of range", Ok("QM,Out of range.kOhms"), "   ", "K" + ohm + " "},
          {"volts out of range", Ok("QM,Out of range. V DC"), "DC ", " V "},
          {"a unit of no name shows nothing", Ok("QM,+1.000 Volts"), "   ", "   "},
          {"a coupling after a unit that has none", Ok("QM,+1.000 Ohms DC"), "   ", "   "},
          {"a coupling of no name", Ok("QM,+1.000 V XY"), "   ", "   "},
      },
      ReadFluke18xReply);
}

// An acknowledgement other than "0" carries no reading: the meter is asked
// again, and what the previous reply showed stays shown.
TEST(FlukeReply, AnAcknowledgementOtherThanZeroAsksAgain) {
  // Each series needs a previous reply in its own form, because the mode and unit expected after a
  // bare acknowledgement are those read from that reply.
  const struct {
    ParseFrame parse;
    std::string previous;
    const char* mode;
    std::string unit;
  } series[] = {
      {ReadFluke18xReply, Ok("QM,+1.2345 mV DC"), "DC ", "mV "},
      {ReadFluke28xReply, Ok("0.255E-3,VAC,NORMAL,NONE"), "AC ", "mV "},
  };
  for (const auto& s : series) {
    for (const char* ack : {"1\r", "2\r", "5\r", "9\r"}) {
      const FrameReading r = s.parse(ack, s.previous);
      EXPECT_EQ(FrameUse::AskAgain, r.use) << ack;
      EXPECT_EQ(kUndecodable, r.value) << ack;
      EXPECT_EQ(s.mode, r.Mode()) << ack;
      EXPECT_EQ(s.unit, r.Unit()) << ack;
      // If raw became "1\r" here, a second such acknowledgement in a row would find no unit to
      // keep.
      EXPECT_EQ(s.previous, r.raw) << ack << ": the previous reply stays the previous one";
      // With no previous reply there is nothing to carry over: the unit is blank, but the result
      // is still AskAgain and not a refusal.
      const FrameReading first = s.parse(ack, "");
      EXPECT_EQ(FrameUse::AskAgain, first.use) << ack << " before any reply";
      EXPECT_EQ("   ", first.Unit()) << ack << " before any reply";
    }
  }
}

TEST(FlukeReply, RepliesOutOfTheirFormAreRefused) {
  ExpectRefused(
      {
          {"18x without QM", Ok("+1.2345 V DC"), 0},
          {"18x, no blank after the number", Ok("QM,+1.2345"), 0},
          {"18x, a number that is none", Ok("QM,+1.2.3 V DC"), 0},
          {"18x, letters in the number", Ok("QM,+1.2x V DC"), 0},
          {"18x, an exponent without digits", Ok("QM,+1.2E V DC"), 0},
          {"18x, an empty reading line", "0\r\r", 0},
          {"18x, an acknowledgement as reading line", "0\r0\r", 0},
          {"18x, a carriage return missing", "0\rQM,+1.2345 V DC", 0},
      },
      ReadFluke18xReply);
  // Three or four fields are accepted, so two and five mark the limits. The acknowledgement must
  // be a single digit directly before its carriage return.
  ExpectRefused(
      {
          {"28x, the 18x's form", Ok("QM,+1.2345 V DC"), 0},
          {"28x, one field", Ok("1.000E0"), 0},
          {"28x, two fields", Ok("1.000E0,VDC"), 0},
          {"28x, five fields", Ok("1.000E0,VDC,NORMAL,NONE,NONE"), 0},
          {"28x, a number that is none", Ok("1.0.0E0,VDC,NORMAL,NONE"), 0},
          {"28x, no number", Ok(",VDC,NORMAL,NONE"), 0},
          {"28x, no acknowledgement", "1.000E0,VDC,NORMAL,NONE\r", 0},
          {"28x, an acknowledgement of two digits", "00\r1.000E0,VDC,NORMAL,NONE\r", 0},
      },
      ReadFluke28xReply);
}

// Where a reply stands in the bytes received so far.
TEST(FlukeReply, FindsRepliesInTheBytes) {
  // After the bytes, a row gives the offset where a reply starts or up to which bytes can be
  // dropped, whether it is whole, its length, and whether a begun reply waits for more bytes.
  // "0\rQM,+1.0 V DC\r" is 2 + 12 + 1 = 15 bytes long. An acknowledgement other than 0 is whole
  // after 2 bytes, as no line follows it. The offset 82 is the 2 bytes of "0\r" plus 80
  // characters, the longest line; with its carriage return the next reply starts at 83.
  const std::vector<SearchCase> cases = {
      {"nothing", "", 0, false, 0, false},
      {"an acknowledgement on the way", "0", 0, false, 0, true},
      {"the reading line on the way", "0\r1.0E0,VDC", 0, false, 0, true},
      {"a whole reply", "0\r1.0E0,VDC,NORMAL,NONE\r", 0, true, 24, false},
      {"a whole reply with the next begun", "0\rQM,+1.0 V DC\r0\rQM", 0, true, 15, false},
      {"a refusal", "1\r", 0, true, 2, false},
      {"a refusal before a reply", "2\r0\rQM,+1.0 V DC\r", 0, true, 2, false},
      {"the tail of a line before a reply", "VDC,NORMAL,NONE\r0\r1.0E0,VDC,NORMAL,NONE\r", 16, true, 24, false},
      {"noise before a reply", "#%+0\rQM,+1.0 V DC\r", 3, true, 15, false},
      // Its reading line is refused, and the reply after it found.
      {"the end of a torn line reads as an acknowledgement", "E+0\r0\rQM,+1.0 V DC\r", 2, true, 4, false},
      {"noise without a reply", "#%&*", 4, false, 0, false},
      {"a digit inside noise", "#5%&", 4, false, 0, false},
      {"a line too long stands for no reply", "0\r" + std::string(kFlukeLongestLine, 'x'), 82, false, 0, false},
      {"a reply after a line too long",
       "0\r" + std::string(kFlukeLongestLine, 'x') + "\r0\rQM,+1.0 V DC\r", 83, true, 15, false},
  };
  // One finder serves both series because it looks only at acknowledgements, carriage returns and
  // line length; judging the contents is left to the two parsers.
  ExpectSearches(cases, FindFlukeReply);
}

// A stream as the collection loop reads it: noise, refusals, a torn reply
// and an overload between the readings.
TEST(FlukeReply, ReadsTheReadingsOfAStream) {
  // The torn "QM,+2." has no unit and is refused. In "E+0\r" the 0 pairs with the next
  // acknowledgement to "0\r0\r", which is refused too; -4.5 is read only if that refusal leaves
  // the second "0\r" in the buffer, as the reading line would otherwise have no acknowledgement.
  const std::string stream18x = "#%" + Ok("QM,+1.0000 V DC") + "1\r" + Ok("QM,Out of range. V DC") + "0\rQM,+2." +
                                "\r" + Ok("QM,+345.67 mV DC") + "E+0\r" + Ok("QM,-4.5000 V DC");
  // The values come without units, so 345.67 is in millivolts between two readings in volts.
  EXPECT_EQ((std::vector<float>{1.0f, 345.67f, -4.5f}), StreamValues(stream18x, FindFlukeReply, ReadFluke18xReply));
  // The cut line "2.0E0,VDC,NOR" still has three fields, but NOR is not the state NORMAL, so its
  // 2.0 must not appear among the values. The last reading, -4.5E-3 V, arrives as -4.5 because it
  // is scaled to millivolts.
  const std::string stream28x = "\r\r" + Ok("1.0E0,VDC,NORMAL,NONE") + "2\r" + Ok("+9.99999999E+37,VDC,OL,NONE") +
                                "0\r2.0E0,VDC,NOR\r" + Ok("3.0E0,VDC,NORMAL,NONE") + Ok("-4.5E-3,VDC,NORMAL,NONE");
  EXPECT_EQ((std::vector<float>{1.0f, 3.0f, -4.5f}), StreamValues(stream28x, FindFlukeReply, ReadFluke28xReply));
}

}  // namespace
