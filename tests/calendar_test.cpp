// The civil calendar of the wall clock: dates carried over month ends,
// leap days and years, and the two clocks that use it, the system time and
// date texts (rounded to the second) and the simulated host's wall clock.
#include "pc/calendar.h"

#include <gtest/gtest.h>

#include <string>

#include "hosts/sim/sim_host.h"
#include "pc/clock.h"

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kDay = 86400 * kSecond;

std::string Shown(const WallTime& t) {
  return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
         std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) + "." +
         std::to_string(t.nanos);
}

TEST(CalendarTest, MovesTheWallTimeOnAcrossMonthsYearsAndLeapDays) {
  struct Case {
    const char* name;
    WallTime start;
    std::int64_t nanos;
    WallTime expected;
  } cases[] = {
      {"nothing", {2026, 12, 21, 14, 3, 0, 5}, 0, {2026, 12, 21, 14, 3, 0, 5}},
      {"into the next second", {2026, 5, 1, 8, 0, 0, 600'000'000}, 400'000'000, {2026, 5, 1, 8, 0, 1, 0}},
      {"a leap day (divisible by 4)", {2024, 2, 28, 23, 59, 59, 600'000'000}, 400'000'000, {2024, 2, 29, 0, 0, 0, 0}},
      {"no leap day", {2023, 2, 28, 23, 59, 59, 0}, kSecond, {2023, 3, 1, 0, 0, 0, 0}},
      {"no leap day in a century", {2100, 2, 28, 12, 0, 0, 0}, kDay, {2100, 3, 1, 12, 0, 0, 0}},
      {"a leap day every 400 years", {2000, 2, 28, 12, 0, 0, 0}, kDay, {2000, 2, 29, 12, 0, 0, 0}},
      {"the end of a 30-day month", {2026, 4, 30, 23, 0, 0, 0}, 3600 * kSecond, {2026, 5, 1, 0, 0, 0, 0}},
      {"the year's end", {1999, 12, 31, 23, 59, 59, 500'000'000}, 500'000'000, {2000, 1, 1, 0, 0, 0, 0}},
      {"a long recording across a leap year", {2026, 12, 21, 14, 3, 0, 0}, 400 * kDay, {2028, 1, 25, 14, 3, 0, 0}},
      {"a century in one span", {2000, 1, 1, 0, 0, 0, 0}, 36525 * kDay, {2100, 1, 1, 0, 0, 0, 0}},
      {"back over a month end", {2026, 3, 1, 0, 0, 0, 0}, -1, {2026, 2, 28, 23, 59, 59, 999'999'999}},
      {"back over a leap day", {2024, 3, 1, 6, 0, 0, 0}, -kDay, {2024, 2, 29, 6, 0, 0, 0}},
      {"a day beyond the month's end", {2026, 2, 30, 10, 0, 0, 0}, 0, {2026, 3, 2, 10, 0, 0, 0}},
      {"far from 1970 on either side", {9999, 12, 31, 23, 59, 59, 0}, kSecond, {10000, 1, 1, 0, 0, 0, 0}},
      {"before the calendar's reform", {1583, 1, 1, 0, 0, 0, 0}, -kDay, {1582, 12, 31, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(WallTimeAfter(c.start, c.nanos)), Shown(c.expected)) << c.name;
}

// The time text is the wall clock rounded to the nearest second; the date
// text is taken from the same rounded time, so at the last half second of
// a day both show the next day.
TEST(CalendarTest, SystemTextsRoundToTheSecondAndCarryTheDate) {
  struct Case {
    const char* name;
    WallTime now;
    const char* date;
    const char* time;
  } cases[] = {
      {"below the half second", {2025, 12, 31, 23, 59, 59, 499'999'999}, "12-31-2025", "23:59:59"},
      {"the half second into the new year", {2025, 12, 31, 23, 59, 59, 500'000'000}, "01-01-2026", "00:00:00"},
      {"into a leap day", {2024, 2, 28, 23, 59, 59, 700'000'000}, "02-29-2024", "00:00:00"},
      {"past a century's missing leap day", {2100, 2, 28, 23, 59, 59, 900'000'000}, "03-01-2100", "00:00:00"},
      {"within the hour", {2026, 7, 4, 9, 5, 7, 800'000'000}, "07-04-2026", "09:05:08"},
  };
  for (const Case& c : cases) {
    SimHost host(c.now);
    SetHost(&host);
    Text date, time;
    SystemDateTimeTexts(date, time);
    EXPECT_EQ(date, c.date) << c.name;
    EXPECT_EQ(time, c.time) << c.name;
    EXPECT_EQ(SystemDateText(), c.date) << c.name;
    EXPECT_EQ(SystemTimeText(), c.time) << c.name;
    SetHost(nullptr);
  }
}

// The simulated host's wall clock runs on with its virtual time: a year of
// recording ends on the right day.
TEST(CalendarTest, TheSimulatedWallClockRunsOnAcrossYears) {
  SimHost host(WallTime{2027, 12, 31, 12, 0, 0, 0});
  host.idleLimitSeconds = 1e9;
  host.SleepUntil(366 * kDay + 90 * kSecond, false, false);
  EXPECT_EQ(Shown(host.Now()), Shown(WallTime{2028, 12, 31, 12, 1, 30, 0})) << "2028 has 366 days";
  host.SleepUntil(366 * kDay + 365 * kDay, false, false);
  EXPECT_EQ(Shown(host.Now()), Shown(WallTime{2029, 12, 31, 12, 0, 0, 0}));
}

}  // namespace
