// End to end: the meter emulator behind a USB-HID cable's stand-in, spoken
// to as the program's HID transport speaks to a cable, through the
// program's own report codecs (linux/hid_cable_reports.h) and decoders. The
// stand-in names its cable, passes the meter's bytes on once the cable is
// set up for the meter's line and not before, hands the UT61E+ its requests
// and gives back its replies, hands the Victor cable's scrambled frames
// over, and goes and comes back as a pulled and replugged cable does. The
// UT61E+ answers its request on a pseudo-terminal too.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "acquisition/fs9922_decode.h"
#include "acquisition/lcd_decode.h"
#include "acquisition/es51922_decode.h"
#include "acquisition/ut61eplus_decode.h"
#include "linux/hid_cable_reports.h"
#include "support/frame_stream.h"
#include "support/pty_session.h"

namespace {

const std::string kAsk(kUt61ePlusRequest, sizeof kUt61ePlusRequest - 1);

// The program's side of a stand-in: the connection, the cable its identity
// names, and the line's bytes from its input reports.
struct CableClient {
  int fd = -1;
  const HidCable* cable = nullptr;
  std::string identity;
  bool closedByCable = false;

  explicit CableClient(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    const std::optional<std::string> first = Receive();
    if (!first) return;
    identity = *first;
    // "hid-standin VVVV:PPPP SERIAL"
    if (identity.rfind("hid-standin ", 0) != 0 || identity.size() < 22 || identity[16] != ':') return;
    const auto vendor = static_cast<std::uint16_t>(std::strtoul(identity.substr(12, 4).c_str(), nullptr, 16));
    const auto product = static_cast<std::uint16_t>(std::strtoul(identity.substr(17, 4).c_str(), nullptr, 16));
    cable = FindHidCable(vendor, product);
  }
  ~CableClient() {
    if (fd >= 0) close(fd);
  }

  // The next message, waiting up to `milliseconds`; nullopt when none came
  // (or the cable closed its end: closedByCable).
  std::optional<std::string> Receive(int milliseconds = 30'000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) return std::nullopt;
    char buffer[1024];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closedByCable = true;
      return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(n));
  }

  void Send(char letter, const HidReport& report) {
    std::string message(1, letter);
    message.append(report.begin(), report.end());
    ASSERT_EQ(send(fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
  }
  void SetUp(const LineSettings& line) {
    const auto reports = SetupReports(cable->model, line);
    ASSERT_TRUE(reports.has_value());
    for (const HidReport& report : *reports) Send('F', report);
  }
  void Write(const std::string& bytes) {
    for (const HidReport& report : OutputReports(cable->model, std::vector<std::uint8_t>(bytes.begin(), bytes.end())))
      Send('O', report);
  }

  // The line's bytes of the input reports that come within `milliseconds`
  // of each other, until `done` holds for them or the patience is out.
  std::string Read(std::uint8_t mask, const std::function<bool(const std::string&)>& done, int milliseconds = 30'000) {
    std::string bytes;
    for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline && !done(bytes);) {
      const std::optional<std::string> message = Receive(milliseconds);
      if (!message) break;
      if (message->empty() || (*message)[0] != 'I') continue;
      const std::vector<std::uint8_t> report(message->begin() + 1, message->end());
      for (std::uint8_t b : InputReportBytes(cable->model, report, mask)) bytes += static_cast<char>(b);
    }
    return bytes;
  }
};

struct StandInCase {
  const char* name;
  std::vector<std::string> args;
  HidCableModel model;
  LineSettings line;
  std::uint8_t mask;
  FindFrame find;
  ParseFrame parse;
  bool asks;  // the meter answers requests
  std::vector<float> values;  // the only values read, each at least `times` times
  bool oddParity = false;     // every byte arrives with its parity bit as bit 7
  int times = 2;
};

void PrintTo(const StandInCase& c, std::ostream* os) { *os << c.name; }

class CableStandIn : public ::testing::TestWithParam<StandInCase> {};

TEST_P(CableStandIn, PassesTheMetersValuesOnceSetUpForItsLine) {
  if (std::string(QELVO_METER_BINARY).empty()) GTEST_SKIP() << "qelvo-meter is not part of this build";
  const StandInCase& c = GetParam();
  Emulator emulator(c.args);
  ASSERT_FALSE(emulator.path.empty()) << "qelvo-meter printed no socket path";
  CableClient client(emulator.path);
  ASSERT_GE(client.fd, 0) << "no connection to " << emulator.path;
  ASSERT_NE(client.cable, nullptr) << "identity: " << client.identity;
  EXPECT_EQ(client.cable->model, c.model) << client.identity;

  const auto enough = [&](const std::string& bytes) {
    const std::vector<float> read = StreamValues(bytes, c.find, c.parse);
    return std::all_of(c.values.begin(), c.values.end(),
                       [&](float v) { return std::count(read.begin(), read.end(), v) >= c.times; });
  };
  // Set up for another speed (the Victor cable takes no setup), the cable
  // passes nothing on: a second without a byte of a meter that sends or is
  // asked several times a second.
  if (c.model != HidCableModel::Victor) {
    client.SetUp(LineSettings{c.line.baud == 2400 ? 4800 : 2400, c.line.parity, c.line.dataBits, c.line.stopBits});
    if (c.asks) client.Write(kAsk);
    EXPECT_EQ(client.Read(0xFF, [](const std::string& bytes) { return !bytes.empty(); }, 1000), "")
        << "bytes before the cable was set up for the meter's line";
  }

  client.SetUp(c.line);
  std::string bytes;
  if (c.asks) {
    for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline && !enough(bytes);) {
      client.Write(kAsk);
      const std::size_t before = bytes.size();
      // A reply torn short is followed by none: after a moment without a
      // report the next request goes out.
      bytes += client.Read(
          c.mask, [&](const std::string& b) { return b.size() >= before + kUt61ePlusReplyLength; }, 300);
    }
  } else {
    bytes = client.Read(c.mask, enough);
  }
  const std::vector<float> read = StreamValues(bytes, c.find, c.parse);
  EXPECT_TRUE(enough(bytes)) << read.size() << " values read from " << bytes.size() << " bytes";
  for (float v : read) EXPECT_NE(std::find(c.values.begin(), c.values.end(), v), c.values.end()) << v;
  if (c.oddParity) {
    const std::string raw = client.Read(0xFF, [](const std::string& b) { return b.size() >= 28; });
    for (char byte : raw) EXPECT_EQ(std::popcount(static_cast<unsigned>(static_cast<std::uint8_t>(byte))) % 2, 1);
  }
  EXPECT_EQ(0, emulator.child.Stop()) << "qelvo-meter should end cleanly on SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(
    Cables, CableStandIn,
    ::testing::Values(
        StandInCase{"Ch9325Vc820", {"--cable", "ch9325", "--type", "vc820", "--curve", "list:1.5,-2.5"},
                    HidCableModel::Ch9325, LineSettings{2400, 'N', 8, 1}, 0xFF, FindLcdFrame, ReadLcdFrame, false,
                    {1.5f, -2.5f}},
        StandInCase{"Ch9325Es51922WithParityBits",
                    {"--cable", "ch9325", "--type", "es51922", "--curve", "list:0.25,2.5", "--parity-bit"},
                    HidCableModel::Ch9325, LineSettings{19200, 'O', 7, 1}, 0x7F, FindEs51922Frame, ReadEs51922Frame,
                    false, {0.25f, 2.5f}, true},
        StandInCase{"He2325uFs9922", {"--cable", "he2325u", "--type", "fs9922", "--curve", "list:0.25,2.5"},
                    HidCableModel::He2325u, LineSettings{2400, 'N', 8, 1}, 0xFF, FindFs9922Frame, ReadFs9922Frame,
                    false, {250.0f, 2.5f}},
        StandInCase{"Cp2110Ut61ePlus",
                    {"--cable", "cp2110", "--type", "ut61eplus", "--curve", "list:0.25,-12.34", "--delay", "0.02"},
                    HidCableModel::Cp2110, LineSettings{9600, 'N', 8, 1}, 0xFF, FindUt61ePlusReply, ReadUt61ePlusReply,
                    true, {0.25f, -12.34f}},
        // The faults strike the 3rd, 4th, 5th, 6th, 8th, 9th, 10th and 12th
        // replies of the first round of the list; the others read.
        StandInCase{"Cp2110Ut61ePlusFaults",
                    {"--cable", "cp2110", "--type", "ut61eplus", "--curve", "list:1,2,3,4,5,6,7,8,9,10,11,12",
                     "--bad-sum", "--bad-digit", "--short", "--delay", "0.02"},
                    HidCableModel::Cp2110, LineSettings{9600, 'N', 8, 1}, 0xFF, FindUt61ePlusReply, ReadUt61ePlusReply,
                    true, {1.0f, 2.0f, 7.0f, 11.0f}, false, 1},
        StandInCase{"VictorFs9922", {"--cable", "victor", "--type", "fs9922", "--curve", "list:-0.25,39.99"},
                    HidCableModel::Victor, LineSettings{2400, 'N', 8, 1}, 0xFF, FindFs9922Frame, ReadFs9922Frame, false,
                    {-250.0f, 39.99f}}),
    [](const ::testing::TestParamInfo<StandInCase>& info) { return std::string(info.param.name); });

// A pulled cable (SIGUSR1) closes the connection and takes the socket and
// its link away; plugged back (SIGUSR2) the socket is there again at the
// same path, announced anew, and the meter answers once the cable is set up
// again.
TEST(CableStandInPlug, APulledCableGoesAndComesBackAtItsPath) {
  if (std::string(QELVO_METER_BINARY).empty()) GTEST_SKIP() << "qelvo-meter is not part of this build";
  char pattern[] = "/tmp/qelvo-meter-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string directory = pattern;
  const std::string socketPath = directory + "/cable", link = directory + "/meter";
  {
    Emulator emulator({"--cable", "cp2110", "--type", "ut61eplus", "--curve", "constant:1.5", "--socket", socketPath,
                       "--link", link, "--delay", "0.02"});
    ASSERT_EQ(emulator.path, socketPath);
    EXPECT_EQ(std::filesystem::read_symlink(link), socketPath);
    auto askOnce = [&](CableClient& client) {
      client.SetUp(LineSettings{9600, 'N', 8, 1});
      client.Write(kAsk);
      const std::string reply =
          client.Read(0xFF, [](const std::string& b) { return b.size() >= kUt61ePlusReplyLength; });
      return StreamValues(reply, FindUt61ePlusReply, ReadUt61ePlusReply);
    };
    {
      CableClient client(link);
      ASSERT_NE(client.cable, nullptr) << client.identity;
      EXPECT_EQ(askOnce(client), std::vector<float>{1.5f});

      ASSERT_EQ(kill(emulator.child.pid, SIGUSR1), 0);
      EXPECT_TRUE(Eventually([&] {
        client.Receive(10);
        return client.closedByCable;
      })) << "the connection outlives the pulled cable";
      EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(socketPath); })) << "the socket is left behind";
      EXPECT_TRUE(Eventually([&] { return !std::filesystem::is_symlink(link); })) << "the link is left behind";
    }
    ASSERT_EQ(kill(emulator.child.pid, SIGUSR2), 0);
    EXPECT_EQ(emulator.NextLine(), socketPath) << "the cable is not announced again";
    ASSERT_TRUE(Eventually([&] { return std::filesystem::is_symlink(link); }));
    CableClient again(link);
    ASSERT_NE(again.cable, nullptr) << again.identity;
    EXPECT_EQ(askOnce(again), std::vector<float>{1.5f});
    EXPECT_EQ(0, emulator.child.Stop());
  }
  EXPECT_FALSE(std::filesystem::exists(socketPath)) << "the socket outlives the emulator";
  std::filesystem::remove_all(directory);
}

// The combinations no cable carries are usage errors, before any socket is
// made: the Victor cable with another meter than its FS9922, the UT-D04 at
// a Metex meter's 600 baud, the parity bit on a chip that takes it off, and
// the options that belong to a cable or to the UT61E+.
TEST(CableStandInPlug, RefusesWhatTheCableCannotCarry) {
  if (std::string(QELVO_METER_BINARY).empty()) GTEST_SKIP() << "qelvo-meter is not part of this build";
  const std::vector<std::vector<std::string>> refused = {
      {"--cable", "victor", "--type", "vc820"},
      {"--cable", "victor", "--type", "ut61eplus"},
      {"--cable", "ch9325", "--type", "metex", "--baud", "600"},
      {"--cable", "cp2110", "--type", "es51922", "--parity-bit"},
      {"--cable", "usb"},
      {"--socket", "/tmp/qelvo-meter-no-cable"},
      {"--type", "fs9922", "--bad-sum"},
  };
  for (const std::vector<std::string>& args : refused) {
    Emulator emulator(args);
    std::string line;
    for (const std::string& a : args) line += a + " ";
    EXPECT_TRUE(emulator.path.empty()) << line << ": a path was printed";
    EXPECT_EQ(2, emulator.child.Stop()) << line;
  }
}

// Without a cable the UT61E+ answers its request on a pseudo-terminal, each
// reply its own, read by the program's decoder.
TEST(Ut61ePlusOnATerminal, AnswersEachRequest) {
  if (std::string(QELVO_METER_BINARY).empty()) GTEST_SKIP() << "qelvo-meter is not part of this build";
  Emulator emulator({"--type", "ut61eplus", "--curve", "list:0.5,-5,2000", "--delay", "0.02"});
  ASSERT_FALSE(emulator.path.empty());
  const int fd = open(emulator.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  cfmakeraw(&tio);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
  std::vector<FrameReading> replies;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(write(fd, kAsk.data(), kAsk.size()), static_cast<ssize_t>(kAsk.size()));
    std::string bytes;
    for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline && bytes.size() < 19;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[64];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(bytes.size(), kUt61ePlusReplyLength) << "reply " << i;
    replies.push_back(ReadUt61ePlusReply(bytes, ""));
  }
  close(fd);
  EXPECT_EQ(replies[0].use, FrameUse::Value);
  EXPECT_EQ(replies[0].value, 0.5f);
  EXPECT_EQ(replies[1].value, -5.0f);
  EXPECT_EQ(replies[2].use, FrameUse::AskAgain) << "2000 V is the overload";
  EXPECT_EQ(replies[2].Unit(), " V ");
  EXPECT_EQ(0, emulator.child.Stop());
}

}  // namespace
