// The console and keyboard operations on the 80×25 grid: wrapping, the
// row-fit rule, line ends, TAB, colours, line input and pauses; and what the
// screen says for the shell at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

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
