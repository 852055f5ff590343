// The answers given before the program starts (host options or a settings
// file), for the dialogs and prompts that would otherwise ask: each is
// taken once, where its question comes, in place of the keys; a question
// without a given answer is asked as usual. The same record also keeps
// what each question was answered with, typed or given.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "state/logger_state.h"
#include "text/text.h"

struct GivenAnswers {
  // The lines of the parameter dialog as they would be typed (code page
  // 437); an empty line is Enter on an empty line.
  std::optional<Text> runTime;
  std::optional<Text> yMin;
  std::optional<Text> yMax;
  std::optional<Text> interval;
  std::optional<TimeBase> timeBase;
  std::optional<Text> title;
  std::optional<Text> meter;  // the device menu's key, as typed
  std::optional<int> port;    // the port menu's key, 1..4
  bool start = false;         // the start key at the start prompt
  bool keep = false;          // the deletion offer answered "n"
  // Recording after recording: the final figures do not wait for their
  // end key, every deletion offer is answered "n", a recording takes a
  // name of its own beside an older file of its minute rather than moving
  // that aside, and the program starts again after each recording that
  // ran to its end. Kept for every run, never taken.
  bool again = false;
};

// The option of the first question that has no answer given, in the order
// the questions come ("" when every one has): a run with every answer given
// asks nothing. The simulation needs no port.
std::string_view MissingAnswers(const GivenAnswers& answers);

// A given answer for its one use: the value, and nothing from then on.
template <typename Value>
std::optional<Value> TakeAnswer(std::optional<Value>& answer) {
  return std::exchange(answer, std::nullopt);
}
inline bool TakeAnswer(bool& answer) { return std::exchange(answer, false); }
