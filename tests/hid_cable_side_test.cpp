// The emulator's side of the USB-HID cables (tools/hid_cable_side.h) against
// the program's (linux/hid_cable_reports.h): the identity names the cable
// the program takes it for; the feature reports the program sends for a
// line are the ones the stand-in waits for, and those for another line are
// not; the input reports the stand-in makes give the program the meter's
// bytes, and the program's output reports give the meter the program's.
#include "tools/hid_cable_side.h"
#include "tools/meter_frames_brymen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "acquisition/ut61eplus_decode.h"
#include "linux/hid_cable_reports.h"
#include "tools/meter_frames_today.h"

namespace {

struct CablePair {
  const char* name;
  meter::Cable side;
  HidCableModel model;
};

const CablePair kCables[] = {
    {"CH9325", meter::Cable::Ch9325, HidCableModel::Ch9325},
    {"HE2325U", meter::Cable::He2325u, HidCableModel::He2325u},
    {"CP2110", meter::Cable::Cp2110, HidCableModel::Cp2110},
    {"Victor", meter::Cable::Victor, HidCableModel::Victor},
    {"BU-86X", meter::Cable::Bu86x, HidCableModel::Bu86x},
};

LineSettings ProgramLine(const meter::MeterLine& line) {
  return LineSettings{line.baud, line.parity, line.dataBits, line.stopBits};
}

std::string Bytes(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Describe(const meter::MeterLine& line) {
  return std::to_string(line.baud) + "," + line.parity + "," + std::to_string(line.dataBits) + "," +
         std::to_string(line.stopBits);
}

TEST(HidCableSide, TheIdentityNamesTheCableTheProgramFinds) {
  for (const CablePair& c : kCables) {
    const std::string message = meter::IdentityMessage(c.side, "QM42");
    ASSERT_EQ(message.rfind("hid-standin ", 0), 0u) << message;
    ASSERT_EQ(message.size(), 12u + 9 + 1 + 4) << message;
    const auto vendor = static_cast<std::uint16_t>(std::strtoul(message.substr(12, 4).c_str(), nullptr, 16));
    const auto product = static_cast<std::uint16_t>(std::strtoul(message.substr(17, 4).c_str(), nullptr, 16));
    EXPECT_EQ(message[16], ':') << message;
    EXPECT_EQ(message.substr(21), " QM42") << message;
    for (char ch : message.substr(12, 9)) EXPECT_FALSE(ch >= 'A' && ch <= 'F') << message << ": lower-case hex";
    const HidCable* cable = FindHidCable(vendor, product);
    ASSERT_NE(cable, nullptr) << message;
    EXPECT_EQ(cable->model, c.model) << message;
  }
}

// The meter table's lines and a few others the cables run or refuse.
const meter::MeterLine kLines[] = {
    {600, 'N', 7, 2},   {1200, 'N', 7, 2}, {9600, 'N', 7, 2}, {2400, 'N', 8, 1}, {19200, 'O', 7, 1},
    {2400, 'O', 7, 1},  {9600, 'N', 8, 1}, {19230, 'O', 7, 1}, {4800, 'E', 7, 1}, {2400, 'N', 8, 2},
    {2400, 'E', 8, 1},  {1200, 'N', 8, 1}, {115200, 'N', 8, 1}, {250, 'N', 8, 1},
};

// The program's setup for a line sets the stand-in up for it, where the
// cable can carry the line at all; the CP2110's emptying of its FIFOs is
// sent and not waited for.
TEST(HidCableSide, TheProgramsSetupIsTheOneTheStandInWaitsFor) {
  for (const CablePair& c : kCables) {
    for (const meter::MeterLine& line : kLines) {
      const std::string what = std::string(c.name) + " at " + Describe(line);
      const auto program = SetupReports(c.model, ProgramLine(line));
      EXPECT_EQ(program.has_value(), meter::CannotCarry(c.side, line).empty()) << what;
      if (!program) continue;
      const std::vector<meter::Report> expected = meter::SetupExpected(c.side, line);
      std::vector<meter::Report> sent(program->begin(), program->end());
      EXPECT_TRUE(meter::SetUp(sent, expected)) << what;
      EXPECT_EQ(meter::SetUp({}, expected), expected.empty()) << what << ": nothing sent yet";
      // Set up for another line first, then for this one: the last counts.
      for (const meter::MeterLine& other : kLines) {
        const auto before = SetupReports(c.model, ProgramLine(other));
        if (!before) continue;
        std::vector<meter::Report> both(before->begin(), before->end());
        EXPECT_EQ(meter::SetUp(both, expected), meter::SetupExpected(c.side, other) == expected)
            << what << ": set up for " << Describe(other) << " only";
        both.insert(both.end(), sent.begin(), sent.end());
        EXPECT_TRUE(meter::SetUp(both, expected)) << what << " after " << Describe(other);
      }
    }
  }
}

// A meter's bytes in the stand-in's input reports are the bytes the program
// reads from them, in order, also bytes of every value and with the parity
// bit a 7-bit line's bytes bring; an idle report gives none.
TEST(HidCableSide, InputReportsCarryTheMetersBytes) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  const std::string reply = meter::EncodeUt61ePlusReply(meter::Ut61ePlusDisplayFor(-12.34));
  std::string withParity;
  for (char byte : meter::EncodeEs51922Frame(meter::Es51922DisplayFor(1.234)))
    withParity += static_cast<char>(meter::WithOddParity(static_cast<std::uint8_t>(byte)));
  const struct {
    const char* what;
    std::string bytes;
    std::uint8_t mask;
    std::string read;
  } cases[] = {
      {"one byte", "D", 0xFF, "D"},
      {"seven bytes", "1234567", 0xFF, "1234567"},
      {"eight bytes", "12345678", 0xFF, "12345678"},
      {"a UT61E+ reply", reply, 0xFF, reply},
      {"every byte value", everyByte, 0xFF, everyByte},
      {"sixty-four bytes", everyByte.substr(0, 64), 0xFF, everyByte.substr(0, 64)},
      {"an ES51922 frame with its parity bits", withParity, 0x7F,
       meter::EncodeEs51922Frame(meter::Es51922DisplayFor(1.234))},
  };
  for (const CablePair& c : kCables) {
    if (c.side == meter::Cable::Victor || c.side == meter::Cable::Bu86x) continue;
    for (const auto& k : cases) {
      std::string read;
      for (const meter::Report& report : meter::InputReports(c.side, k.bytes)) {
        if (meter::IsUtD04(c.side)) {
          EXPECT_EQ(report.size(), meter::kUtD04ReportLength) << c.name << ", " << k.what;
        }
        read += Bytes(InputReportBytes(c.model, report, k.mask));
      }
      EXPECT_EQ(read, k.read) << c.name << ", " << k.what;
    }
  }
  // The BU-86X gives the BM869s's reply in three reports of eight bytes.
  const std::string bm86x = meter::EncodeBm86xReply(meter::Bm86xDisplayFor(-1.2345));
  std::string read;
  for (const meter::Report& report : meter::InputReports(meter::Cable::Bu86x, bm86x)) {
    EXPECT_EQ(report.size(), meter::kBu86xReportLength);
    read += Bytes(InputReportBytes(HidCableModel::Bu86x, report, 0xFF));
  }
  EXPECT_EQ(read, bm86x);
  for (const CablePair& c : kCables) {
    const auto idle = meter::IdleReport(c.side);
    EXPECT_EQ(idle.has_value(), c.side != meter::Cable::Cp2110 && c.side != meter::Cable::Bu86x) << c.name;
    if (idle) {
      EXPECT_TRUE(InputReportBytes(c.model, *idle, 0xFF).empty()) << c.name << ": the idle report";
    }
  }
}

// The Victor cable's scrambled report of an FS9922 frame is that frame again
// for the program.
TEST(HidCableSide, TheVictorReportIsTheFrameScrambled) {
  for (double volts : {0.0, 0.25, -2.5, 39.99, 123.4, -1000.0, 5000.0}) {
    const std::string frame = meter::EncodeFs9922Frame(meter::Fs9922DisplayFor(volts));
    const meter::Report report = meter::VictorReport(frame);
    ASSERT_EQ(report.size(), meter::kVictorReportLength) << volts;
    EXPECT_NE(Bytes(report), frame) << volts << ": scrambled";
    EXPECT_EQ(Bytes(InputReportBytes(HidCableModel::Victor, report, 0xFF)), frame) << volts;
  }
}

// What the program writes reaches the meter byte for byte: the UT61E+'s
// request, a Metex "D", and a write longer than one report; the Victor
// cable takes nothing.
TEST(HidCableSide, OutputReportsCarryTheProgramsBytes) {
  const std::string request(kUt61ePlusRequest, sizeof kUt61ePlusRequest - 1);
  std::string longWrite;
  for (int i = 0; i < 150; ++i) longWrite += static_cast<char>(i * 7);
  for (const CablePair& c : kCables) {
    for (const std::string& bytes : {request, std::string("D"), longWrite}) {
      std::string received;
      const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
      for (const HidReport& report : OutputReports(c.model, data)) received += meter::OutputBytes(c.side, report);
      EXPECT_EQ(received, c.side == meter::Cable::Victor ? "" : bytes) << c.name << ", " << bytes.size() << " bytes";
    }
    // Reports that are none of the cable's put nothing on the line.
    EXPECT_EQ(meter::OutputBytes(c.side, {}), "") << c.name;
  }
  EXPECT_EQ(meter::OutputBytes(meter::Cable::Ch9325, {0x01, 0x01, 'D'}), "") << "a numbered report";
  EXPECT_EQ(meter::OutputBytes(meter::Cable::Ch9325, {0x00, 0x08, 'D'}), "") << "a count beyond seven";
  EXPECT_EQ(meter::OutputBytes(meter::Cable::Cp2110, {0x41, 0x01}), "") << "a feature report's number";
}

}  // namespace
