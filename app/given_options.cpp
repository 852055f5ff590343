/*
 * Checks answers given in advance, one option at a time, with the same answer functions the dialog
 * uses, and writes accepted answers back out as settings text. TakeAnswerOption stores a value
 * only once its checks pass, so a refused value leaves the earlier answer standing.
 * CrossCheckAnswers belongs after all options are taken, since it compares pairs and relies on
 * each stored text having passed its own check. Throughout, an empty string means success and
 * anything else is the refusal to show.
 */
#include "app/given_options.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

#include "acquisition/meter_table.h"
#include "setup/answer_checks.h"
#include "setup/setup.h"
#include "text/text.h"
#include "text/utf8.h"

namespace {

std::string Said(std::string_view name, std::string_view value, const std::string& why) {
  return "--" + std::string(name) + " " + std::string(value) + ": " + why;
}

// Why the dialog would not take a line given as an option as an answer
// (its characters, its length, or a key of the dialog); "" when it would.
std::string LineRefusal(const Text& line) {
  if (!LineInputTakes(line)) return "the dialog takes a line of at most 255 printable characters";
  if (IsDialogKey(line)) return "the dialog reads this as its end or back key";
  return "";
}

std::string MeterNames() {
  std::string names;
  for (const MeterModel& model : kMeterModels) {
    if (*model.optionName == '\0') continue;
    names += names.empty() ? "" : ", ";
    names += model.optionName;
  }
  return names;
}

// Upper-cases the key first, so a lower-case letter finds the same model; text of any other length
// than one gives null.
const MeterModel* GivenMeter(const Text& key) {
  return key.size() == 1 ? MeterForKey(UpperCase(key)[0]) : nullptr;
}

// The code page 437 byte of each character that the line input takes.
const std::map<std::string, char>& Cp437Bytes() {
  static const std::map<std::string, char> bytes = [] {
    std::map<std::string, char> table;
    // The counter is an int because an eight-bit one would wrap before reaching 256 and the loop
    // would never end.
    for (int byte = 32; byte < 256; ++byte)
      if (byte != 127) table.emplace(GlyphUtf8(static_cast<std::uint8_t>(byte)), static_cast<char>(byte));
    return table;
  }();
  return bytes;
}

}  // namespace

// On failure cp437 keeps the characters converted before the bad one, so use it only when the
// result is true.
bool Utf8ToCp437(std::string_view utf8, std::string& cp437, std::string& bad) {
  cp437.clear();
  while (!utf8.empty()) {
    const Utf8Character character = ReadUtf8(utf8);
    const std::string bytes(utf8.substr(0, character.length));
    const auto found = Cp437Bytes().find(bytes);
    if (character.status != Utf8Character::Status::Complete || found == Cp437Bytes().end()) {
      bad = bytes;
      return false;
    }
    cp437 += found->second;
    utf8.remove_prefix(character.length);
  }
  return true;
}

std::string TakeAnswerOption(std::string_view name, std::string_view value, bool fromFile, GivenAnswers& answers) {
  if (IsSwitchAnswer(name)) {
    // IsSwitchAnswer admits three names only, so whatever is neither start nor keep is again.
    bool& answer = name == "start" ? answers.start : name == "keep" ? answers.keep : answers.again;
    // On the command line the option's presence is the answer, and value is not looked at.
    if (!fromFile) {
      answer = true;
      return "";
    }
    if (value != "yes" && value != "no") return Said(name, value, "yes or no");
    answer = value == "yes";
    return "";
  }
  const Text line(value);
  if (name == "run-time" || name == "y-min" || name == "y-max" || name == "interval") {
    if (const std::string why = LineRefusal(line); !why.empty()) return Said(name, value, why);
    if (name == "run-time") {
      if (!RunTimeAnswer(line)) return Said(name, value, RunTimeLimit());
      answers.runTime = line;
    } else if (name == "y-min") {
      if (!YMinAnswer(line)) return Said(name, value, YMinLimit());
      answers.yMin = line;
    } else if (name == "y-max") {
      // The minimum may come later or not at all, so minus infinity leaves only the maximum's own
      // limit to check. With y-min 10, a y-max of 5 passes here and is refused by
      // CrossCheckAnswers.
      if (!YMaxAnswer(line, -INFINITY)) return Said(name, value, YMaxLimit());
      answers.yMax = line;
    } else {
      const auto number = IntervalNumber(line);
      // Measured against the longest interval for now, as the run time may not be known yet.
      if (!number || !IntervalFits(*number, kMaxInterval)) return Said(name, value, IntervalLimit());
      answers.interval = line;
    }
    return "";
  }
  if (name == "time-base") {
    if (value != "run" && value != "clock") return Said(name, value, "run or clock");
    answers.timeBase = value == "clock" ? TimeBase::ClockTime : TimeBase::RunTime;
    return "";
  }
  if (name == "title") {
    Text title, bad;
    if (!Utf8ToCp437(value, title, bad)) return Said(name, value, "code page 437 has no \"" + bad + "\"");
    // Checked after conversion, when each character is one byte: 200 umlauts are 400 bytes in
    // UTF-8 but count as 200 here.
    if (const std::string why = LineRefusal(title); !why.empty()) return Said(name, value, why);
    answers.title = title;
    return "";
  }
  if (name == "meter") {
    const MeterModel* byName = nullptr;
    for (const MeterModel& model : kMeterModels)
      if (value.size() > 1 && *model.optionName != '\0' && UpperCase(value) == UpperCase(model.optionName))
        byName = &model;
    if (byName != nullptr) {
      // A name is stored as its model's key, so later code sees one form whichever was given.
      answers.meter = Text(1, byName->key);
      return "";
    }
    if (GivenMeter(line) != nullptr && DeviceMenuAnswer(line).kind == MenuAnswer::Chosen) {
      answers.meter = line;
      return "";
    }
    return Said(name, value, "a key of the device menu or one of " + MeterNames());
  }
  if (name == "port") {
    // The length test comes first, so an empty value is refused before value[0] is read.
    if (value.size() != 1 || value[0] < '1' || value[0] > '4') return Said(name, value, "the port is 1 to 4");
    answers.port = value[0] - '0';
    return "";
  }
  return Said(name, value, "no such answer");
}

std::string CrossCheckAnswers(const GivenAnswers& answers, std::string& option) {
  if (answers.yMin && answers.yMax) {
    // Dereferenced unchecked: the text already passed YMinAnswer when it was taken.
    const float yMin = *YMinAnswer(*answers.yMin);
    if (!YMaxAnswer(*answers.yMax, yMin)) {
      option = "y-max";
      return Said(option, *answers.yMax, YMaxAboveLimit(yMin));
    }
  }
  if (answers.runTime && answers.interval) {
    // Minutes to seconds, the interval's unit: a run time of 60 allows for 3600.
    const std::int32_t runSeconds = *RunTimeAnswer(*answers.runTime) * 60;
    if (!IntervalFits(*IntervalNumber(*answers.interval), runSeconds)) {
      option = "interval";
      return Said(option, *answers.interval, IntervalRunTimeLimit(runSeconds));
    }
  }
  return "";
}

std::string AnswersFileText(const GivenAnswers& answered) {
  std::string text =
      "# Qelvo settings: the answers of a recording, for qelvo --settings FILE.\n"
      "# One KEY = VALUE a line; options on the command line win over these.\n";
  const auto line = [&text](std::string_view key, const std::string& value) {
    text += std::string(key) + (value.empty() ? " =\n" : " = " + value + "\n");
  };
  if (answered.runTime) line("run-time", *answered.runTime);
  if (answered.yMin) line("y-min", *answered.yMin);
  if (answered.yMax) line("y-max", *answered.yMax);
  if (answered.interval) line("interval", *answered.interval);
  if (answered.timeBase) line("time-base", *answered.timeBase == TimeBase::ClockTime ? "clock" : "run");
  // Back to UTF-8, since reading the file converts the title to code page 437 again.
  if (answered.title) line("title", Utf8Glyphs(*answered.title));
  if (answered.meter) {
    const MeterModel* model = GivenMeter(*answered.meter);
    line("meter", model != nullptr && *model->optionName != '\0' ? std::string(model->optionName) : *answered.meter);
  }
  if (answered.port) line("port", std::to_string(*answered.port));
  line("start", answered.start ? "yes" : "no");
  line("keep", answered.keep ? "yes" : "no");
  return text;
}
