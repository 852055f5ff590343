// The recording loop: graph set-up, start prompt, recording passes, end.
// Its steps are rows of the program's step table (flow/steps.h).
#pragma once

#include <cstdint>

// The quit question on row 25 while it is shown: "J" confirms, "N" takes
// it back.
void ShowQuitPrompt(std::int16_t& quitState);
