// The live readout on rows 24 and 25, the measured curve, and the final
// figures with their alternating prompt.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "time/time_base.h"
#include "state/logger_state.h"
#include "display/display.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "text/format.h"

namespace {

constexpr int kCurveColour = 0;
constexpr int kBeepHz = 4000;
constexpr int kBeepTicks = 1;
constexpr int kRowWidth = 80;

// Prints a status row composed from column `column` on. With a 3-character
// mode and unit every row fits its 80 columns exactly; a number wider than
// its field would push the rest past column 80, onto the next row and, on
// row 25, scroll the graph away. Such a row is cut at column 80 instead.
void PrintRow(int row, int column, Text& text) {
  std::size_t room = static_cast<std::size_t>(kRowWidth + 1 - column);
  if (text.size() > room) text.resize(room);
  SetCursor(row, column);
  PrintText(text);
}

Text EmptyRow() {
  Text row;
  row.reserve(2 * kRowWidth);
  return row;
}

// A template formatted with one value, kept to the template's own width so
// that every later column of the row stays where it belongs.
Text Field(const Text& pattern, float value) { return FormatTemplate(pattern, {value}, FieldOverflow::KeepWidth); }

// --- What the status rows show -------------------------------------------------
//
// The status rows are shown in every pass of the recording loop, several
// times a second, and mostly show what they showed before. Each field keeps
// the value it was formatted from, so only a changed value is formatted
// again; a row is composed anew only when one of its parts changed, and it
// is printed with PrintTextAt, which writes only the characters that differ
// from what stands on the screen.

// The field of `pattern` with `value`, formatted only when the value is not
// the one it shows; `same` is cleared when it is formatted anew.
const Text& Shown(NumberField& field, const Text& pattern, float value, bool& same) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  if (!field.known || field.bits != bits) {
    field.text = Field(pattern, value);
    field.known = true;
    field.bits = bits;
    same = false;
  }
  return field.text;
}

const Text& Shown(NumberField& field, const Text& pattern, std::int64_t value, bool& same) {
  if (!field.known || field.whole != value) {
    field.text = FormatTemplate(pattern, {value}, FieldOverflow::KeepWidth);
    field.known = true;
    field.whole = value;
    same = false;
  }
  return field.text;
}

// Keeps a copy of a text a row is made of; `same` is cleared when it changed.
void Keep(Text& kept, std::string_view now, bool& same) {
  if (kept.size() == now.size() && std::memcmp(kept.data(), now.data(), now.size()) == 0) return;
  kept.assign(now);
  same = false;
}

template <typename Value>
void Keep(Value& kept, Value now, bool& same) {
  if (kept == now) return;
  kept = now;
  same = false;
}

void ComposeRow(Text& row, std::initializer_list<std::string_view> parts) {
  row.clear();
  for (std::string_view part : parts) row.append(part);
  if (row.size() > static_cast<std::size_t>(kRowWidth)) row.resize(kRowWidth);
}

// The prompt beside the final figures as it stands once they are left.
const Text& EndPrompt() {
  static const Text prompt = Cp437(" Programm beenden:  [e]  ");
  return prompt;
}

}  // namespace

void ShowStatusRows(const RunSettings& settings, const Reading& reading, const RunClock& clock,
                    const RecordingProgress& progress, const Statistics& stats, StatusRowsShown& s) {
  static const Text current = Cp437("Aktuell ");
  static const Text currentField = Cp437("#####.###");
  static const Text maxField = Cp437(" █ Max####.###");
  static const Text minField = Cp437(" █ Min####.###");
  static const Text at = Cp437(" bei ");
  static const Text clockLead = Cp437(" █ ");
  static const Text runLead = Cp437(" █ Laufz ");
  static const Text uhr = Cp437(" Uhr");
  static const Text lastField = Cp437("Letzte Aufz ####.###");
  static const Text meanField = Cp437(" █ Mit####.###");
  static const Text meanLabel = Cp437(" (Mittelwert)");
  // The counter " █ Aufz####### in###### Sek" as its two fields: each keeps
  // its width, so the halves are formatted apart.
  static const Text countField = Cp437(" █ Aufz#######");
  static const Text dueInField = Cp437(" in###### Sek");

  bool same = true;
  Keep(s.mode, reading.modeText, same);
  Keep(s.unit24, reading.unitText, same);
  const Text& currentText = Shown(s.current, currentField, reading.currentValue, same);
  // The extreme shown alternates with the blink toggle every second.
  const bool showsMax = progress.blinkToggle != BlinkPhase::Off;
  Keep(s.showsMax, showsMax, same);
  const Text& extremeText = showsMax ? Shown(s.max, maxField, stats.maxValue, same)
                                     : Shown(s.min, minField, stats.minValue, same);
  Keep(s.extremeAt, showsMax ? stats.maxAtTime : stats.minAtTime, same);
  // The time is read at the moment of printing.
  const Text time = SystemTimeText();
  const bool clockTime = settings.timeBase == TimeBase::ClockTime;
  Keep(s.clockTime, clockTime, same);
  if (clockTime) {
    Keep(s.time, time, same);
    Keep(s.date, DateText(), same);
  } else {
    Keep(s.time, std::string_view(time).substr(0, 5), same);
    Keep(s.elapsed, clock.elapsedText, same);
  }
  if (!same) {
    if (clockTime) {
      ComposeRow(s.row24, {current, s.mode, currentText, s.unit24, extremeText, s.unit24, at, s.extremeAt,
                           clockLead, s.date, "  ", s.time, uhr});
    } else {
      ComposeRow(s.row24, {current, s.mode, currentText, s.unit24, extremeText, s.unit24, at, s.extremeAt, runLead,
                           s.elapsed, " ", s.time, uhr});
    }
  }
  PrintTextAt(24, 1, s.row24);

  same = true;
  Keep(s.unit25, reading.unitText, same);
  const Text& lastText = Shown(s.last, lastField, progress.lastRecordedValue, same);
  const Text& meanText = Shown(s.mean, meanField, stats.meanValue, same);
  // While the quit question stands from column 56 the counter is left out.
  const bool counter = progress.quitState == QuitState::None;
  Keep(s.counter, counter, same);
  if (counter) {
    const std::int64_t dueIn = NextSampleDue(progress, settings) - clock.elapsedSeconds;
    const Text& countText = Shown(s.count, countField, std::int64_t{progress.sampleCount}, same);
    Keep(s.dueInShown, dueIn, same);
    bool formatted = true;  // a slot formatted anew changes nothing beyond dueInShown
    NumberField& dueInSlot = s.dueIn[static_cast<std::size_t>(dueIn) % s.dueIn.size()];
    const Text& dueInText = Shown(dueInSlot, dueInField, dueIn, formatted);
    if (!same) ComposeRow(s.row25, {lastText, s.unit25, meanText, s.unit25, meanLabel, countText, dueInText});
  } else if (!same) {
    ComposeRow(s.row25, {lastText, s.unit25, meanText, s.unit25, meanLabel});
  }
  PrintTextAt(25, 1, s.row25);
}

void PlotSample(const RunSettings& settings, const Reading& reading, const RunClock& clock,
                const RecordingProgress& progress) {
  // The first sample sets the pen at x = 0; every later one adds a segment
  // from the last (possibly hidden) point. Clipping keeps the unclipped end
  // as the last point, so the curve re-enters the graph where it should.
  if (progress.sampleCount == 0) {
    PlotPoint(0, reading.currentValue, kCurveColour);
  } else {
    std::int64_t x = clock.elapsedSeconds;
    if (x > settings.runSeconds) x = NextSampleDue(progress, settings);
    DrawLineTo(static_cast<float>(x), reading.currentValue, kCurveColour, kSolidLine);
  }
}

void ShowFinalFigures(const Reading& reading, const Statistics& stats, const Text& keyText) {
  static const Text maxField = Cp437("Max####.###");
  static const Text meanField = Cp437("Mittelwert  ####.###");
  static const Text minField = Cp437(" █ Min####.###");
  static const Text at = Cp437(" bei ");

  PlayTone(kBeepHz, kBeepTicks);

  const Text& unitText = reading.unitText;
  Text row = EmptyRow();
  row += Field(maxField, stats.maxValue);
  row += unitText;
  row += at;
  row += stats.maxAtTime;
  PrintRow(24, 27, row);

  row.clear();
  row += Field(meanField, stats.meanValue);
  row += unitText;
  row += Field(minField, stats.minValue);
  row += unitText;
  row += at;
  row += stats.minAtTime;
  PrintRow(25, 1, row);

  // The prompt that WaitForEndKey leaves standing: from here on the screen
  // is as the user will leave it, and a picture of it taken now stays true.
  if (!IsEndKey(keyText)) {
    SetCursor(25, 56);
    PrintText(EndPrompt());
  }
}

void WaitForEndKey(Text& keyText) {
  static const Text savePrompt = Cp437(" Tabelle sichern: [Druck]");

  // The first prompt points to the print-screen key, on which an outside
  // capture tool saves the screen; the program itself ignores that key.
  // Each round ends on the prompt to end the program.
  while (!IsEndKey(keyText) && !EndRequested() && KeysCanCome()) {
    SetCursor(25, 56);
    PrintText(savePrompt);
    Pause(1);
    SetCursor(25, 56);
    PrintText(EndPrompt());
    Pause(1);
    keyText = UpperCase(PollKey());
  }

  PlayTone(kBeepHz, kBeepTicks);
}
