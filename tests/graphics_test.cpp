// The graphics modes of the screen model: viewport, world windows, styled
// and clipped lines, text drawn into the pixels, the font and the PNG image.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/failure.h"
#include "pc/screen_model.h"
#include "hosts/sim/sim_host.h"
#include "support/png_picture.h"

namespace {

// The recording screen of the 640×350 mode: viewport x 39..639, y 14..307.
constexpr int kLeft = 39, kTop = 14, kRight = 639, kBottom = 307;

class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHost(&host);
    ResetClock();
    SetScreenMode(ScreenMode::Graphics350);
  }
  static void SetRecordingViewport() { SetViewport(kLeft, kTop, kRight, kBottom, 10); }
  static std::uint8_t Pixel(int x, int y) { return Screen().Pixel(x, y); }
  // Pixels of a colour outside the viewport.
  static int CountOutsideViewport(std::uint8_t colour) {
    const ScreenModel& s = Screen();
    int count = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        if ((x < kLeft || x > kRight || y < kTop || y > kBottom) && s.Pixel(x, y) == colour) ++count;
    return count;
  }
  static int CountInViewport(std::uint8_t colour) {
    int count = 0;
    for (int y = kTop; y <= kBottom; ++y)
      for (int x = kLeft; x <= kRight; ++x)
        if (Pixel(x, y) == colour) ++count;
    return count;
  }
  static int FailureOf(void (*operation)()) {
    try {
      operation();
    } catch (const Failure& failure) {
      return static_cast<int>(failure.number);
    }
    return 0;
  }

  SimHost host;
};

TEST_F(GraphicsTest, ViewportFillCoversItsCornersAndBecomesPixelCells) {
  SetRecordingViewport();
  EXPECT_EQ(Pixel(kLeft, kTop), 10);
  EXPECT_EQ(Pixel(kRight, kBottom), 10);
  EXPECT_EQ(Pixel(kLeft - 1, kTop), 0);
  EXPECT_EQ(Pixel(kLeft, kTop - 1), 0);
  EXPECT_EQ(Pixel(kLeft, kBottom + 1), 0);
  // The left edge is the last pixel column of text column 5, where the Y
  // labels end: that cell stays a text cell. The viewport spans exactly rows
  // 2 to 22.
  EXPECT_FALSE(Screen().At(2, 5).pixels);
  EXPECT_TRUE(Screen().At(2, 6).pixels);
  EXPECT_TRUE(Screen().At(22, 80).pixels);
  EXPECT_FALSE(Screen().At(1, 40).pixels);
  EXPECT_FALSE(Screen().At(23, 40).pixels);
}

TEST_F(GraphicsTest, ViewportBorderIsDrawnJustOutside) {
  SetViewport(100, 100, 200, 150, -1, 4);
  EXPECT_EQ(Pixel(99, 99), 4);
  EXPECT_EQ(Pixel(201, 151), 4);
  EXPECT_EQ(Pixel(150, 99), 4);
  EXPECT_EQ(Pixel(100, 100), 0) << "no fill asked for";
}

TEST_F(GraphicsTest, TextIsDrawnWithItsOwnBackground) {
  SetRecordingViewport();
  SetCursor(10, 20);
  PrintText("A");
  const Cell& cell = Screen().At(10, 20);
  EXPECT_EQ(cell.ch, 'A');
  EXPECT_FALSE(cell.pixels);
  const std::uint8_t* glyph = GlyphRows('A', 14);
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 8; ++x) {
      int expected = (glyph[y] & (0x80 >> x)) ? 15 : 0;
      ASSERT_EQ(Pixel(19 * 8 + x, 9 * 14 + y), expected) << "glyph pixel " << x << "," << y;
    }
  }
}

TEST_F(GraphicsTest, ClearScreenWithAViewportClearsOnlyTheViewport) {
  SetCursor(1, 1);
  PrintText("title");
  SetRecordingViewport();
  ClearScreen();
  EXPECT_EQ(CountInViewport(0), (kRight - kLeft + 1) * (kBottom - kTop + 1));
  EXPECT_EQ(Screen().At(1, 1).ch, 't');
  EXPECT_FALSE(Screen().At(1, 1).pixels);
}

TEST_F(GraphicsTest, DottedGridStyles) {
  SetRecordingViewport();
  SetWindow(0, 0, 12, 10);
  // Vertical line x = 1: pixel column 39 + 600/12, drawn from the bottom up,
  // one pixel in four.
  DrawLine(1, 0, 1, 10, 0, 0x8888);
  for (int y = kTop; y <= kBottom; ++y) {
    int expected = (kBottom - y) % 4 == 0 ? 0 : 10;
    ASSERT_EQ(Pixel(89, y), expected) << "0x8888 at y " << y;
  }
  // Horizontal line y = 5: pixel row 307 - 293/2 rounded, one pixel in eight.
  DrawLine(0, 5, 12, 5, 0, 0x0101);
  const int row = 161;
  for (int x = kLeft; x <= kRight; ++x) {
    if (x == 89) continue;
    int expected = (x - kLeft) % 8 == 7 ? 0 : 10;
    ASSERT_EQ(Pixel(x, row), expected) << "0x0101 at x " << x;
  }
}

TEST_F(GraphicsTest, WorldWindowMapsCornersOntoTheViewportWithYUpward) {
  SetRecordingViewport();
  SetWindow(0, -5, 3600, 5);
  PlotPoint(0, -5, 1);
  PlotPoint(3600, 5, 2);
  PlotPoint(1800, 0, 3);
  EXPECT_EQ(Pixel(kLeft, kBottom), 1);
  EXPECT_EQ(Pixel(kRight, kTop), 2);
  EXPECT_EQ(Pixel(339, 161), 3);
  EXPECT_EQ(Screen().lastX, 1800);
  EXPECT_EQ(Screen().lastY, 0);
}

TEST_F(GraphicsTest, PointsOutsideTheViewportAreNotDrawnButBecomeTheLastPoint) {
  SetRecordingViewport();
  SetWindow(0, 0, 100, 4);
  PlotPoint(50, 5, 14);
  PlotPoint(50, -1e9f, 14);
  PlotPoint(-1, 2, 14);
  EXPECT_EQ(CountOutsideViewport(14) + CountInViewport(14), 0);
  EXPECT_EQ(Screen().lastX, -1);
  EXPECT_EQ(Screen().lastY, 2);
}

TEST_F(GraphicsTest, LinesAreClippedAtTheViewportEdges) {
  SetRecordingViewport();
  SetWindow(0, 0, 12, 10);
  struct Case {
    const char* name;
    float x1, y1, x2, y2;
    bool visible;
  };
  const Case cases[] = {
      {"leaves at the top", 6, 5, 6, 20, true},
      {"crosses the whole viewport", -12, -10, 24, 20, true},
      {"to a point at 1e9", 1, 1, 2, 1e9f, true},
      {"from a point at -1e9", -1e9f, 5, 6, 5, true},
      {"to the largest single", 3, 3, 4, FLT_MAX, true},
      {"between two points far outside", 1e9f, 1e9f, -1e9f, 1e9f, false},
      {"beside the viewport", -5, 1, -1, 9, false},
  };
  for (const Case& c : cases) {
    SetRecordingViewport();
    EXPECT_NO_THROW(DrawLine(c.x1, c.y1, c.x2, c.y2, 14)) << c.name;
    EXPECT_EQ(CountOutsideViewport(14), 0) << c.name;
    EXPECT_EQ(CountInViewport(14) > 0, c.visible) << c.name;
    EXPECT_EQ(Screen().lastX, c.x2) << c.name;
    EXPECT_EQ(Screen().lastY, c.y2) << c.name;
  }
}

TEST_F(GraphicsTest, CurveReentersFromTheTrueHiddenPoint) {
  SetRecordingViewport();
  SetWindow(0, 0, 3600, 4);
  PlotPoint(0, 2, 0);
  DrawLineTo(600, 1e9f, 0);  // far above the graph
  DrawLineTo(1200, 2, 0);    // comes back from the hidden point
  // The end point of the second segment is drawn; the segment arrives
  // almost vertically there.
  EXPECT_EQ(Pixel(39 + 200, 161), 0);
  EXPECT_EQ(Pixel(39 + 200, kTop), 0);
  EXPECT_EQ(CountOutsideViewport(0), 640 * 350 - 601 * 294);  // outside is still all black
}

TEST_F(GraphicsTest, EqualWindowCornersAreAnIllegalFunctionCall) {
  const std::pair<const char*, void (*)()> cases[] = {
      {"equal x", [] { SetWindow(3, 0, 3, 10); }},
      {"equal y", [] { SetWindow(0, 5, 12, 5); }},
      {"equal points", [] { SetWindow(1, 1, 1, 1); }},
  };
  for (auto [name, operation] : cases) EXPECT_EQ(FailureOf(operation), 5) << name;
}

TEST_F(GraphicsTest, MissingModeIsAnIllegalFunctionCall) {
  SetScreenMode(ScreenMode::Text);
  host.mainGraphics = false;
  EXPECT_EQ(FailureOf([] { SetScreenMode(ScreenMode::Graphics350); }), 5);
  EXPECT_EQ(CurrentScreenMode(), ScreenMode::Text);
  EXPECT_EQ(FailureOf([] { SetScreenMode(ScreenMode::Graphics200); }), 0);
  EXPECT_EQ(CurrentScreenMode(), ScreenMode::Graphics200);
}

TEST_F(GraphicsTest, FallbackModeHasTwoColoursAndEightLineCells) {
  SetScreenMode(ScreenMode::Graphics200);
  SetViewport(39, 8, 639, 174, 1);
  EXPECT_EQ(Pixel(39, 8), 1);
  EXPECT_EQ(Pixel(639, 174), 1);
  EXPECT_EQ(Pixel(639, 175), 0);
  EXPECT_FALSE(Screen().At(23, 40).pixels) << "row 22 ends at pixel row 175";
  SetCursor(25, 1);
  PrintText("\xDB");
  for (int y = 192; y < 200; ++y) EXPECT_EQ(Pixel(3, y), 1) << "full block, row " << y;
  EXPECT_EQ(ColourRgb(ScreenMode::Graphics200, 1), 0xFFFFFFu);
}

TEST_F(GraphicsTest, ScrollingMovesThePixelsUpOneCellRow) {
  SetRecordingViewport();
  SetCursor(25, 1);
  PrintText("x", true);
  EXPECT_EQ(Pixel(100, 0), 10) << "the top of the viewport is now on row 1";
  EXPECT_EQ(Pixel(100, kBottom - 14), 10);
  EXPECT_EQ(Pixel(100, kBottom - 13), 0);
  EXPECT_EQ(Screen().At(24, 1).ch, 'x');
  EXPECT_TRUE(Screen().At(1, 10).pixels);
  EXPECT_FALSE(Screen().At(25, 10).pixels);
}

TEST_F(GraphicsTest, DrawingNeedsAGraphicsMode) {
  SetScreenMode(ScreenMode::Text);
  EXPECT_EQ(FailureOf([] { SetViewport(0, 0, 10, 10, 1); }), 5);
  EXPECT_EQ(FailureOf([] { DrawLine(0, 0, 1, 1, 1); }), 5);
}

TEST_F(GraphicsTest, EveryCodePage437CharacterHasItsOwnGlyph) {
  for (int height : {14, 8}) {
    std::set<std::string> seen;  // the glyphs' rows as bytes
    for (int ch = 0; ch < 256; ++ch) {
      const std::uint8_t* rows = GlyphRows(static_cast<std::uint8_t>(ch), height);
      const std::string glyph(reinterpret_cast<const char*>(rows), static_cast<std::size_t>(height));
      bool blank = std::all_of(rows, rows + height, [](std::uint8_t r) { return r == 0; });
      if (ch == 0 || ch == ' ' || ch == 0xFF) {
        EXPECT_TRUE(blank) << "8x" << height << " byte " << ch;
        continue;
      }
      EXPECT_FALSE(blank) << "8x" << height << " byte " << ch;
      EXPECT_TRUE(seen.insert(glyph).second) << "8x" << height << " byte " << ch << " repeats a glyph";
    }
    const std::uint8_t* block = GlyphRows(0xDB, height);
    EXPECT_TRUE(std::all_of(block, block + height, [](std::uint8_t r) { return r == 0xFF; })) << height;
  }
}

// --- PNG image -----------------------------------------------------------------


TEST_F(GraphicsTest, PngShowsThePixelsOrTheRenderedTextGrid) {
  const std::string path = ::testing::TempDir() + "qelvo_screen.png";

  SetRecordingViewport();
  ASSERT_TRUE(WriteScreenPng(Screen(), path.c_str()));
  Picture graphics = ReadPicture(path);
  ASSERT_EQ(graphics.width, 640);
  ASSERT_EQ(graphics.height, 350);
  EXPECT_EQ(graphics.At(kLeft, kTop), 0x55FF55u);
  EXPECT_EQ(graphics.At(0, 0), 0x000000u);

  SetScreenMode(ScreenMode::Text);
  SetColors(0, 7);
  SetCursor(2, 1);
  PrintText(" ");
  ASSERT_TRUE(WriteScreenPng(Screen(), path.c_str()));
  Picture text = ReadPicture(path);
  ASSERT_EQ(text.width, 640);
  ASSERT_EQ(text.height, 350);
  EXPECT_EQ(text.At(3, 20), 0xAAAAAAu) << "grey background of row 2";
  EXPECT_EQ(text.At(3, 40), 0x000000u);

  EXPECT_FALSE(WriteScreenPng(Screen(), "/nonexistent-folder/screen.png"));
  std::remove(path.c_str());
}

}  // namespace

TEST_F(GraphicsTest, DotsUnderALabelCharacterKeepItATextCell) {
  SetRecordingViewport();
  SetCursor(12, 1);
  PrintText("0.500", true);
  SetWindow(0, 0, 10, 10);
  PlotPoint(0, 5, 0);  // the viewport's left edge, inside the label's last cell
  EXPECT_FALSE(Screen().At(12, 5).pixels);
  EXPECT_EQ(Screen().At(12, 5).ch, '0');
  PlotPoint(5, 5, 0);
  EXPECT_TRUE(Screen().At(12, 43).pixels || Screen().At(12, 42).pixels);
}
