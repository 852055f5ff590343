// The live readout on rows 24 and 25, the measured curve, and the final
// figures with their alternating prompt.
#include <cstdint>

#include "acquisition/time_base.h"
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

}  // namespace

void ShowStatusRows(const RunSettings& settings, const Reading& reading, const RunClock& clock,
                    const RecordingProgress& progress, const Statistics& stats) {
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
  static const Text counterField = Cp437(" █ Aufz####### in###### Sek");

  const Text& unitText = reading.unitText;
  Text row = EmptyRow();
  row += current;
  row += reading.modeText;
  row += Field(currentField, reading.currentValue);
  row += unitText;
  // The extreme shown alternates with the blink toggle every second.
  if (progress.blinkToggle != 0) {
    row += Field(maxField, stats.maxValue);
    row += unitText;
    row += at;
    row += stats.maxAtTime;
  } else {
    row += Field(minField, stats.minValue);
    row += unitText;
    row += at;
    row += stats.minAtTime;
  }
  Text time = SystemTimeText();
  if (settings.timeBase == "U") {
    row += clockLead;
    row += DateText();
    row += "  ";
    row += time;
  } else {
    row += runLead;
    row += clock.elapsedText;
    row += ' ';
    row.append(time, 0, 5);
  }
  row += uhr;
  PrintRow(24, 1, row);

  row.clear();
  row += Field(lastField, progress.lastRecordedValue);
  row += unitText;
  row += Field(meanField, stats.meanValue);
  row += unitText;
  row += meanLabel;
  // While the quit question stands from column 56 the counter is left out.
  if (progress.quitState < 1) {
    std::int64_t dueIn =
        static_cast<std::int64_t>(progress.sampleCount) * settings.intervalSeconds - clock.elapsedSeconds;
    row += FormatTemplate(counterField, {progress.sampleCount, dueIn}, FieldOverflow::KeepWidth);
  }
  PrintRow(25, 1, row);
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
    if (x > settings.runSeconds) x = static_cast<std::int64_t>(progress.sampleCount) * settings.intervalSeconds;
    DrawLineTo(static_cast<float>(x), reading.currentValue, kCurveColour, kSolidLine);
  }
}

void ShowFinalSummary(const Reading& reading, const Statistics& stats, Text& keyText) {
  static const Text maxField = Cp437("Max####.###");
  static const Text meanField = Cp437("Mittelwert  ####.###");
  static const Text minField = Cp437(" █ Min####.###");
  static const Text at = Cp437(" bei ");
  static const Text savePrompt = Cp437(" Tabelle sichern: [Druck]");
  static const Text endPrompt = Cp437(" Programm beenden:  [e]  ");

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

  // The first prompt points to the print-screen key, on which an outside
  // capture tool saves the screen; the program itself ignores that key.
  while (!IsEndKey(keyText)) {
    SetCursor(25, 56);
    PrintText(savePrompt);
    Pause(1);
    SetCursor(25, 56);
    PrintText(endPrompt);
    Pause(1);
    keyText = UpperCase(PollKey());
  }

  PlayTone(kBeepHz, kBeepTicks);
}
