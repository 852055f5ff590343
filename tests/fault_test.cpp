// Faults survived: failures on the waiting screen, failures while recording
// (the error log), a meter that goes away and comes back, line noise, a full
// disk, and a program killed in the middle of a recording.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flow/program_flow.h"
#include "flow/run.h"
#include "state/logger_state.h"
#include "flow/traps.h"
#include "pc/failure.h"
#include "pc/files.h"
#include "hosts/sim/sim_host.h"
#include "support/scenario.h"
#include "support/sim_meters.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

int CountLines(const std::string& text, const std::string& needle) {
  int count = 0;
  for (const std::string& line : FileLines(text)) count += line.find(needle) != std::string::npos;
  return count;
}

// Parameters, Metex at 9600 baud on COM1.
void ChooseMetexOnCom1(SimHost& host, std::initializer_list<std::string> parameters) {
  TypeParameters(host, parameters);
  host.Keys("3");
  host.Keys("1");
}

TEST(ErrorLog, LineFormatNamesTheLastDeviceFailure) {
  ScratchDirectory dir;
  SimHost host(WallTime{2026, 12, 21, 14, 3, 7, 0});
  SetHost(&host);
  RunClock clock;
  clock.elapsedText = "00:12:45";
  WriteErrorLogLine(Failure{FailureNumber::DeviceTimeout, {}}, DeviceFailureRecord{"COM", 128}, clock);
  EXPECT_EQ(dir.Read("fehler.txt"), "21-12-2026 14:03:07; Laufzeit 00:12:45; Fehler Nr 24 ; Ger\x84t COM (Nr 128 )\r\n");
  // Before any device-level failure: empty name and code 0.
  WriteErrorLogLine(Failure{FailureNumber::CommunicationBufferOverflow, {}}, DeviceFailureRecord{}, clock);
  EXPECT_EQ(FileLines(dir.Read("fehler.txt"))[1],
            "21-12-2026 14:03:07; Laufzeit 00:12:45; Fehler Nr 69 ; Ger\x84t  (Nr 0 )");
  SetHost(nullptr);
}

// The error log names the device of the latest failure at device level,
// which its failure brought with it, on that failure's line and on the lines
// of later failures of no device; a new run starts without one.
TEST(ErrorLog, NamesTheDeviceOfTheLatestDeviceLevelFailure) {
  ScratchDirectory dir;
  SimHost host(WallTime{2026, 12, 21, 14, 3, 7, 0});
  SetHost(&host);
  const std::string stamp = "21-12-2026 14:03:07; Laufzeit 00:00:09; Fehler Nr";
  struct Case {
    Failure failure;
    std::string line;
  } cases[] = {
      {Failure{FailureNumber::CommunicationBufferOverflow}, stamp + " 69 ; Ger\x84t  (Nr 0 )"},
      {Failure{FailureNumber::DeviceTimeout, "stalled", DeviceFailureRecord{"COM", 128}},
       stamp + " 24 ; Ger\x84t COM (Nr 128 )"},
      {Failure{FailureNumber::DeviceIoError, "line error"}, stamp + " 57 ; Ger\x84t COM (Nr 128 )"},
      {Failure{FailureNumber::DeviceTimeout, "", DeviceFailureRecord{"COM", 130}},
       stamp + " 24 ; Ger\x84t COM (Nr 130 )"},
  };
  ::Run run;
  const auto fail = [&run](const Failure& failure) {
    run.traps.armed = Trap::Recording;
    run.logger.files.dataFileName = "data.txt";
    run.logger.clock.elapsedText = "00:00:09";
    EXPECT_EQ(HandleFailure(failure, run.traps, run.logger), Step::Next);
  };
  for (const Case& c : cases) fail(c.failure);
  std::vector<std::string> lines = FileLines(dir.Read("fehler.txt"));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k], cases[k].line) << k;
  run = ::Run{};
  fail(Failure{FailureNumber::DeviceIoError});
  lines = FileLines(dir.Read("fehler.txt"));
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  EXPECT_EQ(lines.back(), stamp + " 57 ; Ger\x84t  (Nr 0 )");
  CloseAllFiles();
  SetHost(nullptr);
}

TEST(WaitingTrap, ThreeFailuresAreAbsorbedTheFourthEnds) {
  ::Run run;
  ScratchDirectory dir;
  SimHost host;
  auto port = std::make_shared<SimScriptedPort>();
  const std::string noise(600, 'x');  // more than the receive buffer holds
  port->Deliver(noise, 0.5).Deliver(noise, 3.0).Deliver(noise, 6.0).Deliver(noise, 9.0);
  ConnectToCom1(host, port);
  ChooseMetexOnCom1(host, {"1", "", "", "", "", "Fault"});
  host.Check([&](SimHost& h) { EXPECT_THAT(h.Row(12), HasSubstr("Warte auf Daten")); });
  host.Check(
      [&](SimHost& h) {
        EXPECT_THAT(h.ScreenText(), HasSubstr("Communication-buffer overflow"));
        EXPECT_THAT(h.ScreenText(), HasSubstr("Hit any key to return to system"));
      },
      12.0);
  host.Keys(" ");
  EXPECT_EQ(host.Run([&] { return RunProgram(run); }), 255);
  EXPECT_EQ(run.logger.errorCount, 4);
  EXPECT_EQ(CountTones(host, 200), 4);
  EXPECT_FALSE(dir.Exists("fehler.txt"));
}

TEST(WaitingTrap, WaitingGoesOnAfterThreeFailures) {
  ::Run run;
  ScratchDirectory dir;
  SimHost host;
  auto port = std::make_shared<SimScriptedPort>();
  const std::string noise(600, 'x');  // more than the receive buffer holds
  port->Deliver(noise, 0.5).Deliver(noise, 3.0).Deliver(noise, 6.0);
  port->Deliver("DC  1.234   V\r", 9.0);
  ConnectToCom1(host, port);
  ChooseMetexOnCom1(host, {"1", "", "", "", "", "Fault"});
  host.Check([&](SimHost& h) { EXPECT_THAT(h.Row(12), HasSubstr("Warte auf Daten")); });
  host.Check(
      [&](SimHost& h) {
        EXPECT_THAT(h.Row(11), HasSubstr("Aufzeichnung starten"));
        EXPECT_EQ(run.logger.errorCount, 3);
        EXPECT_EQ(run.logger.reading.unitText, "  V");
      },
      12.0);
  host.Keys("e");
  EXPECT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  EXPECT_EQ(CountTones(host, 200), 3);
}

// A one-minute recording at one second on a Metex meter whose value is the
// virtual time of each request; `fault` spoils it somewhere in the middle.
struct Recorded {
  int exitCode;
  std::string file;
  std::string log;
};

Recorded RecordMinute(std::shared_ptr<SimMetexMeter> meter,
                      std::function<void(SimHost&)> fault = nullptr, double faultAfter = 0) {
  ScratchDirectory dir;
  SimHost host;
  ConnectToCom1(host, meter);
  ChooseMetexOnCom1(host, {"1", "", "100", "1", "", "Fault"});
  host.Keys("\r", 1.0);
  if (fault) host.Check(fault, faultAfter);
  host.Keys("e", 75 - faultAfter);
  host.Keys("n");
  Recorded result;
  ::Run run;
  result.exitCode = host.Run([&] { return RunProgram(run); });
  result.file = dir.Read(run.logger.files.dataFileName);
  result.log = dir.Read("fehler.txt");
  return result;
}

MetexMeterOptions TimeValuedMeter() {
  MetexMeterOptions options;
  options.curve = [](double seconds) { return seconds; };
  return options;
}

TEST(RecordingTrap, LineNoiseIsLoggedOnceAndTheRecordingGoesOn) {
  MetexMeterOptions options = TimeValuedMeter();
  options.baud = 115200;  // the burst arrives between two readings
  auto meter = std::make_shared<SimMetexMeter>(options);
  Recorded run = RecordMinute(
      meter, [meter](SimHost& h) { meter->Send(std::string(600, 'x'), h.now()); }, 20.3);
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(DataRows(run.file).size(), 61u);
  ASSERT_EQ(FileLines(run.log).size(), 1u) << run.log;
  EXPECT_THAT(FileLines(run.log)[0],
              MatchesRegex("21-12-2026 14:0[0-9]:[0-9][0-9]; Laufzeit 00:00:[0-9][0-9]; Fehler Nr 69 ; Ger.t  \\(Nr 0 \\)"));
}

TEST(RecordingTrap, TenKilobytesOfGarbage) {
  MetexMeterOptions options = TimeValuedMeter();
  auto meter = std::make_shared<SimMetexMeter>(options);
  Recorded run = RecordMinute(
      meter, [meter](SimHost& h) { meter->Send(std::string(10240, '\x7f'), h.now()); }, 15);
  ASSERT_EQ(run.exitCode, 0);
  std::vector<std::string> rows = DataRows(run.file);
  ASSERT_EQ(rows.size(), 61u);
  // Read as it arrives, the noise never overflows the receive buffer: it is
  // simply no reply. After it the readings are fresh again.
  double last = std::stod(rows.back().substr(rows.back().find('\t') + 1));
  EXPECT_GT(last, 50);
}

TEST(RecordingTrap, AMeterAwayForTenSecondsIsTakenBackWithoutAKey) {
  MetexMeterOptions options = TimeValuedMeter();
  options.absent = SimWindow{25, 10};
  Recorded run = RecordMinute(std::make_shared<SimMetexMeter>(options));
  ASSERT_EQ(run.exitCode, 0);
  std::vector<std::string> rows = DataRows(run.file);
  ASSERT_EQ(rows.size(), 61u) << "a row for every due sample";
  int logged = static_cast<int>(FileLines(run.log).size());
  EXPECT_GE(logged, 8) << run.log;
  EXPECT_LE(logged, 12) << run.log;
  EXPECT_EQ(CountLines(run.log, "Fehler Nr 57"), logged);
  // While away the rows carry the last reading; afterwards readings resume.
  double last = std::stod(rows.back().substr(rows.back().find('\t') + 1));
  EXPECT_GT(last, 50);
}

TEST(FullDisk, EndsWithTheFailureMessageAndKeepsTheRowsWritten) {
  ScratchDirectory dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file size limit stands in for a full disk.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1500, 1500};
    setrlimit(RLIMIT_FSIZE, &limit);
    SimHost host;
    TypeParameters(host, {"5", "", "", "1", "", "Voll"});
    host.Keys("\r");
    host.Keys("\r", 0.5);
    host.Check([](SimHost& h) {
      if (h.ScreenText().find("Disk full") == std::string::npos) _exit(3);
      if (h.ScreenText().find("Hit any key to return to system") == std::string::npos) _exit(4);
    }, 400);
    host.Keys(" ");
    _exit(host.Run(RunProgram));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  std::string file = dir.Read("12211403.txt");
  EXPECT_GE(file.size(), 1000u);
  EXPECT_LE(file.size(), 1500u);
  // Every row written before the failure is whole.
  std::string complete = file.substr(0, file.rfind("\r\n") + 2);
  std::vector<std::string> rows = DataRows(complete);
  ASSERT_FALSE(rows.empty());
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].substr(0, rows[i].find('\t')), std::to_string(i)) << rows[i];
}

}  // namespace
