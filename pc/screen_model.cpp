#include "pc/screen_model.h"

#include <algorithm>
#include <array>

#include "text/text.h"

// Glyph tables generated at build time from the system's console fonts.
extern const std::uint8_t kFont8x14[256 * 14];
extern const std::uint8_t kFont8x8[256 * 8];

ScreenModel& Screen() {
  static ScreenModel screen;
  return screen;
}

bool BlankGlyph(std::uint8_t ch) { return ch == ' ' || ch == 0 || ch == 255; }

std::string LastWords(const ScreenModel& screen, const TextColours& colours) {
  const bool text = screen.mode == ScreenMode::Text;
  auto glyph = [&](const Cell& cell) -> std::uint8_t { return text || !cell.pixels ? cell.ch : ' '; };
  // A cell shows something when it has a glyph, or, in colour, a background
  // of its own (the inverse bars).
  auto shows = [&](const Cell& cell) {
    return !BlankGlyph(glyph(cell)) || (colours && text && cell.bg != kDefaultCell.bg);
  };
  // In the text mode the rows stand as on the screen, down to the cursor's
  // line; in a graphics mode only the rows that show text.
  std::array<int, kRows + 1> ends{};  // by row: the last column that shows something
  int lastRow = text ? (screen.cursorColumn == 1 ? screen.cursorRow - 1 : screen.cursorRow) : 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (shows(screen.At(row, column))) ends[row] = column;
    }
    if (text && ends[row] > 0) lastRow = std::max(lastRow, row);
  }
  std::string out;
  int fg = kDefaultCell.fg, bg = kDefaultCell.bg;
  for (int row = 1; row <= kRows; ++row) {
    const int end = ends[row];
    if (text ? row > lastRow : end == 0) continue;
    for (int column = 1; column <= end; ++column) {
      const Cell& cell = screen.At(row, column);
      if (colours && (cell.fg != fg || cell.bg != bg)) {
        fg = cell.fg;
        bg = cell.bg;
        colours(out, fg, bg);
      }
      out += GlyphUtf8(glyph(cell));
    }
    if (colours && (fg != kDefaultCell.fg || bg != kDefaultCell.bg)) {
      fg = kDefaultCell.fg;
      bg = kDefaultCell.bg;
      colours(out, fg, bg);
    }
    out += '\n';
  }
  return out;
}

const ModeGeometry& GeometryOf(ScreenMode mode) {
  for (const ModeGeometry& geometry : kModeGeometry) {
    if (geometry.mode == mode) return geometry;
  }
  return kModeGeometry[0];
}

std::uint32_t ColourRgb(ScreenMode mode, int index) {
  if (mode == ScreenMode::Graphics200) return (index & 1) ? 0xFFFFFF : 0x000000;
  return kPalette[index & 15];
}

const std::uint8_t* GlyphRows(std::uint8_t ch, int cellHeight) {
  if (cellHeight == 8) return &kFont8x8[ch * 8];
  return &kFont8x14[ch * 14];
}
