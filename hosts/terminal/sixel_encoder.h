// Sixel images of a 16-colour picture, for the terminals that show them.
//
// An image is drawn at the terminal's cursor: a DCS with raster attributes
// (square pixels, the image's size), the colour registers it uses defined
// from the palette in RGB percentages, then six pixel rows at a time: the
// band's most frequent colour over all of it, then each other colour of the
// band as its own run-length coded line over that. Every pixel of the image
// is set; below its last row (the rest of the last band) the terminal keeps
// what it showed (transparent background). No graphics new line follows the
// last band, so the cursor does not move below the image.
//
// Pure and kept in this header so that the host and its tests share it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace sixel_detail {

inline void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

// A run of one sixel character: repeated with "!count" where that is shorter.
inline void AppendRun(std::string& out, char sixel, int count) {
  if (count >= 4) {
    out += '!';
    AppendNumber(out, count);
    out += sixel;
  } else {
    out.append(static_cast<std::size_t>(count), sixel);
  }
}

// 0–255 as the nearest whole percentage.
inline int Percent(std::uint32_t channel) { return static_cast<int>((channel * 100 + 127) / 255); }

}  // namespace sixel_detail

// Appends one sixel image of `width` × `height` pixels, each a colour index
// 0–15 into `palette` (0xRRGGBB), row by row.
inline void AppendSixel(std::string& out, const std::uint8_t* pixels, int width, int height,
                        const std::uint32_t (&palette)[16]) {
  using sixel_detail::AppendNumber;
  using sixel_detail::Percent;
  if (width <= 0 || height <= 0) return;
  out += "\x1bP0;1;0q\"1;1;";
  AppendNumber(out, width);
  out += ';';
  AppendNumber(out, height);

  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  unsigned used = 0;
  for (std::size_t i = 0; i < count; ++i) used |= 1u << (pixels[i] & 15);
  for (int colour = 0; colour < 16; ++colour) {
    if (!(used & (1u << colour))) continue;
    const std::uint32_t rgb = palette[colour];
    out += '#';
    AppendNumber(out, colour);
    out += ";2;";
    AppendNumber(out, Percent(rgb >> 16 & 0xFF));
    out += ';';
    AppendNumber(out, Percent(rgb >> 8 & 0xFF));
    out += ';';
    AppendNumber(out, Percent(rgb & 0xFF));
  }

  // The six bits of each column of the band, per colour. The band's most
  // frequent colour is drawn first over the whole band (a single run), the
  // others over it.
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(16 * width));
  for (int top = 0; top < height; top += 6) {
    if (top > 0) out += '-';
    std::fill(bits.begin(), bits.end(), 0);
    int counts[16] = {};
    const int rows = std::min(6, height - top);
    for (int y = top; y < top + rows; ++y) {
      const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      const auto bit = static_cast<std::uint8_t>(1u << (y - top));
      for (int x = 0; x < width; ++x) {
        const int colour = row[x] & 15;
        bits[static_cast<std::size_t>(colour * width + x)] |= bit;
        ++counts[colour];
      }
    }
    int ground = 0;
    for (int colour = 1; colour < 16; ++colour) {
      if (counts[colour] > counts[ground]) ground = colour;
    }
    out += '#';
    AppendNumber(out, ground);
    sixel_detail::AppendRun(out, static_cast<char>('?' + (1 << rows) - 1), width);
    for (int colour = 0; colour < 16; ++colour) {
      if (colour == ground || counts[colour] == 0) continue;
      out += "$#";
      AppendNumber(out, colour);
      const std::uint8_t* line = &bits[static_cast<std::size_t>(colour * width)];
      int end = width;
      while (end > 0 && line[end - 1] == 0) --end;
      for (int x = 0; x < end;) {
        int run = 1;
        while (x + run < end && line[x + run] == line[x]) ++run;
        sixel_detail::AppendRun(out, static_cast<char>('?' + line[x]), run);
        x += run;
      }
    }
  }
  out += "\x1b\\";
}
