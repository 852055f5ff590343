// Two Qelvos recording in one directory, started in the same minute (two
// meters, one per terminal): each keeps its own data file and picture,
// whichever started first, and `j` at the end of either deletes only what
// that one made.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_session.h"
#include "support/scenario.h"

namespace {

// The data files in the directory (every .txt but the error log).
std::vector<std::string> DataFiles(const ScratchDirectory& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".txt") && name != "fehler.txt") names.push_back(name);
  }
  return names;
}

std::string Stem(const std::string& name) { return name.substr(0, name.size() - 4); }
std::string PictureOf(const std::string& name) { return Stem(name) + ".png"; }

// A recording of the simulated meter at a sample a second, until two
// samples are in its file (one not among `others`), whose name goes into
// `name`.
void StartRecording(Session& qelvo, const ScratchDirectory& dir, const std::string& title,
                    const std::vector<std::string>& others, std::string& name) {
  std::string missing;
  ASSERT_TRUE(qelvo.StartSimulatedRecording({"10\r", "\r", "\r", "1\r", "l", title + "\r"}, &missing))
      << "not shown: " << missing << "\n" << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitUntil([&] {
    for (const std::string& file : DataFiles(dir))
      if (std::find(others.begin(), others.end(), file) == others.end()) name = file;
    return !name.empty() && DataRows(dir.Read(name)).size() >= 2;
  })) << "no two samples of " << title << "\n" << qelvo.Tail();
}

void EndRecording(Session& qelvo) {
  std::string missing;
  ASSERT_TRUE(qelvo.EndRecording(&missing)) << "not shown: " << missing << "\n" << qelvo.Tail();
}

// Leaves the final figures and answers the deletion offer, which must name
// this recording's own data file and picture.
void AnswerOffer(Session& qelvo, const std::string& name, const std::string& answer) {
  qelvo.Type("e");
  ASSERT_TRUE(qelvo.WaitFor("Datendatei >>" + name + "<< löschen")) << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitFor("mit Bild >>" + PictureOf(name) + "<<")) << qelvo.Tail();
  qelvo.Type(answer);
  ASSERT_EQ(qelvo.WaitExit(), 0) << qelvo.Tail();
}

// A data file that has every row from 0 on and its summary.
void ExpectComplete(const ScratchDirectory& dir, const std::string& name, const std::string& title) {
  const std::string file = dir.Read(name);
  EXPECT_NE(file.find("; " + title + "\r\n"), std::string::npos) << file;
  const std::vector<std::string> rows = DataRows(file);
  ASSERT_GE(rows.size(), 2u) << file;
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].substr(0, rows[i].find('\t')), std::to_string(i)) << name << ": " << rows[i];
  EXPECT_NE(file.find("; Mittelwert  "), std::string::npos) << file;
  EXPECT_TRUE(dir.Exists(PictureOf(name))) << "no picture beside " << name;
}

// Both recordings must open their files in one minute of the clock: a test
// that begins late in a minute waits for the next one.
void WaitForTheFirstHalfOfAMinute() {
  for (;;) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (local.tm_sec < 30) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

struct Order {
  const char* label;
  bool firstAtFinalFigures;  // the second starts while the first shows its final figures, or while it records
};
void PrintTo(const Order& order, std::ostream* out) { *out << order.label; }

// Half a minute was not enough on a machine this busy: the second
// recording began in the next minute, and the test shows nothing.
bool MinuteTurned(const std::string& first, const std::string& second) {
  return first.substr(0, 8) != second.substr(0, 8);
}

class SideBySide : public ::testing::TestWithParam<Order> {
 protected:
  // The first recording, then the second in the same minute, while the
  // first records or shows its final figures; the second takes the next
  // name. Skips when the minute turned between them.
  void StartBoth() {
    WaitForTheFirstHalfOfAMinute();
    StartRecording(first_, dir_, "Erster", {}, firstName_);
    if (HasFatalFailure()) return;
    if (GetParam().firstAtFinalFigures) {
      EndRecording(first_);
      if (HasFatalFailure()) return;
    }
    second_.emplace(std::vector<std::string>{}, dir_.path());
    StartRecording(*second_, dir_, "Zweiter", {firstName_}, secondName_);
    if (HasFatalFailure()) return;
    if (MinuteTurned(firstName_, secondName_)) GTEST_SKIP() << "the minute turned: " << firstName_ << ", " << secondName_;
    ASSERT_EQ(secondName_, Stem(firstName_) + "-1.txt") << "the running one keeps its name; the new one takes the next";
  }
  // The first's recording ends, where it was still going.
  void EndFirstIfRecording() {
    if (!GetParam().firstAtFinalFigures) EndRecording(first_);
  }

  ScratchDirectory dir_;
  Session first_{{}, dir_.path()};
  std::optional<Session> second_;
  std::string firstName_, secondName_;
};

TEST_P(SideBySide, EachKeepsAndDeletesOnlyItsOwnFiles) {
  StartBoth();
  if (HasFatalFailure() || IsSkipped()) return;
  // The second ends first and deletes its files: the first's stay.
  EndRecording(*second_);
  if (HasFatalFailure()) return;
  AnswerOffer(*second_, secondName_, "j");
  if (HasFatalFailure()) return;
  EXPECT_FALSE(dir_.Exists(secondName_));
  EXPECT_FALSE(dir_.Exists(PictureOf(secondName_)));
  ASSERT_TRUE(dir_.Exists(firstName_));

  EndFirstIfRecording();
  if (HasFatalFailure()) return;
  AnswerOffer(first_, firstName_, "n");
  if (HasFatalFailure()) return;
  ExpectComplete(dir_, firstName_, "Erster");
  EXPECT_EQ(DataFiles(dir_), std::vector<std::string>{firstName_});
}

// The first deletes its files while the second keeps recording: the
// second's file is whole at its end.
TEST_P(SideBySide, TheFirstDeletingLeavesTheSecondWhole) {
  StartBoth();
  if (HasFatalFailure() || IsSkipped()) return;
  EndFirstIfRecording();
  if (HasFatalFailure()) return;
  AnswerOffer(first_, firstName_, "j");
  if (HasFatalFailure()) return;
  EXPECT_FALSE(dir_.Exists(firstName_));
  EXPECT_FALSE(dir_.Exists(PictureOf(firstName_)));

  const std::size_t before = DataRows(dir_.Read(secondName_)).size();
  ASSERT_TRUE(second_->WaitUntil([&] { return DataRows(dir_.Read(secondName_)).size() >= before + 2; }))
      << "the second recording goes on\n" << second_->Tail();
  EndRecording(*second_);
  if (HasFatalFailure()) return;
  AnswerOffer(*second_, secondName_, "n");
  if (HasFatalFailure()) return;
  ExpectComplete(dir_, secondName_, "Zweiter");
  EXPECT_EQ(DataFiles(dir_), std::vector<std::string>{secondName_});
}

INSTANTIATE_TEST_SUITE_P(Starts, SideBySide,
                         ::testing::Values(Order{"AtTheFinalFigures", true}, Order{"WhileRecording", false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
