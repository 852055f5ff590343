// End to end: the meter emulator's streaming meters on their
// pseudo-terminals, read as the program reads a port and searched and read
// by the program's own decoders. Each stream gives the values its curve
// shows, in the ranges the meter's autoranging picks; torn frames, noise
// and undecodable digits cost their frame only, and the values are found
// again after them.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/es51922_decode.h"
#include "acquisition/fs9922_decode.h"
#include "acquisition/lcd_decode.h"
#include "acquisition/ut71x_decode.h"
#include "support/frame_stream.h"
#include "support/pty_session.h"

namespace {

// What bit 7 of the bytes on the line must be.
enum class HighBit { Any, Clear, OddParity };

struct StreamCase {
  const char* name;
  std::vector<std::string> args;
  FindFrame find;
  ParseFrame parse;
  std::vector<float> values;  // the only values read, each at least `times` times
  int times;
  HighBit highBit;
  // With --short and --garbage 3: the bytes from one CR LF to the next that
  // a torn frame and the noise before it make (0: not looked for).
  std::size_t tornRun = 0;
};

// Whether some CR LF ends `run` bytes after the one before it.
bool HasRun(const std::string& bytes, std::size_t run) {
  std::size_t last = bytes.find("\r\n");
  for (std::size_t next = last; last != std::string::npos; last = next) {
    next = bytes.find("\r\n", last + 2);
    if (next != std::string::npos && next - last == run) return true;
  }
  return false;
}

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

std::string Listed(const std::vector<float>& values) {
  std::ostringstream out;
  for (float v : values) out << v << ' ';
  return out.str();
}

// The bytes on the slave side of `path`, read until `done` holds for them
// or the patience is out.
std::string ReadLine(const std::string& path, const std::function<bool(const std::string&)>& done) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return bytes;
  termios tio{};
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
  }
  for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline && !done(bytes);) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

class MeterStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(MeterStream, GivesTheCurvesValuesAgainAndAgain) {
  if (std::string(QELVO_METER_BINARY).empty()) GTEST_SKIP() << "qelvo-meter is not part of this build";
  const StreamCase& c = GetParam();
  Emulator emulator(c.args);
  ASSERT_FALSE(emulator.path.empty()) << "qelvo-meter printed no terminal path";

  auto timesRead = [&](const std::vector<float>& read, float value) {
    return static_cast<int>(std::count(read.begin(), read.end(), value));
  };
  auto enough = [&](const std::string& bytes) {
    const std::vector<float> read = StreamValues(bytes, c.find, c.parse);
    return std::all_of(c.values.begin(), c.values.end(), [&](float v) { return timesRead(read, v) >= c.times; });
  };
  const std::string bytes = ReadLine(emulator.path, enough);
  const std::vector<float> read = StreamValues(bytes, c.find, c.parse);

  for (float v : c.values) EXPECT_GE(timesRead(read, v), c.times) << v << " in " << Listed(read);
  for (float v : read)
    EXPECT_NE(std::find(c.values.begin(), c.values.end(), v), c.values.end())
        << v << " is none of the curve's values: " << Listed(read);
  for (char byte : bytes) {
    const auto b = static_cast<std::uint8_t>(byte);
    if (c.highBit == HighBit::Clear) {
      ASSERT_LT(b, 0x80) << "a byte with bit 7 on a line without the parity bit";
    } else if (c.highBit == HighBit::OddParity) {
      ASSERT_EQ(std::popcount(b) % 2, 1) << "byte " << int(b) << ": even parity";
    }
  }
  if (c.tornRun != 0) {
    EXPECT_TRUE(HasRun(bytes, c.tornRun)) << "no torn frame among " << bytes.size() << " bytes";
  }
  EXPECT_EQ(0, emulator.child.Stop()) << "qelvo-meter should end cleanly on SIGTERM";
}

// The curve list:0.25,2.5 shows its two values in two ranges where the
// display's counts put them; the VC830's diode test shows its values in the
// 4 V range; a 7O1 meter with --parity-bit sends each byte
// with its parity bit. The faults: every 5th frame torn by 4 bytes missing
// from its middle, 3 noise bytes between frames, and every 3rd frame with a
// digit that is none: the third value of list:0.1,0.2,0.3 never reads, and
// with at least six values read the stream has gone past a torn frame.
const std::vector<std::string> kFaults = {"--short", "--garbage", "3", "--bad-digit", "--curve", "list:0.1,0.2,0.3"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Emulator, MeterStream,
    ::testing::Values(
        StreamCase{"Fs9922Autoranges", {"--type", "fs9922", "--curve", "list:0.25,2.5"}, FindFs9922Frame,
                   ReadFs9922Frame, {250.0f, 2.5f}, 2, HighBit::Any},
        StreamCase{"Vc830DiodeTest", {"--type", "vc830", "--diode", "--curve", "list:0.567,1.5"}, FindFs9922Frame,
                   ReadFs9922Frame, {0.567f, 1.5f}, 2, HighBit::Any},
        StreamCase{"Es51922AutorangesWithParityBits",
                   {"--type", "es51922", "--curve", "list:0.25,2.5", "--parity-bit"}, FindEs51922Frame,
                   ReadEs51922Frame, {0.25f, 2.5f}, 2, HighBit::OddParity},
        StreamCase{"Ut71xAutorangesWithParityBits", {"--type", "ut71x", "--curve", "list:0.25,2.5", "--parity-bit"},
                   FindUt71xFrame, ReadUt71xFrame, {250.0f, 2.5f}, 2, HighBit::OddParity},
        StreamCase{"Vc820Faults", With({"--type", "vc820"}, kFaults), FindLcdFrame, ReadLcdFrame, {0.1f, 0.2f}, 3,
                   HighBit::Any},
        StreamCase{"Fs9922Faults", With({"--type", "fs9922"}, kFaults), FindFs9922Frame, ReadFs9922Frame,
                   {100.0f, 200.0f}, 3, HighBit::Any, 3 + 14 - 4},
        StreamCase{"Es51922Faults", With({"--type", "es51922"}, kFaults), FindEs51922Frame, ReadEs51922Frame,
                   {100.0f, 200.0f}, 3, HighBit::Clear, 3 + 14 - 4},
        StreamCase{"Ut71xFaults", With({"--type", "ut71x"}, kFaults), FindUt71xFrame, ReadUt71xFrame,
                   {100.0f, 200.0f}, 3, HighBit::Clear, 3 + 11 - 4}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// The parity bit belongs to a 7O1 line: the meters of eight data bits and
// the Metex meter refuse it as a usage error, before any terminal is made.
TEST(MeterEmulator, RefusesTheParityBitWhereTheLineHasNone) {
  if (std::string(QELVO_METER_BINARY).empty()) GTEST_SKIP() << "qelvo-meter is not part of this build";
  for (const char* type : {"metex", "vc820", "fs9922"}) {
    Emulator emulator({"--type", type, "--parity-bit"});
    EXPECT_TRUE(emulator.path.empty()) << type << ": a terminal was made";
    EXPECT_EQ(2, emulator.child.Stop()) << type;
  }
}

}  // namespace
