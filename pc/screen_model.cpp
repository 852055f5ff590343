#include "pc/screen_model.h"

#include <png.h>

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

std::string LastWords(const ScreenModel& screen) {
  auto glyph = [&screen](int row, int column) -> std::uint8_t {
    const Cell& cell = screen.At(row, column);
    const bool shown = screen.mode == ScreenMode::Text || !cell.pixels;
    return shown ? cell.ch : ' ';
  };
  std::string text;
  for (int row = 1; row <= kRows; ++row) {
    int end = 0;
    for (int column = 1; column <= kColumns; ++column) {
      if (!BlankGlyph(glyph(row, column))) end = column;
    }
    if (end == 0) continue;
    for (int column = 1; column <= end; ++column) text += GlyphUtf8(glyph(row, column));
    text += '\n';
  }
  return text;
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
