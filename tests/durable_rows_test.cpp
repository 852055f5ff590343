// What reaches the disk, seen from outside the real program: under strace,
// every write into the data file and the error log is synced (fdatasync)
// before the meter is read again, and the directory is synced after a file
// is made in it; killed at random moments, the program leaves in its file
// every sample its screen had counted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/scenario.h"

namespace {

constexpr char kStrace[] = "/usr/bin/strace";

// One system call of the trace: its name, and the path of its descriptor
// (strace -y); a call strace shows in two parts is taken from its first.
struct Call {
  std::string name;
  std::string path;
  std::string line;
};

std::vector<Call> ReadTrace(const std::string& file) {
  static const std::regex call(R"(^(?:\d+\s+)?(\w+)\((?:\d+<([^>]*)>)?)");
  std::vector<Call> calls;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, call)) calls.push_back({m[1], m[2], line});
  }
  return calls;
}

bool IsRecordingFile(const std::string& path) {
  static const std::regex name(R"(/(\d{8}(-\d+)?\.txt|fehler\.txt)$)");
  return std::regex_search(path, name);
}

TEST(DurableRows, EveryWriteIsOnTheDiskBeforeTheMeterIsReadAgain) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "no " << kStrace;
  ScratchDirectory dir;
  const std::string link = dir.path() + "/meter", trace = dir.path() + "/trace";
  // The meter is away for two seconds: a failure for the error log.
  Emulator meter({"--type", "metex", "--curve", "ramp", "--link", link, "--reopen", "2@4"});
  ASSERT_FALSE(meter.path.empty());
  // The leak checker of a sanitized build cannot work under a tracer; the
  // other checks stay.
  Session qelvo({"--com1", link}, dir.path(),
                {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1", kStrace, "-f", "-qq", "-y", "-o", trace,
                 "-e", "trace=openat,read,write,fsync,fdatasync"});
  std::string missing;
  ASSERT_TRUE(qelvo.StartMetexRecording({"1\r", "\r", "4\r", "1\r", "l", "Platte\r"}, &missing))
      << "not shown: " << missing << "\n" << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitUntil([&] {
    return DataRows(dir.Read(DataFileName(dir))).size() >= 10 && dir.Exists("fehler.txt");
  })) << qelvo.Tail();
  ASSERT_TRUE(qelvo.EndRecording(&missing)) << "not shown: " << missing << "\n" << qelvo.Tail();
  qelvo.Type("e");
  ASSERT_TRUE(qelvo.WaitFor("löschen")) << qelvo.Tail();
  qelvo.Type("n");
  ASSERT_EQ(qelvo.WaitExit(), 0) << qelvo.Tail();

  const std::vector<Call> calls = ReadTrace(trace);
  char meterPath[4096] = {};
  ASSERT_GT(readlink(link.c_str(), meterPath, sizeof meterPath - 1), 0);
  std::string unsynced;      // the recording file written since its last sync
  bool directoryDue = false;  // a file was made since the directory's last sync
  std::set<std::string> opened;
  int writes = 0, logWrites = 0;
  for (const Call& c : calls) {
    std::smatch made;
    static const std::regex recordingName(R"re("(\d{8}(-\d+)?\.txt|fehler\.txt)")re");
    if (c.name == "openat" && c.line.find("O_CREAT") != std::string::npos &&
        std::regex_search(c.line, made, recordingName) && opened.insert(made[1]).second)
      directoryDue = true;  // the file's first open, which made it
    if ((c.name == "fsync" || c.name == "fdatasync") && c.path == dir.path()) directoryDue = false;
    if (c.name == "write" && IsRecordingFile(c.path)) {
      EXPECT_FALSE(directoryDue) << "written before the directory was synced: " << c.line;
      ++writes;
      if (c.path.ends_with("fehler.txt")) ++logWrites;
      unsynced = c.path;
    }
    if (c.name == "fdatasync" && c.path == unsynced) unsynced.clear();
    if (c.name == "read" && c.path == meterPath) {
      EXPECT_EQ(unsynced, "") << "the meter read again with a write not yet synced: " << c.line;
      unsynced.clear();
    }
  }
  EXPECT_EQ(unsynced, "") << "the last write (the summary) not synced";
  EXPECT_GE(writes, 12) << "the header, ten rows and the summary at least";
  EXPECT_GE(logWrites, 1) << "the line of the error log";
}

// The sample count the screen shows: "█ Aufz" and the number after it.
int CountShown(const Session& qelvo) {
  static const std::regex count(R"(█ Aufz\s*(\d+))");
  for (const std::string& row : ScreenRows(qelvo.raw)) {
    std::smatch m;
    if (std::regex_search(row, m, count)) return std::stoi(m[1]);
  }
  return -1;
}

TEST(DurableRows, AKillAtAnyMomentLeavesEverySampleTheScreenCounted) {
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ScratchDirectory dir;
    Session qelvo({}, dir.path());
    ASSERT_TRUE(qelvo.StartSimulatedRecording({"10\r", "\r", "\r", "1\r", "l", "Abbruch\r"})) << qelvo.Tail();
    const int samples = 2 + static_cast<int>(random() % 4);
    ASSERT_TRUE(qelvo.WaitUntil([&] { return CountShown(qelvo) >= samples; })) << qelvo.Tail();
    // Somewhere inside the next second.
    qelvo.Pump(static_cast<int>(random() % 1000));
    const int shown = CountShown(qelvo);
    ASSERT_EQ(kill(qelvo.child.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(qelvo.child.pid, &status, 0), qelvo.child.pid);
    qelvo.child.pid = -1;
    const std::vector<std::string> rows = DataRows(dir.Read(DataFileName(dir)));
    std::string screen;
    for (const std::string& row : ScreenRows(qelvo.raw)) screen += row + "\n";
    EXPECT_GE(static_cast<int>(rows.size()), shown) << "counted on the screen: " << shown << "\n" << screen;
  }
}

}  // namespace
