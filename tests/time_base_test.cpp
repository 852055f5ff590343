// Tick seconds, tick waits, elapsed time across midnight and the time texts.
#include <gtest/gtest.h>

#include "time/time_base.h"
#include "state/logger_state.h"
#include "pc/clock.h"
#include "hosts/sim/sim_host.h"

namespace {

constexpr std::int64_t kSecond = SimHost::kSecond;

// A simulated PC whose tick counter reads `ticks` at virtual time 0.
WallTime AtTick(std::int64_t ticks) {
  std::int64_t nanos = (ticks * 1'080'000'000'000LL + 19662) / 19663;
  WallTime t{2026, 12, 21, 0, 0, 0, 0};
  std::int64_t seconds = nanos / kSecond;
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  t.nanos = nanos % kSecond;
  return t;
}

struct TimeBaseTest : ::testing::Test {
  void Use(SimHost& host) {
    SetHost(&host);
    ResetClock();
    clock = RunClock{};
  }
  RunClock clock;  // the record the time base is given
};

TEST_F(TimeBaseTest, TickSecondsRoundsTicksToWholeSeconds) {
  struct Case {
    std::int64_t ticks;
    std::int32_t seconds;
  } cases[] = {{0, 0}, {9, 0}, {10, 1}, {18, 1}, {1573039, 86400}};
  for (const Case& c : cases) {
    SimHost host(AtTick(c.ticks));
    Use(host);
    ASSERT_EQ(ReadTickCount(), static_cast<std::uint32_t>(c.ticks));
    EXPECT_EQ(TickSeconds(), c.seconds) << "ticks " << c.ticks;
  }
}

TEST_F(TimeBaseTest, CounterWrapsToZeroAtMidnight) {
  SimHost host(AtTick(1573039));
  Use(host);
  host.SleepUntil(NextTickNanos(), false, false);
  EXPECT_EQ(ReadTickCount(), 0u);
  EXPECT_EQ(TickSeconds(), 0);
}

TEST_F(TimeBaseTest, WaitTicksEndsAtTheIncrementAfterN) {
  // Reference taken at a fresh tick; WaitTicks(3) returns at the fourth
  // increment of the low byte, or the fifth when a wrap of 255 falls inside.
  struct Case {
    std::int64_t startTick;
    std::uint32_t endTick;
  } cases[] = {{100, 104}, {254, 259}, {0x18'00'00 + 170, 0x18'00'00 + 174}};
  for (const Case& c : cases) {
    SimHost host(AtTick(c.startTick));
    Use(host);
    WaitTicks(clock, 0);
    WaitTicks(clock, 3);
    EXPECT_EQ(ReadTickCount(), c.endTick) << "start " << c.startTick;
  }
}

TEST_F(TimeBaseTest, WaitTicksLongAfterTheResetReturnsAtOnce) {
  SimHost host(AtTick(1000));
  Use(host);
  WaitTicks(clock, 0);
  host.SleepUntil(10 * kSecond, false, false);
  std::int64_t before = host.now();
  WaitTicks(clock, 6);
  EXPECT_EQ(host.now(), before);
}

TEST_F(TimeBaseTest, ElapsedTimeGoesOnAcrossMidnight) {
  SimHost host(WallTime{2026, 12, 21, 23, 59, 58, 0});
  Use(host);
  std::int32_t start = TickSeconds();
  UpdateElapsed(clock, start);
  EXPECT_EQ(clock.elapsedSeconds, 0);
  EXPECT_EQ(clock.clockText, "23:59:58");
  host.SleepUntil(4 * kSecond, false, false);
  UpdateElapsed(clock, start);
  EXPECT_EQ(clock.dayOffsetSeconds, 86400);
  EXPECT_EQ(clock.elapsedSeconds, 4);
  EXPECT_EQ(clock.clockText, "00:00:02");
  EXPECT_EQ(DateText(), "22-12-2026");
}

TEST_F(TimeBaseTest, UpdateElapsedAddsADayWhenTheSecondsFall) {
  SimHost host(AtTick(37));  // 2 s after midnight
  Use(host);
  clock.lastTickSeconds = 86399;
  UpdateElapsed(clock, 86390);
  EXPECT_EQ(clock.dayOffsetSeconds, 86400);
  EXPECT_EQ(clock.elapsedSeconds, 12);
}

TEST(FormatElapsed, TextsAndTheirParts) {
  struct Case {
    std::int32_t seconds;
    const char* text;
  } cases[] = {{0, "00:00:00"},     {3661, "01:01:01"},    {35999, "09:59:59"},
               {86399, "23:59:59"}, {360000, "00:00:00"},  {363599, "00:59:59"}};
  for (const Case& c : cases) {
    Text text, first, last;
    FormatElapsed(c.seconds, text, first, last);
    EXPECT_EQ(text, c.text) << c.seconds;
    EXPECT_EQ(first, std::string(c.text).substr(0, 5)) << c.seconds;
    EXPECT_EQ(last, std::string(c.text).substr(3, 5)) << c.seconds;
  }
}

TEST(DateText, DayMonthYear) {
  SimHost host(WallTime{2003, 3, 5, 12, 0, 0, 0});
  SetHost(&host);
  EXPECT_EQ(DateText(), "05-03-2003");
  EXPECT_EQ(SystemDateText(), "03-05-2003");
  EXPECT_EQ(SystemTimeText(), "12:00:00");
}

TEST(SystemClock, TimeTextRoundsToTheNearestSecond) {
  SimHost host(WallTime{2026, 12, 31, 23, 59, 59, 600'000'000});
  SetHost(&host);
  Text date, time;
  SystemDateTimeTexts(date, time);
  EXPECT_EQ(time, "00:00:00");
  EXPECT_EQ(date, "01-01-2027");
}

TEST(Random, SameSequenceEveryRunInZeroToOne) {
  ResetRandom();
  float first[5];
  for (float& r : first) r = NextRandom();
  ResetRandom();
  for (float r : first) {
    EXPECT_EQ(NextRandom(), r);
    EXPECT_GE(r, 0.0f);
    EXPECT_LT(r, 1.0f);
  }
}

}  // namespace
