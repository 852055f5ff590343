// The recording parameters dialog: run time, Y range, interval, time base
// and title, asked one field after the other on one screen. z goes back to
// the previous field, e ends the program; an entry outside its limits is
// simply asked again.
#include <cmath>
#include <cstdint>

#include "state/given_answers.h"
#include "state/logger_state.h"
#include "pc/console.h"
#include "setup/answer_checks.h"
#include "text/format.h"
#include "setup/setup.h"

namespace {

// The title a recording gets when none was typed (61 characters).
constexpr char kDefaultTitle[] = "Messreihe ohne Titel, aufgezeichnet mit dem Qelvo Datenlogger";

// Doubles from this magnitude on round to infinity as a single.
constexpr double kSingleOverflow = 0x1.ffffffp127;

enum class Field { RunTime, Minimum, Maximum, Interval, TimeBase, Title, Done };

// The answers a field takes from (once each) and the ones it keeps.
struct Answers {
  GivenAnswers& given;
  GivenAnswers& answered;
};

// The line of a field: the given one, entered as if typed, or a typed one.
Text InputLine(std::optional<Text>& given) {
  static const Text mark = " > ";
  if (const auto line = TakeAnswer(given)) return EnterLine(mark, *line);
  return ReadLine(mark);
}

Field RunTimeField(RunSettings& settings, Answers answers) {
  static const Text prompt = Cp437(" Bitte Laufzeit in Min eingeben (X-Achse); mit [Enter] abschließen");
  SetCursor(5, 1);
  PromptLine(prompt);
  const Text line = InputLine(answers.given.runTime);
  if (UpperCase(line) == "E") ShowExitScreen();
  const auto minutes = RunTimeAnswer(line);
  if (!minutes) return Field::RunTime;
  EchoValue(6, static_cast<float>(*minutes));
  settings.runSeconds = *minutes * 60;
  answers.answered.runTime = line;
  return Field::Minimum;
}

Field MinimumField(RunSettings& settings, Answers answers) {
  static const Text prompt =
      Cp437(" Bitte MINIMALwert der Y-Achse (Messwerte) eingeben; mit [Enter] abschließen");
  SetCursor(8, 1);
  PromptLine(prompt);
  const Text line = InputLine(answers.given.yMin);
  const Text upper = UpperCase(line);
  if (upper == "E") ShowExitScreen();
  if (upper == "Z") return Field::RunTime;
  const auto yMin = YMinAnswer(line);
  if (!yMin) return Field::Minimum;
  settings.yMin = *yMin;
  EchoValue(9, settings.yMin);
  answers.answered.yMin = line;
  return Field::Maximum;
}

Field MaximumField(RunSettings& settings, Answers answers) {
  static const Text prompt =
      Cp437(" Bitte MAXIMALwert der Y-Achse (Messwerte) eingeben; mit [Enter] abschließen");
  SetCursor(11, 1);
  PromptLine(prompt);
  const Text line = InputLine(answers.given.yMax);
  const Text upper = UpperCase(line);
  if (upper == "E") ShowExitScreen();
  if (upper == "Z") return Field::Minimum;
  const auto yMax = YMaxAnswer(line, settings.yMin);
  if (!yMax) return Field::Maximum;
  settings.yMax = *yMax;
  EchoValue(12, settings.yMax);
  answers.answered.yMax = line;
  return Field::Interval;
}

Field IntervalField(RunSettings& settings, Answers answers) {
  static const Text first =
      Cp437(" Bitte Aufzeichnungsintervall in Sekunden (max. 32767) eingeben; keine Eingabe");
  static const Text second =
      Cp437(" für automatische Berechnung (max. 600 Messwerte); mit [Enter] abschließen");
  SetCursor(14, 1);
  PrintText(first, true);
  PromptLine(second);
  const Text line = InputLine(answers.given.interval);
  const Text upper = UpperCase(line);
  if (upper == "E") ShowExitScreen();
  if (upper == "Z") return Field::Maximum;
  const auto number = IntervalNumber(line);
  if (!number) return Field::Interval;
  std::int32_t interval = *number;
  EchoValue(16, static_cast<float>(interval));
  if (!IntervalFits(interval, settings.runSeconds)) return Field::Interval;
  if (interval == 0) {
    SetCursor(16, 4);
    PrintText("auto");
    interval = AutomaticInterval(settings.runSeconds);
  }
  settings.intervalSeconds = interval;
  answers.answered.interval = line;
  return Field::TimeBase;
}

Field TimeBaseField(RunSettings& settings, Answers answers) {
  static const Text prompt = Cp437(" Zeitbasis (X-Achse) bestimmen: U für Uhrzeit; andere Eingabe für Laufzeit");
  SetCursor(18, 1);
  PromptLine(prompt);
  PrintText(" > ");
  // A given time base is its key: U for the clock time, Enter for the run time.
  const auto given = TakeAnswer(answers.given.timeBase);
  const Text key = given ? Text(*given == TimeBase::ClockTime ? "U" : "\r") : UpperCase(WaitKey());
  if (key == "E") ShowExitScreen();
  if (key == "Z") return Field::Interval;
  settings.timeBase = key == "U" ? TimeBase::ClockTime : TimeBase::RunTime;
  answers.answered.timeBase = settings.timeBase;
  PrintText(settings.timeBase == TimeBase::ClockTime ? "Uhrzeit" : "Laufzeit", true);
  return Field::Title;
}

Field TitleField(Text& title, Answers answers) {
  static const Text prompt = Cp437(" Bitte Titel der Messreihe eingeben; mit [Enter] abschließen");
  SetCursor(21, 1);
  PromptLine(prompt);
  PrintText(" > ");
  const auto given = TakeAnswer(answers.given.title);
  title = given ? EnterLine("", *given) : ReadLine("");
  const Text upper = UpperCase(title);
  if (upper == "E") ShowExitScreen();
  if (upper == "Z") return Field::TimeBase;
  answers.answered.title = title;
  if (title.empty()) title = kDefaultTitle;
  return Field::Done;
}

}  // namespace

void PromptLine(const Text& prompt) {
  static const Text blanks(80, ' ');
  PrintText(prompt, true);
  PrintText(blanks);
  SetCursorColumn(1);
}

void EchoValue(int row, float value) {
  SetCursor(row, 3);
  PrintText(PlainNumberText(value));
  const int blanks = 78 - CursorColumn();
  PrintText(Text(blanks > 0 ? static_cast<std::size_t>(blanks) : 0, ' '), true);
}

// A value beyond the single range becomes an infinity, which no bound
// accepts.
void ParseDecimal(Text& text, float& result) {
  const auto comma = text.find(',');
  if (comma != Text::npos) text[comma] = '.';
  bool overflow = false;
  const double value = TextToNumber(text, &overflow);
  if (overflow || std::fabs(value) >= kSingleOverflow)
    result = std::signbit(value) ? -INFINITY : INFINITY;
  else
    result = static_cast<float>(value);
}

void ParameterDialog(RunSettings& settings, GivenAnswers& given, GivenAnswers& answered) {
  const Answers answers{given, answered};
  ShowHeaderBar();
  Field field = Field::RunTime;
  while (field != Field::Done) {
    switch (field) {
      case Field::RunTime: field = RunTimeField(settings, answers); break;
      case Field::Minimum: field = MinimumField(settings, answers); break;
      case Field::Maximum: field = MaximumField(settings, answers); break;
      case Field::Interval: field = IntervalField(settings, answers); break;
      case Field::TimeBase: field = TimeBaseField(settings, answers); break;
      case Field::Title: field = TitleField(settings.title, answers); break;
      case Field::Done: break;
    }
  }
}
