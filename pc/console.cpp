// The console's text side: the modes, the cursor, text on the screen, the
// line input, keys and sound (the graphics are in graphics.cpp).
#include "pc/console.h"

#include "pc/program_exit.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pc/adapter.h"
#include "pc/clock.h"
#include "pc/failure.h"
#include "pc/host.h"
#include "pc/screen_model.h"

namespace {

constexpr FailureNumber kIllegalFunctionCall = FailureNumber::IllegalFunctionCall;
constexpr std::size_t kLineInputLimit = 255;  // longest line the line input takes

// What PrintTextAt printed last on a row: the column and text, the colours,
// and the cells as it left them. Cells that still match show that text.
struct RowMemory {
  int column = 0;  // 0: nothing remembered
  std::uint8_t fg = 0, bg = 0;
  Text text;
  std::array<Cell, kColumns> cells{};  // by column, those of the text
};

// What the console keeps between its calls for one run, forgotten when a
// host is set (ResetConsole).
struct ConsoleMemory {
  // Screen scrolls since the run started; lets the line input follow its
  // text when the echo scrolls the screen.
  long scrollCount = 0;
  std::array<RowMemory, kRows + 1> rows;  // by row, 1..25
};
ConsoleMemory console;

int CellIndex(int row, int column) { return (row - 1) * kColumns + (column - 1); }

// --- Text -------------------------------------------------------------------

Cell BlankCell(const ScreenModel& s) {
  Cell cell;
  cell.fg = s.foreground;
  cell.bg = IsGraphics(s) ? 0 : s.background;
  return cell;
}

// Each bit of a glyph row as a pixel byte of 0xFF (bit 7 leftmost), so that
// a row of eight pixels is drawn at once.
using PixelRow = std::array<std::uint8_t, 8>;
constexpr std::array<PixelRow, 256> kGlyphRowMasks = [] {
  std::array<PixelRow, 256> masks{};
  for (std::size_t bits = 0; bits < masks.size(); ++bits)
    for (std::size_t x = 0; x < 8; ++x) masks[bits][x] = (bits & (0x80u >> x)) != 0 ? 0xFF : 0;
  return masks;
}();

// In graphics the glyph fills its whole cell: foreground on colour 0. The
// rows of a cell are eight pixel bytes each, one screen width apart.
template <int kCellHeight>
void DrawGlyphRows(std::uint8_t* line, std::size_t width, const std::uint8_t* glyph, std::uint64_t fg) {
  for (int y = 0; y < kCellHeight; ++y) {
    std::uint64_t pixels;
    std::memcpy(&pixels, kGlyphRowMasks[glyph[y]].data(), sizeof pixels);
    pixels &= fg;
    std::memcpy(line + static_cast<std::size_t>(y) * width, &pixels, sizeof pixels);
  }
}

void DrawGlyph(ScreenModel& s, int row, int column, std::uint8_t ch) {
  const std::uint8_t* glyph = GlyphRows(ch, s.cellHeight);
  const std::uint64_t fg = AdapterColour(s, s.foreground) * 0x0101010101010101ULL;
  const std::size_t width = static_cast<std::size_t>(s.width);
  std::uint8_t* line = &s.pixels[static_cast<std::size_t>((row - 1) * s.cellHeight) * width +
                                 static_cast<std::size_t>((column - 1) * 8)];
  if (s.cellHeight == 14)
    DrawGlyphRows<14>(line, width, glyph, fg);
  else
    DrawGlyphRows<8>(line, width, glyph, fg);
}

// Whether a cell already shows what writing `fresh` leaves there: the same
// character in the same colours, drawn as text and not drawn over since.
bool ShowsAlready(const Cell& cell, const Cell& fresh) {
  return cell.ch == fresh.ch && cell.fg == fresh.fg && cell.bg == fresh.bg && !cell.pixels && !cell.overdrawn;
}

// Writes `fresh` (a BlankCell with its character) into a cell. Text printed
// again and again (the status rows) mostly finds its cells showing it
// already; those are left alone, and only a changed cell has its glyph drawn.
void PutCell(ScreenModel& s, int index, const Cell& fresh) {
  Cell& cell = s.cells[static_cast<std::size_t>(index)];
  if (ShowsAlready(cell, fresh)) return;
  cell = fresh;
  if (IsGraphics(s)) DrawGlyph(s, index / kColumns + 1, index % kColumns + 1, fresh.ch);
  s.Touch(index);
}

void PutCell(ScreenModel& s, int row, int column, std::uint8_t ch) {
  Cell fresh = BlankCell(s);
  fresh.ch = ch;
  PutCell(s, CellIndex(row, column), fresh);
}

void ScrollUp(ScreenModel& s) {
  std::copy(s.cells.begin() + kColumns, s.cells.end(), s.cells.begin());
  std::fill(s.cells.end() - kColumns, s.cells.end(), BlankCell(s));
  if (IsGraphics(s)) {
    std::size_t band = static_cast<std::size_t>(s.cellHeight * s.width);
    std::copy(s.pixels.begin() + static_cast<std::ptrdiff_t>(band), s.pixels.end(), s.pixels.begin());
    std::fill(s.pixels.end() - static_cast<std::ptrdiff_t>(band), s.pixels.end(), 0);
  }
  s.TouchAll();
  ++console.scrollCount;
}

// Column 1 of the next row; below the last row the screen scrolls up.
void NewLine(ScreenModel& s) {
  s.cursorColumn = 1;
  if (s.cursorRow < kRows) {
    ++s.cursorRow;
  } else {
    ScrollUp(s);
  }
}

// One character at the cursor. After column 80 the cursor waits past the
// row end; only the next character moves it on.
void PutChar(ScreenModel& s, std::uint8_t ch) {
  if (s.cursorColumn > kColumns) NewLine(s);
  PutCell(s, s.cursorRow, s.cursorColumn, ch);
  ++s.cursorColumn;
}

void ClearAll(ScreenModel& s) {
  s.cells.fill(BlankCell(s));
  std::fill(s.pixels.begin(), s.pixels.end(), 0);
  s.cursorRow = 1;
  s.cursorColumn = 1;
  s.TouchAll();
}

// --- Line input -------------------------------------------------------------

// Places the cursor at a linear cell offset from the top left corner; the
// offset just past the last cell is the waiting position of row 25.
void CursorToOffset(ScreenModel& s, long offset, bool afterText) {
  if (offset >= kCells || (afterText && offset % kColumns == 0 && offset > 0)) {
    s.cursorRow = static_cast<int>((offset - 1) / kColumns) + 1;
    s.cursorColumn = kColumns + 1;
  } else {
    s.cursorRow = static_cast<int>(offset / kColumns) + 1;
    s.cursorColumn = static_cast<int>(offset % kColumns) + 1;
  }
}

// The edited line on the screen: the text from its start, blanks over what a
// longer version left, the cursor at the edit position. Returns the start
// offset, moved up by any scroll the echo caused.
long EchoLine(ScreenModel& s, long start, const Text& line, std::size_t shown, std::size_t position) {
  CursorToOffset(s, start, false);
  long scrollsBefore = console.scrollCount;
  for (char ch : line) PutChar(s, static_cast<std::uint8_t>(ch));
  for (std::size_t k = line.size(); k < shown; ++k) PutChar(s, ' ');
  start -= (console.scrollCount - scrollsBefore) * kColumns;
  CursorToOffset(s, start + static_cast<long>(position), false);
  return start;
}

bool IsLineCharacter(std::uint8_t ch) { return ch >= 32 && ch != 127; }

}  // namespace

void ResetConsole() { console = ConsoleMemory{}; }

// --- Modes, cursor, text ------------------------------------------------------

void SetScreenMode(ScreenMode mode) {
  if (!CurrentHost().SupportsMode(mode)) RaiseFailure(kIllegalFunctionCall);
  ScreenModel& s = Screen();
  const ModeGeometry& geometry = GeometryOf(mode);
  s.mode = mode;
  s.width = geometry.width;
  s.height = geometry.height;
  s.cellHeight = geometry.cellHeight;
  if (IsGraphics(s)) {
    s.pixels.assign(static_cast<std::size_t>(s.width * s.height), 0);
  } else {
    s.pixels.clear();
  }
  s.foreground = mode == ScreenMode::Text ? 7 : mode == ScreenMode::Graphics350 ? 15 : 1;
  s.background = 0;
  s.viewportSet = false;
  s.viewX1 = 0;
  s.viewY1 = 0;
  s.viewX2 = s.width - 1;
  s.viewY2 = s.height - 1;
  s.windowSet = false;
  s.lastX = s.width / 2;
  s.lastY = s.height / 2;
  ClearAll(s);
}

ScreenMode CurrentScreenMode() { return Screen().mode; }

void ClearScreen() {
  ScreenModel& s = Screen();
  if (IsGraphics(s) && s.viewportSet) {
    FillRect(s, s.viewX1, s.viewY1, s.viewX2, s.viewY2, 0);
  } else {
    ClearAll(s);
  }
}

void SetCursor(int row, int column) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) RaiseFailure(kIllegalFunctionCall);
  ScreenModel& s = Screen();
  s.cursorRow = row;
  s.cursorColumn = column;
}

void SetCursorColumn(int column) { SetCursor(Screen().cursorRow, column); }

int CursorRow() { return Screen().cursorRow; }

int CursorColumn() {
  const ScreenModel& s = Screen();
  return s.cursorColumn > kColumns ? 1 : s.cursorColumn;
}

void SetColors(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) RaiseFailure(kIllegalFunctionCall);
  ScreenModel& s = Screen();
  s.foreground = static_cast<std::uint8_t>(foreground & 15);
  s.background = static_cast<std::uint8_t>(background);
}

void PrintText(const Text& text, bool lineEnd) {
  ScreenModel& s = Screen();
  // The text starts on a new row when it does not fit the cells left (none
  // while the cursor waits past the row end), unless it is at column 1.
  std::size_t cellsLeft = static_cast<std::size_t>(kColumns + 1 - s.cursorColumn);
  if (text.size() > cellsLeft && s.cursorColumn != 1) NewLine(s);
  // Every character gets the same colours: the cell is made up once.
  Cell fresh = BlankCell(s);
  for (char c : text) {
    if (c == '\t') {
      do {
        PutChar(s, ' ');
      } while ((s.cursorColumn - 1) % 8 != 0);
    } else {
      if (s.cursorColumn > kColumns) NewLine(s);
      fresh.ch = static_cast<std::uint8_t>(c);
      PutCell(s, CellIndex(s.cursorRow, s.cursorColumn), fresh);
      ++s.cursorColumn;
    }
  }
  if (lineEnd) NewLine(s);
}

void PrintTextAt(int row, int column, const Text& text) {
  SetCursor(row, column);
  ScreenModel& s = Screen();
  RowMemory& memory = console.rows[static_cast<std::size_t>(row)];
  const std::size_t length = text.size();
  if (length > static_cast<std::size_t>(kColumns + 1 - column) || text.find('\t') != Text::npos) {
    memory.column = 0;
    PrintText(text);
    return;
  }
  Cell fresh = BlankCell(s);
  const int start = CellIndex(row, column);
  Cell* cells = &s.cells[static_cast<std::size_t>(start)];
  // The memory holds while the text was printed from this column in these
  // colours and every cell it covers is still as it was left (`kept`, from
  // the column on; the cells written below are kept anew as they go).
  Cell* kept = &memory.cells[static_cast<std::size_t>(column - 1)];
  const std::size_t known = memory.column == column && memory.fg == fresh.fg && memory.bg == fresh.bg &&
                                    std::memcmp(cells, kept, memory.text.size() * sizeof(Cell)) == 0
                                ? std::min(memory.text.size(), length)
                                : 0;
  s.cursorColumn = column + static_cast<int>(length);
  if (known == length && known == memory.text.size() && std::memcmp(text.data(), memory.text.data(), length) == 0)
    return;
  // Within the remembered part only the characters that differ are written;
  // equal ones are passed eight at a time.
  std::size_t i = 0;
  while (i < known) {
    if (i + 8 <= known) {
      std::uint64_t now, before;
      std::memcpy(&now, text.data() + i, sizeof now);
      std::memcpy(&before, memory.text.data() + i, sizeof before);
      if (now == before) {
        i += 8;
        continue;
      }
    }
    if (text[i] != memory.text[i]) {
      fresh.ch = static_cast<std::uint8_t>(text[i]);
      PutCell(s, start + static_cast<int>(i), fresh);
      kept[i] = cells[i];
    }
    ++i;
  }
  for (; i < length; ++i) {
    fresh.ch = static_cast<std::uint8_t>(text[i]);
    PutCell(s, start + static_cast<int>(i), fresh);
    kept[i] = cells[i];
  }
  memory.column = column;
  memory.fg = fresh.fg;
  memory.bg = fresh.bg;
  memory.text = text;
}

// --- Keyboard and sound ---------------------------------------------------------

bool EndRequested() { return CurrentHost().EndRequested(); }
bool KeysCanCome() { return CurrentHost().KeysCanCome(); }

Text PollKey() {
  Host& host = CurrentHost();
  host.Present(Screen(), false);
  return host.PollKey();
}

Text WaitKey() {
  Host& host = CurrentHost();
  for (;;) {
    Text key = PollKey();
    if (!key.empty()) return key;
    // Where no key can come, the end asked for from outside is the only
    // way on: the program ends, as by the end key of the menus.
    if (!host.KeysCanCome() && host.EndRequested()) ExitProgram(0);
    host.SleepUntil(host.MonotonicNanos() + 1'000'000'000, true);
  }
}

Text ReadLine(const Text& prompt) {
  ScreenModel& s = Screen();
  PrintText(prompt);
  long start = static_cast<long>(CellIndex(s.cursorRow, std::min(s.cursorColumn, kColumns))) +
               (s.cursorColumn > kColumns ? 1 : 0);
  Text line;
  std::size_t position = 0;
  std::size_t shown = 0;  // cells the echo covers on the screen
  for (;;) {
    Text key = WaitKey();
    std::uint8_t ch = static_cast<std::uint8_t>(key[0]);
    if (ch == 13) break;
    if (ch == 0 && key.size() > 1) {
      switch (key[1]) {
        case scan::Left: if (position > 0) --position; break;
        case scan::Right: if (position < line.size()) ++position; break;
        case scan::Home: position = 0; break;
        case scan::End: position = line.size(); break;
        case scan::Delete: if (position < line.size()) line.erase(position, 1); break;
        default: break;
      }
    } else if (ch == 8) {
      if (position > 0) line.erase(--position, 1);
    } else if (ch == 27) {
      line.clear();
      position = 0;
    } else if (IsLineCharacter(ch) && line.size() < kLineInputLimit) {
      line.insert(position++, 1, static_cast<char>(ch));
    }
    start = EchoLine(s, start, line, shown, position);
    shown = line.size();
  }
  // Enter: the cursor leaves behind the end of the line.
  CursorToOffset(s, start + static_cast<long>(line.size()), !line.empty());
  NewLine(s);
  return line;
}

void PlayTone(int frequency, int ticks) { CurrentHost().Tone(frequency, ticks); }

void Pause(int seconds) {
  if (seconds <= 0) return;
  // 18 ticks a second and one more every 5 seconds, rounded.
  const long ticks = 18L * seconds + (2L * seconds + 5) / 10;
  Host& host = CurrentHost();
  const std::uint32_t start = ReadTickCount();
  for (;;) {
    if (host.KeyWaiting()) return;
    long passed = static_cast<long>((ReadTickCount() + kTicksPerDay - start) % kTicksPerDay);
    if (passed >= ticks) return;
    host.SleepUntil(NextTickNanos(), true);
  }
}
