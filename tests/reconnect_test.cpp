// The real program in a terminal, recording from qelvo-meter on a
// pseudo-terminal that vanishes for ten seconds in the middle of the
// recording, as an unplugged USB adapter does, and comes back under the
// same (linked) name: every due sample has its row, each failed reading is
// logged, and the readings resume without a key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_session.h"
#include "support/scenario.h"

namespace {

double Value(const std::string& row) { return std::stod(row.substr(row.find('\t') + 1)); }

TEST(Reconnect, AMeterAwayForTenSecondsIsTakenBackWithoutAKey) {
  ScratchDirectory dir;
  const std::string link = dir.path() + "/meter";
  Emulator meter({"--type", "metex", "--curve", "ramp", "--reopen", "10@12", "--link", link});
  ASSERT_FALSE(meter.path.empty());
  const auto started = Clock::now();

  Session qelvo({"--com1", link}, dir.path());
  ASSERT_TRUE(qelvo.AnswerParameters({"10\r", "\r", "4\r", "1\r", "l", "Ab und an\r"})) << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitFor("Typ wählen")) << qelvo.Tail();
  qelvo.Type("3");
  ASSERT_TRUE(qelvo.WaitFor("seriellen Port")) << qelvo.Tail();
  qelvo.Type("1");
  ASSERT_TRUE(qelvo.WaitFor("Aufzeichnung starten")) << qelvo.Tail();
  qelvo.Type("\r");
  // The meter is away from 12 s to 22 s after its start; let the recording
  // run on well past its return.
  while (Clock::now() - started < std::chrono::seconds(34)) qelvo.Pump(100);
  qelvo.Type("e");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  qelvo.Type("j");
  ASSERT_TRUE(qelvo.WaitFor("Programm beenden")) << qelvo.Tail();
  qelvo.Type("e");
  ASSERT_TRUE(qelvo.WaitFor("löschen")) << qelvo.Tail();
  qelvo.Type("n");
  ASSERT_EQ(qelvo.WaitExit(), 0) << qelvo.Tail();

  const std::string name = DataFileName(dir);
  const std::vector<std::string> rows = DataRows(dir.Read(name));
  ASSERT_FALSE(name.empty());
  // A row for every due second, the ten seconds away included; a sample
  // delayed by a long pass (the first reading after the return waits for
  // its request) is caught up at the next pass.
  ASSERT_GE(rows.size(), 25u);
  auto secondsOf = [](const std::string& row) { return std::stoi(row.substr(0, row.find('\t'))); };
  EXPECT_EQ(static_cast<int>(rows.size()), secondsOf(rows.back()) + 1) << dir.Read(name);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_GE(secondsOf(rows[i]), static_cast<int>(i)) << rows[i];  // never before it is due
    EXPECT_GE(secondsOf(rows[i]), secondsOf(rows[i - 1])) << rows[i];
  }
  // One log line per failed reading while the meter was away.
  std::vector<std::string> log = FileLines(dir.Read("fehler.txt"));
  EXPECT_GE(log.size(), 5u);
  EXPECT_LE(log.size(), 14u);
  for (const std::string& line : log) EXPECT_NE(line.find("; Fehler Nr 57 ;"), std::string::npos) << line;
  // The last readings are fresh: the ramp moves on from one second to the next.
  std::set<double> lastValues;
  for (std::size_t i = rows.size() - 5; i < rows.size(); ++i) lastValues.insert(Value(rows[i]));
  EXPECT_GE(lastValues.size(), 4u) << rows.back();
}

}  // namespace
