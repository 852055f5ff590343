// Time base: whole seconds since midnight from the tick counter, tick waits,
// the elapsed recording time across midnight and the time and date texts.
#pragma once

#include <cstdint>

#include "text/text.h"

std::int32_t TickSeconds();
void WaitTicks(std::int16_t n);
void UpdateElapsed(std::int32_t start);
void FormatElapsed(std::int32_t seconds, Text& textOut, Text& firstFiveOut, Text& lastFiveOut);
Text FormatElapsed(std::int32_t seconds);
Text DateText();
