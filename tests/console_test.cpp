// The console and keyboard operations on the 80×25 grid: wrapping, the
// row-fit rule, line ends, TAB, colours, line input and pauses; and what the
// screen says for the shell at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/failure.h"
#include "pc/screen_model.h"
#include "hosts/sim/sim_host.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHost(&host);
    ResetClock();
    SetScreenMode(ScreenMode::Text);
  }

  // The characters of a row from a column on, as typed.
  static std::string RowText(int row, int column = 1, int length = -1) {
    std::string out;
    for (int c = column; c <= kColumns && (length < 0 || static_cast<int>(out.size()) < length); ++c)
      out += static_cast<char>(Screen().At(row, c).ch);
    return out;
  }
  static std::string Blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

  SimHost host;
};

TEST_F(ConsoleTest, WritingColumn80OfRow25WaitsWithoutScrolling) {
  SetCursor(24, 1);
  PrintText("above");
  SetCursor(25, 1);
  PrintText(std::string(80, 'x'));
  EXPECT_EQ(RowText(24, 1, 5), "above");
  EXPECT_EQ(RowText(25), std::string(80, 'x'));
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(CursorColumn(), 1) << "a cursor waiting past column 80 reports column 1";

  // Only the next character scrolls.
  PrintText("y");
  EXPECT_EQ(RowText(23, 1, 5), "above");
  EXPECT_EQ(RowText(24), std::string(80, 'x'));
  EXPECT_EQ(RowText(25), "y" + Blanks(79));
  EXPECT_EQ(CursorColumn(), 2);
}

TEST_F(ConsoleTest, RowFitRule) {
  struct Case {
    int column;
    std::string text;
    int row, firstColumn;  // where the text's first character lands
  };
  const Case cases[] = {
      {78, " 9 ", 5, 78},         // exactly the three cells left
      {78, " 99 ", 6, 1},         // one too many: starts on the next row
      {77, " 9 ", 5, 77},
      {77, " 99 ", 5, 77},
      {1, std::string(100, 'w'), 5, 1},  // at column 1 a long text just wraps
      {2, std::string(80, 'w'), 6, 1},
      {80, "z", 5, 80},
  };
  for (const Case& c : cases) {
    SetScreenMode(ScreenMode::Text);
    SetCursor(5, c.column);
    PrintText(c.text);
    EXPECT_EQ(RowText(c.row, c.firstColumn, static_cast<int>(std::min<std::size_t>(c.text.size(), 81 - c.firstColumn))),
              c.text.substr(0, 81 - c.firstColumn))
        << "text \"" << c.text << "\" at column " << c.column;
    if (c.row == 6) {
      EXPECT_EQ(RowText(5, c.column), Blanks(81 - c.column)) << "text \"" << c.text << "\"";
    }
  }
}

TEST_F(ConsoleTest, TextAfterAFullRowStartsOnceOnTheNextRow) {
  SetCursor(5, 1);
  PrintText(std::string(80, 'a'));
  PrintText("bc");  // no cells left: a line end first, but only one
  EXPECT_EQ(RowText(6, 1, 3), "bc ");
  PrintText("", true);
  EXPECT_EQ(CursorRow(), 7);

  SetCursor(10, 1);
  PrintText(std::string(80, 'a'), true);
  EXPECT_EQ(CursorRow(), 11) << "80 characters and a line end move down one row";
  EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(ConsoleTest, LineEndOnRow25Scrolls) {
  SetCursor(1, 1);
  PrintText("top");
  SetCursor(25, 1);
  PrintText("last", true);
  EXPECT_EQ(RowText(1, 1, 3), "   ");
  EXPECT_EQ(RowText(24, 1, 4), "last");
  EXPECT_EQ(RowText(25), Blanks(80));
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(ConsoleTest, TabAdvancesToTheNextColumn8kPlus1) {
  struct Case {
    int column;
    int row, expectColumn;
  };
  const Case cases[] = {{1, 5, 9}, {5, 5, 9}, {8, 5, 9}, {9, 5, 17}, {73, 5, 81}, {80, 5, 81}};
  for (const Case& c : cases) {
    SetScreenMode(ScreenMode::Text);
    SetCursor(5, 1);
    PrintText(std::string(80, '#'));
    SetCursor(5, c.column);
    PrintText("\t");
    EXPECT_EQ(Screen().cursorRow, c.row) << "TAB at column " << c.column;
    EXPECT_EQ(Screen().cursorColumn, c.expectColumn) << "TAB at column " << c.column;
    EXPECT_EQ(RowText(5, c.column, c.expectColumn - c.column), Blanks(c.expectColumn - c.column))
        << "TAB at column " << c.column << " writes blanks";
  }
  // Printed while waiting past the row end, a TAB goes on from the next row.
  SetCursor(7, 1);
  PrintText(std::string(80, '#'));
  PrintText("\tx");
  EXPECT_EQ(RowText(8, 1, 10), Blanks(8) + "x ");
}

TEST_F(ConsoleTest, CellsKeepTheColoursTheyWereWrittenWith) {
  SetCursor(2, 1);
  SetColors(0, 7);
  PrintText("inverse");
  SetColors(7, 0);
  PrintText("plain");
  const Cell& inverse = Screen().At(2, 1);
  const Cell& plain = Screen().At(2, 8);
  EXPECT_EQ(inverse.ch, 'i');
  EXPECT_EQ(inverse.fg, 0);
  EXPECT_EQ(inverse.bg, 7);
  EXPECT_FALSE(inverse.pixels);
  EXPECT_EQ(plain.ch, 'p');
  EXPECT_EQ(plain.fg, 7);
  EXPECT_EQ(plain.bg, 0);
}

TEST_F(ConsoleTest, ClearScreenBlanksEverythingAndHomesTheCursor) {
  SetCursor(12, 12);
  PrintText("text");
  ClearScreen();
  for (int row = 1; row <= kRows; ++row) EXPECT_EQ(RowText(row), Blanks(80)) << "row " << row;
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(ConsoleTest, CursorOutsideTheGridIsAnIllegalFunctionCall) {
  const std::pair<int, int> positions[] = {{0, 1}, {26, 1}, {1, 0}, {1, 81}};
  for (auto [row, column] : positions) {
    try {
      SetCursor(row, column);
      ADD_FAILURE() << "no failure for row " << row << ", column " << column;
    } catch (const Failure& failure) {
      EXPECT_EQ(static_cast<int>(failure.number), 5) << "row " << row << ", column " << column;
    }
  }
}

// --- Line input ----------------------------------------------------------------

Text Extended(char code) { return Text{'\0', code}; }

TEST_F(ConsoleTest, ReadLineEditsAndEchoesTheLine) {
  host.Keys("ab" + Extended(scan::Left) + "X" + Extended(scan::Home) + "Y" + Extended(scan::End) + "Z" + "\r");
  SetCursor(3, 1);
  EXPECT_EQ(ReadLine("Name? "), "YaXbZ");
  EXPECT_EQ(RowText(3, 1, 12), "Name? YaXbZ ");
  EXPECT_EQ(CursorRow(), 4);
  EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(ConsoleTest, ReadLineEditingKeys) {
  struct Case {
    const char* name;
    Text keys;
    Text expected;
  };
  const Case cases[] = {
      {"backspace", "abc\b\bd\r", "ad"},
      {"backspace at the start", Text("\ba") + "\r", "a"},
      {"delete", "abc" + Extended(scan::Home) + Extended(scan::Delete) + "\r", "bc"},
      {"delete at the end", "abc" + Extended(scan::Delete) + "\r", "abc"},
      {"right past the end", "ab" + Extended(scan::Right) + "c\r", "abc"},
      {"left past the start", "b" + Extended(scan::Left) + Extended(scan::Left) + "a\r", "ab"},
      {"escape clears", "abc\x1b" "d\r", "d"},
      {"empty line", "\r", ""},
      {"code page 437 letters", "\x81\x94\r", "\x81\x94"},
      {"other extended keys are ignored", "a" + Extended(scan::PageUp) + "\r", "a"},
  };
  for (const Case& c : cases) {
    SetScreenMode(ScreenMode::Text);
    host.Keys(c.keys);
    SetCursor(10, 1);
    EXPECT_EQ(ReadLine("> "), c.expected) << c.name;
    EXPECT_EQ(RowText(10, 1, 2 + static_cast<int>(c.expected.size()) + 3), "> " + c.expected + "   ") << c.name;
  }
}

TEST_F(ConsoleTest, ReadLineWrapsAndScrollsLikeThePc) {
  SetCursor(25, 1);
  Text typed(100, 'q');
  host.Keys(typed + "\b" + "\r");
  EXPECT_EQ(ReadLine(std::string(70, '-')), Text(99, 'q'));
  // 70 + 99 characters cover rows 23 to 25 after two scrolls, and the line
  // end scrolls once more.
  EXPECT_EQ(RowText(22), std::string(70, '-') + Text(10, 'q'));
  EXPECT_EQ(RowText(23), Text(80, 'q'));
  EXPECT_EQ(RowText(24), Text(9, 'q') + Blanks(71));
  EXPECT_EQ(RowText(25), Blanks(80));
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(ConsoleTest, ReadLineEndingAtColumn80GoesToTheNextRowOnce) {
  SetCursor(4, 1);
  host.Keys(Text(76, 'r') + "\r");
  EXPECT_EQ(ReadLine("ab: "), Text(76, 'r'));
  EXPECT_EQ(CursorRow(), 5);
  EXPECT_EQ(CursorColumn(), 1);
}

// --- Keys, tones, pauses ----------------------------------------------------------

TEST_F(ConsoleTest, KeysArriveWholeAndUnchanged) {
  host.Keys("e" + Extended(scan::Down));
  EXPECT_EQ(PollKey(), "e") << "no upper-casing";
  EXPECT_EQ(WaitKey(), Extended(scan::Down));
  EXPECT_EQ(PollKey(), "");
}

TEST_F(ConsoleTest, WaitKeySleepsUntilTheKeyArrives) {
  host.Keys("x", 30);
  EXPECT_EQ(WaitKey(), "x");
  EXPECT_NEAR(host.Seconds(), 30, 1e-6);
}

TEST_F(ConsoleTest, PauseWaits18TicksASecondPlusOneEvery5Seconds) {
  const double tick = 86400.0 / kTicksPerDay;
  const std::pair<int, int> cases[] = {{1, 18}, {2, 36}, {3, 55}, {5, 91}, {10, 182}};
  for (auto [seconds, ticks] : cases) {
    double before = host.Seconds();
    Pause(seconds);
    double waited = host.Seconds() - before;
    EXPECT_GT(waited, (ticks - 1) * tick) << seconds << " s";
    EXPECT_LE(waited, ticks * tick + 1e-6) << seconds << " s";
  }
}

TEST_F(ConsoleTest, PauseEndsAtAKeyThatStaysWaiting) {
  host.Keys("k", 0.5);
  Pause(5);
  EXPECT_NEAR(host.Seconds(), 0.5, 1e-6);
  EXPECT_EQ(PollKey(), "k");
}

TEST_F(ConsoleTest, TonesGoToTheHost) {
  PlayTone(4000, 1);
  PlayTone(200, 2);
  ASSERT_EQ(host.tones.size(), 2u);
  EXPECT_EQ(host.tones[0].frequency, 4000);
  EXPECT_EQ(host.tones[0].ticks, 1);
  EXPECT_EQ(host.tones[1].frequency, 200);
  EXPECT_EQ(host.tones[1].ticks, 2);
}

// --- Text printed again over itself -------------------------------------------

// Everything a print can change: the cells, the pixels and the cursor.
struct ScreenState {
  std::vector<std::uint8_t> cells;  // ch, fg, bg, pixels, overdrawn of each cell
  std::vector<std::uint8_t> pixels;
  int row = 0, column = 0;
  bool operator==(const ScreenState&) const = default;
};

ScreenState Capture() {
  const ScreenModel& s = Screen();
  ScreenState state;
  for (const Cell& cell : s.cells)
    state.cells.insert(state.cells.end(), {cell.ch, cell.fg, cell.bg, static_cast<std::uint8_t>(cell.pixels),
                                           static_cast<std::uint8_t>(cell.overdrawn)});
  state.pixels = s.pixels;
  state.row = s.cursorRow;
  state.column = s.cursorColumn;
  return state;
}

// Where two states differ first, for the message of a failed comparison.
std::string FirstDifference(const ScreenState& a, const ScreenState& b) {
  for (std::size_t i = 0; i < a.cells.size() && i < b.cells.size(); ++i)
    if (a.cells[i] != b.cells[i])
      return "cell " + std::to_string(i / 5 / kColumns + 1) + "," + std::to_string(i / 5 % kColumns + 1);
  for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    if (a.pixels[i] != b.pixels[i]) return "pixel " + std::to_string(i % 640) + "," + std::to_string(i / 640);
  return "cursor or size";
}

// Whether cell (row, column) shows the font's glyph of ch, fg on colour 0.
bool ShowsGlyph(int row, int column, std::uint8_t ch, std::uint8_t fg) {
  const ScreenModel& s = Screen();
  const std::uint8_t* glyph = GlyphRows(ch, s.cellHeight);
  for (int y = 0; y < s.cellHeight; ++y)
    for (int x = 0; x < 8; ++x)
      if (s.Pixel((column - 1) * 8 + x, (row - 1) * s.cellHeight + y) != ((glyph[y] & (0x80 >> x)) ? fg : 0))
        return false;
  return true;
}

std::vector<int> DirtyCells() {
  std::vector<int> cells;
  for (int i = 0; i < kCells; ++i)
    if (Screen().dirty.test(static_cast<std::size_t>(i))) cells.push_back(i);
  return cells;
}

int Index(int row, int column) { return (row - 1) * kColumns + column - 1; }

TEST_F(ConsoleTest, GlyphsFillTheirCellsAndNothingBeyond) {
  struct Case {
    ScreenMode mode;
    std::uint8_t fg;
  };
  for (const Case& c : {Case{ScreenMode::Graphics350, 15}, Case{ScreenMode::Graphics200, 1}}) {
    SetScreenMode(c.mode);
    const ScreenModel& s = Screen();
    // The neighbours stand on a filled background that must stay.
    SetViewport(0, 0, s.width - 1, s.height - 1, 7);
    const struct {
      int row, column;
      std::uint8_t ch;
    } cells[] = {{1, 1, 'A'}, {13, 40, 'g'}, {24, 79, 0xDB}, {25, 80, '#'}, {25, 1, ' '}};
    for (const auto& cell : cells) {
      SetCursor(cell.row, cell.column);
      PrintText(Text(1, static_cast<char>(cell.ch)));
      EXPECT_TRUE(ShowsGlyph(cell.row, cell.column, cell.ch, c.fg)) << cell.row << "," << cell.column;
    }
    const std::uint8_t fill = c.mode == ScreenMode::Graphics200 ? 1 : 7;
    EXPECT_EQ(s.Pixel(8, 0), fill) << "right of the first cell";
    EXPECT_EQ(s.Pixel(0, s.cellHeight), fill) << "below the first cell";
    EXPECT_EQ(s.Pixel(78 * 8 - 1, 23 * s.cellHeight), fill) << "left of the block";
    EXPECT_EQ(s.Pixel(79 * 8, 23 * s.cellHeight - 1), fill) << "above the cell at 24,80";
  }
}

// PrintText and PrintTextAt alike: a text written over itself touches only
// the cells whose character or colours change, and those drawn over since.
TEST_F(ConsoleTest, TextWrittenOverItselfTouchesOnlyTheCellsThatChange) {
  using Print = std::function<void(int, int, const Text&)>;
  const struct {
    const char* name;
    Print print;
  } ways[] = {
      {"PrintText", [](int row, int column, const Text& text) { SetCursor(row, column); PrintText(text); }},
      {"PrintTextAt", PrintTextAt},
  };
  const Text before = Cp437(" █ Aufz    195 in     1 Sek"), after = Cp437(" █ Aufz    196 in     0 Sek");
  for (ScreenMode mode : {ScreenMode::Text, ScreenMode::Graphics350, ScreenMode::Graphics200}) {
    for (const auto& way : ways) {
      const std::string name = std::string(way.name) + " in mode " + std::to_string(static_cast<int>(mode));
      SetScreenMode(mode);
      ScreenModel& s = Screen();
      way.print(25, 54, before);
      s.dirty.reset();
      way.print(25, 54, before);
      EXPECT_EQ(DirtyCells(), std::vector<int>{}) << name;
      way.print(25, 54, after);
      EXPECT_EQ(DirtyCells(), (std::vector<int>{Index(25, 67), Index(25, 76)})) << name;
      EXPECT_EQ(CursorColumn(), 1) << name << ": waiting past column 80";

      // Other colours make every cell new.
      s.dirty.reset();
      SetColors(mode == ScreenMode::Graphics200 ? 0 : 14, 0);
      way.print(25, 54, after);
      EXPECT_EQ(DirtyCells().size(), 27u) << name;
      EXPECT_EQ(s.At(25, 60).fg, mode == ScreenMode::Graphics200 ? 0 : 14) << name;
      if (mode == ScreenMode::Text) continue;

      // A line drawn across the row: the characters it crossed are drawn
      // again; the blanks it crossed were left to the line before.
      SetColors(mode == ScreenMode::Graphics200 ? 1 : 15, 0);
      way.print(25, 54, after);
      const int y = 24 * s.cellHeight + s.cellHeight / 2;
      DrawLine(53 * 8, static_cast<float>(y), 60 * 8 + 3, static_cast<float>(y), 2);
      EXPECT_TRUE(s.At(25, 55).overdrawn) << name;
      EXPECT_TRUE(s.At(25, 54).pixels) << name << ": the blank became a pixel cell";
      s.dirty.reset();
      way.print(25, 54, after);
      const std::uint8_t fg = mode == ScreenMode::Graphics200 ? 1 : 15;
      for (int column = 54; column <= 61; ++column) {
        EXPECT_TRUE(ShowsGlyph(25, column, s.At(25, column).ch, fg)) << name << " column " << column;
        EXPECT_FALSE(s.At(25, column).overdrawn || s.At(25, column).pixels) << name << " column " << column;
      }
      std::vector<int> crossed;
      for (int column = 54; column <= 61; ++column) crossed.push_back(Index(25, column));
      EXPECT_EQ(DirtyCells(), crossed) << name;
    }
  }
}

// PrintTextAt is SetCursor and PrintText: a script of prints, with other
// text, lines, colours, scrolling and mode changes in between, leaves the
// same cells, pixels and cursor after every step either way.
TEST_F(ConsoleTest, PrintTextAtLeavesWhatSetCursorAndPrintTextLeave) {
  const Text row24 = Cp437("Aktuell DC     1.250 V  █ Min   1.000 V  bei 00:00:10 █ Laufz 00:00:11 16:53 Uhr");
  const Text row25 = Cp437("Letzte Aufz    1.500 V  █ Mit   1.500 V  (Mittelwert) █ Aufz      2 in     9 Sek");
  auto with = [](Text text, std::size_t at, const char* part) { return text.replace(at, std::strlen(part), part); };
  using Print = std::function<void(int, int, const Text&)>;
  const std::vector<std::function<void(const Print&)>> script = {
      [](const Print&) { SetScreenMode(ScreenMode::Graphics350); },
      [&](const Print& print) { print(24, 1, row24); },
      [&](const Print& print) { print(25, 1, row25); },
      [&](const Print& print) { print(24, 1, row24); },
      [&](const Print& print) { print(24, 1, with(row24, 16, "2.375")); },
      [&](const Print& print) { print(24, 1, with(with(row24, 16, "2.375"), 26, "Max")); },
      // Shorter, then longer again (the quit question stands meanwhile).
      [&](const Print& print) { print(25, 1, row25.substr(0, 53)); },
      [](const Print&) { SetCursor(25, 56); PrintText(" BEENDEN ?  [J]a / [N]ein"); },
      [&](const Print& print) { print(25, 1, row25.substr(0, 53)); },
      [](const Print&) { SetCursor(25, 56); PrintText(Text(25, ' ')); },
      [&](const Print& print) { print(25, 1, row25); },
      // Another column, another row, another text over part of it.
      [&](const Print& print) { print(25, 20, "Mittelwert"); },
      [&](const Print& print) { print(25, 1, row25); },
      [](const Print&) { SetCursor(24, 30); PrintText("xyz"); },
      [&](const Print& print) { print(24, 1, row24); },
      // A line over the rows, a viewport filled over them.
      [](const Print&) { DrawLine(0, 24 * 14 - 5, 639, 24 * 14 + 2, 12); },
      [&](const Print& print) { print(24, 1, row24); },
      [&](const Print& print) { print(25, 1, row25); },
      [](const Print&) { SetViewport(100, 23 * 14, 300, 25 * 14 - 1, 3); },
      [&](const Print& print) { print(24, 1, row24); },
      [&](const Print& print) { print(25, 1, with(row25, 74, "10")); },
      // Colours, a text that does not fit, a TAB, an empty text.
      [](const Print&) { SetColors(9, 0); },
      [&](const Print& print) { print(24, 1, row24); },
      [](const Print&) { SetColors(15, 0); },
      [&](const Print& print) { print(24, 70, "Text that runs on"); },
      [&](const Print& print) { print(23, 1, "a\tb"); },
      [&](const Print& print) { print(24, 1, ""); },
      [&](const Print& print) { print(24, 1, row24); },
      // The screen scrolls: row 24 now holds what row 25 held.
      [](const Print&) { SetCursor(25, 1); PrintText("", true); },
      [&](const Print& print) { print(24, 1, row25); },
      [&](const Print& print) { print(25, 1, row25); },
      // Other modes.
      [](const Print&) { SetScreenMode(ScreenMode::Graphics200); },
      [&](const Print& print) { print(24, 1, row24); },
      [&](const Print& print) { print(24, 1, with(row24, 16, "3.000")); },
      [](const Print&) { SetScreenMode(ScreenMode::Text); },
      [&](const Print& print) { print(24, 1, row24); },
      [](const Print&) { SetColors(0, 7); },
      [&](const Print& print) { print(24, 1, row24); },
      [](const Print&) { SetScreenMode(ScreenMode::Graphics350); },
      [&](const Print& print) { print(24, 1, row24); },
  };
  auto run = [&](const Print& print) {
    std::vector<ScreenState> states;
    for (const auto& step : script) {
      step(print);
      states.push_back(Capture());
    }
    return states;
  };
  const std::vector<ScreenState> remembered = run(PrintTextAt);
  const std::vector<ScreenState> printed = run([](int row, int column, const Text& text) {
    SetCursor(row, column);
    PrintText(text);
  });
  ASSERT_EQ(remembered.size(), printed.size());
  for (std::size_t step = 0; step < printed.size(); ++step)
    EXPECT_TRUE(remembered[step] == printed[step])
        << "step " << step << ": " << FirstDifference(remembered[step], printed[step]);
}

// --- What the screen says for the shell ---------------------------------------

void Put(ScreenModel& screen, int row, int column, const Text& text, bool pixels = false) {
  for (char c : text) {
    Cell& cell = screen.cells[static_cast<std::size_t>((row - 1) * kColumns + (column++ - 1))];
    cell.ch = static_cast<std::uint8_t>(c);
    cell.pixels = pixels;
  }
}

TEST(LastWordsTest, RowsAsOnTheScreenUpToTheLastGlyph) {
  const struct {
    const char* name;
    ScreenMode mode;
    std::function<void(ScreenModel&)> draw;
    std::string expected;
  } cases[] = {
      {"an empty screen says nothing", ScreenMode::Text, [](ScreenModel&) {}, ""},
      {"text rows stand in their places, without trailing blanks", ScreenMode::Text,
       [](ScreenModel& s) {
         Put(s, 5, 3, Cp437("äöü   "));
         Put(s, 2, 1, "Qelvo beendet");
       },
       "\nQelvo beendet\n\n\n  äöü\n"},
      {"empty rows down to the cursor's line", ScreenMode::Text,
       [](ScreenModel& s) {
         Put(s, 2, 1, "Ende");
         s.cursorRow = 5;
       },
       "\nEnde\n\n\n"},
      {"a cursor inside a row keeps that row", ScreenMode::Text,
       [](ScreenModel& s) {
         s.cursorRow = 2;
         s.cursorColumn = 4;
       },
       "\n\n"},
      {"the last column and the last row", ScreenMode::Text, [](ScreenModel& s) { Put(s, 25, 80, "x"); },
       std::string(24, '\n') + std::string(79, ' ') + "x\n"},
      {"control bytes as their glyphs", ScreenMode::Text, [](ScreenModel& s) { Put(s, 1, 1, "Ende \x1b"); },
       "Ende ←\n"},
      {"NUL and 255 are blanks", ScreenMode::Text,
       [](ScreenModel& s) {
         Put(s, 1, 1, Text("a\0b\xFF\xFF", 5));
         Put(s, 2, 1, Text(" \0\xFF", 3));
       },
       "a b\n"},
      {"in text mode every cell shows its glyph", ScreenMode::Text,
       [](ScreenModel& s) { Put(s, 1, 1, "Max", true); }, "Max\n"},
      {"in graphics only rows with glyphs, pixels hiding the glyphs under them", ScreenMode::Graphics350,
       [](ScreenModel& s) {
         Put(s, 1, 1, "Max 12");
         Put(s, 1, 1, "Max", true);
         Put(s, 2, 1, "Skala", true);
         Put(s, 3, 1, "ab");
         Put(s, 3, 2, "b", true);
         s.cursorRow = 20;
       },
       "    12\na\n"},
  };
  for (const auto& c : cases) {
    ScreenModel screen;
    screen.mode = c.mode;
    c.draw(screen);
    EXPECT_EQ(LastWords(screen), c.expected) << c.name;
  }
}

// The exit screen's bars keep their full width and colours; each change of
// colours is asked for once, and every row ends in 7 on 0.
TEST(LastWordsTest, InColourTheBarsKeepTheirWidth) {
  ScreenModel screen;
  Put(screen, 2, 1, " Qelvo beendet");
  for (int column = 1; column <= kColumns; ++column) {
    screen.cells[kColumns + column - 1].fg = 0;
    screen.cells[kColumns + column - 1].bg = 7;
  }
  screen.cursorRow = 4;
  const TextColours colours = [](std::string& out, int fg, int bg) {
    out += "<" + std::to_string(fg) + "/" + std::to_string(bg) + ">";
  };
  EXPECT_EQ(LastWords(screen, colours), "\n<0/7> Qelvo beendet" + std::string(66, ' ') + "<7/0>\n\n");
  EXPECT_EQ(LastWords(screen), "\n Qelvo beendet\n\n") << "plain without colours";
}

}  // namespace
