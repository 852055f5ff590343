// The real program in a terminal, ended by a signal in the middle of a
// recording or at its final figures: the terminal comes back and no row
// written before is lost, nor the summary and the picture of the figures.
// Stopped and continued by a shell, it gives the terminal back and takes it
// again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/png_picture.h"
#include "support/pty_session.h"
#include "support/scenario.h"

namespace {

// Starts a simulated recording at one-second interval and lets it run
// until three samples are on disk; `seen` holds the rows found then.
void StartRecording(Session& qelvo, const ScratchDirectory& dir, std::vector<std::string>& seen) {
  ASSERT_TRUE(qelvo.AnswerParameters({"10\r", "\r", "\r", "1\r", "l", "Signal\r"})) << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitFor("Typ wählen")) << qelvo.Tail();
  qelvo.Type("\r");
  ASSERT_TRUE(qelvo.WaitFor("Aufzeichnung starten")) << qelvo.Tail();
  qelvo.Type("\r");
  ASSERT_TRUE(qelvo.WaitUntil([&] {
    seen = WrittenRows(dir.Read(DataFileName(dir)));
    return seen.size() >= 3;
  })) << "no three samples on disk\n" << qelvo.Tail();
}

// Every line of a file cut off by a kill is whole, the rows seen before it
// are there as they were, and a row follows for every second up to the end.
void ExpectWholeRows(const std::string& file, const std::vector<std::string>& seen) {
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file.substr(file.size() - 2), "\r\n") << "a row cut in half";
  const std::vector<std::string> rows = DataRows(file);
  ASSERT_GE(rows.size(), seen.size()) << file;
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), rows.begin())) << file;
  ExpectRowForEverySecond(rows);
}

class SignalEnd : public ::testing::TestWithParam<int> {
 protected:
  ScratchDirectory dir_;
};

// Ends the program by the signal: ended by the signal itself, so the shell
// reports 128 + its number, and the terminal given back.
void EndBySignal(Session& qelvo, int signal) {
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
}

TEST_P(SignalEnd, KeepsEveryRowWritten) {
  Session qelvo({}, dir_.path());
  std::vector<std::string> seen;
  StartRecording(qelvo, dir_, seen);
  if (HasFatalFailure()) return;
  EndBySignal(qelvo, GetParam());
  if (HasFatalFailure()) return;
  std::string name = DataFileName(dir_);
  ASSERT_FALSE(name.empty());
  ExpectWholeRows(dir_.Read(name), seen);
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

// A hang-up while the final figures are shown leaves the data file with its
// summary and the picture of the figures beside it, whole (the picture is
// on disk before the figures wait for a key, so any signal leaves it).
TEST(SignalAtTheFinalFigures, LeavesTheSummaryAndThePicture) {
  ScratchDirectory dir;
  Session qelvo({}, dir.path());
  std::vector<std::string> seen;
  StartRecording(qelvo, dir, seen);
  if (HasFatalFailure()) return;
  qelvo.Type("e");
  ASSERT_TRUE(qelvo.WaitFor("BEENDEN")) << qelvo.Tail();
  qelvo.Type("j");
  ASSERT_TRUE(qelvo.WaitFor("Tabelle sichern")) << qelvo.Tail();
  const std::string name = DataFileName(dir), picture = name.substr(0, 8) + ".png";
  ASSERT_TRUE(qelvo.WaitUntil([&] { return dir.Exists(picture); })) << "no picture beside " << name;
  EndBySignal(qelvo, SIGHUP);
  if (HasFatalFailure()) return;

  const std::vector<std::string> lines = FileLines(dir.Read(name));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3].substr(0, 14), "; Minimalwert ");
  EXPECT_EQ(lines[lines.size() - 2].substr(0, 14), "; Maximalwert ");
  EXPECT_EQ(lines.back().substr(0, 13), "; Mittelwert ");
  EXPECT_GT(lines.back().size(), 14u) << "the mean is missing";
  const Picture read = ReadPicture(dir.path() + "/" + picture);
  EXPECT_EQ(read.width, 1280);
  EXPECT_EQ(read.height, 960);
}

// Stopped (SIGTSTP) and continued by the shell's fg (SIGCONT), twice: the
// program leaves the alternate screen before it stops; continued, it takes
// the terminal again in raw mode, on the alternate screen, with the screen
// drawn again, and a key acts without Enter.
TEST(StopAndContinue, TheTerminalIsGivenBackAndTakenAgain) {
  ScratchDirectory dir;
  Session qelvo({}, dir.path(), {}, Started::AsJob);
  ASSERT_GT(qelvo.program, 0);
  ASSERT_TRUE(qelvo.AnswerParameters({"1\r", "\r", "\r", "1\r", "l", "Halt\r"})) << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitFor("Typ wählen")) << qelvo.Tail();
  auto raw = [&] {
    termios modes{};
    return tcgetattr(qelvo.master, &modes) == 0 && (modes.c_lflag & (ICANON | ECHO | ISIG)) == 0;
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = qelvo.raw.size();
    ASSERT_EQ(kill(qelvo.program, SIGTSTP), 0);
    ASSERT_TRUE(qelvo.WaitFor("Stopped")) << qelvo.Tail();
    const std::size_t stopped = qelvo.raw.find("Stopped", before);
    EXPECT_NE(qelvo.raw.substr(before, stopped - before).find("\x1b[?1049l"), std::string::npos)
        << "the normal screen before the shell's line";
    const std::size_t continued = qelvo.raw.size();
    qelvo.Type("fg\r");
    EXPECT_TRUE(qelvo.WaitFor("Typ wählen")) << "the screen drawn again\n" << qelvo.Tail();
    EXPECT_TRUE(qelvo.WaitUntil(raw)) << "raw mode again";
    EXPECT_NE(qelvo.raw.find("\x1b[?1049h", continued), std::string::npos) << "the alternate screen again";
  }
  qelvo.Type("3");  // the Metex meter, without Enter
  EXPECT_TRUE(qelvo.WaitFor("seriellen Port")) << qelvo.Tail();
}

}  // namespace
