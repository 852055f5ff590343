// The graph frame on the simulated screen: title line, Y labels, run-time
// and clock-time X labels, and the dotted grid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/logger_state.h"
#include "display/display.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/screen_model.h"
#include "hosts/sim/sim_host.h"

namespace {

constexpr int kViewX1 = 39, kViewY1 = 14, kViewX2 = 639, kViewY2 = 307;
constexpr int kFill = 10;

class GraphFrameTest : public ::testing::Test {
 protected:
  GraphFrameTest() {
    SetHost(&host);
    ResetClock();
    StartUpValues(state);
    SetScreenMode(ScreenMode::Graphics350);
    SetViewport(kViewX1, kViewY1, kViewX2, kViewY2, kFill);
  }

  // Cells of a row as UTF-8, trailing blanks removed.
  std::string RowText(int row) const {
    std::string text = host.Row(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  SimHost host;
  LoggerState state;
};

// A row of blanks with the given texts placed at their columns.
std::string Placed(std::initializer_list<std::pair<int, std::string>> items) {
  std::string row;
  for (const auto& [column, text] : items) {
    if (row.size() < static_cast<std::size_t>(column - 1)) row.resize(column - 1, ' ');
    row.replace(column - 1, text.size(), text);
  }
  return row;
}

TEST_F(GraphFrameTest, TitleLineTagAndCentring) {
  struct Case {
    const char* mode;
    const char* unit;
    std::string title;
    int titleRow;
    int titleColumn;
    const char* tag;
  };
  const Case cases[] = {
      {"DC ", " V ", std::string(10, 'T'), 1, 39, "DC(V )"},
      {"Sim", " V ", std::string(59, 'T'), 1, 14, "Si(V )"},
      {"DC ", " V ", std::string(60, 'T'), 1, 10, "DC(V )"},
      {"DC ", " V ", std::string(61, 'T'), 1, 10, "DC(V )"},
      {"AC ", "mA ", std::string(71, 'T'), 1, 10, "AC(A )"},
      // Longer than the 71 cells behind column 10: starts on row 2.
      {"DC ", " V ", std::string(72, 'T'), 2, 1, "DC(V )"},
      // Texts shorter than two characters are taken whole.
      {"D", "V", "x", 1, 43, "D(V)"},
  };
  for (const Case& c : cases) {
    SetScreenMode(ScreenMode::Graphics350);
    DrawTitleLine(c.mode, c.unit, c.title);
    std::string expected = c.titleRow == 1 ? Placed({{1, c.tag}, {c.titleColumn, c.title}}) : std::string(c.tag);
    EXPECT_EQ(RowText(1), expected) << "title of " << c.title.size() << " characters";
    if (c.titleRow == 2) {
      EXPECT_EQ(RowText(2), c.title) << "title of " << c.title.size() << " characters";
    }
  }
}

TEST_F(GraphFrameTest, YLabelsFollowTheWidthClassOfTheRange) {
  struct Case {
    float yMin, yMax;
    std::vector<std::string> labels;  // from yMin on row 22 up to yMax on row 2
  };
  const Case cases[] = {
      {0, 4, {"0.000", "0.400", "0.800", "1.200", "1.600", "2.000", "2.400", "2.800", "3.200", "3.600", "4.000"}},
      {-5, 5, {"-5.00", "-4.00", "-3.00", "-2.00", "-1.00", " 0.00", " 1.00", " 2.00", " 3.00", " 4.00", " 5.00"}},
      // One decimal only; the single nearest to .35 and .45 lies below them.
      {0, 0.5f, {"  0.0", "  0.1", "  0.1", "  0.2", "  0.2", "  0.3", "  0.3", "  0.3", "  0.4", "  0.4", "  0.5"}},
      {-150, 50, {"-150", "-130", "-110", " -90", " -70", " -50", " -30", " -10", "  10", "  30", "  50"}},
      {10, 99, {"10.00", "18.90", "27.80", "36.70", "45.60", "54.50", "63.40", "72.30", "81.20", "90.10", "99.00"}},
      {0, 999, {"  0.0", " 99.9", "199.8", "299.7", "399.6", "499.5", "599.4", "699.3", "799.2", "899.1", "999.0"}},
      // Below -999.9999 the class comes from yMax alone; the lower labels
      // overflow their field.
      {-2000, 4, {"%-2000.000", "%-1799.600", "%-1599.200", "%-1398.800", "%-1198.400", "%-998.000", "%-797.600",
                  "%-597.200", "%-396.800", "%-196.400", "4.000"}},
  };
  for (const Case& c : cases) {
    SetScreenMode(ScreenMode::Graphics350);
    state.settings.yMin = c.yMin;
    state.settings.yMax = c.yMax;
    DrawAxisLabels(state.settings, state.clock);
    for (int i = 0; i <= 10; ++i) {
      // "#### " ends every label in a blank, which RowText trims.
      EXPECT_EQ(RowText(22 - 2 * i), c.labels[i]) << "range " << c.yMin << ".." << c.yMax << ", label " << i;
    }
    for (int row = 3; row <= 21; row += 2) EXPECT_EQ(RowText(row), "") << "range " << c.yMin << ".." << c.yMax;
  }
}

TEST_F(GraphFrameTest, FourDigitLabelsKeepTheirTrailingBlank) {
  state.settings.yMin = -150;
  state.settings.yMax = 50;
  DrawAxisLabels(state.settings, state.clock);
  EXPECT_EQ(host.Row(2).substr(0, 6), "  50  ");
}

TEST_F(GraphFrameTest, RunTimeAxis) {
  struct Case {
    std::int32_t runSeconds;
    std::string row;
    const char* elapsedText;
  };
  const Case cases[] = {
      {600,
       Placed({{3, "Min:Sek"}, {16, "01:40"}, {28, "03:20"}, {41, "05:00"}, {53, "06:40"}, {65, "08:20"}, {76, "10:00"}}),
       "00:10:00"},
      // 110 s show as 00:01: the minutes are cut, not rounded.
      {660,
       Placed({{3, "Std:Min"}, {16, "00:01"}, {28, "00:03"}, {41, "00:05"}, {53, "00:07"}, {65, "00:09"}, {76, "00:11"}}),
       "00:11:00"},
      {3600,
       Placed({{3, "Std:Min"}, {16, "00:10"}, {28, "00:20"}, {41, "00:30"}, {53, "00:40"}, {65, "00:50"}, {76, "01:00"}}),
       "01:00:00"},
  };
  for (const Case& c : cases) {
    SetScreenMode(ScreenMode::Graphics350);
    state.settings.runSeconds = c.runSeconds;
    DrawAxisLabels(state.settings, state.clock);
    EXPECT_EQ(RowText(23), c.row) << "runSeconds " << c.runSeconds;
    // The run-time status row shows the planned length until recording starts.
    EXPECT_EQ(state.clock.elapsedText, c.elapsedText) << "runSeconds " << c.runSeconds;
  }
}

TEST_F(GraphFrameTest, ClockAxisReplacesTheRunTimeLabels) {
  struct Case {
    std::int32_t startSeconds, runSeconds;
    std::string row;
  };
  const Case cases[] = {
      // Across midnight: exactly 86400 shows as 24:00.
      {84600, 3600,
       Placed({{3, "23:30 Uhr"}, {16, "23:40"}, {28, "23:50"}, {41, "24:00"}, {53, "00:10"}, {65, "00:20"},
               {76, "00:30"}})},
      {59587, 600,
       Placed({{3, "16:33 Uhr"}, {16, "16:34"}, {28, "16:36"}, {41, "16:38"}, {53, "16:39"}, {65, "16:41"},
               {76, "16:43"}})},
      // 86401 s wrap to 00:00.
      {86101, 1800,
       Placed({{3, "23:55 Uhr"}, {16, "00:00"}, {28, "00:05"}, {41, "00:10"}, {53, "00:15"}, {65, "00:20"},
               {76, "00:25"}})},
  };
  for (const Case& c : cases) {
    SetScreenMode(ScreenMode::Graphics350);
    state.settings.runSeconds = c.runSeconds;
    state.clock.startSeconds = c.startSeconds;
    DrawAxisLabels(state.settings, state.clock);
    DrawClockLabels(state.settings, state.clock);
    EXPECT_EQ(RowText(23), c.row) << "start " << c.startSeconds << ", run " << c.runSeconds;
  }
}

TEST_F(GraphFrameTest, GridIsElevenDottedVerticalAndNineDottedHorizontalLines) {
  DrawGrid();
  const ScreenModel& screen = Screen();
  auto black = [&](int x, int y) { return screen.Pixel(x, y) == 0; };

  std::vector<int> lineColumns;
  for (int x = kViewX1; x <= kViewX2; ++x) {
    int count = 0;
    for (int y = kViewY1; y <= kViewY2; ++y) count += black(x, y);
    if (count >= 50) {
      lineColumns.push_back(x);
      // One pixel in four of 294 rows, plus at most nine crossings.
      EXPECT_GE(count, 70) << "column " << x;
      EXPECT_LE(count, 84) << "column " << x;
    }
  }
  std::vector<int> lineRows;
  for (int y = kViewY1; y <= kViewY2; ++y) {
    int count = 0;
    for (int x = kViewX1; x <= kViewX2; ++x) count += black(x, y);
    if (count >= 50) {
      lineRows.push_back(y);
      // One pixel in eight of 601 columns, plus at most eleven crossings.
      EXPECT_GE(count, 73) << "row " << y;
      EXPECT_LE(count, 88) << "row " << y;
    }
  }
  ASSERT_EQ(lineColumns.size(), 11u);
  ASSERT_EQ(lineRows.size(), 9u);
  // Evenly spaced, the outer edges left to the filled viewport.
  for (int k = 0; k < 11; ++k) EXPECT_NEAR(lineColumns[k], kViewX1 + 50 * (k + 1), 1) << "vertical line " << k + 1;
  for (int k = 0; k < 9; ++k)
    EXPECT_NEAR(lineRows[k], kViewY1 + 29.3 * (k + 1), 1) << "horizontal line " << 9 - k;
}

}  // namespace
