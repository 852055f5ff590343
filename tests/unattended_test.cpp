// The real program without a screen, every answer in a settings file: the
// journal's lines on standard output, SIGTERM ending the recording with its
// summary and picture, a missing answer refused at start, and recording
// after recording (--again) through a SIGKILL, after which the next start
// writes a file of its own and leaves the killed one as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/own_environment.h"
#include "support/patience.h"
#include "support/scenario.h"

namespace {

constexpr char kSettings[] =
    "# a minute of the simulation, a sample a second\n"
    "run-time = 1\n"
    "y-min = 0\n"
    "y-max = 20\n"
    "interval = 1\n"
    "time-base = run\n"
    "title = Unbeaufsichtigt\n"
    "meter = simulation\n"
    "start = yes\n"
    "keep = yes\n";

// qelvo started in the scratch directory with `arguments`, standard output
// and standard error into files there, standard input /dev/null.
pid_t Start(const ScratchDirectory& dir, const std::vector<std::string>& arguments, const std::string& out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    UseOwnEnvironment();
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const int in = ::open("/dev/null", O_RDONLY);
    const int said = ::open((dir.path() + "/" + out).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(in, 0);
    ::dup2(said, 1);
    ::dup2(said, 2);
    std::vector<char*> argv{const_cast<char*>("qelvo")};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(QELVO_BINARY, argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status of a child that ends within the patience; -1 if it did
// not (it is killed then).
int Ended(pid_t pid) {
  int status = 0;
  const bool ended = Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits up to `seconds` for `done`, looking every 20 ms.
template <typename Done>
bool Within(int seconds, Done done) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    usleep(20'000);
  }
  return true;
}

void WriteSettings(const ScratchDirectory& dir) {
  std::ofstream(dir.path() + "/bench.conf") << kSettings;
}

TEST(Unattended, SigtermEndsTheRecordingWithItsFiguresAndTellsTheJournal) {
  ScratchDirectory dir;
  WriteSettings(dir);
  const pid_t qelvo = Start(dir, {"--display", "none", "--settings", "bench.conf"}, "journal.log");
  std::string name;
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> files = dir.TextFiles();
    if (files.empty()) return false;
    name = files[0];
    return WrittenRows(dir.Read(name)).size() >= 3;
  })) << dir.Read("journal.log");
  ::kill(qelvo, SIGTERM);
  EXPECT_EQ(Ended(qelvo), 0) << dir.Read("journal.log");
  const std::string file = dir.Read(name);
  EXPECT_NE(file.find("; Mittelwert  "), std::string::npos) << file;
  EXPECT_LT(DataRows(file).size(), 61u);
  EXPECT_TRUE(dir.Exists(name.substr(0, name.size() - 4) + ".png"));
  const std::string journal = dir.Read("journal.log");
  EXPECT_NE(journal.find("qelvo: waiting for data from Simulation"), std::string::npos) << journal;
  EXPECT_NE(journal.find("qelvo: recording to " + name + " from Simulation, a sample every 1 s for 60 s: Unbeaufsichtigt\n"),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find("qelvo: final figures of " + name + ": minimum "), std::string::npos) << journal;
  EXPECT_NE(journal.find(" at second "), std::string::npos) << journal;
  EXPECT_EQ(journal.find('\x1b'), std::string::npos) << "a terminal sequence in the journal";
}

TEST(Unattended, AMissingAnswerIsRefusedAtStart) {
  ScratchDirectory dir;
  const pid_t qelvo = Start(dir, {"--display", "none", "--run-time", "5", "--meter", "simulation"}, "said.log");
  EXPECT_EQ(Ended(qelvo), 2);
  EXPECT_EQ(dir.Read("said.log"),
            "qelvo: --display none asks no question: --y-min is not given (as an option or in a --settings file)\n");
  EXPECT_TRUE(dir.TextFiles().empty());
}

// A minute's recording, then the next: killed in the second, its rows stay
// whole; started again, the program writes a third file and leaves the
// first two byte for byte as they were.
TEST(Unattended, AgainSurvivesAKillAndTheNextStartWritesAFileOfItsOwn) {
  ScratchDirectory dir;
  WriteSettings(dir);
  const std::vector<std::string> command = {"--display", "none", "--again", "--settings", "bench.conf"};
  pid_t qelvo = Start(dir, command, "journal.log");
  std::vector<std::string> files;
  ASSERT_TRUE(Within(150, [&] {
    files = dir.TextFiles();
    return files.size() == 2 && WrittenRows(dir.Read(files[1])).size() >= 3;
  })) << dir.Read("journal.log");
  ::kill(qelvo, SIGKILL);
  ASSERT_EQ(Ended(qelvo), 128 + SIGKILL);
  const std::string first = dir.Read(files[0]), second = dir.Read(files[1]);
  EXPECT_EQ(DataRows(first).size(), 61u);
  EXPECT_NE(first.find("; Mittelwert  "), std::string::npos);
  EXPECT_EQ(second.find("; Mittelwert  "), std::string::npos);
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second.substr(second.size() - 2), "\r\n") << "a row cut in half";
  ExpectRowForEverySecond(DataRows(second));

  qelvo = Start(dir, command, "journal.log");
  std::vector<std::string> now;
  ASSERT_TRUE(Eventually([&] {
    now = dir.TextFiles();
    return now.size() == 3;
  })) << dir.Read("journal.log");
  ::kill(qelvo, SIGTERM);
  EXPECT_EQ(Ended(qelvo), 0);
  EXPECT_EQ(dir.Read(files[0]), first);
  EXPECT_EQ(dir.Read(files[1]), second) << "the killed recording's file was changed";
  EXPECT_TRUE(std::find(now.begin(), now.end(), files[0]) != now.end());
  EXPECT_TRUE(std::find(now.begin(), now.end(), files[1]) != now.end());
}

}  // namespace
