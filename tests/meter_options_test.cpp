// The meter emulator's command line (tools/meter_options.h): the options
// each meter type takes and the ones it refuses, values given as
// "--name value" or "--name=value", and the messages of the command lines
// it refuses. The lines are read one after the other in one process, as a
// caller that reads several does.
#include "tools/meter_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using emulator::Options;
using emulator::ParseOptions;

// Puts the words of a command line back into one line for the failure messages, so that a failed
// row of a table can be told from its neighbours. The space goes before a word only once the line
// holds text; an empty argument list gives an empty string.
std::string Joined(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
  return line;
}

// A command line that must be accepted. The predicate gets the parsed options and checks just the
// fields its row is about, so a default that changes elsewhere breaks no other row.
struct GoodLine {
  std::vector<std::string> args;
  const char* type;  // the meter it plays
  std::function<bool(const Options&)> holds;
};

// The first row, with no words at all, pins the defaults: a metex at 9600 baud with a delay of
// 0.1. Rows without --type rest on that default meter. The order of the words is free:
// --cable=victor stands before --type=fs9922 in one row, so whether two options fit together can't
// be judged until the type is known.
const GoodLine kGoodLines[] = {
    {{}, "metex", [](const Options& o) { return o.baud == 9600 && o.delay == 0.1 && !o.diode; }},
    {{"--type", "metex", "--baud", "600"}, "metex", [](const Options& o) { return o.baud == 600; }},
    {{"--type=metex", "--baud=1200", "--delay=0.25"}, "metex",
     [](const Options& o) { return o.baud == 1200 && o.delay == 0.25; }},
    {{"--type", "vc820", "--bad-digit", "--short"}, "vc820",
     [](const Options& o) { return o.badDigit && o.shortReplies; }},
    {{"--type", "fs9922", "--diode", "--curve", "constant:0.567"}, "fs9922",
     [](const Options& o) { return o.diode && o.curve.constant == 0.567; }},
    {{"--type=vc830", "--diode"}, "vc830", [](const Options& o) { return o.diode; }},
    {{"--type", "vc830", "--cable", "victor", "--diode"}, "vc830",
     [](const Options& o) { return o.cable == meter::Cable::Victor && o.diode; }},
    {{"--cable=victor", "--type=fs9922"}, "fs9922", [](const Options& o) { return o.cable == meter::Cable::Victor; }},
    {{"--type", "es51922", "--parity-bit", "--cable", "ch9325"}, "es51922",
     [](const Options& o) { return o.parityBit && o.cable == meter::Cable::Ch9325; }},
    {{"--type=ut71x", "--parity-bit"}, "ut71x", [](const Options& o) { return o.parityBit; }},
    {{"--type", "ut61eplus", "--bad-sum", "--cable", "cp2110", "--socket=/tmp/qelvo-options-test"}, "ut61eplus",
     [](const Options& o) { return o.badSum && o.socket == "/tmp/qelvo-options-test"; }},
    {{"--garbage=5", "--silence", "2@10", "--reopen=3@4", "--link", "/tmp/m", "--usr1=silence"}, "metex",
     [](const Options& o) {
       // A span is written seconds@start: "2@10" must give seconds 2 and at 10, and "3@4" a
       // reopening at 4.
       return o.garbage == 5 && o.silences.size() == 1 && o.silences[0].at == 10 && o.silences[0].seconds == 2 &&
              o.reopens.size() == 1 && o.reopens[0].at == 4 && o.link == "/tmp/m" && o.usr1Silences;
     }},
    {{"--curve=list:1,-2.5,3"}, "metex",
     [](const Options& o) { return o.curve.list == std::vector<double>{1, -2.5, 3}; }},
    {{"-h"}, "metex", [](const Options& o) { return o.help; }},
    {{"--version", "--type", "ut71x"}, "ut71x", [](const Options& o) { return o.version; }},
};

// A command line that must be refused, with the message it must give.
struct BadLine {
  std::vector<std::string> args;
  // The whole message, compared word for word: a change of wording in the parser has to be made
  // here too.
  const char* error;
};

// Some rows also fix which message wins when a line breaks two rules. With --usbtmc and --cable
// cp2110 on the default metex, the complaint is about the two ways, not about metex having no
// request lines. An empty value is not treated alike either: "--type=" is a bad value, while
// "--link=" counts as a missing one. 65536 is one more than the highest TCP port.
const BadLine kBadLines[] = {
    // Options of other meter types.
    {{"--type", "metex", "--diode"}, "--diode is only for --type fs9922 and vc830"},
    {{"--type=vc820", "--diode"}, "--diode is only for --type fs9922 and vc830"},
    {{"--type", "es51922", "--diode"}, "--diode is only for --type fs9922 and vc830"},
    {{"--diode", "--type=ut61eplus"}, "--diode is only for --type fs9922 and vc830"},
    {{"--type", "fs9922", "--bad-sum"}, "--bad-sum is only for --type ut61eplus"},
    {{"--type", "vc830", "--baud", "1200"}, "--baud is only for --type metex"},
    {{"--type", "vc820", "--parity-bit"}, "--parity-bit is only for the meters of a 7O1 line: --type es51922 and ut71x"},
    {{"--type=vc830", "--parity-bit"}, "--parity-bit is only for the meters of a 7O1 line: --type es51922 and ut71x"},
    {{"--cable", "victor", "--type", "ut71x"}, "--cable victor carries only the frames of --type fs9922 and vc830"},
    {{"--socket", "/tmp/x"}, "--socket is only for a meter behind a --cable or --usbtmc"},
    {{"--usbtmc"}, "--usbtmc carries only meters whose requests are lines (a meter of --type metex is not one)"},
    {{"--tcp", "65536"}, "bad value for --tcp: 65536"},
    {{"--tcp", "-1"}, "bad value for --tcp: -1"},
    {{"--tcp", "5025.5"}, "bad value for --tcp: 5025.5"},
    {{"--type", "scpi", "--tcp", "0", "--usbtmc"}, "--tcp, --usbtmc and --cable are ways to the program: give one"},
    {{"--type", "ut61eplus", "--tcp", "0", "--cable", "cp2110"},
     "--tcp, --usbtmc and --cable are ways to the program: give one"},
    {{"--type", "ut61eplus", "--usbtmc"},
     "--usbtmc carries only meters whose requests are lines (a meter of --type ut61eplus is not one)"},
    {{"--type", "vc820", "--usbtmc"},
     "--usbtmc carries only meters whose requests are lines (a meter of --type vc820 is not one)"},
    {{"--usbtmc", "--cable", "cp2110"}, "--usbtmc and --cable are two ways to the program: give one"},
    {{"--type", "es51922", "--parity-bit", "--cable=cp2110"},
     "--parity-bit on a cable is only for the UT-D04's chips (ch9325, he2325u), which hand it on"},
    {{"--cable", "ch9325", "--baud", "600"},
     "--cable cannot carry this meter's line: the UT-D04 cable runs 2400, 4800, 9600 and 19200 baud only"},
    // Values.
    {{"--type", "vc831"}, "bad value for --type: vc831"},
    {{"--type="}, "bad value for --type: "},
    {{"--baud=2400"}, "bad value for --baud: 2400"},
    {{"--delay", "-1"}, "bad value for --delay: -1"},
    {{"--curve=constant:x"}, "bad value for --curve: constant:x"},
    {{"--garbage", "1.5"}, "bad value for --garbage: 1.5"},
    {{"--silence=2"}, "bad value for --silence: 2"},
    {{"--usr1", "stop"}, "bad value for --usr1: stop"},
    {{"--cable", "usb"}, "bad value for --cable: usb"},
    {{"--type"}, "option --type needs a value"},
    {{"--link="}, "option --link needs a value"},
    {{"--short=1"}, "--short takes no value: --short=1"},
    {{"--diode=yes", "--type", "fs9922"}, "--diode takes no value: --diode=yes"},
    // Words that are no options here: abbreviations, other words.
    {{"--typ", "fs9922"}, "unknown option --typ"},
    {{"--dio"}, "unknown option --dio"},
    {{"-x"}, "unknown option -x"},
    {{"--type", "fs9922", "extra"}, "unknown option extra"},
};

TEST(MeterOptions, EachTypeTakesItsOptions) {
  for (const GoodLine& line : kGoodLines) {
    // Fresh options for each row, so that a flag set by one line can't make the next one pass.
    Options options;
    // ParseOptions returns its error message; an empty string means that the line was accepted.
    EXPECT_EQ(ParseOptions(line.args, options), "") << Joined(line.args);
    EXPECT_EQ(options.meter->name, line.type) << Joined(line.args);
    EXPECT_TRUE(line.holds(options)) << Joined(line.args);
  }
}

TEST(MeterOptions, RefusesWhatTheTypeDoesNotTake) {
  for (const BadLine& line : kBadLines) {
    Options options;
    // Only the message is checked; what a refused line leaves in the options is not looked at.
    EXPECT_EQ(ParseOptions(line.args, options), line.error) << Joined(line.args);
  }
}

// A line read after a refused one is read from its first word again.
TEST(MeterOptions, EachLineIsReadFromItsStart) {
  Options refused;
  // Any refusal will do here. The line has a word left after the faulty --short=1, which a parser
  // that keeps its place between calls, as getopt_long does in optind, could trip over on the next
  // call.
  EXPECT_NE(ParseOptions({"--type", "fs9922", "--short=1", "--comma"}, refused), "");
  Options again;
  EXPECT_EQ(ParseOptions({"--type", "vc830", "--diode"}, again), "");
  EXPECT_EQ(again.meter->name, "vc830");
  EXPECT_TRUE(again.diode);
  // These options are new, so a set comma could only have come over from the refused line.
  EXPECT_FALSE(again.comma);
}

// The meter's line, and the time a byte takes on it, follow the type and
// the Metex meter's --baud.
TEST(MeterOptions, TheLineFollowsTheType) {
  struct Case {
    std::vector<std::string> args;
    // In the order of the rows below: baud, parity, data bits, stop bits.
    meter::MeterLine line;
  };
  // The four lines differ in format but not in length, counting the start bit: 7N2 is 1+7+2, 8N1
  // is 1+8+1 and 7O1 is 1+7+1+1, ten bits each. A byte thus takes about 8.33 ms at 1200 baud and
  // 0.52 ms at 19200.
  const Case cases[] = {
      {{"--baud", "1200"}, {1200, 'N', 7, 2}},
      {{"--type", "vc830"}, {2400, 'N', 8, 1}},
      {{"--type", "es51922"}, {19200, 'O', 7, 1}},
      {{"--type", "ut61eplus"}, {9600, 'N', 8, 1}},
  };
  for (const Case& c : cases) {
    Options options;
    // Stops the test at a refused line, as the line and byte time of options that were not
    // accepted would mean nothing.
    ASSERT_EQ(ParseOptions(c.args, options), "") << Joined(c.args);
    const meter::MeterLine line = emulator::LineOf(options);
    EXPECT_EQ(line.baud, c.line.baud) << Joined(c.args);
    EXPECT_EQ(line.parity, c.line.parity) << Joined(c.args);
    EXPECT_EQ(line.dataBits, c.line.dataBits) << Joined(c.args);
    EXPECT_EQ(line.stopBits, c.line.stopBits) << Joined(c.args);
    // Ten bits a byte on each of these lines.
    EXPECT_DOUBLE_EQ(emulator::ByteSeconds(options), 10.0 / c.line.baud) << Joined(c.args);
  }
}

}  // namespace
