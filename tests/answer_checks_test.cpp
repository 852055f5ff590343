// The checks of the parameter dialog's answers, which the dialog and the
// options that answer it beforehand share: what each field takes, on lines
// as they are typed.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "setup/answer_checks.h"

namespace {

// A typed line beside the whole number it must give, where nullopt stands for a refused line.
struct WholeCase {
  const char* line;
  std::optional<std::int32_t> taken;
};

TEST(AnswerChecks, RunTimeIsOneTo527040Minutes) {
  // An empty line gives the default of 1. Halves go to the even neighbour: 2.5 gives 2 but 3.5
  // gives 4, so plain rounding up fails here. 99999999999 is beyond 32 bits and must be refused,
  // not wrapped.
  const WholeCase cases[] = {
      {"", 1},         {"1", 1},        {"527040", 527040}, {"0", std::nullopt}, {"-5", std::nullopt},
      {"527041", std::nullopt}, {"2.5", 2}, {"3.5", 4}, {"0.4", std::nullopt}, {"99999999999", std::nullopt},
      {"e", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RunTimeAnswer(c.line), c.taken) << '"' << c.line << '"';
}

TEST(AnswerChecks, IntervalIsAWholeNumberThatFitsTheRunTime) {
  // -3 passes because this step only turns the line into a number; refusing a negative interval
  // falls to IntervalFits below.
  const WholeCase numbers[] = {{"", 0}, {"0", 0}, {"20", 20}, {"1.5", 2}, {"-3", -3}, {"1e30", std::nullopt}};
  for (const auto& c : numbers) EXPECT_EQ(IntervalNumber(c.line), c.taken) << '"' << c.line << '"';
  // Two limits hold together: the run time, inclusive, and 32767. So 32768 fails even within 40000
  // seconds. 31622400 is the longest run, 527040 minutes, in seconds.
  struct Fit {
    std::int32_t interval, runSeconds;
    bool fits;
  } fits[] = {{0, 60, true},       {60, 60, true},         {61, 60, false},        {-1, 60, false},
              {32767, 40000, true}, {32768, 40000, false}, {32767, 31622400, true}};
  for (const auto& f : fits)
    EXPECT_EQ(IntervalFits(f.interval, f.runSeconds), f.fits) << f.interval << " in " << f.runSeconds;
  // One second for each begun 600 seconds of run time: 600 still gives 1, 601 gives 2, and 86400 /
  // 600 gives 144.
  EXPECT_EQ(AutomaticInterval(60), 1);
  EXPECT_EQ(AutomaticInterval(600), 1);
  EXPECT_EQ(AutomaticInterval(601), 2);
  EXPECT_EQ(AutomaticInterval(86400), 144);
}

TEST(AnswerChecks, YRangeStaysInItsLimits) {
  // Each line goes through both checks, so a row shows where they part: 999 is refused as a
  // minimum but taken as a maximum. The maximum must lie strictly above yMin, so 5 over 5 fails.
  struct Case {
    const char* line;
    float yMin;  // for the maximum
    std::optional<float> minimum, maximum;
  } cases[] = {
      {"", 0, 0.0f, 20.0f},         {"0,5", 0, 0.5f, 0.5f},       {"998", 0, 998.0f, 998.0f},
      {"999", 0, std::nullopt, 999.0f}, {"1000", 0, std::nullopt, std::nullopt},
      {"-1e6", -2e6f, -1e6f, -1e6f}, {"5", 5, 5.0f, std::nullopt}, {"4", 5, 4.0f, std::nullopt},
      {"1e40", 0, std::nullopt, std::nullopt}, {"-1e40", -INFINITY, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YMinAnswer(c.line), c.minimum) << '"' << c.line << '"';
    EXPECT_EQ(YMaxAnswer(c.line, c.yMin), c.maximum) << '"' << c.line << "\" above " << c.yMin;
  }
}

TEST(AnswerChecks, KeysAndLinesTheInputCannotTake) {
  // A key is exactly one letter; a leading space or a second character makes it an ordinary line.
  for (const char* key : {"e", "E", "z", "Z"}) EXPECT_TRUE(IsDialogKey(key)) << key;
  for (const char* line : {"", "ez", " e", "1"}) EXPECT_FALSE(IsDialogKey(line)) << line;
  EXPECT_TRUE(LineInputTakes("Akku-Test \x84"));
  EXPECT_TRUE(LineInputTakes(Text(255, 'x')));
  EXPECT_FALSE(LineInputTakes(Text(256, 'x')));
  EXPECT_FALSE(LineInputTakes("tab\there"));
  EXPECT_FALSE(LineInputTakes("del\x7f"));
}

TEST(AnswerChecks, LimitsNameTheDialogsNumbers) {
  EXPECT_EQ(RunTimeLimit(), "the run time is 1 to 527040 minutes");
  EXPECT_EQ(YMinLimit(), "the Y minimum is a number up to 998");
  EXPECT_EQ(YMaxLimit(), "the Y maximum is a number up to 999");
  EXPECT_EQ(YMaxAboveLimit(2.5f), "the Y maximum is above the Y minimum 2.5");
  EXPECT_EQ(IntervalRunTimeLimit(60), "the interval is at most the run time, 60 seconds");
}

}  // namespace
