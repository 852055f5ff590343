// Draws Qelvo's icon from the program's own font and palette: a "Q" of the
// 8×14 screen font beside a curve over a dotted grid, as on the graph
// screen, in the 16 colours of the EGA palette.
//
//   qelvo-make-icon SIZE FILE.png
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pc/png_writer.h"
#include "pc/screen_model.h"

namespace {

struct Canvas {
  int size;
  std::vector<std::uint8_t> colour;  // palette index per pixel
  explicit Canvas(int s) : size(s), colour(static_cast<std::size_t>(s * s), 1) {}
  void Set(int x, int y, std::uint8_t c) {
    if (x >= 0 && y >= 0 && x < size && y < size) colour[static_cast<std::size_t>(y * size + x)] = c;
  }
};

void Draw(Canvas& canvas) {
  const int n = canvas.size;
  const int unit = n / 16 > 0 ? n / 16 : 1;  // one "screen pixel" of the icon
  // The grid: dots every 4 units, light grey.
  for (int y = 2 * unit; y < n; y += 4 * unit)
    for (int x = 2 * unit; x < n; x += 4 * unit)
      for (int dy = 0; dy < unit / 2 + 1; ++dy)
        for (int dx = 0; dx < unit / 2 + 1; ++dx) canvas.Set(x + dx, y + dy, 7);
  // The curve: yellow, one unit wide.
  for (int x = 0; x < n; ++x) {
    const double phase = static_cast<double>(x) / n * 2 * M_PI;
    const int y = static_cast<int>(n * 0.62 - std::sin(phase) * n * 0.22);
    for (int dy = 0; dy < unit; ++dy)
      for (int dx = 0; dx < (unit + 1) / 2 + 1; ++dx) canvas.Set(x + dx, y + dy, 14);
  }
  // The "Q" of the screen font, white, as large as a whole factor allows
  // in the left half.
  const std::uint8_t* glyph = GlyphRows('Q', 14);
  const int scale = n / 2 / 8 > 0 ? n / 2 / 8 : 1;
  const int left = unit, top = (n - 14 * scale) / 2;
  for (int row = 0; row < 14; ++row)
    for (int bit = 0; bit < 8; ++bit)
      if (glyph[row] & (0x80 >> bit))
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) canvas.Set(left + bit * scale + dx, top + row * scale + dy, 15);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: qelvo-make-icon SIZE FILE.png\n", stderr);
    return 2;
  }
  int size = 0;
  const char* sizeEnd = argv[1] + std::strlen(argv[1]);
  const auto read = std::from_chars(argv[1], sizeEnd, size);
  if (read.ec != std::errc() || read.ptr != sizeEnd || size < 16 || size > 1024) {
    std::fputs("qelvo-make-icon: SIZE must be 16 to 1024\n", stderr);
    return 2;
  }
  Canvas canvas(size);
  Draw(canvas);
  std::string why;
  const std::string png = EncodePng(PaletteImage{size, size, canvas.colour, kPalette}, why);
  std::FILE* file = png.empty() ? nullptr : std::fopen(argv[2], "wb");
  const bool written = file != nullptr && std::fwrite(png.data(), 1, png.size(), file) == png.size();
  if (file == nullptr || std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "qelvo-make-icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
