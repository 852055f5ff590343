/*
 * Derives times from the PC tick counter and keeps the running state in the caller's RunClock.
 * WaitTicks needs a call with 0 before waits with a positive n, and UpdateElapsed relies on the
 * values its previous call left in the clock.
 */
#include "time/time_base.h"

#include <cmath>

#include "state/logger_state.h"
#include "pc/clock.h"
#include "text/format.h"

std::int32_t TickSeconds() {
  TickBytes bytes = ReadTickBytes();
  std::int32_t ticks = bytes.low + bytes.middle * 256 + bytes.high * 65536;
  // The divisor is the single 18.2065; the division runs in double and
  // rounds to nearest, ties to even.
  return static_cast<std::int32_t>(std::nearbyint(ticks / static_cast<double>(18.2065f)));
}

void WaitTicks(RunClock& clock, std::int16_t n) {
  TickBytes bytes = ReadTickBytes();
  if (n == 0) {
    clock.tickRefLow = bytes.low;
    clock.tickRefUpper = static_cast<std::int16_t>(bytes.middle + bytes.high);
    clock.tickWrapStep = bytes.high == 24 ? 175 : 255;
    return;
  }
  if (n < 0) return;
  for (;;) {
    std::int16_t upper = static_cast<std::int16_t>(bytes.middle + bytes.high);
    // Moving the reference down keeps the difference growing across a wrap: with a step of 255,
    // reference 250 becomes -5, and a low byte of 5 then counts as 10. The change stays in the
    // clock for later waits.
    if (upper != clock.tickRefUpper) {
      // The low byte wrapped since the reference was taken.
      clock.tickRefLow = static_cast<std::int16_t>(clock.tickRefLow - clock.tickWrapStep);
      clock.tickRefUpper = upper;
    }
    int elapsed = bytes.low - clock.tickRefLow;
    if (elapsed > n) return;
    SleepUntilNextTick(false);
    bytes = ReadTickBytes();
  }
}

void UpdateElapsed(RunClock& clock, std::int32_t start) {
  std::int32_t now = TickSeconds();
  clock.clockText = SystemTimeText();
  // Compares with the previous reading, so it must precede the update of lastTickSeconds. With
  // start 86390 and now 10 after midnight, the elapsed time is 10 - 86390 + 86400 = 20.
  if (now < clock.lastTickSeconds) clock.dayOffsetSeconds += 86400;  // midnight passed
  clock.lastTickSeconds = now;
  clock.elapsedSeconds = now - start + clock.dayOffsetSeconds;
}

// 3725 seconds give "01:02:05", "01:02" and "02:05". Hours keep two digits, so 100 hours show as
// "00".
void FormatElapsed(std::int32_t seconds, Text& textOut, Text& firstFiveOut, Text& lastFiveOut) {
  std::int32_t h = seconds / 3600;
  std::int32_t rest = seconds - h * 3600;
  std::int32_t m = rest / 60;
  std::int32_t s = rest - 60 * m;
  textOut = TwoDigitText(h) + ":" + TwoDigitText(m) + ":" + TwoDigitText(s);
  firstFiveOut = textOut.substr(0, 5);
  lastFiveOut = textOut.substr(textOut.size() - 5);
}

Text FormatElapsed(std::int32_t seconds) {
  Text text, first, last;
  FormatElapsed(seconds, text, first, last);
  return text;
}

Text DateText() {
  Text date = SystemDateText();  // MM-DD-YYYY, one reading
  return date.substr(3, 2) + "-" + date.substr(0, 2) + "-" + date.substr(6, 4);
}
