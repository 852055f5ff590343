// The emulator's meters (tools/emulated_meters.h): what each row's encoder
// sends, read back by the program's own decoder for that family, with the
// faults of the options; and the diode test of the FS9922 meters, marked as
// the FS9922 marks it (volt and diode symbols) or as the VC830 does (its
// user symbol z1 alone).
#include "tools/emulated_meters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/es51922_decode.h"
#include "acquisition/fluke_reply.h"
#include "acquisition/fs9922_decode.h"
#include "acquisition/lcd_decode.h"
#include "acquisition/metex_reply.h"
#include "acquisition/bm86x_decode.h"
#include "acquisition/scpi_reply.h"
#include "acquisition/ut61eplus_decode.h"
#include "acquisition/ut71x_decode.h"
#include "support/frame_stream.h"
#include "tools/meter_options.h"

namespace {

using emulator::Options;

Options OptionsFor(const std::vector<std::string>& args) {
  Options options;
  const std::string error = emulator::ParseOptions(args, options);
  EXPECT_EQ(error, "");
  return options;
}

// What the meter sends for its first `count` replies or frames.
std::string Sent(const Options& options, long count) {
  std::string bytes;
  for (long i = 0; i < count; ++i) bytes += options.meter->encode(options, 0, i);
  return bytes;
}

struct Decoder {
  std::string_view type;
  FindFrame find;
  ParseFrame parse;
};

const Decoder kDecoders[] = {
    {"metex", FindMetexReply, ReadMetexReply},        {"vc820", FindLcdFrame, ReadLcdFrame},
    {"fs9922", FindFs9922Frame, ReadFs9922Frame},     {"vc830", FindFs9922Frame, ReadFs9922Frame},
    {"es51922", FindEs51922Frame, ReadEs51922Frame},  {"ut71x", FindUt71xFrame, ReadUt71xFrame},
    {"ut61eplus", FindUt61ePlusReply, ReadUt61ePlusReply}, {"bm86x", FindBm86xReply, ReadBm86xReply},
    {"fluke18x", FindFlukeReply, ReadFluke18xReply},  {"fluke28x", FindFlukeReply, ReadFluke28xReply},
    // The readings of a meter of request lines, in the function of its
    // start.
    {"scpi", FindScpiLine,
     [](std::string_view reply, const Text&) { return ReadScpiReply(reply, emulator::ScpiFunction("volt:dc")); }},
    {"owon", FindScpiLine,
     [](std::string_view reply, const Text&) { return ReadOwonReply(reply, emulator::OwonFunction("volt:dc")); }},
    {"u125x", FindScpiLine,
     [](std::string_view reply, const Text&) { return ReadU12xxReply(reply, emulator::U125xFunction("volt:dc")); }},
    {"u127x", FindScpiLine,
     [](std::string_view reply, const Text&) { return ReadU12xxReply(reply, emulator::U127xFunction("volt:dc")); }},
};

// Every row speaks its family's protocol: the curve's values read back in
// turn, and every 3rd reply or frame of --bad-digit shows no number.
TEST(EmulatedMeters, EachTypeSendsWhatItsFamilyReads) {
  ASSERT_EQ(std::size(kDecoders), std::size(emulator::kEmulatedMeters)) << "a type without a decoder here";
  for (const Decoder& decoder : kDecoders) {
    const std::string type(decoder.type);
    const Options plain = OptionsFor({"--type", type, "--curve", "list:0.5,1.5,-2"});
    EXPECT_EQ(StreamValues(Sent(plain, 3), decoder.find, decoder.parse), (std::vector<float>{0.5f, 1.5f, -2}))
        << type;
    const Options faulty = OptionsFor({"--type", type, "--curve", "list:0.5,1.5,-2", "--bad-digit"});
    EXPECT_EQ(StreamValues(Sent(faulty, 6), decoder.find, decoder.parse),
              (std::vector<float>{0.5f, 1.5f, 0.5f, 1.5f}))
        << type << " --bad-digit";
  }
}

// The VC830 sends the FS9922's frames, faults included, where it shows a
// voltage.
TEST(EmulatedMeters, TheVc830SendsTheFs9922Frames) {
  for (const char* curve : {"list:0.25,-2.5,39.99,5000", "sine"}) {
    const Options fs9922 = OptionsFor({"--type", "fs9922", "--curve", curve, "--bad-digit", "--short"});
    const Options vc830 = OptionsFor({"--type", "vc830", "--curve", curve, "--bad-digit", "--short"});
    EXPECT_EQ(Sent(vc830, 10), Sent(fs9922, 10)) << curve;
  }
}

constexpr std::size_t kSign = 0, kDigits = 1, kPoint = 6, kLimits = 8, kPrefix = 9, kUnit = 10;

bool Bit(const std::string& frame, std::size_t byte, int bit) {
  return (static_cast<std::uint8_t>(frame[byte]) >> bit & 1) != 0;
}

// The diode test shows the curve's volts as d.ddd in the 4 V range, an
// open diode (4 V and more) as the overload; the FS9922 lights the volt
// (byte 10 bit 7) and diode (byte 9 bit 2) symbols, the VC830 neither, but
// its user symbol z1 (byte 8 bit 7).
TEST(EmulatedMeters, TheDiodeTestIsMarkedAsEachMeterMarksIt) {
  struct Case {
    const char* curve;
    const char* digits;
    char sign;
  };
  const Case cases[] = {
      {"constant:0.567", "0567", '+'}, {"constant:0.05", "0050", '+'}, {"constant:3.999", "3999", '+'},
      {"constant:-0.6", "0600", '-'},  {"constant:4", "?0:?", '+'},    {"constant:12", "?0:?", '+'},
  };
  struct Marking {
    const char* type;
    bool volt, diode, z1;
  };
  const Marking markings[] = {{"fs9922", true, true, false}, {"vc830", false, false, true}};
  for (const Marking& marking : markings) {
    for (const Case& c : cases) {
      const std::string what = std::string(marking.type) + " --diode --curve " + c.curve;
      const Options options = OptionsFor({"--type", marking.type, "--diode", "--curve", c.curve});
      const std::string frame = options.meter->encode(options, 0, 0);
      ASSERT_EQ(frame.size(), kFs9922FrameLength) << what;
      EXPECT_EQ(frame[kSign], c.sign) << what;
      EXPECT_EQ(frame.substr(kDigits, 4), c.digits) << what;
      EXPECT_EQ(frame[kPoint], '1') << what << ": d.ddd";
      EXPECT_EQ(Bit(frame, kUnit, 7), marking.volt) << what << ": the volt symbol";
      EXPECT_EQ(Bit(frame, kPrefix, 2), marking.diode) << what << ": the diode symbol";
      EXPECT_EQ(Bit(frame, kLimits, 7), marking.z1) << what << ": z1";
      EXPECT_EQ(frame.substr(12), "\r\n") << what;
    }
  }
}

// The program's FS9922 decoder reads the FS9922's diode test in volts with
// the diode for its unit.
TEST(EmulatedMeters, TheFs9922DiodeTestReadsBack) {
  const Options options = OptionsFor({"--type", "fs9922", "--diode", "--curve", "constant:0.567"});
  const FrameReading reading = ReadFs9922Frame(options.meter->encode(options, 0, 0), "");
  ASSERT_EQ(reading.use, FrameUse::Value);
  EXPECT_EQ(reading.value, 0.567f);
  EXPECT_EQ(reading.Unit(), " \xEB ");
}

// A Fluke answers every command line: "QM" with its reading, in either
// case, "ID" with its identity, any other command with the syntax error
// "1"; only the readings count towards the curve's values and the faults.
TEST(EmulatedMeters, AFlukeAnswersEachCommand) {
  const struct {
    const char* type;
    ParseFrame parse;
    const char* reading;  // of 1.5 V
    const char* identity;
  } meters[] = {
      {"fluke18x", ReadFluke18xReply, "0\rQM,+1.5000 V DC\r", "0\rFLUKE 189,V2.02,0097650001\r"},
      {"fluke28x", ReadFluke28xReply, "0\r1.5000E0,VDC,NORMAL,NONE\r", "0\rFLUKE 289,V1.16,0095120001\r"},
  };
  for (const auto& m : meters) {
    const Options options = OptionsFor({"--type", m.type, "--curve", "list:1.5,2,3"});
    long readings = 0;
    EXPECT_EQ(emulator::AnswerCommand(options, 0, "QM", readings), m.reading) << m.type;
    EXPECT_EQ(emulator::AnswerCommand(options, 0, "ID", readings), m.identity) << m.type;
    for (const char* other : {"QD", "Q", "QMX", "DS0", " QM"})
      EXPECT_EQ(emulator::AnswerCommand(options, 0, other, readings), "1\r") << m.type << " " << other;
    EXPECT_EQ(emulator::AnswerCommand(options, 0, "", readings), "") << m.type;
    EXPECT_EQ(readings, 1) << m.type;
    const FrameReading next = m.parse(emulator::AnswerCommand(options, 0, "qm", readings), "");
    EXPECT_EQ(next.value, 2.0f) << m.type << ": the next reading, asked in lower case";
    EXPECT_EQ(readings, 2) << m.type;
  }
}

// The program's parser of each meter of request lines.
ParseFrame ParserOf(std::string_view type) {
  if (type == "scpi") return ReadScpiReply;
  if (type == "owon") return ReadOwonReply;
  return ReadU12xxReply;
}

// Each function of --function that a meter of request lines has is one the
// program reads in its set, with the quantity it names (the U127x names
// its frequency AC); the overload of --overload shows no value.
TEST(EmulatedMeters, TheLineMetersFunctionsAndOverloadsReadBack) {
  struct Case {
    const char* function;
    Quantity quantity;
    Coupling coupling;
    const char* acIn = "";  // the type that names it AC
  };
  const Case cases[] = {
      {"volt:dc", Quantity::Voltage, Coupling::Dc},   {"volt:ac", Quantity::Voltage, Coupling::Ac},
      {"curr:dc", Quantity::Current, Coupling::Dc},   {"curr:ac", Quantity::Current, Coupling::Ac},
      {"res", Quantity::Resistance, Coupling::None},  {"fres", Quantity::Resistance, Coupling::None},
      {"cap", Quantity::Capacitance, Coupling::None}, {"freq", Quantity::Frequency, Coupling::None, "u127x"},
      {"per", Quantity::None, Coupling::None},        {"diod", Quantity::Voltage, Coupling::Dc},
      {"cont", Quantity::Resistance, Coupling::None}, {"temp", Quantity::Temperature, Coupling::None},
  };
  std::vector<std::string> lineTypes;
  for (const emulator::EmulatedMeter& row : emulator::kEmulatedMeters)
    if (row.lines != nullptr) lineTypes.emplace_back(row.name);
  ASSERT_FALSE(lineTypes.empty());
  for (const Case& c : cases) {
    ASSERT_TRUE(emulator::KnownFunction(c.function)) << c.function;
    int meters = 0;
    for (const std::string& type : lineTypes) {
      const emulator::LineDialect& lines = *emulator::EmulatedMeterNamed(type)->lines;
      const std::string reply = lines.functionReply(c.function);
      EXPECT_EQ(!reply.empty(), emulator::KnownFunction(lines, c.function)) << type << " " << c.function;
      if (reply.empty()) continue;  // the meter lacks it
      ++meters;
      const FrameSearch line = FindScpiLine(reply, FrameSearchKind::First);
      ASSERT_TRUE(line.whole) << reply;
      EXPECT_EQ(reply.size(), line.length) << reply;
      EXPECT_EQ(lines.lineEnd, reply.substr(reply.size() - lines.lineEnd.size())) << reply;
      const FrameReading r = ParserOf(type)(reply, "");
      EXPECT_EQ(FrameUse::AskAgain, r.use) << reply;
      EXPECT_FALSE(r.raw.empty()) << reply << ": taken for a function";
      EXPECT_EQ(c.quantity, r.quantity.quantity) << reply;
      EXPECT_EQ(type == c.acIn ? Coupling::Ac : c.coupling, r.quantity.coupling) << reply;
    }
    EXPECT_GE(meters, 2) << c.function << ": both bench sets have it";
  }
  EXPECT_FALSE(emulator::KnownFunction("ohm"));
  for (const std::string& type : lineTypes) {
    const Options options = OptionsFor({"--type", type, "--curve", "list:0.5,1.5,-2", "--overload"});
    const Text function = Text(options.meter->lines->functionReply("volt:dc"));
    const std::vector<FrameUse> uses = {FrameUse::Value, FrameUse::Value, FrameUse::AskAgain};
    for (long i = 0; i < 3; ++i) {
      const std::string reply = options.meter->encode(options, 0, i);
      EXPECT_EQ(uses[static_cast<std::size_t>(i)], ParserOf(type)(reply, function).use) << type << " " << reply;
    }
  }
}

TEST(EmulatedMeters, TheFunctionScheduleIsReadInTurn) {
  const Options options = OptionsFor({"--type", "scpi", "--function", "volt:dc@0,res@5,temp@7.5"});
  const std::vector<std::pair<double, std::string>> at = {
      {0, "volt:dc"}, {4.9, "volt:dc"}, {5, "res"}, {7.4, "res"}, {7.5, "temp"}, {100, "temp"}};
  for (const auto& [seconds, function] : at) EXPECT_EQ(function, emulator::FunctionAt(options, seconds)) << seconds;
  EXPECT_EQ("volt:dc", emulator::FunctionAt(OptionsFor({"--type", "owon"}), 3));
  for (const char* bad : {"ohm@0", "res", "res@-1", "res@5,volt:dc@1", "res@x"}) {
    Options o;
    EXPECT_NE("", emulator::ParseOptions({"--type", "scpi", "--function", bad}, o)) << bad;
  }
  Options o;
  EXPECT_NE("", emulator::ParseOptions({"--type", "metex", "--overload"}, o)) << "only for the line meters";
  // A function the meter lacks is refused whichever option comes first.
  EXPECT_NE("", emulator::ParseOptions({"--type", "u125x", "--function", "volt:dc@0,fres@5"}, o));
  EXPECT_NE("", emulator::ParseOptions({"--function", "cont@0", "--type", "u127x"}, o));
  EXPECT_EQ("", emulator::ParseOptions({"--type", "u125x", "--function", "cont@0"}, o));
}

}  // namespace
