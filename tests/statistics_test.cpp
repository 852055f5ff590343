// Minimum, maximum and mean of the recorded samples with the moments of the
// extremes, in run-time and in clock mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "time/time_base.h"
#include "state/logger_state.h"
#include "pc/clock.h"
#include "text/format.h"
#include "hosts/sim/sim_host.h"
#include "recording/recording.h"

namespace {

class StatisticsTest : public ::testing::Test {
 protected:
  LoggerState logger;       // the records the procedures under test are given
  FileStepState fileSteps;
  explicit StatisticsTest(WallTime start = WallTime{2003, 12, 21, 16, 53, 7, 0}) : host(start) {
    SetHost(&host);
    ResetClock();
    StartUpValues(logger);
  }

  // Records one sample the way the sample block does, with the time texts
  // of that moment.
  void Record(std::int32_t seconds, float value) {
    logger.clock.elapsedSeconds = seconds;
    logger.clock.elapsedText = FormatElapsed(seconds);
    logger.clock.clockText = SystemTimeText();
    logger.reading.currentValue = value;
    UpdateStatistics(logger.stats, logger.reading.currentValue, logger.progress.sampleCount, logger.settings, logger.clock);
    ++logger.progress.sampleCount;
  }

  SimHost host;
};

TEST_F(StatisticsTest, RunTimeMode) {
  struct Sample {
    std::int32_t seconds;
    float value;
  };
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    float min;
    std::int32_t minAt;
    const char* minAtTime;
    float max;
    std::int32_t maxAt;
    const char* maxAtTime;
    const char* mean;  // number text
  };
  const Case cases[] = {
      {"one sample", {{0, 2.5f}}, 2.5f, 0, "00:00:00", 2.5f, 0, "00:00:00", " 2.5"},
      {"3, 1, 1", {{0, 3}, {10, 1}, {20, 1}}, 1, 10, "00:00:10", 3, 0, "00:00:00", " 1.666667"},
      // The first sample replaces the start value 0 of the maximum.
      {"all negative", {{0, -3}, {10, -1}, {20, -2}, {30, -1}}, -3, 0, "00:00:00", -1, 10, "00:00:10", "-1.75"},
      {"equal later extremes keep the first", {{0, 1.5f}, {20, 2}, {40, 1.25f}, {60, 1.25f}, {80, 2}}, 1.25f, 40,
       "00:00:40", 2, 20, "00:00:20", " 1.6"},
      {"rising", {{0, 1}, {3600, 2}, {7261, 3}}, 1, 0, "00:00:00", 3, 7261, "02:01:01", " 2"},
  };
  for (const Case& c : cases) {
    StartUpValues(logger);
    for (const Sample& s : c.samples) Record(s.seconds, s.value);
    EXPECT_EQ(logger.stats.minValue, c.min) << c.name;
    EXPECT_EQ(logger.stats.minAtSeconds, c.minAt) << c.name;
    EXPECT_EQ(logger.stats.minAtTime, c.minAtTime) << c.name;
    EXPECT_EQ(logger.stats.maxValue, c.max) << c.name;
    EXPECT_EQ(logger.stats.maxAtSeconds, c.maxAt) << c.name;
    EXPECT_EQ(logger.stats.maxAtTime, c.maxAtTime) << c.name;
    EXPECT_EQ(NumberText(logger.stats.meanValue), c.mean) << c.name;
    EXPECT_EQ(logger.stats.minAtDate, "") << c.name;
    EXPECT_EQ(logger.stats.maxAtDate, "") << c.name;
  }
}

TEST_F(StatisticsTest, MeanIsTheSinglePrecisionSumOverTheCount) {
  Record(0, 3);
  Record(10, 1);
  Record(20, 1);
  EXPECT_EQ(logger.stats.sumValues, 5.0f);
  EXPECT_EQ(logger.stats.meanValue, 5.0f / 3.0f);
  // The sum rounds after every addition: 2^24 + 1 is lost.
  StartUpValues(logger);
  Record(0, 16777216.0f);
  Record(1, 1.0f);
  EXPECT_EQ(logger.stats.sumValues, 16777216.0f);
  EXPECT_EQ(logger.stats.meanValue, 8388608.0f);
}

class ClockStatisticsTest : public StatisticsTest {
 protected:
  ClockStatisticsTest() : StatisticsTest(WallTime{2003, 12, 21, 23, 59, 20, 0}) { logger.settings.timeBase = TimeBase::ClockTime; }
  void RecordAfter(double seconds, std::int32_t elapsed, float value) {
    host.SleepUntil(host.now() + static_cast<std::int64_t>(seconds * SimHost::kSecond), false, false);
    Record(elapsed, value);
  }
};

TEST_F(ClockStatisticsTest, ExtremesCarryTheTimeOfDayAndDateAcrossMidnight) {
  RecordAfter(0, 0, 1.5f);    // 23:59:20 on the 21st
  RecordAfter(20, 20, 2);     // 23:59:40
  RecordAfter(20, 40, 1.25f); // 00:00:00 on the 22nd
  RecordAfter(20, 60, 1.25f); // 00:00:20
  EXPECT_EQ(logger.stats.minValue, 1.25f);
  EXPECT_EQ(logger.stats.minAtTime, "00:00:00");
  EXPECT_EQ(logger.stats.minAtDate, "22-12-2003");
  EXPECT_EQ(logger.stats.minAtSeconds, 40);
  EXPECT_EQ(logger.stats.maxValue, 2.0f);
  EXPECT_EQ(logger.stats.maxAtTime, "23:59:40");
  EXPECT_EQ(logger.stats.maxAtDate, "21-12-2003");
  EXPECT_EQ(logger.stats.maxAtSeconds, 20);
  EXPECT_EQ(logger.stats.meanValue, 1.5f);
}

TEST_F(ClockStatisticsTest, OneSampleSetsBothExtremes) {
  RecordAfter(5, 5, -0.5f);
  EXPECT_EQ(logger.stats.minAtTime, "23:59:25");
  EXPECT_EQ(logger.stats.maxAtTime, "23:59:25");
  EXPECT_EQ(logger.stats.minAtDate, "21-12-2003");
  EXPECT_EQ(logger.stats.maxAtDate, "21-12-2003");
  EXPECT_EQ(logger.stats.meanValue, -0.5f);
}

}  // namespace
