// End to end: the real qelvo binary in a pseudo-terminal, talking to the
// meter emulator qelvo-meter on another pseudo-terminal. The dialogs are
// answered as a user would, and the first reading must end the waiting
// screen and appear in the status row under the graph.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/pty_session.h"
#include "support/scenario.h"
#include "support/tcp_meter.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>


namespace {

struct MeterCase {
  const char* what;
  std::vector<std::string> emulatorArgs;
  const char* deviceKey;
  const char* mode;   // as the status row shows it after "Aktuell "
  const char* value;  // the reading in the status row
  // A meter of request lines: its function's query and its reading's, the
  // only lines it may hear after its identity query, in that order first.
  std::vector<std::string> queries = {};
};

void PrintTo(const MeterCase& c, std::ostream* os) { *os << c.what; }

class MeterIntegration : public ::testing::TestWithParam<MeterCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qelvo-meter-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::string directory_;
};

TEST_P(MeterIntegration, FirstReadingEndsTheWaitingScreen) {
  if (std::string(QELVO_METER_BINARY).empty()) GTEST_SKIP() << "qelvo-meter is not part of this build";
  const MeterCase& c = GetParam();
  std::vector<std::string> emulatorArgs = c.emulatorArgs;
  if (!c.queries.empty()) emulatorArgs.insert(emulatorArgs.end(), {"--log-requests", directory_ + "/requests"});
  Emulator emulator(emulatorArgs);
  ASSERT_FALSE(emulator.path.empty()) << "qelvo-meter printed no terminal path";

  Session qelvo({"--com1", emulator.path}, directory_);
  // The parameter dialog: run time, Y range, automatic interval, run time
  // on the X axis, title.
  std::string missing;
  ASSERT_TRUE(qelvo.AnswerParameters({"1\r", "0\r", "4\r", "\r", "l", "Pseudo-Terminal\r"}, &missing))
      << c.what << ": no prompt " << missing << "\n" << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitFor("Typ wählen")) << c.what << "\n" << qelvo.Tail();
  qelvo.Type(c.deviceKey);
  ASSERT_TRUE(qelvo.WaitFor("seriellen Port")) << c.what << "\n" << qelvo.Tail();
  qelvo.Type("1");
  ASSERT_TRUE(qelvo.WaitFor("Warte auf Daten")) << c.what << "\n" << qelvo.Tail();

  // The reading has arrived: the graph with the start prompt and the status
  // row showing the reading.
  ASSERT_TRUE(qelvo.WaitFor("Aufzeichnung starten")) << c.what << "\n" << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitFor(std::string("Aktuell ") + c.mode)) << c.what << "\n" << qelvo.Tail();
  EXPECT_TRUE(qelvo.WaitFor(c.value)) << c.what << "\n" << qelvo.Tail();

  qelvo.Type("e");
  EXPECT_TRUE(qelvo.WaitFor("beendet")) << c.what << "\n" << qelvo.Tail();
  EXPECT_EQ(0, qelvo.WaitExit()) << c.what;
  EXPECT_EQ(0, emulator.child.Stop()) << c.what << ": qelvo-meter should end cleanly on SIGTERM";
  if (c.queries.empty()) return;

  std::vector<std::string> heard;
  std::ifstream log(directory_ + "/requests");
  for (std::string line; std::getline(log, line);) heard.push_back(line);
  ASSERT_GE(heard.size(), 3u) << c.what;
  EXPECT_EQ("*IDN?", heard[0]) << c.what;
  EXPECT_EQ(c.queries[0], heard[1]) << c.what << ": the function first";
  EXPECT_EQ(c.queries[1], heard[2]) << c.what;
  for (std::size_t i = 1; i < heard.size(); ++i)
    EXPECT_NE(std::find(c.queries.begin(), c.queries.end(), heard[i]), c.queries.end())
        << c.what << ": line " << i << " " << heard[i];
}

// The emulator's --link goes with its terminal, as an adapter's stable
// name goes with the adapter: removed while the line is unplugged, so that
// it never leads to the next program's terminal under the number; made anew
// for the new terminal when the line is plugged back in; removed at the end.
TEST(MeterEmulator, ItsLinkGoesWithTheLine) {
  if (std::string(QELVO_METER_BINARY).empty()) GTEST_SKIP() << "qelvo-meter is not part of this build";
  char pattern[] = "/tmp/qelvo-meter-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string directory = pattern;
  const std::string link = directory + "/meter";
  auto leadsTo = [&] {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    return error ? std::string() : target.string();
  };
  auto eventually = [](const std::function<bool()>& done) {
    for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
      if (done()) return true;
      usleep(10000);
    }
    return done();
  };
  {
    Emulator emulator({"--type", "metex", "--link", link});
    ASSERT_FALSE(emulator.path.empty());
    EXPECT_EQ(leadsTo(), emulator.path);

    ASSERT_EQ(kill(emulator.child.pid, SIGUSR1), 0);
    EXPECT_TRUE(eventually([&] { return !std::filesystem::is_symlink(link); })) << "the link is left behind";

    ASSERT_EQ(kill(emulator.child.pid, SIGUSR2), 0);
    const std::string replugged = emulator.NextLine();
    ASSERT_FALSE(replugged.empty()) << "no new terminal announced";
    EXPECT_TRUE(eventually([&] { return leadsTo() == replugged; })) << leadsTo();
    EXPECT_EQ(0, emulator.child.Stop());
  }
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link outlives the emulator";
  std::filesystem::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(
    Meters, MeterIntegration,
    ::testing::Values(MeterCase{"Metex", {"--type", "metex", "--curve", "constant:1.234"}, "3", "DC ", "1.234"},
                      MeterCase{"Vc820", {"--type", "vc820", "--curve", "constant:-2.5"}, "4", "DC ", "-2.500"},
                      MeterCase{"Fs9922", {"--type", "fs9922", "--curve", "constant:-2.5"}, "5", "DC ", "-2.500"},
                      MeterCase{"Es51922", {"--type", "es51922", "--curve", "constant:1.234", "--parity-bit"}, "6",
                                "DC ", "1.234"},
                      MeterCase{"Ut71x", {"--type", "ut71x", "--curve", "constant:0.25"}, "7", "DC ", "250.000 mV"},
                      // A row of its own on a letter key, typed in lower case; its hook
                      // reads the VC830's own diode marking.
                      MeterCase{"Vc830Diode", {"--type", "vc830", "--diode", "--curve", "constant:0.567"}, "a", "   ",
                                "0.567  \u03b4"},
                      // The Flukes answer each "QM" after its acknowledgement.
                      MeterCase{"Fluke18x", {"--type", "fluke18x", "--curve", "constant:-2.5"}, "d", "DC ", "-2.500"},
                      MeterCase{"Fluke28x", {"--type", "fluke28x", "--curve", "constant:0.25"}, "f", "DC ",
                                "250.000 mV"},
                      // The bench meters: the reading in the function the
                      // meter reported, and nothing asked but their queries.
                      MeterCase{"Scpi", {"--type", "scpi", "--curve", "constant:2.345", "--function", "volt:ac@0"}, "b",
                                "AC ", "2.345", {"CONF?", "READ?"}},
                      MeterCase{"Owon", {"--type", "owon", "--curve", "constant:2.345", "--function", "volt:ac@0"}, "c",
                                "AC ", "2.345", {"FUNC1?", "MEAS1?"}},
                      // The Keysight/Agilent handhelds on key h, in both forms of
                      // their function replies.
                      MeterCase{"U125x", {"--type", "u125x", "--curve", "constant:2.345", "--function", "volt:ac@0"},
                                "h", "AC ", "2.345", {"CONF?", "FETC?"}},
                      MeterCase{"U127x", {"--type", "u127x", "--curve", "constant:2.345", "--function", "volt:ac@0"},
                                "h", "AC ", "2.345", {"CONF?", "FETC?"}},
                      // The same bench meter as a USBTMC instrument: each request line one message.
                      MeterCase{"ScpiUsbtmc",
                                {"--type", "scpi", "--usbtmc", "--curve", "constant:2.345", "--function", "volt:ac@0"},
                                "b", "AC ", "2.345", {"CONF?", "READ?"}}),
    [](const ::testing::TestParamInfo<MeterCase>& info) { return std::string(info.param.what); });

// A recording of each newer meter family: the data file's rows are what
// the meter's display shows, through a line that tears frames and (for the
// 7-bit families) hands on the parity bit as bit 7, or through a USB-HID
// cable. The meter switches
// between its millivolt and its volt range from frame to frame: each row
// holds the value as the display showed it, in that range's unit.
struct RecordingCase {
  const char* what;
  std::vector<std::string> emulatorArgs;
  const char* deviceKey;
  std::vector<std::string> values;  // the rows' values as the display shows them
};

void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.what; }

class NewerMeterRecording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(NewerMeterRecording, RowsHoldTheMetersValues) {
  if (std::string(QELVO_METER_BINARY).empty()) GTEST_SKIP() << "qelvo-meter is not part of this build";
  const RecordingCase& c = GetParam();
  ScratchDirectory dir;
  Emulator emulator(c.emulatorArgs);
  ASSERT_FALSE(emulator.path.empty()) << "qelvo-meter printed no terminal path";
  Session qelvo({"--com1", emulator.path}, dir.path());
  std::string missing;
  ASSERT_TRUE(qelvo.StartMeterRecording({"1\r", "\r", "4\r", "1\r", "l", "Neu\r"}, c.deviceKey, &missing))
      << "not shown: " << missing << "\n" << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitUntil([&] { return WrittenRows(dir.Read(DataFileName(dir))).size() >= 6; })) << qelvo.Tail();
  ASSERT_TRUE(qelvo.EndRecording(&missing)) << "not shown: " << missing << "\n" << qelvo.Tail();
  qelvo.Type("e");
  ASSERT_TRUE(qelvo.WaitFor("löschen")) << qelvo.Tail();
  qelvo.Type("n");
  ASSERT_EQ(qelvo.WaitExit(), 0) << qelvo.Tail();
  EXPECT_EQ(0, emulator.child.Stop());

  const std::vector<std::string> rows = DataRows(dir.Read(DataFileName(dir)));
  ASSERT_GE(rows.size(), 6u);
  ExpectRowForEverySecond(rows);
  for (const std::string& row : rows) {
    const std::string value = row.substr(row.find('\t') + 1);
    EXPECT_NE(std::find(c.values.begin(), c.values.end(), value), c.values.end()) << "row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, NewerMeterRecording,
    ::testing::Values(
        RecordingCase{"Fs9922", {"--type", "fs9922", "--curve", "list:0.25,-2.5", "--short"}, "5", {"250", "-2.5"}},
        RecordingCase{"Es51922",
                      {"--type", "es51922", "--curve", "list:0.1234,1.5", "--short", "--parity-bit"},
                      "6",
                      {"123.4", "1.5"}},
        RecordingCase{"Ut71x",
                      {"--type", "ut71x", "--curve", "list:0.3,3.25", "--garbage", "5", "--parity-bit"},
                      "7",
                      {"300", "3.25"}},
        // Every 3rd reading an overload, asked again; noise before each reply.
        RecordingCase{"Fluke18x", {"--type", "fluke18x", "--curve", "list:0.25,-2.5", "--bad-digit"}, "d",
                      {"250", "-2.5"}},
        RecordingCase{"Fluke28x",
                      {"--type", "fluke28x", "--curve", "list:0.1234,1.5", "--garbage", "5", "--bad-digit"},
                      "f",
                      {"123.4", "1.5"}},
        // The bench meters in the base unit: a torn number makes the
        // function be asked again, an overload the reading.
        RecordingCase{"Scpi", {"--type", "scpi", "--curve", "list:0.25,-2.5", "--bad-digit"}, "b", {".25", "-2.5"}},
        RecordingCase{"Owon", {"--type", "owon", "--curve", "list:0.25,-2.5", "--overload"}, "c", {".25", "-2.5"}},
        RecordingCase{"U125x", {"--type", "u125x", "--curve", "list:0.25,-2.5", "--overload"}, "h", {".25", "-2.5"}},
        RecordingCase{"U127x", {"--type", "u127x", "--curve", "list:0.25,-2.5", "--bad-digit"}, "h",
                      {".25", "-2.5"}},
        // On the LAN, its connection dropped and its port closed for three
        // seconds mid-recording: taken back as a pulled cable, no row lost.
        RecordingCase{"ScpiOverTcp", {"--type", "scpi", "--tcp", "0", "--curve", "list:0.25,-2.5", "--reopen", "3@3"},
                      "b", {".25", "-2.5"}}),
    [](const ::testing::TestParamInfo<RecordingCase>& info) { return info.param.what; });

// A Keysight meter on its raw LAN socket, on key b: the rows hold its
// readings, and it heard its identity query once, then only its function's
// query and its readings' (none of the line settings apply).
TEST(ScpiOverLan, AKeysightOnItsSocketIsRecorded) {
  ScratchDirectory dir;
  TcpLineMeter meter([count = 0](const std::string& line) mutable -> std::string {
    if (line == "*IDN?") return "Keysight Technologies,34465A,MY00000000,A.03.01\n";
    if (line == "CONF?") return "\"VOLT:DC +1.000000E+01,+3.000000E-06\"\n";
    if (line == "READ?") return ++count % 2 == 1 ? "+1.25000000E+00\n" : "-2.50000000E-01\n";
    return {};
  });
  ASSERT_TRUE(meter.Listening());
  Session qelvo({"--com1", meter.Url()}, dir.path());
  std::string missing;
  ASSERT_TRUE(qelvo.StartMeterRecording({"1\r", "\r", "4\r", "1\r", "l", "Im Netz\r"}, "b", &missing))
      << "not shown: " << missing << "\n" << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitUntil([&] { return WrittenRows(dir.Read(DataFileName(dir))).size() >= 4; })) << qelvo.Tail();
  ASSERT_TRUE(qelvo.EndRecording(&missing)) << "not shown: " << missing << "\n" << qelvo.Tail();
  qelvo.Type("e");
  ASSERT_TRUE(qelvo.WaitFor("löschen")) << qelvo.Tail();
  qelvo.Type("n");
  ASSERT_EQ(qelvo.WaitExit(), 0) << qelvo.Tail();

  const std::vector<std::string> rows = DataRows(dir.Read(DataFileName(dir)));
  ASSERT_GE(rows.size(), 4u);
  for (const std::string& row : rows) {
    const std::string value = row.substr(row.find('\t') + 1);
    EXPECT_TRUE(value == "1.25" || value == "-.25") << "row " << row;
  }
  const std::vector<std::string> heard = meter.Heard();
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"*IDN?", "CONF?", "READ?"}),
            std::vector<std::string>(heard.begin(), heard.begin() + 3));
  for (std::size_t i = 1; i < heard.size(); ++i)
    EXPECT_TRUE(heard[i] == "CONF?" || heard[i] == "READ?") << "line " << i << ": " << heard[i];
}

// The same behind each USB-HID cable, through the emulator's stand-in of
// the cable: the UT-D04's chip with a VC820 and with a UT61E (whose parity
// bit the chip hands on as bit 7), the UT-D09's CP2110 with the UT61E+ that
// answers each request, the Victor cable with its FS9922 frames scrambled,
// Brymen's BU-86X with the BM869s's replies, every 5th of them torn.
INSTANTIATE_TEST_SUITE_P(
    HidCables, NewerMeterRecording,
    ::testing::Values(
        RecordingCase{"Ch9325Vc820", {"--cable", "ch9325", "--type", "vc820", "--curve", "list:1.5,-2.5"}, "4",
                      {"1.5", "-2.5"}},
        RecordingCase{"Ch9325Es51922",
                      {"--cable", "ch9325", "--type", "es51922", "--curve", "list:0.1234,1.5", "--parity-bit"},
                      "6",
                      {"123.4", "1.5"}},
        RecordingCase{"Cp2110Ut61ePlus",
                      {"--cable", "cp2110", "--type", "ut61eplus", "--curve", "list:1.25,-12.34", "--bad-sum"},
                      "8",
                      {"1.25", "-12.34"}},
        RecordingCase{"VictorFs9922", {"--cable", "victor", "--type", "fs9922", "--curve", "list:0.25,-2.5"}, "5",
                      {"250", "-2.5"}},
        RecordingCase{"Bu86xBm86x", {"--cable", "bu86x", "--type", "bm86x", "--curve", "list:0.25,-2.5", "--short"},
                      "g", {"250", "-2.5"}}),
    [](const ::testing::TestParamInfo<RecordingCase>& info) { return info.param.what; });

}  // namespace
