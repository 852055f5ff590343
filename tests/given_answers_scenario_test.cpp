// Recordings in the simulated host with the answers given beforehand (as
// options, as a settings file, as a file a run saved) and typed by hand:
// the same data file byte for byte, and the same screen after each answer.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/given_options.h"
#include "app/host_options.h"
#include "flow/program_flow.h"
#include "flow/run.h"
#include "hosts/sim/sim_host.h"
#include "support/scenario.h"
#include "support/sim_meters.h"

namespace {

// The answers of a bench recording, as the options give them and as they
// are typed (the time base a key, the port menu's key after the meter's).
const std::vector<std::string> kOptions = {
    "--run-time", "2",  "--y-min", "0,5", "--y-max", "", "--interval", "10", "--time-base", "clock",
    "--title", "Akku-Prüfung Nr. 2", "--meter", "metex9600", "--port", "1", "--start", "--keep"};
const std::vector<std::string> kTyped = {"2\r", "0,5\r", "\r", "10\r", "u", "Akku-Prüfung Nr. 2\r", "3", "1"};

GivenAnswers Given(std::vector<std::string> words) {
  words.insert(words.begin(), "qelvo");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  HostOptions options;
  EXPECT_EQ(ParseHostOptions(static_cast<int>(argv.size() - 1), argv.data(), options), -1);
  return options.answers;
}

// A Metex meter whose value steps every 10 s of virtual time, at 5, 15, …:
// between the samples, whichever tenth of a second the recording starts at.
std::shared_ptr<SimMetexMeter> BenchMeter() {
  MetexMeterOptions options;
  options.curve = [](double seconds) { return 1.0 + 0.25 * std::floor((seconds + 5) / 10); };
  return std::make_shared<SimMetexMeter>(options);
}

struct Recorded {
  int code = -1;
  std::string name;  // of the data file
  std::string file;
  double startedAt = -1;  // virtual seconds when the recording started
  GivenAnswers answered;
};

// One run from a fresh host at the same wall time: `script` types what is
// not given; the final figures are left with e.
Recorded Record(const GivenAnswers& given, const std::function<void(SimHost&)>& script) {
  ScratchDirectory dir;
  SimHost host(WallTime{2026, 3, 14, 9, 26, 0, 0});
  ConnectToCom1(host, BenchMeter());
  script(host);
  host.Keys("e", 300);
  if (!given.keep) host.Keys("n");
  Recorded recorded;
  ::Run run;
  recorded.code = host.Run([&] {
    return RunProgram(run, given, [&](const GivenAnswers& answered) {
      recorded.startedAt = host.Seconds();
      recorded.answered = answered;
    });
  });
  recorded.name = run.logger.files.dataFileName;
  recorded.file = dir.Read(recorded.name);
  return recorded;
}

// Enter typed once the start prompt shows, before the reading of its first
// pass: the recording starts where the given start starts it.
constexpr double kEnterBeforeStart = 0.45;

void TypeAll(SimHost& host, double startAt) {
  for (const std::string& keys : kTyped) host.Type(keys);
  host.Keys("\r", startAt - kEnterBeforeStart);
}

TEST(GivenAnswersScenario, GivenAndTypedRecordTheSameFile) {
  const Recorded given = Record(Given(kOptions), [](SimHost&) {});
  ASSERT_EQ(given.code, 0);
  ASSERT_GT(given.startedAt, 0.1);
  ASSERT_FALSE(given.file.empty());
  EXPECT_NE(given.file.find("Akku-Pr\x81" "fung Nr. 2"), std::string::npos);

  const Recorded typed = Record(GivenAnswers{}, [&](SimHost& host) { TypeAll(host, given.startedAt); });
  EXPECT_EQ(typed.code, 0);
  EXPECT_DOUBLE_EQ(typed.startedAt, given.startedAt);
  EXPECT_EQ(typed.name, given.name);
  EXPECT_EQ(typed.file, given.file);

  // The same answers from a settings file.
  ScratchDirectory dir;
  std::ofstream("bench.conf") << "# the bench\nrun-time = 2\ny-min = 0,5\ny-max =\ninterval = 10\n"
                                 "time-base = clock\n\ntitle =  Akku-Prüfung Nr. 2 \nmeter = 3\nport = 1\n"
                                 "start = yes\nkeep = yes\n";
  const Recorded fromFile = Record(Given({"--settings", "bench.conf"}), [](SimHost&) {});
  EXPECT_EQ(fromFile.file, given.file);

  // A typed run saves its answers; the file gives them again.
  std::ofstream("saved.conf") << AnswersFileText(typed.answered);
  const Recorded again = Record(Given({"--settings", "saved.conf", "--keep"}), [](SimHost&) {});
  EXPECT_EQ(again.file, typed.file);
}

TEST(GivenAnswersScenario, ThePartGivenSavesTheTyping) {
  const Recorded given = Record(Given(kOptions), [](SimHost&) {});
  // Run time and meter given; the rest typed, the same file.
  const Recorded partial = Record(Given({"--run-time", "2", "--meter", "3"}), [&](SimHost& host) {
    for (const char* keys : {"0,5\r", "\r", "10\r", "u", "Akku-Prüfung Nr. 2\r", "1"}) host.Type(keys);
    host.Keys("\r", given.startedAt - kEnterBeforeStart);
  });
  EXPECT_EQ(partial.code, 0);
  EXPECT_EQ(partial.file, given.file);
  EXPECT_EQ(partial.answered.runTime, Text("2"));
  EXPECT_EQ(partial.answered.meter, Text("3"));
  EXPECT_EQ(partial.answered.yMin, Text("0,5"));
  EXPECT_EQ(partial.answered.port, 1);
}

// The screen at the question after the first `answers` answers, given or
// typed; e then ends the program there.
std::string ScreenAfter(std::size_t answers, bool given) {
  ScratchDirectory dir;
  SimHost host(WallTime{2026, 3, 14, 9, 26, 0, 0});
  ConnectToCom1(host, BenchMeter());
  std::vector<std::string> options;
  for (std::size_t k = 0; given && k < answers; ++k) {
    options.push_back(kOptions[2 * k]);
    options.push_back(kOptions[2 * k + 1]);
  }
  for (std::size_t k = 0; !given && k < answers; ++k) host.Type(kTyped[k]);
  std::string screen;
  host.Check([&screen](SimHost& h) { screen = h.ScreenText(); });
  // A line of the dialog ends with Enter; the time base, the menus and the
  // waiting screen take the key alone.
  const bool lineField = answers < 6 && answers != 4;
  host.Keys(lineField ? "e\r" : "e", 0.5);
  ::Run run;
  EXPECT_EQ(host.Run([&] { return RunProgram(run, Given(options)); }), 0);
  return screen;
}

TEST(GivenAnswersScenario, TheScreenAfterEachAnswerIsTheTypedOnes) {
  // The echo, "auto", "Uhrzeit", the confirmation, the port chosen.
  for (std::size_t answers = 0; answers <= kTyped.size(); ++answers) {
    const std::string typed = ScreenAfter(answers, false);
    EXPECT_FALSE(typed.empty()) << answers;
    EXPECT_EQ(ScreenAfter(answers, true), typed) << "after " << answers << " answers";
  }
}

TEST(GivenAnswersScenario, AGivenAnswerIsTakenOnce) {
  // After z goes back to a field whose answer was given, and where a typed
  // neighbour makes the dialog refuse a given answer, the field is asked
  // as usual.
  struct Case {
    std::vector<std::string> options;
    std::vector<const char*> typed;  // up to the end of the dialog, then e
    const char* yMin;
    const char* yMax;
  } cases[] = {
      {{"--y-min", "1", "--y-max", "5"}, {"\r", "z\r", "z\r", "7\r", "9\r", "\r", "\r", "\r"}, "7", "9"},
      {{"--y-max", "5"}, {"\r", "7\r", "9\r", "\r", "\r", "\r"}, "7", "9"},
      {{"--y-min", "1", "--y-max", "5"}, {"\r", "\r", "\r", "\r"}, "1", "5"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    SimHost host(WallTime{2026, 3, 14, 9, 26, 0, 0});
    ConnectToCom1(host, BenchMeter());
    for (const char* keys : c.typed) host.Type(keys);
    host.Keys("e");
    ::Run run;
    EXPECT_EQ(host.Run([&] { return RunProgram(run, Given(c.options)); }), 0);
    EXPECT_EQ(run.answered.yMin, Text(c.yMin)) << c.options.size() << " words, " << c.typed.size() << " typed";
    EXPECT_EQ(run.answered.yMax, Text(c.yMax)) << c.options.size() << " words, " << c.typed.size() << " typed";
  }
}

}  // namespace
