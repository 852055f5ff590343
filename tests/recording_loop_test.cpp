// The recording loop on the simulated host in virtual time: the sample
// schedule, the end of the run, the quit question.
#include <gtest/gtest.h>


#include "flow/program_flow.h"
#include "flow/recording_loop.h"
#include "flow/run.h"
#include "state/logger_state.h"
#include "pc/screen_model.h"
#include "hosts/sim/sim_host.h"
#include "support/scenario.h"
#include "support/sim_meters.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// Simulation with the given parameters up to the start prompt, then Enter.
void StartSimulatedRecording(SimHost& host, std::initializer_list<std::string> parameters) {
  TypeParameters(host, parameters);
  host.Keys("\r");         // simulation
  host.Keys("\r", 0.5);    // start the recording
}

TEST(RecordingLoop, OneMinuteAtOneSecondGivesSixtyOneRows) {
  ::Run run;
  ScratchDirectory dir;
  SimHost host;
  StartSimulatedRecording(host, {"1", "", "", "1", "", "Minute"});
  host.Check(
      [&](SimHost& h) {
        EXPECT_EQ(run.logger.clock.elapsedSeconds, 60);
        EXPECT_EQ(run.logger.progress.sampleCount, 61);
        EXPECT_THAT(h.Row(25), HasSubstr("Mittelwert"));
      },
      70);
  host.Keys("e");
  host.Keys("n");
  ASSERT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  std::string file = dir.Read(run.logger.files.dataFileName);
  ASSERT_FALSE(file.empty()) << run.logger.files.dataFileName;
  std::vector<std::string> rows = DataRows(file);
  ASSERT_EQ(rows.size(), 61u);
  for (int second = 0; second <= 60; ++second)
    EXPECT_EQ(rows[second].substr(0, rows[second].find('\t')), std::to_string(second)) << rows[second];
  // The summary ends the file without a line end.
  EXPECT_NE(file.back(), '\n');
  EXPECT_EQ(file.find("\n\n"), std::string::npos);  // every line end is CR LF
}

TEST(RecordingLoop, AutomaticIntervalKeepsSixHundredSamples) {
  ::Run run;
  ScratchDirectory dir;
  SimHost host;
  StartSimulatedRecording(host, {"20", "", "", "", "", "Auto"});
  host.Keys("e", 20 * 60 + 30);
  host.Keys("n");
  ASSERT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  EXPECT_EQ(run.logger.settings.intervalSeconds, 2);
  EXPECT_EQ(DataRows(dir.Read(run.logger.files.dataFileName)).size(), 601u);
}

TEST(RecordingLoop, QuitQuestionTonesAndAnswers) {
  ::Run run;
  ScratchDirectory dir;
  SimHost host;
  StartSimulatedRecording(host, {"10", "", "", "", "", "Quit"});
  host.Keys("e", 5);
  host.Check([&](SimHost&) { EXPECT_EQ(run.logger.progress.quitState, QuitState::Asked); }, 0.5);
  host.Keys("\x1b", 1);  // asked again: another tone, the question stays
  host.Check(
      [&](SimHost& h) {
        EXPECT_EQ(run.logger.progress.quitState, QuitState::Asked);
        std::string row = h.Row(25).substr(h.Row(25).size() - 25);
        EXPECT_TRUE(row == " BEENDEN ?  [J]a / [N]ein" || row == std::string(25, ' ')) << row;
      },
      0.5);
  host.Keys("n", 0.5);
  host.Check([&](SimHost& h) {
    EXPECT_EQ(run.logger.progress.quitState, QuitState::None);
    EXPECT_THAT(h.Row(25), HasSubstr("Aufz"));
  }, 2);
  host.Keys("e", 1);
  host.Keys("j", 1);
  host.Keys("e", 2);  // leaves the final figures
  host.Keys("n");
  ASSERT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  // Start, e, ESC, N, e, then the final figures' two beeps.
  EXPECT_EQ(CountTones(host, 4000), 7);
  EXPECT_LT(run.logger.clock.elapsedSeconds, 60);
  EXPECT_THAT(dir.Read(run.logger.files.dataFileName), HasSubstr("; Mittelwert  "));
}

}  // namespace

namespace {

TEST(RecordingLoop, SixHourReopenFindsTheFileAgain) {
  ::Run run;
  // The data file is closed and opened again for appending every six hours
  // of run time. Removed from under the program, it comes back at the first
  // reopen with the rows from then on.
  ScratchDirectory dir;
  SimHost host;
  StartSimulatedRecording(host, {"365", "", "", "", "", "Sechs"});
  host.Check([&](SimHost&) { std::remove((dir.path() + "/" + run.logger.files.dataFileName).c_str()); }, 3600);
  host.Keys("e", 365 * 60 - 3600 + 60);
  host.Keys("n");
  ASSERT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  ASSERT_EQ(run.logger.settings.intervalSeconds, 37);
  std::vector<std::string> rows = DataRows(dir.Read(run.logger.files.dataFileName));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().substr(0, rows.front().find('\t')), "21608");  // 584 × 37
  EXPECT_EQ(rows.back().substr(0, rows.back().find('\t')), "21867");  // 591 × 37, the last before the end
}

TEST(RecordingLoop, ALongPassIsCaughtUpOneSampleAPass) {
  // A Metex meter that never answers holds each reading for its whole
  // timeout: the elapsed time jumps, and the samples due meanwhile follow
  // in the next passes, without a reading, with the same elapsed seconds.
  ScratchDirectory dir;
  MetexMeterOptions options;
  options.silence = SimWindow{10, 1e6};
  // Stepping by whole timeouts, the elapsed time may pass over the planned
  // end; the samples due by then are still caught up, and the recording
  // ends by itself.
  std::vector<std::string> rows = DataRows(RecordMetexMinute(options, "", "Aufholen", dir));
  EXPECT_EQ(rows.size(), 61u);
  int repeated = 0;
  for (std::size_t i = 1; i < rows.size(); ++i)
    repeated += rows[i].substr(0, rows[i].find('\t')) == rows[i - 1].substr(0, rows[i - 1].find('\t'));
  EXPECT_GT(repeated, 10) << "samples caught up with the same elapsed seconds";
}

// A Metex meter whose every fifth reply has blank fields: the reading that
// meets it waits out the reply timeout, and the elapsed time jumps over a
// second. The pass after it records the sample of that second with the
// reading before, then reads the reply to the timeout's request at once:
// the sample of the second the elapsed time stands at carries that reply.
// The curve gives each reply the moment it was asked for.
TEST(RecordingLoop, ThePassAfterATimedOutReadingReadsAtOnce) {
  ScratchDirectory dir;
  MetexMeterOptions options;
  options.blankEvery = 5;
  options.curve = [](double seconds) { return seconds; };
  const std::vector<std::string> rows = DataRows(RecordMetexMinute(options, "100", "Leerfelder", dir));
  ASSERT_EQ(rows.size(), 61u);
  auto value = [](const std::string& row) { return std::stod(row.substr(row.find('\t') + 1)); };
  int timedOut = 0;
  for (std::size_t i = 2; i < rows.size(); ++i) {
    if (RowSeconds(rows[i]) != RowSeconds(rows[i - 1])) continue;
    ++timedOut;
    EXPECT_GT(value(rows[i]), value(rows[i - 1])) << "the second row at " << RowSeconds(rows[i])
                                                  << " s holds no new reading";
  }
  EXPECT_GE(timedOut, 5) << "readings that timed out";
}

}  // namespace

namespace {

// What a real host would have shown over virtual time. A host draws the
// screen before every sleep and at every key poll; this one notes at those
// moments what stands where the quit question goes (the last 25 columns of
// row 25) and which extreme row 24 shows, whenever either changed.
class ScreenTimeline : public SimHost {
 public:
  struct Shown {
    double at;
    std::string question;
    std::string extreme;
  };
  std::vector<Shown> shown;

  void Sleep(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial) override {
    Note();
    SimHost::Sleep(deadlineNanos, wakeOnKey, wakeOnSerial);
  }
  void Present(ScreenModel& screen, bool force) override {
    Note();
    SimHost::Present(screen, force);
  }

 private:
  void Note() {
    const std::string row25 = Row(25), row24 = Row(24);
    Shown now{Seconds(), row25.substr(row25.size() - 25),
              row24.find("Max") != std::string::npos   ? "Max"
              : row24.find("Min") != std::string::npos ? "Min"
                                                       : ""};
    if (!shown.empty() && shown.back().question == now.question && shown.back().extreme == now.extreme) return;
    shown.push_back(now);
  }
};

// The moments in (from, to) at which `part` of what was shown changed, and
// every value it showed from `from` on.
template <typename Part>
std::vector<double> Changes(const std::vector<ScreenTimeline::Shown>& shown, Part part, double from, double to,
                            std::vector<std::string>& values) {
  std::vector<double> changes;
  std::string before;
  for (const ScreenTimeline::Shown& s : shown) {
    if (s.at >= to) break;
    if (s.at > from) {
      if (values.empty()) values.push_back(before);  // what stood at `from`
      if (s.*part != before) changes.push_back(s.at);
      values.push_back(s.*part);
    }
    before = s.*part;
  }
  return changes;
}

// Each phase stands for about a second, from `from` to `to`.
void ExpectEverySecond(const std::vector<double>& changes, double from, double to, const std::string& what) {
  ASSERT_FALSE(changes.empty()) << what << " never changes";
  EXPECT_LT(changes.front() - from, 1.2) << what;
  EXPECT_LT(to - changes.back(), 1.2) << what;
  for (std::size_t i = 1; i < changes.size(); ++i) {
    const double phase = changes[i] - changes[i - 1];
    EXPECT_GT(phase, 0.8) << what << " at " << changes[i - 1] << " s";
    EXPECT_LT(phase, 1.2) << what << " at " << changes[i - 1] << " s";
  }
}

// The quit question and the Max/Min field of the live readout alternate
// once a second, on and off, with a Metex meter that answers and with one
// that stops answering after a while: then every reading waits out the
// reply timeout (up to two seconds) and a catch-up pass without a reading
// follows, so that the passes no longer come one a second.
TEST(RecordingLoop, QuitQuestionAndMaxMinAlternateEverySecond) {
  struct Case {
    const char* meter;
    SimWindow silence;
  };
  const Case cases[] = {
      {"answering", {}},
      {"falls silent", SimWindow{25, 1e6}},  // half-way through the quit question
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meter);
    ::Run run;
    ScratchDirectory dir;
    ScreenTimeline host;
    MetexMeterOptions options;
    options.curve = [](double seconds) { return seconds; };  // a new maximum in every reply
    options.silence = c.silence;
    auto meter = std::make_shared<SimMetexMeter>(options);
    ConnectToCom1(host, meter);
    TypeParameters(host, {"2", "", "", "1", "", "Blinken"});
    host.Keys("3");
    host.Keys("1");
    host.Keys("\r", 5);
    host.Keys("e", 8);
    double asked = 0, confirmed = 0;
    host.Check([&](SimHost& h) { asked = h.Seconds(); });
    host.Check([&](SimHost& h) { confirmed = h.Seconds(); }, 25);
    host.Keys("j");
    host.Keys("e", 3);  // leaves the final figures
    host.Keys("n");
    ASSERT_EQ(host.Run([&] { return RunProgram(run); }), 0);
    ASSERT_GT(asked, 0);
    ASSERT_GT(confirmed, asked + 20);
    if (c.silence.seconds > 0) {
      EXPECT_GE(meter->requestTimes.size(), meter->sentReplies.size() + 4) << "the meter fell silent";
    }

    // From the first second after the end key to the answer J.
    const double from = asked + 1.5, to = confirmed;
    std::vector<std::string> questions, extremes;
    ExpectEverySecond(Changes(host.shown, &ScreenTimeline::Shown::question, from, to, questions), from, to,
                      "the quit question");
    ExpectEverySecond(Changes(host.shown, &ScreenTimeline::Shown::extreme, from, to, extremes), from, to,
                      "the Max/Min field");
    for (const std::string& q : questions)
      EXPECT_TRUE(q == " BEENDEN ?  [J]a / [N]ein" || q == std::string(25, ' ')) << q;
    for (const std::string& e : extremes) EXPECT_TRUE(e == "Max" || e == "Min") << e;
  }
}

// The quit question's rules, state by key: the key poll upper-cases what it
// reads, the answer counts in either case, and a key the key watch of a
// reading left in lower case ("e") asks nothing.
// The schedule of a recording that runs on long past its planned end: its
// next sample lies beyond the seconds a 32-bit product holds.
TEST(RecordingLoop, NextSampleDueDoesNotOverflowLongPastTheEnd) {
  struct Case {
    std::int32_t samples, interval;
    std::int64_t due;
  } cases[] = {
      {0, 3600, 0},
      {61, 1, 61},
      {2'000'000, 3600, 7'200'000'000},
      {2'147'483'647, 86'400, 185'542'587'100'800},
  };
  for (const Case& c : cases) {
    RecordingProgress progress;
    progress.sampleCount = c.samples;
    RunSettings settings;
    settings.intervalSeconds = c.interval;
    EXPECT_EQ(NextSampleDue(progress, settings), c.due) << c.samples << " × " << c.interval;
  }
}

TEST(QuitRules, TransitionsOnTheKeyOfAPass) {
  struct Case {
    QuitState from;
    const char* key;
    QuitState afterKey;
    bool keyBeeps;
    QuitState afterAnswer;
    bool answerBeeps;
  };
  const Case cases[] = {
      {QuitState::None, "E", QuitState::Asked, true, QuitState::Asked, false},
      {QuitState::None, "\x1b", QuitState::Asked, true, QuitState::Asked, false},
      {QuitState::None, "e", QuitState::None, false, QuitState::None, false},
      {QuitState::None, "J", QuitState::None, false, QuitState::None, false},
      {QuitState::None, "", QuitState::None, false, QuitState::None, false},
      {QuitState::Asked, "E", QuitState::Asked, true, QuitState::Asked, false},  // asked again: a tone
      {QuitState::Asked, "J", QuitState::Asked, false, QuitState::Confirmed, false},
      {QuitState::Asked, "j", QuitState::Asked, false, QuitState::Confirmed, false},
      {QuitState::Asked, "N", QuitState::Asked, false, QuitState::None, true},
      {QuitState::Asked, "n", QuitState::Asked, false, QuitState::None, true},
      {QuitState::Asked, "x", QuitState::Asked, false, QuitState::Asked, false},
      {QuitState::Asked, "", QuitState::Asked, false, QuitState::Asked, false},
  };
  for (const Case& c : cases) {
    const std::string label = "state " + std::to_string(static_cast<int>(c.from)) + ", key \"" + c.key + "\"";
    const QuitStep key = QuitAfterKey(c.from, c.key);
    EXPECT_EQ(key.state, c.afterKey) << label;
    EXPECT_EQ(key.beep, c.keyBeeps) << label;
    const QuitStep answer = QuitAfterAnswer(key.state, c.key);
    EXPECT_EQ(answer.state, c.afterAnswer) << label;
    EXPECT_EQ(answer.beep, c.answerBeeps) << label;
  }
}

}  // namespace
