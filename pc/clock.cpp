#include "pc/clock.h"

#include <random>

#include "pc/calendar.h"
#include "pc/host.h"
#include "text/format.h"

namespace {

constexpr std::int64_t kSecondNanos = 1'000'000'000;
constexpr std::int64_t kDayNanos = 86400 * kSecondNanos;
// 1573040 ticks per 86400 s, reduced: ticks = nanos × 19663 / 1.08e12.
constexpr std::int64_t kTickNumerator = 19663;
constexpr std::int64_t kTickDenominator = 1'080'000'000'000;

struct Anchor {
  Host* host = nullptr;
  std::int64_t monotonicAtStart = 0;
  std::int64_t dayNanosAtStart = 0;  // time of day at program start
};
Anchor anchor;

std::int64_t TimeOfDayNanos(const WallTime& t) {
  return ((t.hour * 60 + t.minute) * 60 + t.second) * kSecondNanos + t.nanos;
}

const Anchor& CurrentAnchor() {
  Host& host = CurrentHost();
  if (anchor.host != &host) {
    anchor.host = &host;
    anchor.monotonicAtStart = host.MonotonicNanos();
    anchor.dayNanosAtStart = TimeOfDayNanos(host.Now());
  }
  return anchor;
}

// Nanoseconds since the midnight of the emulated tick counter.
std::int64_t TickDayNanos(std::int64_t monotonic) {
  const Anchor& a = CurrentAnchor();
  std::int64_t x = (a.dayNanosAtStart + (monotonic - a.monotonicAtStart)) % kDayNanos;
  return x < 0 ? x + kDayNanos : x;
}

std::uint32_t TicksAt(std::int64_t dayNanos) {
  return static_cast<std::uint32_t>(dayNanos * kTickNumerator / kTickDenominator);
}

// First nanosecond of the day at which the counter reads `ticks`.
std::int64_t DayNanosOfTick(std::int64_t ticks) {
  return (ticks * kTickDenominator + kTickNumerator - 1) / kTickNumerator;
}

std::mt19937& Generator() {
  static std::mt19937 generator;
  return generator;
}

// The wall clock rounded to the nearest second, as the time text shows it.
WallTime Rounded(const WallTime& t) {
  if (t.nanos < kSecondNanos / 2) return t;
  return WallTimeAfter(t, kSecondNanos - t.nanos);
}

Text TimeTextOf(const WallTime& r) {
  return TwoDigitText(r.hour) + ":" + TwoDigitText(r.minute) + ":" + TwoDigitText(r.second);
}

Text DateTextOf(const WallTime& r) {
  return TwoDigitText(r.month) + "-" + TwoDigitText(r.day) + "-" + TwoDigitText(r.year / 100) +
         TwoDigitText(r.year % 100);
}

}  // namespace

void ResetClock() { anchor.host = nullptr; }

std::uint32_t ReadTickCount() { return TicksAt(TickDayNanos(CurrentHost().MonotonicNanos())); }

TickBytes ReadTickBytes() {
  // One reading of the counter gives all three bytes, so they always agree.
  std::uint32_t ticks = ReadTickCount();
  return TickBytes{static_cast<std::uint8_t>(ticks & 0xFF), static_cast<std::uint8_t>((ticks >> 8) & 0xFF),
                   static_cast<std::uint8_t>((ticks >> 16) & 0xFF)};
}

std::int64_t NextTickNanos() {
  std::int64_t monotonic = CurrentHost().MonotonicNanos();
  std::int64_t dayNanos = TickDayNanos(monotonic);
  std::int64_t next = DayNanosOfTick(TicksAt(dayNanos) + 1);
  if (next > kDayNanos) next = kDayNanos;  // the counter wraps at midnight
  if (next <= dayNanos) next = dayNanos + 1;
  return monotonic + (next - dayNanos);
}

void SleepUntilNextTick(bool wakeOnInput) { SleepUntilNextTick(wakeOnInput, wakeOnInput); }

void SleepUntilNextTick(bool wakeOnKey, bool wakeOnSerial) {
  CurrentHost().SleepUntil(NextTickNanos(), wakeOnKey, wakeOnSerial);
}

void SleepUntilNextSecond(bool wakeOnKey) {
  Host& host = CurrentHost();
  std::int64_t monotonic = host.MonotonicNanos();
  std::int64_t dayNanos = TickDayNanos(monotonic);
  // Whole tick seconds: ticks / 18.2065 rounded; the next value begins at the
  // first tick at or past (s + 0.5) × 18.2065.
  constexpr double kTicksPerSecond = static_cast<double>(18.2065f);
  std::uint32_t ticks = TicksAt(dayNanos);
  double seconds = static_cast<double>(ticks) / kTicksPerSecond;
  double boundary = (static_cast<double>(static_cast<std::int64_t>(seconds + 0.5)) + 0.5) * kTicksPerSecond;
  auto boundaryTick = static_cast<std::int64_t>(boundary);
  if (static_cast<double>(boundaryTick) < boundary) ++boundaryTick;
  if (boundaryTick <= ticks) boundaryTick = ticks + 1;
  std::int64_t tickDeadline = DayNanosOfTick(boundaryTick);
  if (tickDeadline > kDayNanos) tickDeadline = kDayNanos;
  std::int64_t deadline = monotonic + (tickDeadline - dayNanos);
  // The time text changes at every half second of the wall clock.
  WallTime now = host.Now();
  std::int64_t toText = (kSecondNanos / 2 - now.nanos + kSecondNanos) % kSecondNanos;
  if (toText == 0) toText = kSecondNanos;
  if (monotonic + toText < deadline) deadline = monotonic + toText;
  host.SleepUntil(deadline, wakeOnKey, false);
}

Text SystemTimeText() { return TimeTextOf(Rounded(CurrentHost().Now())); }

Text SystemDateText() { return DateTextOf(Rounded(CurrentHost().Now())); }

void SystemDateTimeTexts(Text& date, Text& time) {
  const WallTime r = Rounded(CurrentHost().Now());
  date = DateTextOf(r);
  time = TimeTextOf(r);
}

float NextRandom() {
  // 24 random bits give a single in [0, 1) exactly.
  return static_cast<float>(Generator()() >> 8) * (1.0f / 16777216.0f);
}

void ResetRandom() { Generator().seed(std::mt19937::default_seed); }
