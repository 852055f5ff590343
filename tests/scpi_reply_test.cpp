// The SCPI bench meters: their reply lines found in the bytes, function
// replies and readings as the programming guides give them (Keysight
// 34401A and 34460/34461, Owon XDM), the choice of the next request, and the
// conversation of the rows B and C with a meter on the simulated host.
#include "acquisition/scpi_reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/acquisition.h"
#include "acquisition/meter_table.h"
#include "hosts/sim/sim_host.h"
#include "pc/clock.h"
#include "pc/serial.h"
#include "tests/support/frame_readings.h"
#include "tests/support/scenario.h"
#include "tests/support/sim_meters.h"
#include "time/time_base.h"

namespace {

// The bytes stand in strings of their own and are joined with + because a hex escape takes in all
// hex digits that follow it. Written as one literal, "\xE6F " would read E6F as a single escape,
// and the same would happen before the A of microamps and the C and F of the temperature units.
const std::string micro = "\xE6", ohm = "\xEA", delta = "\xEB", degree = "\xF8";

TEST(ScpiLine, IsFoundUpToItsLineFeed) {
  // Exactly kScpiLineLimit digits and no line feed, so that the two cases using it sit right at
  // the limit. Without an end the whole run is skipped; with a line feed behind it that byte goes
  // too, and the search starts again at kScpiLineLimit + 1.
  const std::string tooLong(kScpiLineLimit, '1');
  // The first number in a row is where the line starts, the second its length with the line end
  // counted in: the 15 characters of +1.23456789E+00 give 16 with LF and 17 with CR LF. The last
  // flag is set just for the torn line, which may still be completed by later bytes; an empty
  // buffer does not set it.
  const std::vector<SearchCase> cases = {
      {"a reading", "+1.23456789E+00\n", 0, true, 16, false},
      {"CR LF", "+1.23456789E+00\r\n", 0, true, 17, false},
      {"the first of two", "\"VOLT\"\n+1.0E+00\n", 0, true, 7, false},
      {"without its end yet", "+1.2345", 0, false, 0, true},
      {"nothing", "", 0, false, 0, false},
      {"an empty line", "\n", 0, true, 1, false},
      {"a line too long for a reply, then one", tooLong + "\n-2.5E-03\n", kScpiLineLimit + 1, true, 9, false},
      {"too long without an end", tooLong, kScpiLineLimit, false, 0, false},
  };
  // The search looks at line ends and length alone, so an empty line is found as well, with length
  // 1. Rejecting it is left to the readers, which report it as Undecodable.
  ExpectSearches(cases, FindScpiLine);
}

// A function reply: no value, the mode and unit of the function, and the
// reply kept as the memory.
struct FunctionCase {
  const char* what;
  // The reader under test is part of the row, so one table covers both command sets and the same
  // checks run on each.
  ParseFrame parse;
  std::string reply;
  // Mode texts are three characters wide and padded with blanks. A function without a coupling has
  // three blanks here, not an empty string.
  const char* mode;
  std::string unit;
  Quantity quantity;
  std::uint16_t flags;
};

TEST(ScpiReply, FunctionRepliesGiveTheirQuantityAndBecomeTheMemory) {
  // ReadScpiReply accepts a quoted function it has no quantity for, such as VOLT:DC:RAT, with
  // blank mode and unit. ReadOwonReply takes its words with or without quotes, and a word it does
  // not know makes it forget the function, as the test of the other replies shows.
  const std::vector<FunctionCase> cases = {
      {"34461A DC volts", ReadScpiReply, "\"VOLT:DC +1.000000E+01,+3.000000E-06\"\n", "DC ", " V ", Quantity::Voltage,
       0},
      {"34401A DC volts", ReadScpiReply, "\"VOLT +1.000000E+01,+3.000000E-06\"\r\n", "DC ", " V ", Quantity::Voltage,
       0},
      {"AC volts", ReadScpiReply, "\"VOLT:AC +1.000000E+02,+1.000000E-04\"\n", "AC ", " V ", Quantity::Voltage, 0},
      {"DC current", ReadScpiReply, "\"CURR:DC +1.000000E-01,+1.000000E-06\"\n", "DC ", " A ", Quantity::Current, 0},
      {"AC current", ReadScpiReply, "\"CURR:AC +1.000000E+00,+1.000000E-05\"\n", "AC ", " A ", Quantity::Current, 0},
      {"2-wire resistance", ReadScpiReply, "\"RES +1.000000E+03,+1.000000E-04\"\n", "   ", " " + ohm + " ",
       Quantity::Resistance, 0},
      {"4-wire resistance", ReadScpiReply, "\"FRES +1.000000E+03,+1.000000E-04\"\n", "   ", " " + ohm + " ",
       Quantity::Resistance, 0},
      {"capacitance", ReadScpiReply, "\"CAP +1.000000E-06,+1.000000E-09\"\n", "   ", micro + "F ",
       Quantity::Capacitance, 0},
      {"frequency", ReadScpiReply, "\"FREQ +3.000000E+00,+3.000000E-06\"\n", "   ", " Hz", Quantity::Frequency, 0},
      {"a period, shown without a unit", ReadScpiReply, "\"PER +1.000000E+01,+3.000000E-06\"\n", "   ", "   ",
       Quantity::None, 0},
      {"diode test", ReadScpiReply, "\"DIOD\"\n", "DC ", " " + delta + " ", Quantity::Voltage, meter_flag::kDiode},
      {"continuity", ReadScpiReply, "\"CONT\"\n", "   ", " " + ohm + " ", Quantity::Resistance,
       meter_flag::kContinuity},
      {"temperature", ReadScpiReply, "\"TEMP THER,5000,+1.00000E+00,+1.00000E-01\"\n", "   ", " " + degree + "C",
       Quantity::Temperature, 0},
      {"lower case", ReadScpiReply, "\"volt:ac +1.0E+01,+1.0E-05\"\n", "AC ", " V ", Quantity::Voltage, 0},
      {"a function of its own, in quotes", ReadScpiReply, "\"VOLT:DC:RAT +1.0E+01,+3.0E-06\"\n", "   ", "   ",
       Quantity::None, 0},
      {"Owon DC volts", ReadOwonReply, "VOLT\n", "DC ", " V ", Quantity::Voltage, 0},
      {"Owon AC volts", ReadOwonReply, "\"VOLT AC\"\r\n", "AC ", " V ", Quantity::Voltage, 0},
      {"Owon DC current", ReadOwonReply, "CURR\n", "DC ", " A ", Quantity::Current, 0},
      {"Owon AC current", ReadOwonReply, "CURR AC\n", "AC ", " A ", Quantity::Current, 0},
      {"Owon 4-wire", ReadOwonReply, "FRES\n", "   ", " " + ohm + " ", Quantity::Resistance, 0},
      {"Owon capacitance", ReadOwonReply, "CAP\n", "   ", micro + "F ", Quantity::Capacitance, 0},
      {"Owon diode", ReadOwonReply, "DIOD\n", "DC ", " " + delta + " ", Quantity::Voltage, meter_flag::kDiode},
      {"Owon continuity", ReadOwonReply, "CONT\n", "   ", " " + ohm + " ", Quantity::Resistance,
       meter_flag::kContinuity},
      {"Owon temperature", ReadOwonReply, "TEMP\n", "   ", " " + degree + "C", Quantity::Temperature, 0},
      // The Fluke 45's mnemonics, as the meters that emulate it answer FUNC1?.
      {"Fluke 45 DC volts", ReadOwonReply, "VDC\r\n", "DC ", " V ", Quantity::Voltage, 0},
      {"Fluke 45 AC+DC volts", ReadOwonReply, "VACDC\r\n", "AC ", " V ", Quantity::Voltage, 0},
      {"Fluke 45 AC current", ReadOwonReply, "AAC\r\n", "AC ", " A ", Quantity::Current, 0},
      {"Fluke 45 ohms", ReadOwonReply, "OHMS\r\n", "   ", " " + ohm + " ", Quantity::Resistance, 0},
      {"Fluke 45 diode", ReadOwonReply, "DIODE\r\n", "DC ", " " + delta + " ", Quantity::Voltage,
       meter_flag::kDiode},
  };
  for (const FunctionCase& c : cases) {
    // The memory handed in is a resistance function, so a reader that kept the old memory would be
    // noticed: the DC volts rows would show ohms, and r.raw would hold the bare RES instead of the
    // new reply.
    const FrameReading r = c.parse(c.reply, "\"RES\"");
    // AskAgain, because the reply names a function but holds no reading: the request it answered
    // has not yet produced a value to record.
    EXPECT_EQ(FrameUse::AskAgain, r.use) << c.what;
    EXPECT_EQ(c.mode, r.Mode()) << c.what;
    EXPECT_EQ(c.unit, r.Unit()) << c.what;
    EXPECT_EQ(c.quantity, r.quantity.quantity) << c.what;
    EXPECT_EQ(c.flags, r.quantity.flags) << c.what;
    EXPECT_TRUE(r.quantity.digits.empty()) << c.what;
    // The memory is the reply without its line end but with its quotes, so "VOLT AC" in quotes
    // followed by CR LF is kept as the quoted text. The loop calls back() on each pass and relies
    // on a reply that has some other character before the line end.
    std::string kept = c.reply;
    while (kept.back() == '\n' || kept.back() == '\r') kept.pop_back();
    EXPECT_EQ(kept, r.raw) << c.what;
    // rawRead marks that the memory was set by this reply. Its age starts from there, and the age
    // decides when the function is asked again.
    EXPECT_TRUE(r.rawRead) << c.what;
  }
}

// A reading reply with a function in memory.
struct ReadingCase {
  const char* what;
  ParseFrame parse;
  std::string function;  // the memory
  std::string reply;
  // Value or AskAgain. The second stands for an overload here: the reply was understood, but there
  // is no number to record.
  FrameUse use;
  float value;  // with Value
  const char* mode;
  std::string unit;
  // Filled in where the text shown differs from the reply, as after a change of unit or when one
  // sample is picked from several. Left empty, the reply without its line end is expected.
  std::string digits = {};  // with Value: the reply's number unless given
};

// A reading is a Value with the reply's number as its digits unless the
// case gives them, or an overload without digits; the memory stays.
void ExpectReadings(const std::vector<ReadingCase>& cases) {
  // The cases come from both reader families, the bench meters and the handhelds, so what is
  // checked here holds for all three readers alike.
  for (const ReadingCase& c : cases) {
    // The reply comes first and the memory second. Both are strings, so swapping them would still
    // compile.
    const FrameReading r = c.parse(c.reply, c.function);
    // A wrong use ends the helper at once, since the checks below depend on it. The cases after
    // the failing one are then not run.
    ASSERT_EQ(c.use, r.use) << c.what;
    if (c.use == FrameUse::Value) {
      // The expected values are float literals and the reader converts decimal text, so the
      // comparison allows the few units in the last place that EXPECT_FLOAT_EQ grants.
      EXPECT_FLOAT_EQ(c.value, r.value) << c.what;
      // The digits are compared as text. This catches a reader that formats the float again and so
      // loses trailing zeros, the sign or the exponent the meter sent.
      std::string digits = c.digits.empty() ? c.reply : c.digits;
      while (digits.back() == '\n' || digits.back() == '\r') digits.pop_back();
      EXPECT_EQ(digits, r.quantity.digits) << c.what;
    } else {
      EXPECT_TRUE(r.quantity.digits.empty()) << c.what << ": an overload shows no number";
    }
    // Mode and unit are checked for an overload as well: the function is known even when the
    // number is not, so the display can keep its unit.
    EXPECT_EQ(c.mode, r.Mode()) << c.what;
    EXPECT_EQ(c.unit, r.Unit()) << c.what;
    // A reading must hand the function on unchanged and leave rawRead false. If it counted as a
    // fresh function reply, the memory would never reach the age at which it is asked again.
    EXPECT_EQ(c.function, r.raw) << c.what << ": the memory stays";
    EXPECT_FALSE(r.rawRead) << c.what;
  }
}

TEST(ScpiReply, ReadingsTakeTheirQuantityFromTheFunctionInMemory) {
  const std::string volts = "\"VOLT:DC +1.000000E+01,+3.000000E-06\"";
  // The overload limit belongs to the reader: 1E+09 is a plain value for ReadScpiReply and an
  // overload for ReadOwonReply. Of several samples the last one decides, even when earlier ones
  // are good. Capacitance is the one quantity rescaled, so 4.7200E-07 farads becomes 0.472
  // microfarads with new digits, while 4700.123 ohms stays in ohms.
  const std::vector<ReadingCase> cases = {
      {"34461A volts", ReadScpiReply, volts, "+1.23456789E+00\n", FrameUse::Value, 1.23456789f, "DC ", " V "},
      {"negative, CR LF", ReadScpiReply, volts, "-4.71100000E-03\r\n", FrameUse::Value, -4.711e-3f, "DC ", " V "},
      {"without an exponent", ReadScpiReply, volts, "0.5\n", FrameUse::Value, 0.5f, "DC ", " V "},
      {"three samples: the last", ReadScpiReply, volts, "+1.0E+00,+1.1E+00,+1.25E+00\n", FrameUse::Value, 1.25f, "DC ",
       " V ", "+1.25E+00"},
      {"the last of samples an overload", ReadScpiReply, volts, "+1.0E+00,+9.9E+37\n", FrameUse::AskAgain, 0, "DC ",
       " V "},
      {"kilohms in ohms", ReadScpiReply, "\"RES +1.000000E+04,+1.000000E-03\"", "+4.70012300E+03\n", FrameUse::Value,
       4700.123f, "   ", " " + ohm + " "},
      {"capacitance in microfarads", ReadScpiReply, "\"CAP +1.000000E-06,+1.000000E-09\"", "+4.7200E-07\n",
       FrameUse::Value, 0.472f, "   ", micro + "F ", "0.472"},
      {"a period in seconds", ReadScpiReply, "\"PER +1.000000E+01,+3.000000E-06\"", "+2.00000000E-02\n",
       FrameUse::Value, 0.02f, "   ", "   "},
      {"a function of its own", ReadScpiReply, "\"VOLT:DC:RAT +1.0E+01,+3.0E-06\"", "+1.0E+00\n", FrameUse::Value, 1.0f,
       "   ", "   "},
      {"overload", ReadScpiReply, volts, "+9.90000000E+37\n", FrameUse::AskAgain, 0, "DC ", " V "},
      {"negative overload", ReadScpiReply, volts, "-9.90000000E+37\n", FrameUse::AskAgain, 0, "DC ", " V "},
      {"below the standard set's overload", ReadScpiReply, volts, "+1.00000000E+09\n", FrameUse::Value, 1e9f, "DC ",
       " V "},
      {"Owon volts", ReadOwonReply, "VOLT", "-1.234567E-03\n", FrameUse::Value, -1.234567e-3f, "DC ", " V "},
      {"Owon AC", ReadOwonReply, "VOLT AC", "2.301E+02\r\n", FrameUse::Value, 230.1f, "AC ", " V "},
      {"Owon diode", ReadOwonReply, "DIOD", "5.8123E-01\n", FrameUse::Value, 0.58123f, "DC ", " " + delta + " "},
      {"Owon overload", ReadOwonReply, "RES", "1E+9\n", FrameUse::AskAgain, 0, "   ", " " + ohm + " "},
      {"Owon beyond its overload", ReadOwonReply, "RES", "1.0E+38\n", FrameUse::AskAgain, 0, "   ", " " + ohm + " "},
  };
  // The overload rows carry 0 as their value merely to fill the field; the helper compares the
  // value for FrameUse::Value alone.
  ExpectReadings(cases);
}

// Replies that leave the function unknown, so that it is asked next, and
// the empty line, which is no reply.
TEST(ScpiReply, OtherRepliesForgetTheFunction) {
  struct Case {
    const char* what;
    ParseFrame parse;
    std::string memory;
    std::string reply;
  };
  // A number must be complete to count. "+1.2E" is not taken as 1.2, and "1," is not taken as 1,
  // because the part after the comma is an empty last sample. A well-formed reading is refused too
  // when the memory is empty or names no function, since its unit would be unknown.
  const std::vector<Case> cases = {
      {"the identity", ReadScpiReply, "", "Keysight Technologies,34465A,MY00000000,A.03.01\n"},
      {"Owon's identity", ReadOwonReply, "", "OWON,XDM1041,2104135,V3.1.2,2\r\n"},
      {"an error text", ReadScpiReply, "\"VOLT\"", "-113,\"Undefined header\"\n"},
      {"a word no function has", ReadOwonReply, "VOLT", "OVERLOAD\n"},
      {"a torn number", ReadScpiReply, "\"VOLT\"", "+1.2E\n"},
      {"a decimal comma", ReadScpiReply, "\"VOLT\"", "1,\n"},
      {"samples with a torn one", ReadScpiReply, "\"VOLT\"", "+1.0E+00,+1.0E\n"},
      {"a reading without a function", ReadScpiReply, "", "+1.00000000E+00\n"},
      {"a reading whose memory is no function", ReadOwonReply, "junk", "1.0E+00\n"},
  };
  for (const Case& c : cases) {
    // The memory of the row goes in, so that rows starting with a known function prove it is
    // dropped and not just absent.
    const FrameReading r = c.parse(c.reply, c.memory);
    EXPECT_EQ(FrameUse::AskAgain, r.use) << c.what;
    // An empty raw together with rawRead true means the memory is replaced by nothing. With
    // rawRead false the caller could not tell this from a reply that leaves the memory alone.
    EXPECT_TRUE(r.raw.empty()) << c.what;
    EXPECT_TRUE(r.rawRead) << c.what;
    EXPECT_EQ("   ", r.Unit()) << c.what;
  }
  // A line of blanks counts as empty too. Such a line says nothing about the function, so the
  // memory survives it, unlike the replies above.
  for (const char* empty : {"\n", "\r\n", "  \r\n"}) {
    const FrameReading r = ReadScpiReply(empty, "\"VOLT\"");
    EXPECT_EQ(FrameUse::Undecodable, r.use);
    EXPECT_EQ("\"VOLT\"", r.raw);
  }
}

TEST(ScpiRequest, TheFunctionIsAskedWhenUnknownOrOld) {
  struct Case {
    const char* what;
    std::string memory;
    // Seconds of the day, which start again at 0 at midnight, so readAt can be larger than now.
    std::int32_t readAt;
    std::int32_t now;
    bool function;
  };
  // The limit is 10 s, with 9 s still young enough. Across midnight the age must wrap: from 86395
  // to 7 it is 7 - 86395 + 86400 = 12 s, so the function is asked, while 86398 to 3 gives 5 s. An
  // empty memory asks for it whatever the time.
  const std::vector<Case> cases = {
      {"nothing known", "", 0, 0, true},
      {"nothing known, later", "", 100, 105, true},
      {"just read", "\"VOLT\"", 100, 100, false},
      {"9 s old", "\"VOLT\"", 100, 109, false},
      {"10 s old", "\"VOLT\"", 100, 110, true},
      {"across midnight, 5 s old", "\"VOLT\"", 86398, 3, false},
      {"across midnight, 12 s old", "\"VOLT\"", 86395, 7, true},
  };
  for (const Case& c : cases) {
    Reading reading;
    // The choice rests on these two fields and the current time. The other fields of the reading
    // keep their defaults.
    reading.previousRaw = c.memory;
    reading.previousRawSeconds = c.readAt;
    EXPECT_EQ(c.function ? kScpiFunctionQuery : kScpiReadingQuery, NextScpiRequest(reading, c.now)) << c.what;
    // Both command sets follow the same rule on age and differ in the text sent, so one row serves
    // for both.
    EXPECT_EQ(c.function ? kOwonFunctionQuery : kOwonReadingQuery, NextOwonRequest(reading, c.now)) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The Keysight/Agilent U12xx handhelds, as their programming guides (U1241C,
// U1251B, U1270, U1281A) give their replies

// A function reply of theirs: no value, its quantity, the reply kept as the
// memory.
TEST(U12xxReply, FunctionRepliesGiveTheirQuantityAndBecomeTheMemory) {
  struct Case {
    const char* what;
    std::string reply;
    std::string unit;
    Quantity quantity;
    // Checked in place of the mode text, which cannot tell the two apart: AC and AC+DC both show
    // as "AC ", and only the coupling keeps the difference.
    Coupling coupling;
    // Zero unless a row says otherwise; the continuity and diode rows are the ones that set it.
    std::uint16_t flags = 0;
  };
  const std::string none = "   ", volt = " V ", amp = " A ", percent = " % ";
  // Two notations are covered: a name with parts after a colon and perhaps range and resolution,
  // and comma-separated fields with the coupling last. The second can name a scaled unit, so MV
  // gives millivolts where VOLT gives volts. The coupling of a frequency is reported in the comma
  // form (FREQ,2,AC) but not in the colon form (FREQ:AC).
  const std::vector<Case> cases = {
      {"U1241C AC volts", "\"VOLT:AC +5.00000000E+00,+1.00000000E-03\"\r\n", volt, Quantity::Voltage, Coupling::Ac},
      {"U1252A AC volts, 6 decimals", "\"VOLT:AC +5.000000E+00,+1.000000E-04\"\r\n", volt, Quantity::Voltage,
       Coupling::Ac},
      {"DC volts without :DC", "\"VOLT +5.0000E+00,+1.000000E-04\"\r\n", volt, Quantity::Voltage, Coupling::Dc},
      {"AC+DC volts", "\"VOLT:ACDC +5.00000000E+01,+1.00000000E-03\"\r\n", volt, Quantity::Voltage, Coupling::AcDc},
      {"DC current", "\"CURR +5.000000E-01,+1.000000E-05\"\r\n", amp, Quantity::Current, Coupling::Dc},
      {"AC current", "\"CURR:AC +5.00000000E-01,+1.00000000E-05\"\r\n", amp, Quantity::Current, Coupling::Ac},
      {"AC+DC current", "\"CURR:ACDC +1.000000E+01,+1.000000E-03\"\r\n", amp, Quantity::Current, Coupling::AcDc},
      {"resistance", "\"RES +5.00000000E+03,+1.00000000E-01\"\r\n", " " + ohm + " ", Quantity::Resistance,
       Coupling::None},
      {"continuity", "\"CONT +5.000000E+02,+1.000000E-02\"\r\n", " " + ohm + " ", Quantity::Resistance, Coupling::None,
       meter_flag::kContinuity},
      {"conductance, without a unit", "\"COND +5.000000E-08,+1.000000E-11\"\r\n", none, Quantity::None, Coupling::None},
      {"capacitance in microfarads", "\"CAP +1.00000000E-05,+1.00000000E-08\"\r\n", micro + "F ",
       Quantity::Capacitance, Coupling::None},
      {"frequency", "\"FREQ +9.99990000E+03,+1.00000000E-02\"\r\n", " Hz", Quantity::Frequency, Coupling::None},
      {"U128x AC frequency", "\"FREQ:AC +9.99990000E+03,+1.00000000E-02\"\r\n", " Hz", Quantity::Frequency,
       Coupling::None},
      {"frequency counter /1", "\"FC1 +9.99990000E+03,+1.00000000E-02\"\r\n", " Hz", Quantity::Frequency,
       Coupling::None},
      {"frequency counter /100", "\"FC100 +9.99990000E+05,+1.00000000E+00\"\r\n", " Hz", Quantity::Frequency,
       Coupling::None},
      {"pulse width, without a unit", "\"PULS:PWID +9.99990000E-01,+1.00000000E-05\"\r\n", none, Quantity::None,
       Coupling::None},
      {"duty cycle", "\"PULS:PDUT\"\r\n", percent, Quantity::Percent, Coupling::None},
      {"U1241C harmonic ratio", "\"VOLT:HRAT +1.00000000E+02,+1.00000000E-02\"\r\n", percent, Quantity::Percent,
       Coupling::None},
      {"4-20 mA loop", "\"CPER:4-20mA +1.00000000E+02,+1.00000000E-02\"\r\n", percent, Quantity::Percent,
       Coupling::None},
      {"0-20 mA loop", "\"CPER:0-20mA +1.000000E+02,+1.000000E-02\"\r\n", percent, Quantity::Percent,
       Coupling::None},
      {"thermocouple K in Celsius", "\"T1:K CEL\"\r\n", " " + degree + "C", Quantity::Temperature, Coupling::None},
      {"U1241C temperature in Fahrenheit", "\"TEMP:K FAR\"\r\n", " " + degree + "F", Quantity::Temperature,
       Coupling::None},
      {"second thermocouple", "\"T2:J FAR\"\r\n", " " + degree + "F", Quantity::Temperature, Coupling::None},
      {"temperature", "\"TEMP\"\r\n", " " + degree + "C", Quantity::Temperature, Coupling::None},
      {"diode test", "\"DIOD\"\r\n", " " + delta + " ", Quantity::Voltage, Coupling::Dc, meter_flag::kDiode},
      {"voltage detector, without a unit", "\"NCV HI\"\r\n", none, Quantity::None, Coupling::None},
      {"U128x voltage detector", "\"NCV LOW\"\r\n", none, Quantity::None, Coupling::None},
      {"square-wave output", "\"SQU\"\r\n", none, Quantity::None, Coupling::None},
      {"a function of its own", "\"SCOU\"\r\n", none, Quantity::None, Coupling::None},
      {"U127x DC volts", "\"V,0,DC\"\r\n", volt, Quantity::Voltage, Coupling::Dc},
      {"U127x AC millivolts", "\"MV,1,AC\"\r\n", "mV ", Quantity::Voltage, Coupling::Ac},
      {"U127x AC+DC volts", "\"V,1,ACDC\"\r\n", volt, Quantity::Voltage, Coupling::AcDc},
      {"U127x DC current", "\"A,0,DC\"\r\n", amp, Quantity::Current, Coupling::Dc},
      {"U127x AC milliamps", "\"MA,2,AC\"\r\n", "mA ", Quantity::Current, Coupling::Ac},
      {"U127x DC microamps", "\"UA,1,DC\"\r\n", micro + "A ", Quantity::Current, Coupling::Dc},
      {"U127x frequency", "\"FREQ,2,AC\"\r\n", " Hz", Quantity::Frequency, Coupling::Ac},
      {"U127x resistance", "\"RES,1\"\r\n", " " + ohm + " ", Quantity::Resistance, Coupling::None},
      {"U127x capacitance", "\"CAP,2\"\r\n", micro + "F ", Quantity::Capacitance, Coupling::None},
      {"lower case", "\"volt:ac +5.0E+00,+1.0E-03\"\r\n", volt, Quantity::Voltage, Coupling::Ac},
  };
  for (const Case& c : cases) {
    // The memory names a resistance in the comma notation, so anything left over from it would
    // show up in the volts and current rows.
    const FrameReading r = ReadU12xxReply(c.reply, "\"RES,1\"");
    EXPECT_EQ(FrameUse::AskAgain, r.use) << c.what;
    EXPECT_EQ(c.unit, r.Unit()) << c.what;
    EXPECT_EQ(c.quantity, r.quantity.quantity) << c.what;
    EXPECT_EQ(c.coupling, r.quantity.coupling) << c.what;
    EXPECT_EQ(c.flags, r.quantity.flags) << c.what;
    EXPECT_TRUE(r.quantity.digits.empty()) << c.what;
    // Cuts off the last two bytes without looking at them. This fits because each reply in the
    // table ends in CR LF; a new row must do so too.
    EXPECT_EQ(c.reply.substr(0, c.reply.size() - 2), r.raw) << c.what;
    EXPECT_TRUE(r.rawRead) << c.what;
  }
}

// FETC? replies with a function in memory: in the base unit, or in the unit
// a U127x function names, shown in that unit with its digits as sent.
TEST(U12xxReply, ReadingsComeInTheUnitOfTheFunction) {
  // Whether a number is rescaled depends on the function. MV, MA and UA readings arrive in the
  // unit named and keep their digits: +1.23456780E+02 is 123.45678 mV. Capacitance arrives in
  // farads in both notations and is turned into microfarads, so +9.50000000E-07 becomes 0.95.
  const std::vector<ReadingCase> cases = {
      {"U1252A volts", ReadU12xxReply, "\"VOLT +5.000000E+00,+1.000000E-04\"", "+1.23456780E+00\r\n", FrameUse::Value,
       1.2345678f, "DC ", " V "},
      {"U1282A AC volts", ReadU12xxReply, "\"VOLT:AC +5.00000000E+00,+1.00000000E-03\"", "-2.30120000E+02\r\n",
       FrameUse::Value, -230.12f, "AC ", " V "},
      {"AC+DC amps", ReadU12xxReply, "\"CURR:ACDC +1.000000E+01,+1.000000E-03\"", "+1.50000000E+00\r\n",
       FrameUse::Value, 1.5f, "AC ", " A "},
      {"kilohms in ohms", ReadU12xxReply, "\"RES +5.00000000E+04,+1.00000000E+00\"", "+4.70120000E+03\r\n",
       FrameUse::Value, 4701.2f, "   ", " " + ohm + " "},
      {"capacitance in microfarads", ReadU12xxReply, "\"CAP +1.00000000E-05,+1.00000000E-08\"",
       "+4.70000000E-06\r\n", FrameUse::Value, 4.7f, "   ", micro + "F ", "4.7"},
      {"U127x capacitance in microfarads", ReadU12xxReply, "\"CAP,2\"", "+9.50000000E-07\r\n", FrameUse::Value, 0.95f,
       "   ", micro + "F ", "0.95"},
      {"Fahrenheit", ReadU12xxReply, "\"TEMP:K FAR\"", "+7.52000000E+01\r\n", FrameUse::Value, 75.2f, "   ",
       " " + degree + "F"},
      {"a duty cycle", ReadU12xxReply, "\"PULS:PDUT\"", "+4.99900000E+01\r\n", FrameUse::Value, 49.99f, "   ", " % "},
      {"conductance", ReadU12xxReply, "\"COND +5.000000E-08,+1.000000E-11\"", "+1.23400000E-08\r\n",
       FrameUse::Value, 1.234e-8f, "   ", "   "},
      {"U127x volts", ReadU12xxReply, "\"V,0,DC\"", "+1.23450000E+00\r\n", FrameUse::Value, 1.2345f, "DC ", " V "},
      {"U127x millivolts as sent", ReadU12xxReply, "\"MV,1,AC\"", "+1.23456780E+02\r\n", FrameUse::Value,
       123.45678f, "AC ", "mV "},
      {"U127x milliamps as sent", ReadU12xxReply, "\"MA,2,DC\"", "-4.56700000E+01\r\n", FrameUse::Value, -45.67f,
       "DC ", "mA "},
      {"U127x microamps as sent", ReadU12xxReply, "\"UA,1,DC\"", "+3.21000000E+02\r\n", FrameUse::Value, 321.0f,
       "DC ", micro + "A "},
      {"overload", ReadU12xxReply, "\"VOLT +5.000000E+00,+1.000000E-04\"", "+9.90000000E+37\r\n", FrameUse::AskAgain,
       0, "DC ", " V "},
      {"negative overload", ReadU12xxReply, "\"MV,1,AC\"", "-9.90000000E+37\r\n", FrameUse::AskAgain, 0, "AC ",
       "mV "},
  };
  ExpectReadings(cases);
}

// Replies after which the function is asked: AskAgain with the memory
// forgotten. The lines the meter sends unasked answer no request: NoValue,
// the memory forgotten too.
TEST(U12xxReply, OtherRepliesAndUnaskedLinesForgetTheFunction) {
  struct Case {
    const char* what;
    std::string memory;
    std::string reply;
    // Tells a reply that answered the request from a line that did not. Both drop the memory, but
    // after NoValue the answer to the request is still to come.
    FrameUse use;
  };
  const std::string volts = "\"VOLT +5.000000E+00,+1.000000E-04\"";
  // The quotes matter here: VOLT without them is no function for this reader, and a quoted row of
  // zeros is none either. A complete number is refused when the memory is the square-wave output,
  // which has no readings.
  const std::vector<Case> cases = {
      {"the U1252A's identity", "", "Agilent Technologies,U1252A,MY12345678,V2.13\r\n", FrameUse::AskAgain},
      {"the U1282A's identity", volts, "Keysight Technologies,U1282A,MY00000000,V1.05\r\n", FrameUse::AskAgain},
      {"an error", volts, "*E\r\n", FrameUse::AskAgain},
      {"a status, which is no function", volts, "\"000000000000000000000\"\r\n", FrameUse::AskAgain},
      {"a function unquoted", volts, "VOLT\r\n", FrameUse::AskAgain},
      {"a reading without a function", "", "+1.00000000E+00\r\n", FrameUse::AskAgain},
      {"a reading of the square-wave output", "\"SQU\"", "+1.00000000E+00\r\n", FrameUse::AskAgain},
      {"a torn reading", volts, "+1.00000000E\r\n", FrameUse::AskAgain},
      {"the rotary switch turned", volts, "*0\r\n", FrameUse::NoValue},
      {"to its last position", volts, "*9\r\n", FrameUse::NoValue},
      {"*L", volts, "*L\r\n", FrameUse::NoValue},
      {"*I", volts, "*I\r\n", FrameUse::NoValue},
  };
  for (const Case& c : cases) {
    // Most rows start from a known function in volts, so an empty result shows that the reader
    // cleared it.
    const FrameReading r = ReadU12xxReply(c.reply, c.memory);
    EXPECT_EQ(c.use, r.use) << c.what;
    EXPECT_TRUE(r.raw.empty()) << c.what;
    EXPECT_TRUE(r.rawRead) << c.what;
    EXPECT_EQ("   ", r.Unit()) << c.what;
    EXPECT_TRUE(r.quantity.digits.empty()) << c.what;
  }
  // A blank line is not an unasked message: it leaves the function in memory, and its use is
  // Undecodable instead of NoValue.
  for (const char* empty : {"\n", "\r\n"}) {
    const FrameReading r = ReadU12xxReply(empty, volts);
    EXPECT_EQ(FrameUse::Undecodable, r.use);
    EXPECT_EQ(volts, r.raw);
  }
}

TEST(U12xxRequest, TheFunctionIsAskedWhenUnknownOldOrWithoutReadings) {
  struct Case {
    const char* what;
    std::string memory;
    std::int32_t readAt;
    std::int32_t now;
    std::string_view request;
  };
  // The square-wave output is the exception to the age rule: its function is asked again even when
  // read in the same second. Another function without a unit, such as SCOU, is still asked for
  // readings.
  const std::vector<Case> cases = {
      {"nothing known", "", 0, 0, kU12xxFunctionQuery},
      {"just read", "\"VOLT:AC +5.000000E+00,+1.000000E-04\"", 100, 100, kU12xxReadingQuery},
      {"U127x, 9 s old", "\"MV,1,AC\"", 100, 109, kU12xxReadingQuery},
      {"10 s old", "\"MV,1,AC\"", 100, 110, kU12xxFunctionQuery},
      {"across midnight, 5 s old", "\"DIOD\"", 86398, 3, kU12xxReadingQuery},
      {"a function of its own", "\"SCOU\"", 100, 101, kU12xxReadingQuery},
      {"the square-wave output, just read", "\"SQU\"", 100, 100, kU12xxFunctionQuery},
  };
  for (const Case& c : cases) {
    Reading reading;
    reading.previousRaw = c.memory;
    reading.previousRawSeconds = c.readAt;
    EXPECT_EQ(c.request, NextU12xxRequest(reading, c.now)) << c.what;
  }
  // The commands carry their own line end, which must be CR LF for these meters. The last two
  // characters are compared, so the constants must be at least two long.
  for (std::string_view request : {kU12xxIdentify, kU12xxFunctionQuery, kU12xxReadingQuery})
    EXPECT_EQ("\r\n", request.substr(request.size() - 2)) << request;
}

// ---------------------------------------------------------------------------
// The conversation on the simulated host

constexpr double kBytesPerSecond = 960;

// A bench meter: each request line is answered 20 ms later with what
// `answer` gives for it at that virtual time (nothing: no reply); every
// line heard is kept.
class SimScpiMeter : public SimSerialModel {
 public:
  using Answer = std::function<std::string(const std::string& line, double seconds)>;
  // The answer function is moved in and kept for the life of the meter, so counters held in a
  // mutable lambda carry on from one request to the next.
  explicit SimScpiMeter(Answer answer) : answer_(std::move(answer)) {}

  std::vector<std::string> heard;
  // Virtual seconds, added together with the entry in heard, so the same index belongs to the same
  // line.
  std::vector<double> heardAt;
  std::vector<bool> heardWithCr;  // the line ended in CR LF
  // Grows just when there is a reply. Its indexes therefore match those of heard only as long as
  // each line so far was answered; a test that compares the two needs a meter that is never
  // silent.
  std::vector<double> repliedBy;   // when each reply's last byte had come

  // The bytes may arrive in pieces of any size. A line is collected in line_ across calls and
  // handled when its line feed comes, and one call can complete several lines.
  void Received(const std::uint8_t* data, std::size_t length, std::int64_t now) override {
    for (std::size_t i = 0; i < length; ++i) {
      if (data[i] != '\n') {
        line_ += static_cast<char>(data[i]);
        continue;
      }
      // Converted to double before the division, since whole seconds would lose the 20 ms and 200
      // ms steps the tests measure.
      const double at = static_cast<double>(now) / SimHost::kSecond;
      heardWithCr.push_back(!line_.empty() && line_.back() == '\r');
      // The CR is taken off so that heard holds the bare command for each kind of meter, and the
      // answer functions can compare it with plain text. heardWithCr keeps the fact that it was
      // there.
      if (heardWithCr.back()) line_.pop_back();
      heard.push_back(line_);
      heardAt.push_back(at);
      // Called exactly once for a line, as the answer functions count their calls. It reads line_
      // by reference, so the line is cleared only afterwards.
      const std::string reply = answer_(line_, at);
      line_.clear();
      // An empty answer plays a silent meter: nothing is delivered, and the program has to run
      // into its timeout.
      if (!reply.empty()) {
        port_.Deliver(reply, at + 0.02, kBytesPerSecond);
        // The delay plus the time the bytes need on the line. A reply of 36 bytes takes 36 / 960 =
        // 0.0375 s, so its last byte is there 0.0575 s after the request was heard.
        repliedBy.push_back(at + 0.02 + static_cast<double>(reply.size()) / kBytesPerSecond);
      }
    }
  }
  // Reading is left to the scripted port, which hands out the delivered bytes according to the
  // virtual time.
  std::int64_t NextByteAt(std::int64_t now) override { return port_.NextByteAt(now); }
  std::size_t Take(std::uint8_t* buffer, std::size_t capacity, std::int64_t now) override {
    return port_.Take(buffer, capacity, now);
  }

 private:
  Answer answer_;
  // The part of a request heard so far, empty between lines.
  std::string line_;
  SimScriptedPort port_;
};

class ScpiConversation : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_unique<SimHost>(WallTime{2026, 12, 21, 14, 3, 0, 0});
    // The program code reaches the host through this pointer while the fixture owns it, so the
    // host is set before the clock is reset and the port opened.
    SetHost(host_.get());
    ResetClock();
    logger = LoggerState{};
  }
  // Runs before the fixture's members are destroyed, so the port is closed while the simulated
  // host still exists.
  void TearDown() override { CloseComChannel(); }

  // Brings the program to the point where it has just sent its first request: the key selects the
  // row of the meter table, whose line settings open the port and whose type decides the commands.
  // The meter is returned so that a test can look at what it heard.
  std::shared_ptr<SimScpiMeter> Connect(char key, SimScpiMeter::Answer answer) {
    const MeterModel* row = MeterForKey(key);
    EXPECT_NE(row, nullptr);
    auto meter = std::make_shared<SimScpiMeter>(std::move(answer));
    ConnectToCom1(*host_, meter);
    OpenComChannel(Text("COM1:") + row->lineSettings + ",RS,CS,DS,CD");
    logger.meter.deviceType = TypeOf(*row);
    // The identity request goes out here, before the first Acquire. That is why *IDN? is the first
    // line heard in these tests.
    SendFirstRequest(logger.meter.deviceType, logger.reading);
    return meter;
  }

  // Takes a point in virtual time, not a duration. The seconds are on the same scale as those
  // passed to the answer functions, so a test can move past a change in the meter's behaviour.
  void AdvanceTo(double seconds) { host_->SleepUntil(SimNanos(seconds), false, false); }

  // One acquisition call of the program. Its result is left in logger.reading, where the tests
  // read the value, mode and unit, and where the function memory lives between calls.
  void Acquire() {
    AcquireReading(logger.meter.deviceType, logger.settings, false, logger.reading, logger.clock, logger.keyText);
  }

  std::unique_ptr<SimHost> host_;
  LoggerState logger;
};

// A 34465A in DC volts until 5 s, in 2-wire ohms after; readings count up
// from 1, every third of them an overload when asked for.
SimScpiMeter::Answer Keysight(bool overloads = false) {
  // The counter belongs to the returned function, so each meter starts at 1. The return type is
  // written out because the branches return literals, strings and an empty list.
  return [overloads, count = 0](const std::string& line, double seconds) mutable -> std::string {
    if (line == "*IDN?") return "Keysight Technologies,34465A,MY00000000,A.03.01\n";
    if (line == "CONF?")
      return seconds < 5 ? "\"VOLT:DC +1.000000E+01,+3.000000E-06\"\n" : "\"RES +1.000000E+04,+1.000000E-03\"\n";
    if (line == "READ?") {
      // Counts the overloads as well, so the numbers show which replies were skipped: after 2
      // comes 4 when the third was an overload.
      ++count;
      if (overloads && count % 3 == 0) return "+9.90000000E+37\n";
      return "+" + std::to_string(count) + ".00000000E+00\n";
    }
    // A command this meter does not know gets no reply.
    return {};
  };
}

TEST_F(ScpiConversation, AsksTheFunctionFirstAndAgainAfterTenSeconds) {
  auto meter = Connect('B', Keysight());
  // One call carries the talk from the identity to the first value: each reply is answered by the
  // next request, and once the reading is in, the following one is asked for at once.
  Acquire();
  EXPECT_EQ((std::vector<std::string>{"*IDN?", "CONF?", "READ?", "READ?"}), meter->heard)
      << "the identity, the function, the reading and the next one";
  // The value is 1 although READ? was heard twice; the second reply is still to be collected by
  // the next call.
  EXPECT_EQ(1.0f, logger.reading.currentValue);
  EXPECT_EQ("DC ", logger.reading.modeText);
  EXPECT_EQ(" V ", logger.reading.unitText);

  // A reading a second, the function asked again once it is 10 s old: by
  // then the meter is in ohms.
  std::vector<std::string> units;
  for (int second = 1; second <= 14; ++second) {
    AdvanceTo(second);
    Acquire();
    // The first entry belongs to second 1, so units[7] is the one taken at 8 s.
    units.push_back(logger.reading.unitText);
  }
  std::size_t functionQueries = 0;
  for (std::size_t i = 0; i < meter->heard.size(); ++i) {
    const std::string& line = meter->heard[i];
    EXPECT_TRUE(line == "*IDN?" || line == "CONF?" || line == "READ?") << line;
    if (line == "*IDN?") {
      EXPECT_EQ(0u, i) << "the identity once";
    }
    if (line == "CONF?") ++functionQueries;
  }
  // The meter changes to ohms at 5 s but is not asked until the function is 10 s old. The next
  // query would be due at about 20 s, after the loop has ended, so exactly two are expected.
  EXPECT_EQ(2u, functionQueries) << "at the start and 10 s later";
  EXPECT_EQ(" V ", units[7]) << "8 s: the function known is still volts";
  EXPECT_EQ(" " + ohm + " ", units.back()) << "14 s: the function asked again";
  // Resistance has no coupling, so the "DC " of the volts must be gone as well as the unit.
  EXPECT_EQ("   ", logger.reading.modeText);
}

TEST_F(ScpiConversation, AnOverloadIsAskedAgainInTheSameCall) {
  auto meter = Connect('B', Keysight(true));
  std::vector<float> values;
  for (int second = 0; second < 4; ++second) {
    AdvanceTo(second);
    Acquire();
    values.push_back(logger.reading.currentValue);
  }
  // Four calls give four values though one of the replies was an overload: the third call asks
  // again and returns with 4, and does not come back empty or with the old value.
  EXPECT_EQ((std::vector<float>{1, 2, 4, 5}), values) << "the third reading, an overload, is skipped";
  EXPECT_EQ(" V ", logger.reading.unitText);
}

TEST_F(ScpiConversation, OwonIsAskedItsFlatCommands) {
  auto meter = Connect('C', [](const std::string& line, double) -> std::string {
    if (line == "*IDN?") return "OWON,XDM1041,2104135,V3.1.2,2\r\n";
    // The function comes in quotes here and unquoted in the test of the earlier meter; the
    // conversation has to work with both.
    if (line == "FUNC1?") return "\"CURR AC\"\r\n";
    if (line == "MEAS1?") return "1.234567E-03\r\n";
    return {};
  });
  Acquire();
  EXPECT_EQ((std::vector<std::string>{"*IDN?", "FUNC1?", "MEAS1?", "MEAS1?"}), meter->heard);
  // The current is shown in amps as sent; a function without a scaled unit does not turn it into
  // milliamps.
  EXPECT_FLOAT_EQ(1.234567e-3f, logger.reading.currentValue);
  EXPECT_EQ("AC ", logger.reading.modeText);
  EXPECT_EQ(" A ", logger.reading.unitText);
}

// A meter that does not answer its identity: the function is asked after
// the call's timeout, and the readings follow.
TEST_F(ScpiConversation, AMeterSilentToItsIdentityIsAskedItsFunction) {
  auto meter = Connect('B', [](const std::string& line, double) -> std::string {
    if (line == "CONF?") return "\"FREQ +3.000000E+00,+3.000000E-06\"\n";
    if (line == "READ?") return "+5.00000000E+01\n";
    return {};
  });
  Acquire();  // times out
  AdvanceTo(3);
  Acquire();
  // Stops the test before the indexes below could run past the end. How many requests follow the
  // third is left open.
  ASSERT_GE(meter->heard.size(), 3u);
  EXPECT_EQ("*IDN?", meter->heard[0]);
  EXPECT_EQ("CONF?", meter->heard[1]);
  EXPECT_EQ("READ?", meter->heard[2]);
  EXPECT_EQ(50.0f, logger.reading.currentValue);
  EXPECT_EQ(" Hz", logger.reading.unitText);
}

// The function another meter reported before the port was opened is not
// this meter's: one that does not answer its identity is asked its own.
TEST_F(ScpiConversation, TheFunctionOfAnEarlierMeterIsForgotten) {
  // Set before the port is opened and dated now, so it is too young to be asked again for its age.
  // Only forgetting it on the way to the new meter can make the function query come next.
  logger.reading.previousRaw = "\"RES +1.000000E+04,+1.000000E-03\"";
  logger.reading.previousRawSeconds = TickSeconds();
  auto meter = Connect('C', [](const std::string& line, double) -> std::string {
    if (line == "FUNC1?") return "VOLT\r\n";
    if (line == "MEAS1?") return "2.5E+00\r\n";
    return {};
  });
  Acquire();  // times out: no answer to *IDN?
  Acquire();
  ASSERT_GE(meter->heard.size(), 3u);
  // Had the old function survived, the line after the identity would be MEAS1?, and the reading
  // would have been taken for a resistance.
  EXPECT_EQ((std::vector<std::string>{"*IDN?", "FUNC1?", "MEAS1?"}),
            std::vector<std::string>(meter->heard.begin(), meter->heard.begin() + 3));
  EXPECT_EQ(2.5f, logger.reading.currentValue);
  EXPECT_EQ(" V ", logger.reading.unitText);
}

// A U1252A: DC volts, readings counting up from 1; at the 3rd reading its
// rotary switch is turned to AC volts, and it says so unasked before the
// reply; from then on it answers in AC volts.
SimScpiMeter::Answer U1252A(bool squareWave = false) {
  // turned is part of the meter's state and is never reset: once the switch has moved, later
  // function queries get the AC reply.
  return [squareWave, count = 0, turned = false](const std::string& line, double) mutable -> std::string {
    if (line == "*IDN?") return "Agilent Technologies,U1252A,MY12345678,V2.13\r\n";
    // Placed before the normal replies, so in this output the meter names its function and answers
    // anything but the identity and the function query with an error.
    if (squareWave && line == "CONF?") return "\"SQU\"\r\n";
    if (squareWave) return "*E\r\n";
    if (line == "CONF?")
      return turned ? "\"VOLT:AC +5.000000E+00,+1.000000E-04\"\r\n" : "\"VOLT +5.000000E+00,+1.000000E-04\"\r\n";
    if (line != "FETC?") return {};
    std::string reply = "+" + std::to_string(++count) + ".00000000E+00\r\n";
    if (count == 3) {
      turned = true;
      // The unasked line goes out in front of the reading, in one delivery. The program thus meets
      // *3 while it waits for a number, and the number that follows was asked for under the old
      // function.
      reply = "*3\r\n" + reply;
    }
    return reply;
  };
}

TEST_F(ScpiConversation, AU12xxIsAskedInLinesEndingInCrLfWithItsPauses) {
  auto meter = Connect('H', U1252A());
  Acquire();
  EXPECT_EQ((std::vector<std::string>{"*IDN?", "CONF?", "FETC?", "FETC?"}), meter->heard);
  // Looked up in heardWithCr because the CR has already been removed from the text in heard.
  for (std::size_t i = 0; i < meter->heard.size(); ++i) EXPECT_TRUE(meter->heardWithCr[i]) << meter->heard[i];
  // The meters take a command 200 ms after their last reply at the soonest.
  for (std::size_t i = 1; i < meter->heard.size(); ++i)
    EXPECT_GE(meter->heardAt[i] - meter->repliedBy[i - 1], 0.2) << meter->heard[i];
  EXPECT_EQ(1.0f, logger.reading.currentValue);
  EXPECT_EQ("DC ", logger.reading.modeText);
  EXPECT_EQ(" V ", logger.reading.unitText);
}

// The line the meter sends unasked when its switch turns answers no
// request: the function is asked after the reply on its way, and each
// reading that follows is the answer to the latest request, none left
// waiting.
TEST_F(ScpiConversation, AU12xxWhoseSwitchTurnsStaysInStep) {
  auto meter = Connect('H', U1252A());
  std::vector<float> values;
  for (int second = 0; second < 6; ++second) {
    AdvanceTo(second);
    Acquire();
    // The third reading arrives after *3 has cleared the function, so it has no unit and gives no
    // value. The function is asked and another reading fetched within the same call.
    values.push_back(logger.reading.currentValue);
  }
  EXPECT_EQ("AC ", logger.reading.modeText) << "the function asked again after the switch turned";
  std::size_t readingQueries = 0, functionQueries = 0;
  for (const std::string& line : meter->heard) {
    readingQueries += line == "FETC?" ? 1 : 0;
    functionQueries += line == "CONF?" ? 1 : 0;
  }
  // A second query after the turn would mean the unasked line had been taken for an answer and a
  // request sent too many. The test ends at 5 s, too early for the age of the function to cause
  // one.
  EXPECT_EQ(2u, functionQueries) << "at the start and once after the switch turned";
  // Each call ends having asked for the next reading: one on its way, the
  // one after the value shown.
  EXPECT_EQ(static_cast<std::size_t>(values.back()) + 1, readingQueries);
  // Needed together with the count above: a program one reply behind would still show values
  // rising by one. The count exposes it, as a last value of 7 allows for just eight reading
  // requests.
  EXPECT_EQ(values.back() - 1, values[values.size() - 2]) << "one reading a call";
}

// In the square-wave output the meter has no readings to fetch: it is asked
// its function, never a reading, until it is turned elsewhere.
TEST_F(ScpiConversation, AU12xxInTheSquareWaveOutputIsNotAskedForReadings) {
  auto meter = Connect('H', U1252A(true));
  for (int second = 0; second < 4; ++second) {
    AdvanceTo(second);
    Acquire();
  }
  // Makes sure the loop below has something to check. The comparison starts at index 1 because the
  // first line is the identity request.
  ASSERT_GE(meter->heard.size(), 3u);
  for (std::size_t i = 1; i < meter->heard.size(); ++i) EXPECT_EQ("CONF?", meter->heard[i]) << i;
  // No value and no unit may appear: the function is known, but it is one that has nothing to
  // measure.
  EXPECT_EQ("   ", logger.reading.unitText);
}

}  // namespace
