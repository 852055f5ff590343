// The live readout on rows 24 and 25, the measured curve, and the final
// figures with their alternating prompt.
#include <cstdint>
#include <vector>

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


// The number of a formatted template piece, with the overflow mark, in at
// most `room` characters, right-aligned: a number wider than its field
// loses decimals first; when even its integer part does not fit, it is
// shown as mantissa and power of ten, as many digits as there is room for.
Text FitNumber(const Text& number, double value, std::size_t room) {
  if (number.size() <= room) return number;
  std::size_t point = number.find('.');
  std::size_t integerEnd = point == Text::npos ? number.size() : point;
  if (number.find('E') == Text::npos && integerEnd <= room) {
    Text cut = number.substr(0, room);
    if (cut.back() == '.') cut = " " + cut.substr(0, cut.size() - 1);
    return cut;
  }
  double magnitude = value < 0 ? -value : value;
  int exponent = 0;
  while (magnitude >= 10 && exponent < 99) {
    magnitude /= 10;
    ++exponent;
  }
  for (int decimals = static_cast<int>(room); decimals >= 0; --decimals) {
    double scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    auto digits = static_cast<long long>(magnitude * scale + 0.5);
    int shown = exponent;
    if (digits >= static_cast<long long>(10 * scale)) {  // rounded up to 10
      digits /= 10;
      ++shown;
    }
    Text mantissa;
    for (int i = 0; i <= decimals; ++i, digits /= 10)
      mantissa.insert(mantissa.begin(), static_cast<char>('0' + digits % 10));
    Text out = value < 0 ? "%-" : "%";
    out += mantissa[0];
    if (decimals > 0) out += "." + mantissa.substr(1);
    out += "E+";
    if (shown > 9) out += static_cast<char>('0' + shown / 10);
    out += static_cast<char>('0' + shown % 10);
    if (out.size() <= room) return Text(room - out.size(), ' ') + out;
  }
  return Text(room, '%');
}

// A piece of a two-field template (head, field, `tail` literal characters)
// kept to its width.
Text FitPiece(const Text& piece, double value, std::size_t width, std::size_t tail) {
  if (piece.size() <= width) return piece;
  std::size_t mark = piece.find('%');
  Text number = piece.substr(mark, piece.size() - tail - mark);
  return piece.substr(0, mark) + FitNumber(number, value, width - tail - mark) + piece.substr(piece.size() - tail);
}

// A template formatted with one value, kept to the template's own width so
// that every later column of the row stays where it belongs.
Text Field(const Text& pattern, double value) {
  Text text = FormatTemplate(pattern, {static_cast<float>(value)});
  if (text.size() <= pattern.size()) return text;
  std::size_t mark = text.find('%');
  return text.substr(0, mark) + FitNumber(text.substr(mark), value, pattern.size() - mark);
}

}  // namespace

void ShowStatusRows(std::int16_t quitState, const Text& modeText, const Text& unitText) {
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

  Text row = EmptyRow();
  row += current;
  row += modeText;
  row += Field(currentField, logger.reading.currentValue);
  row += unitText;
  // The extreme shown alternates with the blink toggle every second.
  if (logger.progress.blinkToggle != 0) {
    row += Field(maxField, logger.stats.maxValue);
    row += unitText;
    row += at;
    row += logger.stats.maxAtTime;
  } else {
    row += Field(minField, logger.stats.minValue);
    row += unitText;
    row += at;
    row += logger.stats.minAtTime;
  }
  Text time = SystemTimeText();
  if (logger.settings.timeBase == "U") {
    row += clockLead;
    row += DateText();
    row += "  ";
    row += time;
  } else {
    row += runLead;
    row += logger.clock.elapsedText;
    row += ' ';
    row.append(time, 0, 5);
  }
  row += uhr;
  PrintRow(24, 1, row);

  row.clear();
  row += Field(lastField, logger.progress.lastRecordedValue);
  row += unitText;
  row += Field(meanField, logger.stats.meanValue);
  row += unitText;
  row += meanLabel;
  // While the quit question stands from column 56 the counter is left out.
  if (quitState < 1) {
    std::int64_t dueIn = static_cast<std::int64_t>(logger.progress.sampleCount) * logger.settings.intervalSeconds -
                         logger.clock.elapsedSeconds;
    std::vector<Text> pieces = FormatTemplatePieces(counterField, {logger.progress.sampleCount, dueIn});
    static const std::size_t countWidth = FormatTemplatePieces(counterField, {0, 0})[0].size();
    static const std::size_t dueWidth = FormatTemplatePieces(counterField, {0, 0})[1].size();
    row += FitPiece(pieces[0], logger.progress.sampleCount, countWidth, 3);  // the piece ends with " in"
    row += FitPiece(pieces[1], static_cast<double>(dueIn), dueWidth, 4);  // and with " Sek"
  }
  PrintRow(25, 1, row);
}

void PlotSample() {
  // The first sample sets the pen at x = 0; every later one adds a segment
  // from the last (possibly hidden) point. Clipping keeps the unclipped end
  // as the last point, so the curve re-enters the graph where it should.
  if (logger.progress.sampleCount == 0) {
    PlotPoint(0, logger.reading.currentValue, kCurveColour);
  } else {
    DrawLineTo(static_cast<float>(logger.clock.elapsedSeconds), logger.reading.currentValue, kCurveColour, kSolidLine);
  }
}

void ShowFinalSummary(const Text& unitText) {
  static const Text maxField = Cp437("Max####.###");
  static const Text meanField = Cp437("Mittelwert  ####.###");
  static const Text minField = Cp437(" █ Min####.###");
  static const Text at = Cp437(" bei ");
  static const Text savePrompt = Cp437(" Tabelle sichern: [Druck]");
  static const Text endPrompt = Cp437(" Programm beenden:  [e]  ");

  PlayTone(kBeepHz, kBeepTicks);

  Text row = EmptyRow();
  row += Field(maxField, logger.stats.maxValue);
  row += unitText;
  row += at;
  row += logger.stats.maxAtTime;
  PrintRow(24, 27, row);

  row.clear();
  row += Field(meanField, logger.stats.meanValue);
  row += unitText;
  row += Field(minField, logger.stats.minValue);
  row += unitText;
  row += at;
  row += logger.stats.minAtTime;
  PrintRow(25, 1, row);

  // The first prompt points to the print-screen key, on which an outside
  // capture tool saves the screen; the program itself ignores that key.
  while (!IsEndKey(logger.keyText)) {
    SetCursor(25, 56);
    PrintText(savePrompt);
    Pause(1);
    SetCursor(25, 56);
    PrintText(endPrompt);
    Pause(1);
    logger.keyText = UpperCase(PollKey());
  }

  PlayTone(kBeepHz, kBeepTicks);
}
