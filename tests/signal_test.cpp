// The real program in a terminal, ended by a signal in the middle of a
// recording: the terminal comes back and no row written before is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/scenario.h"

namespace {

// Starts a simulated recording at one-second interval and lets it run
// until three samples are on disk.
void StartRecording(Session& qelvo, const ScratchDirectory& dir) {
  ASSERT_TRUE(qelvo.AnswerParameters({"10\r", "\r", "\r", "1\r", "l", "Signal\r"})) << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitFor("Typ wählen")) << qelvo.Tail();
  qelvo.Type("\r");
  ASSERT_TRUE(qelvo.WaitFor("Aufzeichnung starten")) << qelvo.Tail();
  qelvo.Type("\r");
  ASSERT_TRUE(qelvo.WaitUntil([&] { return DataRows(dir.Read(DataFileName(dir))).size() >= 3; }))
      << "no three samples on disk\n" << qelvo.Tail();
}

// Every line of a file cut off by a kill is whole; the rows count on.
void ExpectWholeRows(const std::string& file) {
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file.substr(file.size() - 2), "\r\n") << "a row cut in half";
  std::vector<std::string> rows = DataRows(file);
  ASSERT_GE(rows.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].substr(0, rows[i].find('\t')), std::to_string(i)) << rows[i];
}

class SignalEnd : public ::testing::TestWithParam<int> {
 protected:
  ScratchDirectory dir_;
};

TEST_P(SignalEnd, KeepsEveryRowWritten) {
  const int signal = GetParam();
  Session qelvo({}, dir_.path());
  StartRecording(qelvo, dir_);
  if (HasFatalFailure()) return;
  ASSERT_EQ(kill(qelvo.child.pid, signal), 0);
  int status = 0;
  ASSERT_EQ(waitpid(qelvo.child.pid, &status, 0), qelvo.child.pid);
  qelvo.child.pid = -1;
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended by the signal itself, so the shell reports 128 + its number";
  EXPECT_EQ(WTERMSIG(status), signal);
  qelvo.Drain();
  if (signal != SIGKILL) {
    // The terminal is given back: the alternate screen left.
    EXPECT_NE(qelvo.raw.rfind("\x1b[?1049l"), std::string::npos);
  }
  std::string name = DataFileName(dir_);
  ASSERT_FALSE(name.empty());
  ExpectWholeRows(dir_.Read(name));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnd, ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           switch (info.param) {
                             case SIGTERM: return std::string("Term");
                             case SIGHUP: return std::string("Hangup");
                             case SIGINT: return std::string("Interrupt");
                             default: return std::string("Kill");
                           }
                         });

}  // namespace
