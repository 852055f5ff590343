// The real program in a terminal, recording from qelvo-meter on a
// pseudo-terminal that is unplugged in the middle of the recording, as a
// USB adapter is, and comes back under the same (linked) name: every due
// sample has its row, each failed reading is logged, and the readings
// resume without a key.
//
// The test unplugs and replugs the meter itself (SIGUSR1, SIGUSR2) once it
// has seen the recording reach that point, and waits for each outcome to
// show in the files, so a slow or busy machine only makes it take longer.
// What it asks of the rows recorded later, while the run is being ended,
// holds however late each pass comes.
// While the meter is away another program's terminal gets the number the
// meter's had, and is left alone. A meter behind a USB-HID cable (the
// emulator's stand-in of a UT-D09 with a UT61E+) is pulled and plugged back
// the same way, and the recording goes on as it does with a serial adapter,
// whether the cable is given by the link or by its socket, which the
// stand-in binds anew: it is the same cable by the USB identity it says.
// A meter on the LAN that hangs up, or leaves the network for a while, is
// connected to again the same way.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/pty_pair.h"
#include "support/pty_session.h"
#include "support/scenario.h"
#include "support/tcp_meter.h"

namespace {

double Value(const std::string& row) { return std::stod(row.substr(row.find('\t') + 1)); }

// Distinct values among the last `count` rows.
std::size_t FreshValues(const std::vector<std::string>& rows, std::size_t count) {
  std::set<double> values;
  for (std::size_t i = rows.size() - count; i < rows.size(); ++i) values.insert(Value(rows[i]));
  return values.size();
}

// Ends the run as a user does (the end key and its question, then the
// program, keeping the files) and checks what it left. The rows `back`
// that showed the return are kept as they were, and a row follows for
// every second up to the end, the seconds away included (the first reading
// after the return waits for its request). The rows recorded while the end
// was being answered may repeat a reading: a pass held up there records its
// due sample with the last one. One log line per failed reading, a reading
// at most once a second, each of one of the failure numbers `logged`.
void EndAndCheckFiles(Session& qelvo, const ScratchDirectory& dir, const std::vector<std::string>& back,
                      const std::vector<std::string>& logged) {
  qelvo.Type("e");
  ASSERT_TRUE(qelvo.WaitFor("BEENDEN")) << qelvo.Tail();
  qelvo.Type("j");
  ASSERT_TRUE(qelvo.WaitFor("Programm beenden")) << qelvo.Tail();
  qelvo.Type("e");
  ASSERT_TRUE(qelvo.WaitFor("löschen")) << qelvo.Tail();
  qelvo.Type("n");
  ASSERT_EQ(qelvo.WaitExit(), 0) << qelvo.Tail();

  const std::string name = DataFileName(dir);
  ASSERT_FALSE(name.empty());
  const std::string file = dir.Read(name);
  const std::vector<std::string> all = DataRows(file);
  ASSERT_GE(all.size(), back.size()) << file;
  EXPECT_TRUE(std::equal(back.begin(), back.end(), all.begin())) << file;
  ExpectRowForEverySecond(all);
  const std::vector<std::string> log = FileLines(dir.Read("fehler.txt"));
  EXPECT_LE(log.size(), all.size());
  for (const std::string& line : log) {
    const bool known = std::any_of(logged.begin(), logged.end(), [&](const std::string& number) {
      return line.find("; Fehler Nr " + number + " ;") != std::string::npos;
    });
    EXPECT_TRUE(known) << line;
  }
}

struct ReconnectCase {
  const char* what;
  std::vector<std::string> emulatorArgs;  // --link follows
  const char* deviceKey;
  bool byLink = true;  // the port given by the emulator's link, else by the path it printed
};

void PrintTo(const ReconnectCase& c, std::ostream* os) { *os << c.what; }

class Reconnect : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(Reconnect, AnUnpluggedMeterIsTakenBackWithoutAKey) {
  const ReconnectCase& c = GetParam();
  ScratchDirectory dir;
  const std::string link = dir.path() + "/meter";
  std::vector<std::string> args = c.emulatorArgs;
  args.insert(args.end(), {"--link", link});
  Emulator meter(args);
  ASSERT_FALSE(meter.path.empty());
  auto rows = [&] { return WrittenRows(dir.Read(DataFileName(dir))); };
  auto logLines = [&] { return FileLines(dir.Read("fehler.txt")); };

  Session qelvo({"--com1", c.byLink ? link : meter.path}, dir.path());
  std::string missing;
  ASSERT_TRUE(qelvo.StartMeterRecording({"10\r", "\r", "4\r", "1\r", "l", "Ab und an\r"}, c.deviceKey, &missing))
      << "not shown: " << missing << "\n" << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitUntil([&] { return rows().size() >= 3; })) << qelvo.Tail();

  // An adapter's stable name (its /dev/serial/by-id link) goes with the
  // adapter and comes back with it: the link is taken away with the meter,
  // and the emulator makes it anew when the meter is plugged back in.
  // A cable's stand-in takes its socket away itself, and binds it anew at
  // the same path when it is plugged back in.
  if (c.byLink) {
    ASSERT_EQ(unlink(link.c_str()), 0);
  }
  ASSERT_EQ(kill(meter.child.pid, SIGUSR1), 0);
  // Once the recording has let the meter's terminal go, the next terminal
  // opened on this machine takes the lowest free number, most likely the
  // meter's: another program's, which the recording must never touch.
  ASSERT_TRUE(qelvo.WaitUntil([&] { return !logLines().empty(); })) << qelvo.Tail();
  PtyPair stranger;
  termios strangerLine{};
  ASSERT_EQ(tcgetattr(stranger.slave, &strangerLine), 0);
  // Away for at least five failed readings, each logged while the samples
  // go on with the last reading.
  ASSERT_TRUE(qelvo.WaitUntil([&] { return logLines().size() >= 5; })) << dir.Read("fehler.txt");
  termios strangerNow{};
  ASSERT_EQ(tcgetattr(stranger.slave, &strangerNow), 0);
  EXPECT_EQ(strangerNow.c_lflag, strangerLine.c_lflag) << stranger.path << ": its terminal modes were changed";
  EXPECT_EQ(strangerNow.c_cflag, strangerLine.c_cflag) << stranger.path << ": its line was set";
  pollfd written{stranger.master, POLLIN, 0};
  EXPECT_EQ(poll(&written, 1, 0), 0) << stranger.path << ": something was written to it";
  const std::size_t rowsWhileAway = rows().size();
  ASSERT_EQ(kill(meter.child.pid, SIGUSR2), 0);

  // Back: fresh readings (the ramp moves on from one second to the next) in
  // the last five rows, all recorded after the return, and no due sample
  // left behind. Reopening the port and the first reply take a few seconds.
  std::vector<std::string> back;
  ASSERT_TRUE(qelvo.WaitUntil([&] {
    back = rows();
    return back.size() >= rowsWhileAway + 8 && FreshValues(back, 5) >= 4 &&
           RowSeconds(back.back()) + 1 == static_cast<int>(back.size());
  }, std::chrono::seconds(90))) << dir.Read(DataFileName(dir)) << qelvo.Tail();

  EndAndCheckFiles(qelvo, dir, back, {"57"});
}

// A Metex meter on the LAN (a server of the test's own on 127.0.0.1) that
// drops the connection in the middle of the recording and takes the next
// one, or leaves the network for some readings (connects refused) and
// comes back at the same port: the recording goes on without a key, every
// due sample has its row, each failed reading is logged, and the readings
// resume over a new connection.
struct LanCase {
  const char* what;
  bool leaves;  // off the network for some readings, else only the connection dropped
};

void PrintTo(const LanCase& c, std::ostream* os) { *os << c.what; }

class ReconnectOverLan : public ::testing::TestWithParam<LanCase> {};

TEST_P(ReconnectOverLan, AMeterThatHungUpIsTakenBackWithoutAKey) {
  const LanCase& c = GetParam();
  ScratchDirectory dir;
  TcpMetexMeter meter;
  ASSERT_TRUE(meter.Listening());
  auto rows = [&] { return WrittenRows(dir.Read(DataFileName(dir))); };
  auto logLines = [&] { return FileLines(dir.Read("fehler.txt")); };

  Session qelvo({"--com1", meter.Url()}, dir.path());
  std::string missing;
  ASSERT_TRUE(qelvo.StartMeterRecording({"10\r", "\r", "4\r", "1\r", "l", "Im Netz\r"}, "3", &missing))
      << "not shown: " << missing << "\n" << qelvo.Tail();
  EXPECT_NE(qelvo.seen.find(meter.Url()), std::string::npos) << "the port menu names the meter by its address";
  ASSERT_TRUE(qelvo.WaitUntil([&] { return rows().size() >= 3; })) << qelvo.Tail();

  if (c.leaves) {
    meter.Leave();
    ASSERT_TRUE(qelvo.WaitUntil([&] { return logLines().size() >= 3; })) << dir.Read("fehler.txt");
    meter.Return();
  } else {
    meter.DropConnection();
    ASSERT_TRUE(qelvo.WaitUntil([&] { return !logLines().empty(); })) << qelvo.Tail();
  }
  const std::size_t rowsAtReturn = rows().size();

  std::vector<std::string> back;
  ASSERT_TRUE(qelvo.WaitUntil([&] {
    back = rows();
    return back.size() >= rowsAtReturn + 8 && FreshValues(back, 5) >= 4 &&
           RowSeconds(back.back()) + 1 == static_cast<int>(back.size());
  }, std::chrono::seconds(90))) << dir.Read(DataFileName(dir)) << qelvo.Tail();
  EXPECT_GE(meter.Connections(), 2) << "a new connection";

  // A hang-up, and while the meter is off the network a connection that
  // cannot be made, or a port left detached.
  EndAndCheckFiles(qelvo, dir, back, c.leaves ? std::vector<std::string>{"57", "68"} : std::vector<std::string>{"57"});
}

INSTANTIATE_TEST_SUITE_P(Meters, ReconnectOverLan,
                         ::testing::Values(LanCase{"DropsTheConnection", false}, LanCase{"LeavesTheNetwork", true}),
                         [](const ::testing::TestParamInfo<LanCase>& info) { return std::string(info.param.what); });

INSTANTIATE_TEST_SUITE_P(
    Lines, Reconnect,
    ::testing::Values(ReconnectCase{"SerialAdapter", {"--type", "metex", "--curve", "ramp"}, "3"},
                      ReconnectCase{"HidCable", {"--cable", "cp2110", "--type", "ut61eplus", "--curve", "ramp"}, "8"},
                      ReconnectCase{"HidCableBySocket",
                                    {"--cable", "cp2110", "--type", "ut61eplus", "--curve", "ramp"},
                                    "8",
                                    false}),
    [](const ::testing::TestParamInfo<ReconnectCase>& info) { return std::string(info.param.what); });

}  // namespace
