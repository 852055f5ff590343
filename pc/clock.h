// System clock, the BIOS tick counter and the random-number source.
#pragma once

#include <cstdint>

#include "text/text.h"

// The BIOS tick counter: ticks since midnight at 1573040 a day, derived from
// the time of day at program start plus monotonic time since, so a step of
// the wall clock does not move it. The three low bytes of one reading.
struct TickBytes {
  std::uint8_t low = 0, middle = 0, high = 0;
};
inline constexpr std::uint32_t kTicksPerDay = 1573040;
std::uint32_t ReadTickCount();
TickBytes ReadTickBytes();
// Monotonic time at which the tick counter next changes.
std::int64_t NextTickNanos();

// Sleeps until the tick counter changes; with wakeOnInput a key or serial
// byte ends the sleep early.
void SleepUntilNextTick(bool wakeOnInput);
// The same, woken early by a key and by a serial byte each as asked.
void SleepUntilNextTick(bool wakeOnKey, bool wakeOnSerial);
// Sleeps until either the whole tick second or the system time text changes,
// or (with wakeOnKey) a key arrives. Serial bytes do not wake it: a
// streaming meter would otherwise wake it hundreds of times a second.
void SleepUntilNextSecond(bool wakeOnKey);
// Anchors the tick counter anew to the current host's clock (a new run).
void ResetClock();

// System time text HH:MM:SS (24-hour, seconds rounded) and date text
// MM-DD-YYYY, from the wall clock.
Text SystemTimeText();
Text SystemDateText();
// Both from one reading of the clock.
void SystemDateTimeTexts(Text& date, Text& time);

// Next pseudo-random number, uniform in [0, 1), as a single. Never seeded:
// every run yields the same sequence.
float NextRandom();
// Starts the sequence again (a new program run on the same host).
void ResetRandom();
