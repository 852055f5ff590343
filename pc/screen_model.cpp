#include "pc/screen_model.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstring>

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

namespace {

void PutRgb(std::vector<png_byte>& image, std::size_t at, std::uint32_t rgb) {
  image[at] = static_cast<png_byte>(rgb >> 16);
  image[at + 1] = static_cast<png_byte>(rgb >> 8);
  image[at + 2] = static_cast<png_byte>(rgb);
}

// The text grid as the PC's text mode shows it: 8×14 cells, 640×350.
void RenderText(const ScreenModel& screen, std::vector<png_byte>& image, int width) {
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = screen.At(row, column);
      const std::uint8_t* glyph = GlyphRows(cell.ch, 14);
      std::uint32_t fg = ColourRgb(ScreenMode::Text, cell.fg);
      std::uint32_t bg = ColourRgb(ScreenMode::Text, cell.bg);
      for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 8; ++x) {
          std::size_t pixel = static_cast<std::size_t>(((row - 1) * 14 + y) * width + (column - 1) * 8 + x);
          PutRgb(image, pixel * 3, (glyph[y] & (0x80 >> x)) ? fg : bg);
        }
      }
    }
  }
}

}  // namespace

bool WriteScreenPng(const ScreenModel& screen, const char* path) {
  const bool graphics = screen.mode != ScreenMode::Text &&
                        screen.pixels.size() == static_cast<std::size_t>(screen.width * screen.height);
  const int width = graphics ? screen.width : 640;
  const int height = graphics ? screen.height : 350;
  std::vector<png_byte> image(static_cast<std::size_t>(width * height * 3));
  if (graphics) {
    for (std::size_t i = 0; i < screen.pixels.size(); ++i) PutRgb(image, i * 3, ColourRgb(screen.mode, screen.pixels[i]));
  } else {
    RenderText(screen, image, width);
  }

  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGB;
  bool written = png_image_write_to_file(&png, path, 0, image.data(), width * 3, nullptr) != 0;
  png_image_free(&png);
  return written;
}
