// The recording parameters dialog: run time, Y range, interval, time base
// and title, asked one field after the other on one screen. z goes back to
// the previous field, e ends the program; an entry outside its limits is
// simply asked again.
#include <cmath>
#include <cstdint>

#include "state/logger_state.h"
#include "pc/console.h"
#include "text/format.h"
#include "setup/setup.h"

namespace {

constexpr std::int32_t kMaxRunMinutes = 527040;  // 366 days
constexpr float kMaxYMin = 998;
constexpr float kMaxYMax = 999;
constexpr std::int32_t kMaxInterval = 32767;
constexpr std::int32_t kMaxSamples = 600;

// The title a recording gets when none was typed (61 characters).
constexpr char kDefaultTitle[] = "Messreihe ohne Titel, aufgezeichnet mit dem Qelvo Datenlogger";

// Doubles from this magnitude on round to infinity as a single.
constexpr double kSingleOverflow = 0x1.ffffffp127;

enum class Field { RunTime, Minimum, Maximum, Interval, TimeBase, Title, Done };

// A typed number rounded to a whole number, halves to the even neighbour;
// nothing when it does not fit a long.
bool WholeNumber(const Text& line, std::int32_t& result) {
  bool overflow = false;
  const double value = RoundHalfEven(TextToNumber(line, &overflow));
  if (overflow || !(value >= INT32_MIN && value <= INT32_MAX)) return false;
  result = static_cast<std::int32_t>(value);
  return true;
}

Text InputLine() {
  static const Text mark = " > ";
  return ReadLine(mark);
}

Field RunTimeField(RunSettings& settings) {
  static const Text prompt = Cp437(" Bitte Laufzeit in Min eingeben (X-Achse); mit [Enter] abschließen");
  SetCursor(5, 1);
  PromptLine(prompt);
  Text line = InputLine();
  if (line.empty()) line = "1";
  if (UpperCase(line) == "E") ShowExitScreen();
  std::int32_t minutes = 0;
  if (!WholeNumber(line, minutes) || minutes < 1 || minutes > kMaxRunMinutes) return Field::RunTime;
  EchoValue(6, static_cast<float>(minutes));
  settings.runSeconds = minutes * 60;
  return Field::Minimum;
}

Field MinimumField(RunSettings& settings) {
  static const Text prompt =
      Cp437(" Bitte MINIMALwert der Y-Achse (Messwerte) eingeben; mit [Enter] abschließen");
  SetCursor(8, 1);
  PromptLine(prompt);
  Text line = InputLine();
  const Text upper = UpperCase(line);
  if (upper == "E") ShowExitScreen();
  if (upper == "Z") return Field::RunTime;
  ParseDecimal(line, settings.yMin);
  if (!std::isfinite(settings.yMin) || settings.yMin > kMaxYMin) return Field::Minimum;
  EchoValue(9, settings.yMin);
  return Field::Maximum;
}

Field MaximumField(RunSettings& settings) {
  static const Text prompt =
      Cp437(" Bitte MAXIMALwert der Y-Achse (Messwerte) eingeben; mit [Enter] abschließen");
  SetCursor(11, 1);
  PromptLine(prompt);
  Text line = InputLine();
  if (line.empty()) line = "20";
  const Text upper = UpperCase(line);
  if (upper == "E") ShowExitScreen();
  if (upper == "Z") return Field::Minimum;
  ParseDecimal(line, settings.yMax);
  if (!std::isfinite(settings.yMax) || settings.yMax <= settings.yMin || settings.yMax > kMaxYMax)
    return Field::Maximum;
  EchoValue(12, settings.yMax);
  return Field::Interval;
}

Field IntervalField(RunSettings& settings) {
  static const Text first =
      Cp437(" Bitte Aufzeichnungsintervall in Sekunden (max. 32767) eingeben; keine Eingabe");
  static const Text second =
      Cp437(" für automatische Berechnung (max. 600 Messwerte); mit [Enter] abschließen");
  SetCursor(14, 1);
  PrintText(first, true);
  PromptLine(second);
  const Text line = InputLine();
  const Text upper = UpperCase(line);
  if (upper == "E") ShowExitScreen();
  if (upper == "Z") return Field::Maximum;
  std::int32_t interval = 0;
  if (!WholeNumber(line, interval)) return Field::Interval;
  EchoValue(16, static_cast<float>(interval));
  if (interval < 0 || interval > kMaxInterval || interval > settings.runSeconds) return Field::Interval;
  if (interval == 0) {
    SetCursor(16, 4);
    PrintText("auto");
    interval = (settings.runSeconds - 1) / kMaxSamples + 1;
  }
  settings.intervalSeconds = interval;
  return Field::TimeBase;
}

Field TimeBaseField(RunSettings& settings) {
  static const Text prompt = Cp437(" Zeitbasis (X-Achse) bestimmen: U für Uhrzeit; andere Eingabe für Laufzeit");
  SetCursor(18, 1);
  PromptLine(prompt);
  PrintText(" > ");
  const Text key = UpperCase(WaitKey());
  if (key == "E") ShowExitScreen();
  if (key == "Z") return Field::Interval;
  settings.timeBase = key == "U" ? TimeBase::ClockTime : TimeBase::RunTime;
  PrintText(settings.timeBase == TimeBase::ClockTime ? "Uhrzeit" : "Laufzeit", true);
  return Field::Title;
}

Field TitleField(Text& title) {
  static const Text prompt = Cp437(" Bitte Titel der Messreihe eingeben; mit [Enter] abschließen");
  SetCursor(21, 1);
  PromptLine(prompt);
  PrintText(" > ");
  title = ReadLine("");
  const Text upper = UpperCase(title);
  if (upper == "E") ShowExitScreen();
  if (upper == "Z") return Field::TimeBase;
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

void ParameterDialog(RunSettings& settings) {
  ShowHeaderBar();
  Field field = Field::RunTime;
  while (field != Field::Done) {
    switch (field) {
      case Field::RunTime: field = RunTimeField(settings); break;
      case Field::Minimum: field = MinimumField(settings); break;
      case Field::Maximum: field = MaximumField(settings); break;
      case Field::Interval: field = IntervalField(settings); break;
      case Field::TimeBase: field = TimeBaseField(settings); break;
      case Field::Title: field = TitleField(settings.title); break;
      case Field::Done: break;
    }
  }
}
