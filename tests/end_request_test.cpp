// An end asked for from outside the program (SIGTERM to a run without a
// screen), in virtual time: during a recording it ends as the confirmed end
// key does, with the summary, the final figures and the picture; before
// the recording it ends the program; where no key can come, nothing waits
// for one. And the lines such a run tells its journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "flow/program_flow.h"
#include "flow/run.h"
#include "hosts/headless/headless_host.h"
#include "hosts/sim/sim_host.h"
#include "support/scenario.h"

namespace {

struct EndCase {
  const char* what;
  bool keysCanCome;
  double endAt;          // virtual seconds after the program's start
  bool recordingEnds;    // the request comes while recording
};

TEST(EndRequest, EndsTheRecordingWithItsFiguresOrTheProgramBeforeIt) {
  const EndCase cases[] = {
      {"while recording, no keys", false, 30, true},
      {"while recording, keys", true, 30, true},
      {"at the start prompt", true, 2, false},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    ::Run run;
    ScratchDirectory dir;
    SimHost host;
    host.keysCanCome = c.keysCanCome;
    host.endRequestAt = c.endAt;
    TypeParameters(host, {"10", "", "", "1", "", "Ende"});
    host.Keys("\r");       // the simulation
    host.Keys("\r", 5);    // the start, once the prompt stands
    if (c.keysCanCome && c.recordingEnds) host.Keys("n", 60);  // the deletion offer
    ASSERT_EQ(host.Run([&] { return RunProgram(run); }), 0);
    if (!c.recordingEnds) {
      EXPECT_TRUE(run.logger.files.dataFileName.empty());
      continue;
    }
    const std::string file = dir.Read(run.logger.files.dataFileName);
    const std::vector<std::string> rows = DataRows(file);
    EXPECT_GE(rows.size(), 20u) << file;
    EXPECT_LE(rows.size(), 30u) << "recorded on after the end was asked for\n" << file;
    EXPECT_NE(file.find("; Mittelwert  "), std::string::npos) << "no summary";
    EXPECT_FALSE(run.logger.files.pictureFileName.empty());
    EXPECT_TRUE(dir.Exists(run.logger.files.pictureFileName));
    EXPECT_LT(host.Seconds(), 90) << "waited for a key";
  }
}

// The journal's lines, read back from a pipe.
std::string Said(const std::function<void(JournalLines&)>& tell) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  {
    JournalLines journal(fds[1]);
    tell(journal);
  }
  ::close(fds[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return said;
}

TEST(JournalLines, OneEnglishLineForEachChangeFailureAndTheFigures) {
  RunStatus status;
  status.state = RunState::Recording;
  status.dataFile = "01041653.txt";
  status.title = Cp437("Akku-Test 12 V, Ω");
  status.intervalSeconds = 60;
  status.runSeconds = 86400;
  status.meterName = "UT61E+ / UT161";
  status.meterSlot = "com1";
  status.portDevice = "/dev/ttyUSB0\x1b[2J";
  SummaryNote summary;
  summary.dataFile = "01041653.txt";
  summary.minValue = " 12.1";
  summary.minAt = "00:12:00 ; 22-12-2026";
  summary.maxValue = " 13.8";
  summary.maxAt = " 720 Sekunden";
  summary.maxAtSeconds = 720;
  summary.meanValue = " 12.9";
  FailureNote failure{57, "Device I/O error", "the device went away", "COM1", "00:03:12", false};
  const std::string said = Said([&](JournalLines& journal) {
    journal.Status(status);
    journal.Status(status);  // no change: no line
    journal.Failure(failure);
    journal.Summary(summary);
  });
  EXPECT_EQ(said,
            "qelvo: recording to 01041653.txt from UT61E+ / UT161 on com1 (/dev/ttyUSB0?[2J), a sample every 60 s "
            "for 86400 s: Akku-Test 12 V, \xCE\xA9\n"
            "qelvo: failure: Device I/O error (57) on COM1 at run time 00:03:12: the device went away\n"
            "qelvo: final figures of 01041653.txt: minimum 12.1 at 00:12:00 ; 22-12-2026, maximum 13.8 at second 720, "
            "mean 12.9\n");
}

}  // namespace

namespace {

GivenAnswers AgainAnswers() {
  GivenAnswers given;
  given.runTime = Text("1");
  given.yMin = Text("");
  given.yMax = Text("");
  given.interval = Text("1");
  given.timeBase = TimeBase::RunTime;
  given.title = Text("Immer wieder");
  given.meter = Text("\r");  // the simulation
  given.start = true;
  given.again = true;
  return given;
}

// Recording after recording with every answer given, on a host without
// keys: each minute's recording whole in a file of its own, the next one
// started after the final figures without a key, until an end asked for
// from outside ends the one running with its summary and ends them all.
// A file of the minute's name left by an earlier run (cut short by a
// power cut) keeps its name and its bytes.
TEST(Again, RecordsOneFileAfterTheOtherUntilEnded) {
  ScratchDirectory dir;
  SimHost host(WallTime{2026, 12, 21, 14, 3, 0, 0});
  host.keysCanCome = false;
  host.endRequestAt = 3 * 61 + 30;  // in the fourth recording
  const std::string cut = "; Messdaten-Datei des Programms Qelvo 1.34; angelegt 21-12-2026, 14:03:00 Uhr\r\n\r\n"
                          "; Vor dem Stromausfall\r\n\r\n;Sek.\t DC ( V )\r\n\r\n0\t1.5\r\n1\t1.";
  {
    std::ofstream older(dir.path() + "/12211403.txt", std::ios::binary);
    older << cut;
  }
  ::Run run;
  int starts = 0;
  ASSERT_EQ(host.Run([&] { return RunProgram(run, AgainAnswers(), [&](const GivenAnswers&) { ++starts; }); }), 0);
  EXPECT_EQ(starts, 4);
  EXPECT_EQ(dir.Read("12211403.txt"), cut) << "the older file was touched";
  const std::vector<std::string> names = dir.TextFiles();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "12211403-1.txt") << "the first recording beside the older file of its minute";
  int whole = 0;
  for (const std::string& name : names) {
    if (name == "12211403.txt") continue;
    const std::string file = dir.Read(name);
    EXPECT_NE(file.find("; Mittelwert  "), std::string::npos) << name << ": no summary";
    if (DataRows(file).size() == 61) ++whole;
  }
  EXPECT_EQ(whole, 3) << "three recordings ran their minute";
  EXPECT_LT(host.Seconds(), 4 * 70) << "went on after the end was asked for";
}

}  // namespace
