// The options that answer the program's questions beforehand (--run-time
// … --keep), shared by the command line and the settings file: each value
// is checked as the question would check it and kept as it would be typed.
#pragma once

#include <string>
#include <string_view>

#include "state/given_answers.h"

// The options' names without their dashes, in the order the questions
// come; the last two take no value on the command line.
inline constexpr std::string_view kAnswerOptions[] = {
    "run-time", "y-min", "y-max", "interval", "time-base", "title", "meter", "port", "start", "keep", "again",
};
// Whether an answer option takes no value on the command line (a settings
// file gives it "yes" or "no").
constexpr bool IsSwitchAnswer(std::string_view name) { return name == "start" || name == "keep" || name == "again"; }

// Takes the value of the answer option `name` into `answers`: "" when it is
// taken, else why not, naming the option and the question's limit
// ("--run-time 0: the run time is 1 to 527040 minutes"). `fromFile`: the
// value of a settings file's line, where a switch is "yes" or "no".
std::string TakeAnswerOption(std::string_view name, std::string_view value, bool fromFile, GivenAnswers& answers);

// What two answers given together would make the dialog refuse (the Y
// maximum not above the Y minimum, an interval longer than the run time):
// "" when nothing, else the option of the later question and why, and in
// `option` that option's name.
std::string CrossCheckAnswers(const GivenAnswers& answers, std::string& option);

// UTF-8 to code page 437, each character exactly; false, with the first
// character the code page lacks (or the bytes that are no UTF-8) in `bad`.
bool Utf8ToCp437(std::string_view utf8, std::string& cp437, std::string& bad);

// The lines of a settings file that gives `answered` again, after a
// comment header: the questions' answers (the meter by its option name).
std::string AnswersFileText(const GivenAnswers& answered);
