// Time base: whole seconds since midnight from the tick counter, tick waits,
// the elapsed recording time across midnight and the time and date texts.
#pragma once

#include <cstdint>

#include "state/logger_state.h"
#include "text/text.h"

std::int32_t TickSeconds();
// 0 takes a reference tick into the clock; n waits until more than n ticks
// have passed since it.
void WaitTicks(RunClock& clock, std::int16_t n);
// The elapsed seconds since `start` (tick seconds), across midnights, and
// the clock text of this moment.
void UpdateElapsed(RunClock& clock, std::int32_t start);
void FormatElapsed(std::int32_t seconds, Text& textOut, Text& firstFiveOut, Text& lastFiveOut);
Text FormatElapsed(std::int32_t seconds);
Text DateText();
