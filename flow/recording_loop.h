// The recording loop: graph set-up, start prompt, recording passes, end.
// Its steps are rows of the program's step table (flow/steps.h).
#pragma once

#include "state/logger_state.h"
#include "text/text.h"

// The rules of the quit question, as transitions of the quit state on the
// key of a pass; `beep` when the change is confirmed with a short tone.
struct QuitStep {
  QuitState state;
  bool beep;
};
// E or ESC (upper-cased by the key poll) asks, also while asked already.
QuitStep QuitAfterKey(QuitState state, const Text& key);
// While asked: J confirms, N takes the question back, any other key leaves
// it shown. Letters count in either case.
QuitStep QuitAfterAnswer(QuitState state, const Text& key);

// The quit question on row 25 while it is shown, in the blink phase of this
// second; "J" confirms, "N" takes it back.
void ShowQuitPrompt(BlinkPhase blinkToggle, const Text& keyText, QuitState& quitState);
