// The options and the settings file that answer the questions beforehand:
// what each takes, and the one line that refuses what the question would
// not take, with the question's limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/given_options.h"
#include "app/host_options.h"
#include "support/scenario.h"

namespace {

// Runs command lines and settings files through the option parser and checks the answers it keeps
// or the line it refuses them with. The tests go through Parse, which swaps standard error for a
// temporary file during the call and returns the code, the text and the options together. A code
// of -1 means the words were accepted, and 2 means they were refused. Tests that need settings
// files make a ScratchDirectory first, write the files by relative name and then name them after
// --settings. The last tests turn to MissingAnswers and to AnswersFileText, whose output has to
// read back as the same answers.
struct Parsed {
  int code;
  std::string said;  // standard error
  // Filled by ParseHostOptions alone; after a whole start it still holds its defaults.
  HostOptions options;
};

// ParseHostOptions (or the whole start, RunQelvo) on the words of a
// command line, with what it says on standard error.
Parsed Parse(std::vector<std::string> words, bool wholeStart = false) {
  // The program's own name takes argv[0], so the words under test start at argv[1]. It has to go
  // in before the pointers are collected below, since an insertion can move the strings.
  words.insert(words.begin(), "qelvo");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  Parsed parsed{};
  // Text still buffered from earlier goes out to the real standard error, not into the capture.
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  // A second descriptor for the real standard error, taken before 2 is redirected; without it
  // there would be nothing to restore afterwards.
  const int saved = ::dup(2);
  ::dup2(::fileno(capture), 2);
  // The closing null pointer is not counted: two words give four entries in argv and an argc of 3.
  const int argc = static_cast<int>(argv.size() - 1);
  parsed.code = wholeStart ? RunQelvo(argc, argv.data()) : ParseHostOptions(argc, argv.data(), parsed.options);
  ::dup2(saved, 2);
  ::close(saved);
  // Descriptor 2 was a duplicate of the capture's and shared its file position, which now stands
  // behind the last byte written. Reading has to start from the front again.
  std::rewind(capture);
  char buffer[4096];
  // Appends exactly the n bytes read, so output longer than the buffer is collected in several
  // rounds; a read of 0 ends the loop.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) parsed.said.append(buffer, n);
  std::fclose(capture);
  return parsed;
}

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before a following Parse opens it.
void Write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }

TEST(GivenOptions, RefusedAtStartWithTheLimit) {
  ScratchDirectory dir;
  Write("bench.conf",
        "# bench\n\nrun-time = 5\nruntime = 3\n");
  Write("noequals.conf", "run-time = 5\n\nmeter 3\n");
  Write("ymax.conf", "# limits\ny-min = 1\ny-max = 1000\n");
  Write("pair.conf", "y-min = 10\n\n\ny-max = 5\n");
  // The run time is in minutes and the interval in seconds: 2 minutes allow 120, so 121 is the
  // first value too long.
  Write("interval.conf", "run-time = 2\ninterval = 121\n");
  Write("start.conf", "start = maybe\n");
  Write("title.conf", "title = Preis in \xe2\x82\xac\n");
  // An empty value is an answer for keys such as y-max or interval, but not for this one.
  Write("publish.conf", "publish =\n");
  struct Case {
    std::vector<std::string> words;
    const char* says;  // the first line
  } cases[] = {
      {{"--run-time", "0"}, "qelvo: --run-time 0: the run time is 1 to 527040 minutes"},
      {{"--run-time", "527041"}, "qelvo: --run-time 527041: the run time is 1 to 527040 minutes"},
      {{"--run-time", "e"}, "qelvo: --run-time e: the dialog reads this as its end or back key"},
      {{"--y-min", "998.5"}, "qelvo: --y-min 998.5: the Y minimum is a number up to 998"},
      {{"--y-min", "z"}, "qelvo: --y-min z: the dialog reads this as its end or back key"},
      {{"--y-max", "1000"}, "qelvo: --y-max 1000: the Y maximum is a number up to 999"},
      {{"--y-max", "1e39"}, "qelvo: --y-max 1e39: the Y maximum is a number up to 999"},
      {{"--interval", "32768"}, "qelvo: --interval 32768: the interval is 0 to 32767 seconds (0 or empty: automatic)"},
      {{"--interval", "-1"}, "qelvo: --interval -1: the interval is 0 to 32767 seconds (0 or empty: automatic)"},
      {{"--time-base", "u"}, "qelvo: --time-base u: run or clock"},
      {{"--title", "E"}, "qelvo: --title E: the dialog reads this as its end or back key"},
      {{"--title", "Preis in \xe2\x82\xac"}, "qelvo: --title Preis in \xe2\x82\xac: code page 437 has no \"\xe2\x82\xac\""},
      {{"--title", std::string(256, 'x')}, ": the dialog takes a line of at most 255 printable characters"},
      {{"--title", "tab\there"}, "qelvo: --title tab\there: code page 437 has no \"\t\""},
      {{"--meter", "z"}, "qelvo: --meter z: a key of the device menu or one of metex600, "},
      {{"--meter", "metex"}, "qelvo: --meter metex: a key of the device menu or one of "},
      {{"--meter", "X"}, "qelvo: --meter X: a key of the device menu"},
      {{"--port", "5"}, "qelvo: --port 5: the port is 1 to 4"},
      {{"--port", "0"}, "qelvo: --port 0: the port is 1 to 4"},
      {{"--start=yes"}, "qelvo: --start takes no value: --start=yes"},
      {{"--y-min", "5", "--y-max", "5"}, "qelvo: --y-max 5: the Y maximum is above the Y minimum 5"},
      {{"--y-max", "2", "--y-min", "3"}, "qelvo: --y-max 2: the Y maximum is above the Y minimum 3"},
      {{"--run-time", "1", "--interval", "61"}, "qelvo: --interval 61: the interval is at most the run time, 60 seconds"},
      {{"--settings", "missing.conf"}, "qelvo: --settings missing.conf: cannot read it: No such file or directory"},
      {{"--settings", "bench.conf"}, "qelvo: bench.conf:4: unknown key \"runtime\""},
      {{"--settings", "noequals.conf"}, "qelvo: noequals.conf:3: no \"KEY = VALUE\": meter 3"},
      {{"--settings", "ymax.conf"}, "qelvo: ymax.conf:3: --y-max 1000: the Y maximum is a number up to 999"},
      {{"--settings", "pair.conf"}, "qelvo: pair.conf:4: --y-max 5: the Y maximum is above the Y minimum 10"},
      {{"--settings", "interval.conf"}, "qelvo: interval.conf:2: --interval 121: the interval is at most the run time, 120 seconds"},
      {{"--settings", "start.conf"}, "qelvo: start.conf:1: --start maybe: yes or no"},
      {{"--settings", "title.conf"}, "qelvo: title.conf:1: --title Preis in \xe2\x82\xac: code page 437 has no"},
      {{"--settings", "publish.conf"}, "qelvo: publish.conf:1: empty value for --publish"},
      // The command line's own value is the one refused, without the file's place.
      {{"--settings", "pair.conf", "--y-max", "7"}, "qelvo: --y-max 7: the Y maximum is above the Y minimum 10"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.words);
    // The words joined again, only to tell in a failure message which case it was.
    std::string words;
    for (const std::string& word : c.words) words += word + " ";
    EXPECT_EQ(parsed.code, 2) << words;
    // Without a line break find gives npos and substr takes the whole text. If nothing was said,
    // first is empty and both searches below fail, so a silent refusal does not pass.
    const std::string first = parsed.said.substr(0, parsed.said.find('\n'));
    // A whole refusal from its start, or a part of one.
    if (c.says[0] == 'q')
      EXPECT_EQ(first.find(c.says), 0u) << words << "\nsaid: " << parsed.said;
    else
      EXPECT_NE(first.find(c.says), std::string::npos) << words << "\nsaid: " << parsed.said;
  }
}

TEST(GivenOptions, ASettingsFileThatCannotBeSavedIsRefusedAtStart) {
  ScratchDirectory dir;
  // The run time is valid, so the refusal comes from the save path alone. This goes through
  // RunQelvo, and the text is compared whole: one line and nothing after it.
  const Parsed parsed = Parse({"--save-settings", "missing/bench.conf", "--run-time", "5"}, true);
  EXPECT_EQ(parsed.code, 2);
  EXPECT_EQ(parsed.said, "qelvo: --save-settings missing/bench.conf: cannot write into missing: No such file or "
                         "directory\n");
}

TEST(GivenOptions, AnswersAreKeptAsTheyWouldBeTyped) {
  ScratchDirectory dir;
  // Covers blanks around keys and values, an empty value, a UTF-8 title, a meter name in capitals
  // and a run time that the command line overrides. There is no y-max, so that one question stays
  // open.
  Write("service.conf",
        "# the bench meter\n"
        "run-time = 90\n"
        "   y-min =  -2,5  \n"
        "interval =\n"
        "title =  Akku  Nr. 3 \xc3\xa4\xc2\xb5  \n"
        "meter = UT61EPLUS\n"
        "port = 2\n"
        "com2 = tcp://bench:5025\n"
        "start = yes\n"
        "keep = no\n");
  const Parsed parsed = Parse({"--settings", "service.conf", "--run-time", "30", "--time-base", "clock"});
  ASSERT_EQ(parsed.code, -1) << parsed.said;
  const GivenAnswers& answers = parsed.options.answers;
  EXPECT_EQ(answers.runTime, Text("30"));  // the command line wins
  // The outer blanks are gone, but the decimal comma stays: the answer is kept as text, not as a
  // number.
  EXPECT_EQ(answers.yMin, Text("-2,5"));
  // A key that is not named leaves no answer, unlike the empty interval below, which counts as
  // one.
  EXPECT_EQ(answers.yMax, std::nullopt);
  EXPECT_EQ(answers.interval, Text(""));  // the automatic one
  EXPECT_EQ(answers.timeBase, TimeBase::ClockTime);
  EXPECT_EQ(answers.title, Text("Akku  Nr. 3 \x84\xe6"));  // code page 437, inner blanks kept
  // The name is matched without regard to case and kept as the meter's key in the device menu.
  EXPECT_EQ(answers.meter, Text("8"));
  EXPECT_EQ(answers.port, 2);
  EXPECT_TRUE(answers.start);
  EXPECT_FALSE(answers.keep);
  // Indexed by the COM number itself, so com2 is element 2.
  EXPECT_EQ(parsed.options.comPaths[2], "tcp://bench:5025");
  EXPECT_EQ(MissingAnswers(answers), "--y-max");

  // A key in either case is kept as typed: the confirmation shows it so.
  struct Meter {
    const char* given;
    const char* kept;
  } meters[] = {{"a", "a"}, {"A", "A"}, {"3", "3"}, {"vc830", "A"}, {"simulation", "9"}, {"metex600", "1"}};
  // A single key keeps its case, while a name turns into the menu's own key: "a" stays "a", but
  // vc830 gives "A".
  for (const Meter& m : meters) EXPECT_EQ(Parse({"--meter", m.given}).options.answers.meter, Text(m.kept)) << m.given;
}

TEST(GivenOptions, MissingAnswersNamesTheFirstQuestionLeft) {
  GivenAnswers answers;
  EXPECT_EQ(MissingAnswers(answers), "--run-time");
  // Empty strings are given here on purpose: they answer their questions, so none of these is
  // reported as missing.
  answers = Parse({"--run-time", "1", "--y-min", "", "--y-max", "", "--interval", "", "--time-base", "run",
                   "--title", "", "--meter", "simulation", "--start"})
                .options.answers;
  EXPECT_EQ(MissingAnswers(answers), "--keep");  // the simulation asks for no port
  answers.keep = true;
  EXPECT_EQ(MissingAnswers(answers), "");
  // Whether a port is needed depends on the meter. Changing from the simulation to meter 3 opens
  // the port question, although nothing was missing a moment before.
  answers.meter = "3";
  EXPECT_EQ(MissingAnswers(answers), "--port");
}

TEST(GivenOptions, SavedAnswersReadBackAsTheSame) {
  ScratchDirectory dir;
  GivenAnswers answered;
  answered.runTime = "2";
  answered.yMin = "";
  answered.yMax = "1,5";
  answered.interval = "";
  answered.timeBase = TimeBase::RunTime;
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // "e" would become part of \xe1. The bytes are code page 437, and the double blank has to
  // survive the file too.
  answered.title = "Gr\x81\xe1" "e  aus dem Labor";
  answered.meter = "A";
  answered.port = 3;
  answered.start = true;
  Write("saved.conf", AnswersFileText(answered));
  // No other options are given, so whatever is read below comes from the saved file.
  const Parsed parsed = Parse({"--settings", "saved.conf"});
  ASSERT_EQ(parsed.code, -1) << parsed.said;
  const GivenAnswers& read = parsed.options.answers;
  EXPECT_EQ(read.runTime, answered.runTime);
  EXPECT_EQ(read.yMin, answered.yMin);
  EXPECT_EQ(read.yMax, answered.yMax);
  EXPECT_EQ(read.interval, answered.interval);
  EXPECT_EQ(read.timeBase, answered.timeBase);
  EXPECT_EQ(read.title, answered.title);
  EXPECT_EQ(read.meter, answered.meter);
  EXPECT_EQ(read.port, answered.port);
  EXPECT_TRUE(read.start);
  // Keep was never set in answered, and the file must not turn it on.
  EXPECT_FALSE(read.keep);
  // The file carries the meter's name, not its menu key: "A" is written as vc830 and becomes "A"
  // again on reading.
  EXPECT_NE(AnswersFileText(answered).find("meter = vc830\n"), std::string::npos);
}

}  // namespace
