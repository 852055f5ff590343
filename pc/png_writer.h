// The one PNG writer of the program and its tools: an image of colour
// indices with its palette, encoded in memory through libpng's simplified
// API. The picture of the final graph, the kitty images of the terminal,
// the screen pictures of the tests and the icons all come from here; the
// bytes go wherever their caller writes files.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// `width` × `height` colour indices, row by row, into `palette` (0xRRGGBB,
// 1 to 256 colours). The PNG keeps the palette as its colour map, with as
// few bits a pixel as its size allows (1 for 2 colours, 4 for 16).
struct PaletteImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> indices;
  std::span<const std::uint32_t> palette;
};

// The image as the bytes of a PNG file; empty, with the reason in `why`,
// when it cannot be encoded (a size that does not match its indices, an
// index beyond the palette, libpng's own refusal).
std::string EncodePng(const PaletteImage& image, std::string& why);

