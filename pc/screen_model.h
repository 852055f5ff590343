// The screen of the emulated PC, as the hosts see it.
//
// One model serves every host: an 80×25 grid of code page 437 cells with
// colours, and for the graphics modes a pixel buffer into which characters
// are drawn with the bitmap font. A cell remembers whether it was last
// written as text or as pixels, so a character host can show glyphs where
// text stands and pixels elsewhere.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/screen_mode.h"

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
inline constexpr int kCells = kColumns * kRows;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t fg = 7;
  std::uint8_t bg = 0;
  bool pixels = false;  // graphics drawn over the cell since its last text
  // Dots drawn into a cell that still shows its character (graphics modes):
  // printing the same character again must draw it anew.
  bool overdrawn = false;
};
// A cell as a cleared text screen has it: a blank, 7 on 0.
inline constexpr Cell kDefaultCell{};

// What drew a pixel of the graphics modes: a fill (the viewport's, or
// nothing yet), a patterned line or the viewport's border (the grid), a
// solid line or a point (the curve); where text stands the cells tell. The
// pixel's colour is the same whatever drew it; hosts that cannot show every
// pixel (the terminal's braille) use it to show the curve apart from the
// grid, which share a colour.
enum class Ink : std::uint8_t { Fill, Grid, Curve };

// Geometry of each mode, one row per mode.
struct ModeGeometry {
  ScreenMode mode;
  int width;
  int height;
  int cellHeight;
  int colours;
};
inline constexpr ModeGeometry kModeGeometry[] = {
    {ScreenMode::Text, 640, 350, 14, 16},
    {ScreenMode::Graphics350, 640, 350, 14, 16},
    {ScreenMode::Graphics200, 640, 200, 8, 2},
};
const ModeGeometry& GeometryOf(ScreenMode mode);

struct ScreenModel {
  ScreenMode mode = ScreenMode::Text;
  std::array<Cell, kCells> cells{};
  // Colour index per pixel (graphics modes only), width × height.
  std::vector<std::uint8_t> pixels;
  // What drew each pixel, beside `pixels`; empty, or of another size, until
  // the first drawing in a mode (then every pixel counts as Fill).
  std::vector<Ink> inks;
  int width = 640;
  int height = 350;
  int cellHeight = 14;

  int cursorRow = 1;
  int cursorColumn = 1;  // 81: waiting past the row end
  std::uint8_t foreground = 7;
  std::uint8_t background = 0;

  // Viewport (pixels, inclusive) and world window.
  bool viewportSet = false;
  int viewX1 = 0, viewY1 = 0, viewX2 = 639, viewY2 = 349;
  bool windowSet = false;
  float worldX1 = 0, worldY1 = 0, worldX2 = 1, worldY2 = 1;
  // Last point in world coordinates (unclipped).
  double lastX = 0, lastY = 0;

  // Cells changed since the host last drew them.
  std::bitset<kCells> dirty;
  bool anyDirty = true;
  void Touch(int index) {
    dirty.set(index);
    anyDirty = true;
  }
  void TouchAll() {
    dirty.set();
    anyDirty = true;
  }

  const Cell& At(int row, int column) const { return cells[(row - 1) * kColumns + (column - 1)]; }
  std::uint8_t Pixel(int x, int y) const { return pixels[y * width + x]; }
  Ink InkAt(int x, int y) const {
    const std::size_t at = static_cast<std::size_t>(y * width + x);
    return inks.size() == pixels.size() && at < inks.size() ? inks[at] : Ink::Fill;
  }
};

ScreenModel& Screen();

// Whether a character shows nothing: the space, NUL and 255 (a blank in
// code page 437 as well).
bool BlankGlyph(std::uint8_t ch);

// What the screen says, for the shell once the program has ended, in UTF-8,
// each row ended by '\n'. In the text mode every row down to the cursor's
// line stands as on the screen (empty rows too); in a graphics mode only
// the rows that show a glyph (a cell drawn over with pixels counts as a
// space). A row goes up to its last glyph; with `colours` it goes up to its
// last coloured cell too, and `colours` is asked for the codes of each
// change of colours (back to 7 on 0 at each row end).
using TextColours = std::function<void(std::string& out, int foreground, int background)>;
std::string LastWords(const ScreenModel& screen, const TextColours& colours = {});

// The standard 16-colour PC palette as 0xRRGGBB (EGA in the 350-line mode).
inline constexpr std::uint32_t kPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};
// RGB of a colour index in a mode (in the 2-colour mode 1 is white).
std::uint32_t ColourRgb(ScreenMode mode, int index);

// Bitmap font: glyph rows of a code page 437 character, one byte per pixel
// row, bit 7 leftmost. cellHeight is 14 or 8.
const std::uint8_t* GlyphRows(std::uint8_t ch, int cellHeight);

