// Status rows 24 and 25, the curve and the final figures on the simulated
// screen.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "state/logger_state.h"
#include "time/time_base.h"
#include "display/display.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/screen_model.h"
#include "text/format.h"
#include "hosts/sim/sim_host.h"

namespace {

constexpr int kViewX1 = 39, kViewY1 = 14, kViewX2 = 639, kViewY2 = 307;
constexpr int kFill = 10;

class LiveReadoutTest : public ::testing::Test {
 protected:
  LiveReadoutTest() : host(WallTime{2003, 12, 21, 16, 53, 7, 0}) {
    SetHost(&host);
    ResetClock();
    StartUpValues(state);
    SetScreenMode(ScreenMode::Graphics350);
    SetViewport(kViewX1, kViewY1, kViewX2, kViewY2, kFill);
    state.reading.modeText = "DC ";
    state.reading.unitText = " V ";
    state.settings.runSeconds = 3600;
    state.settings.intervalSeconds = 10;
    state.clock.elapsedText = "01:00:00";
  }

  // A recording a few samples in: 1.25 now, extremes 1 and 2, mean 1.5.
  void SomeSamplesIn() {
    state.reading.currentValue = 1.25f;
    state.progress.lastRecordedValue = 1.5f;
    state.stats.minValue = 1;
    state.stats.minAtTime = "00:00:10";
    state.stats.maxValue = 2;
    state.stats.maxAtTime = "00:00:20";
    state.stats.meanValue = 1.5f;
    state.progress.sampleCount = 2;
    state.clock.elapsedSeconds = 11;
    state.clock.elapsedText = "00:00:11";
  }

  void ShowRows() { ShowStatusRows(state.settings, state.reading, state.clock, state.progress, state.stats, shown); }

  // Columns from..to of a row as UTF-8.
  std::string Cells(int row, int from, int to) const {
    std::string cp437;
    for (int column = from; column <= to; ++column) cp437 += static_cast<char>(Screen().At(row, column).ch);
    return Utf8Glyphs(cp437);
  }

  SimHost host;
  LoggerState state;
  StatusRowsShown shown;
};

TEST_F(LiveReadoutTest, StatusRowsFillEightyColumns) {
  struct Case {
    const char* name;
    TimeBase timeBase;
    BlinkPhase blinkToggle;
    std::string row24;
    std::string row25;
  };
  const std::string runTime = " █ Laufz 00:00:11 16:53 Uhr";
  const std::string clock = " █ 21-12-2003  16:53:07 Uhr";
  const std::string row25 = "Letzte Aufz    1.500 V  █ Mit   1.500 V  (Mittelwert) █ Aufz      2 in     9 Sek";
  const Case cases[] = {
      {"run time, minimum", TimeBase::RunTime, BlinkPhase::Off, "Aktuell DC     1.250 V  █ Min   1.000 V  bei 00:00:10" + runTime, row25},
      {"run time, maximum", TimeBase::RunTime, BlinkPhase::On, "Aktuell DC     1.250 V  █ Max   2.000 V  bei 00:00:20" + runTime, row25},
      {"clock time, minimum", TimeBase::ClockTime, BlinkPhase::Off, "Aktuell DC     1.250 V  █ Min   1.000 V  bei 00:00:10" + clock, row25},
      {"clock time, maximum", TimeBase::ClockTime, BlinkPhase::On, "Aktuell DC     1.250 V  █ Max   2.000 V  bei 00:00:20" + clock, row25},
  };
  for (const Case& c : cases) {
    SomeSamplesIn();
    state.settings.timeBase = c.timeBase;
    state.progress.blinkToggle = c.blinkToggle;
    ShowRows();
    EXPECT_EQ(host.Row(24), c.row24) << c.name;
    EXPECT_EQ(host.Row(25), c.row25) << c.name;
  }
}

TEST_F(LiveReadoutTest, BeforeTheFirstSample) {
  // Start prompt of a 60-minute run: start values and the planned length.
  state.reading.currentValue = 0.5f;
  ShowRows();
  EXPECT_EQ(host.Row(24), "Aktuell DC     0.500 V  █ Min   0.000 V  bei --:--:-- █ Laufz 01:00:00 16:53 Uhr");
  EXPECT_EQ(host.Row(25), "Letzte Aufz    0.000 V  █ Mit   0.000 V  (Mittelwert) █ Aufz      0 in     0 Sek");
}

TEST_F(LiveReadoutTest, CounterShowsSecondsUntilTheNextSample) {
  // Interval 10 s, second sample taken at 10 s.
  struct Case {
    std::int32_t sampleCount, elapsedSeconds;
    const char* counter;
  };
  const Case cases[] = {
      {2, 11, " █ Aufz      2 in     9 Sek"},
      {2, 15, " █ Aufz      2 in     5 Sek"},
      {2, 20, " █ Aufz      2 in     0 Sek"},
      {3, 20, " █ Aufz      3 in    10 Sek"},
      // Behind the schedule (catching up) the count goes negative.
      {3, 45, " █ Aufz      3 in   -15 Sek"},
  };
  for (const Case& c : cases) {
    SomeSamplesIn();
    state.progress.sampleCount = c.sampleCount;
    state.clock.elapsedSeconds = c.elapsedSeconds;
    ShowRows();
    EXPECT_EQ(Cells(25, 54, 80), c.counter) << "count " << c.sampleCount << " at " << c.elapsedSeconds << " s";
  }
}

TEST_F(LiveReadoutTest, QuitQuestionHidesTheCounter) {
  SomeSamplesIn();
  state.progress.quitState = QuitState::Asked;
  ShowRows();
  EXPECT_EQ(Cells(25, 1, 53), "Letzte Aufz    1.500 V  █ Mit   1.500 V  (Mittelwert)");
  EXPECT_EQ(Cells(25, 54, 80), std::string(27, ' '));
  // Answered with N: the counter returns.
  state.progress.quitState = QuitState::None;
  ShowRows();
  EXPECT_EQ(Cells(25, 54, 80), " █ Aufz      2 in     9 Sek");
}

TEST_F(LiveReadoutTest, OverflowingNumbersKeepTheRowsInEightyColumns) {
  struct Case {
    const char* name;
    float current, last, mean;
    std::string row24Head, row25Head;
  };
  const Case cases[] = {
      // The overflowing number keeps to its field: decimals go first (the
      // rest rounded), then the exponent form; every other column stays
      // where it belongs.
      {"current value", 123456.78f, 1.5f, 1.5f, "Aktuell DC %123456.8 V ", "Letzte Aufz    1.500 V "},
      {"last recorded value", 1.25f, -99999, 1.5f, "Aktuell DC     1.250 V ", "Letzte Aufz  %-99999 V "},
      {"mean", 1.25f, 1.5f, 1e12f, "Aktuell DC     1.250 V ", "Letzte Aufz    1.500 V  █ Mit%1.0E+12 V "},
  };
  for (const Case& c : cases) {
    SetScreenMode(ScreenMode::Graphics350);
    SetCursor(1, 1);
    PrintText("Titel");
    SomeSamplesIn();
    state.reading.currentValue = c.current;
    state.progress.lastRecordedValue = c.last;
    state.stats.meanValue = c.mean;
    ShowRows();
    // Nothing wrapped onto the next row and the screen did not scroll.
    EXPECT_EQ(Cells(1, 1, 5), "Titel") << c.name;
    EXPECT_EQ(host.Row(24).substr(0, c.row24Head.size()), c.row24Head) << c.name;
    EXPECT_EQ(host.Row(25).substr(0, c.row25Head.size()), c.row25Head) << c.name;
    EXPECT_EQ(CursorRow(), 25) << c.name;
    EXPECT_EQ(Cells(24, 54, 61), " █ Laufz") << c.name;
    EXPECT_EQ(Cells(25, 38, 53), " V  (Mittelwert)") << c.name;
    EXPECT_EQ(Cells(25, 54, 60), " █ Aufz") << c.name;
  }
  // A year of one-second samples overflows the counter's seven digits.
  state.progress.sampleCount = 31622400;
  state.settings.intervalSeconds = 1;
  state.clock.elapsedSeconds = 31622400 - 12;
  ShowRows();
  EXPECT_EQ(Cells(25, 54, 80), " █ Aufz%3.2E+7 in    12 Sek");
}

// --- Shown again and again ------------------------------------------------------

// The status rows drawn in full: every field formatted from its value and
// each row printed whole, as the rows' table lays them out.
void DrawStatusRowsInFull(const LoggerState& st) {
  auto field = [](const char* pattern, FieldValue value) {
    return FormatTemplate(Cp437(pattern), {value}, FieldOverflow::KeepWidth);
  };
  auto print = [](int row, Text text) {
    if (text.size() > 80) text.resize(80);
    SetCursor(row, 1);
    PrintText(text);
  };
  const Text& unit = st.reading.unitText;
  Text row = Cp437("Aktuell ") + st.reading.modeText + field("#####.###", st.reading.currentValue) + unit;
  if (st.progress.blinkToggle != BlinkPhase::Off)
    row += field(" █ Max####.###", st.stats.maxValue) + unit + " bei " + st.stats.maxAtTime;
  else
    row += field(" █ Min####.###", st.stats.minValue) + unit + " bei " + st.stats.minAtTime;
  const Text time = SystemTimeText();
  if (st.settings.timeBase == TimeBase::ClockTime)
    row += Cp437(" █ ") + DateText() + "  " + time + " Uhr";
  else
    row += Cp437(" █ Laufz ") + st.clock.elapsedText + " " + time.substr(0, 5) + " Uhr";
  print(24, row);
  row = field("Letzte Aufz ####.###", st.progress.lastRecordedValue) + unit + field(" █ Mit####.###", st.stats.meanValue) +
        unit + " (Mittelwert)";
  if (st.progress.quitState == QuitState::None) {
    const std::int64_t dueIn =
        static_cast<std::int64_t>(st.progress.sampleCount) * st.settings.intervalSeconds - st.clock.elapsedSeconds;
    row += FormatTemplate(Cp437(" █ Aufz####### in###### Sek"), {st.progress.sampleCount, dueIn},
                          FieldOverflow::KeepWidth);
  }
  print(25, row);
}

struct Shot {
  std::vector<std::uint8_t> cells;  // ch, fg, bg, pixels, overdrawn of each cell
  std::vector<std::uint8_t> pixels;
  bool operator==(const Shot&) const = default;
};

Shot TakeShot() {
  Shot shot;
  for (const Cell& cell : Screen().cells)
    shot.cells.insert(shot.cells.end(), {cell.ch, cell.fg, cell.bg, static_cast<std::uint8_t>(cell.pixels),
                                         static_cast<std::uint8_t>(cell.overdrawn)});
  shot.pixels = Screen().pixels;
  return shot;
}

std::string FirstDifference(const Shot& a, const Shot& b) {
  for (std::size_t i = 0; i < a.cells.size() && i < b.cells.size(); ++i)
    if (a.cells[i] != b.cells[i])
      return "cell " + std::to_string(i / 5 / 80 + 1) + "," + std::to_string(i / 5 % 80 + 1);
  for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    if (a.pixels[i] != b.pixels[i]) return "pixel " + std::to_string(i % 640) + "," + std::to_string(i / 640);
  return "sizes";
}

// A recording's worth of passes, most changing a field or two, some the
// clock, the blink, the quit question, the time base, the units or the
// screen itself: after every pass the status rows as shown again and again
// stand on the screen cell for cell and pixel for pixel as drawn in full.
TEST_F(LiveReadoutTest, RowsShownAgainAndAgainMatchRowsDrawnInFull) {
  struct Pass {
    LoggerState state;
    std::int64_t advanceNanos;  // virtual time before the pass
    int screen;                 // 0 as it is, 1 quit question over row 25, 2 a line over row 24, 3 a new screen
  };
  std::mt19937 random(4711);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  auto pick = [&](const auto& values) { return values[random() % std::size(values)]; };
  const float numbers[] = {0.0f, -0.0f, 1.25f, 1.5f, 2.0f, 3.999f, -0.004f, 0.0005f, 12.5f, -3.75f,
                           9999.999f, 99999.99f, 123456.78f, -99999.0f, 1e12f, -1e-12f, 1e30f,
                           std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  const char* times[] = {"--:--:--", "00:00:10", "00:17:42", "23:59:59"};
  const char* texts[] = {" V ", "mV ", "DC ", "AC ", "Ohm"};
  std::vector<Pass> passes;
  SomeSamplesIn();
  LoggerState st = state;
  for (int k = 0; k < 400; ++k) {
    if (chance(60)) st.reading.currentValue = chance(50) ? pick(numbers) : static_cast<float>(random() % 40000) / 1e4f;
    if (chance(30)) st.progress.lastRecordedValue = pick(numbers);
    if (chance(30)) st.stats.meanValue = chance(50) ? pick(numbers) : static_cast<float>(random() % 4000) / 1e3f;
    if (chance(10)) st.stats.minValue = pick(numbers);
    if (chance(10)) st.stats.maxValue = pick(numbers);
    if (chance(10)) st.stats.minAtTime = pick(times);
    if (chance(10)) st.stats.maxAtTime = pick(times);
    if (chance(50)) st.progress.blinkToggle = Flipped(st.progress.blinkToggle);
    if (chance(40)) ++st.progress.sampleCount;
    if (chance(3)) st.progress.sampleCount = 31622400 - static_cast<std::int32_t>(random() % 3);
    if (chance(50)) ++st.clock.elapsedSeconds;
    if (chance(3)) st.clock.elapsedSeconds += 100000;
    if (chance(5)) st.settings.intervalSeconds = pick(std::array{1, 10, 60, 3600});
    if (chance(30)) st.clock.elapsedText = FormatElapsed(st.clock.elapsedSeconds);
    if (chance(5)) st.settings.timeBase = st.settings.timeBase == TimeBase::ClockTime ? TimeBase::RunTime : TimeBase::ClockTime;
    if (chance(5)) st.reading.modeText = pick(texts);
    if (chance(5)) st.reading.unitText = pick(texts);
    if (chance(8)) st.progress.quitState = st.progress.quitState == QuitState::None ? QuitState::Asked : QuitState::None;
    const int screen = chance(90) ? 0 : static_cast<int>(random() % 3) + 1;
    const std::int64_t advance = chance(50) ? 0 : static_cast<std::int64_t>(random() % 700'000'000'000ULL);
    passes.push_back(Pass{st, advance, screen});
  }

  // The same passes on the same virtual clock, once each way.
  auto run = [&](const std::function<void(const LoggerState&)>& show) {
    SimHost clockHost(WallTime{2003, 12, 21, 23, 53, 7, 0});  // past midnight on the way
    SetHost(&clockHost);
    ResetClock();
    SetScreenMode(ScreenMode::Graphics350);
    SetViewport(kViewX1, kViewY1, kViewX2, kViewY2, kFill);
    std::vector<Shot> shots;
    for (const Pass& pass : passes) {
      clockHost.SleepUntil(clockHost.now() + pass.advanceNanos, false, false);
      if (pass.screen == 1 && pass.state.progress.quitState == QuitState::Asked) {
        SetCursor(25, 56);
        PrintText(pass.state.progress.blinkToggle != BlinkPhase::Off ? " BEENDEN ?  [J]a / [N]ein" : Text(25, ' '));
      } else if (pass.screen == 2) {
        const ScreenModel& s = Screen();
        const float y = static_cast<float>(23 * s.cellHeight + s.cellHeight / 2);
        SetViewport(0, 0, s.width - 1, s.height - 1);
        DrawLine(0, y - 2, 639, y + 2, 0);
        SetViewport(kViewX1, s.cellHeight, kViewX2, 22 * s.cellHeight - 1);
      } else if (pass.screen == 3) {
        const bool fallback = pass.state.progress.sampleCount % 2 == 0;
        SetScreenMode(fallback ? ScreenMode::Graphics200 : ScreenMode::Graphics350);
        SetViewport(kViewX1, fallback ? 8 : kViewY1, kViewX2, fallback ? 174 : kViewY2, fallback ? 1 : kFill);
      }
      show(pass.state);
      shots.push_back(TakeShot());
    }
    SetHost(&host);
    return shots;
  };
  StatusRowsShown shownAgain;
  const std::vector<Shot> again = run([&shownAgain](const LoggerState& st) {
    ShowStatusRows(st.settings, st.reading, st.clock, st.progress, st.stats, shownAgain);
  });
  const std::vector<Shot> full = run(DrawStatusRowsInFull);
  ASSERT_EQ(again.size(), full.size());
  int failures = 0;
  for (std::size_t k = 0; k < full.size() && failures < 5; ++k) {
    if (again[k] == full[k]) continue;
    ++failures;
    ADD_FAILURE() << "pass " << k << ": " << FirstDifference(again[k], full[k]);
  }
}

// Screen pixel of a point of the data window (0..runSeconds, yMin..yMax).
struct Pixel {
  int x, y;
};
Pixel DataPixel(const RunSettings& settings, double seconds, double value) {
  double x = kViewX1 + seconds / settings.runSeconds * (kViewX2 - kViewX1);
  double y = kViewY2 - (value - settings.yMin) / (settings.yMax - settings.yMin) * (kViewY2 - kViewY1);
  return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

bool CurveNear(Pixel p) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      int x = p.x + dx, y = p.y + dy;
      if (x >= kViewX1 && x <= kViewX2 && y >= kViewY1 && y <= kViewY2 && Screen().Pixel(x, y) == 0) return true;
    }
  return false;
}

int CurvePixelsInColumn(int x) {
  int count = 0;
  for (int y = kViewY1; y <= kViewY2; ++y) count += Screen().Pixel(x, y) == 0;
  return count;
}

class PlotSampleTest : public LiveReadoutTest {
 protected:
  PlotSampleTest() {
    state.settings.runSeconds = 60;
    state.settings.yMin = 0;
    state.settings.yMax = 4;
    SetDataWindow(state.settings);
  }
  void Sample(std::int32_t seconds, float value) {
    state.clock.elapsedSeconds = seconds;
    state.reading.currentValue = value;
    PlotSample(state.settings, state.reading, state.clock, state.progress);
    ++state.progress.sampleCount;
  }
  Pixel PixelOf(double seconds, double value) const { return DataPixel(state.settings, seconds, value); }
};

TEST_F(PlotSampleTest, FirstSampleIsAPointAtTheLeftEdge) {
  // Taken late, still drawn at x = 0.
  Sample(3, 1);
  EXPECT_TRUE(CurveNear(PixelOf(0, 1)));
  EXPECT_EQ(Screen().Pixel(PixelOf(3, 1).x, PixelOf(3, 1).y), kFill);
  Sample(10, 3);
  // The segment from (0, 1) to (10, 3).
  EXPECT_TRUE(CurveNear(PixelOf(5, 2)));
  EXPECT_TRUE(CurveNear(PixelOf(10, 3)));
  EXPECT_EQ(CurvePixelsInColumn(PixelOf(12, 0).x), 0);
}

TEST_F(PlotSampleTest, ValueAboveTheRangeIsClippedAndTheTruePointKept) {
  Sample(0, 1);
  Sample(10, 10);  // far above yMax = 4
  Sample(20, 1);
  // Up: the curve leaves through the top edge at 3.33 s ...
  EXPECT_TRUE(CurveNear(PixelOf(10.0 / 3, 4)));
  // ... and comes back from the hidden point (10, 10), re-entering at
  // 16.67 s; nothing is drawn in between.
  EXPECT_EQ(CurvePixelsInColumn(PixelOf(10, 0).x), 0);
  EXPECT_TRUE(CurveNear(PixelOf(50.0 / 3, 4)));
  EXPECT_TRUE(CurveNear(PixelOf(18, 2.8)));
}

TEST_F(PlotSampleTest, ASampleCaughtUpAfterThePlannedEndIsDrawnAtItsDueTime) {
  // Interval 10: the samples due at 50 and 60 s come only at 62 s, when a
  // silent meter let the elapsed time jump past the end.
  state.settings.intervalSeconds = 10;
  state.progress.sampleCount = 4;
  Sample(40, 1);
  Sample(62, 2);
  Sample(62, 3);
  EXPECT_TRUE(CurveNear(PixelOf(45, 1.5)));
  EXPECT_TRUE(CurveNear(PixelOf(55, 2.5)));
  EXPECT_TRUE(CurveNear(PixelOf(60, 3))) << "the last sample at the right edge, not beyond it";
}

TEST_F(PlotSampleTest, ValuesFarBeyondTheRangeDoNotFail) {
  Sample(0, 1);
  EXPECT_NO_THROW(Sample(10, 1e30f));
  EXPECT_NO_THROW(Sample(20, -1e30f));
  EXPECT_NO_THROW(Sample(30, 2));
  Sample(40, 2);
  EXPECT_TRUE(CurveNear(PixelOf(35, 2))) << "the curve goes on from the true point";
}

// The figures stand with the prompt to end the program from the moment
// they are shown (their picture is taken then), the prompts alternate while
// the program waits for e, and the wait leaves the screen as it was shown.
TEST_F(LiveReadoutTest, FinalFiguresAlternateTheirPromptUntilEAndStayAsShown) {
  SomeSamplesIn();
  state.progress.blinkToggle = BlinkPhase::On;
  ShowRows();
  state.keyText = "J";  // the quit confirmation
  ShowFinalFigures(state.reading, state.stats, state.keyText);
  const std::string prompt = Cells(25, 56, 80);
  const std::string text = host.ScreenText();
  const std::vector<std::uint8_t> pixels = Screen().pixels;
  std::string first, second;
  host.Check([&](SimHost&) { first = Cells(25, 56, 80); }, 0.5);
  host.Check([&](SimHost&) { second = Cells(25, 56, 80); }, 1.0);
  host.Keys("x", 1.0);  // not an end key: the prompts go on
  host.Keys("e", 2.0);
  WaitForEndKey(state.keyText);

  EXPECT_EQ(prompt, " Programm beenden:  [e]  ");
  EXPECT_EQ(first, " Tabelle sichern: [Druck]");
  EXPECT_EQ(second, " Programm beenden:  [e]  ");
  EXPECT_EQ(state.keyText, "E");
  EXPECT_EQ(host.ScreenText(), text);
  EXPECT_TRUE(Screen().pixels == pixels) << "the wait left other pixels than the figures were shown with";
  // Row 24 keeps the current reading and the time display around the maximum.
  EXPECT_EQ(host.Row(24), "Aktuell DC     1.250 V  █ Max   2.000 V  bei 00:00:20 █ Laufz 00:00:11 16:53 Uhr");
  EXPECT_EQ(Cells(25, 1, 53), "Mittelwert     1.500 V  █ Min   1.000 V  bei 00:00:10");
  ASSERT_EQ(host.tones.size(), 2u);
  for (const auto& tone : host.tones) {
    EXPECT_EQ(tone.frequency, 4000);
    EXPECT_EQ(tone.ticks, 1);
  }
}

TEST_F(LiveReadoutTest, FinalFiguresEnteredWithEndKeyShowNoPrompt) {
  for (const char* key : {"E", "\x1b"}) {
    SetScreenMode(ScreenMode::Graphics350);
    host.tones.clear();
    SomeSamplesIn();
    state.keyText = key;
    ShowFinalFigures(state.reading, state.stats, state.keyText);
    WaitForEndKey(state.keyText);
    EXPECT_EQ(Cells(24, 27, 53), "Max   2.000 V  bei 00:00:20") << "key " << int(key[0]);
    EXPECT_EQ(Cells(25, 54, 80), std::string(27, ' ')) << "key " << int(key[0]);
    EXPECT_EQ(host.tones.size(), 2u) << "key " << int(key[0]);
  }
}

}  // namespace
