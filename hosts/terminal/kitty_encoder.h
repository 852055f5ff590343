// Images of the kitty graphics protocol, for the terminals that speak it.
//
// An image is sent as a PNG whose palette holds the colours it uses (so that
// a part of two colours takes a bit a pixel), base64 coded in chunks of at
// most 4096 bytes, and shown at the cursor at its own size in
// pixels: the cursor stays where it is (C=1) and the terminal sends no reply
// (q=2). Each image has a number of its own, by which it is deleted once a
// newer one covers it.
//
// Pure and kept in this header so that the host and its tests share it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/png_writer.h"

namespace kitty_detail {

inline void AppendBase64(std::string& out, const unsigned char* data, std::size_t length) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t group =
        static_cast<std::uint32_t>(data[i]) << 16 | static_cast<std::uint32_t>(data[i + 1]) << 8 | data[i + 2];
    out += kDigits[group >> 18 & 63];
    out += kDigits[group >> 12 & 63];
    out += kDigits[group >> 6 & 63];
    out += kDigits[group & 63];
  }
  if (i < length) {
    const bool two = i + 1 < length;
    const std::uint32_t group =
        static_cast<std::uint32_t>(data[i]) << 16 | (two ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0);
    out += kDigits[group >> 18 & 63];
    out += kDigits[group >> 12 & 63];
    out += two ? kDigits[group >> 6 & 63] : '=';
    out += '=';
  }
}

// The pixels as a PNG file in memory, with the colours used as its colour
// map; empty when it cannot be encoded.
inline std::string PalettePng(const std::uint8_t* pixels, int width, int height,
                              const std::uint32_t (&palette)[16]) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  int entry[16];
  std::fill(entry, entry + 16, -1);
  std::uint32_t used[16];
  int entries = 0;
  std::vector<std::uint8_t> indexes(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int colour = pixels[i] & 15;
    if (entry[colour] < 0) {
      entry[colour] = entries;
      used[entries++] = palette[colour];
    }
    indexes[i] = static_cast<std::uint8_t>(entry[colour]);
  }
  const std::span<const std::uint32_t> colours(used, static_cast<std::size_t>(entries));
  std::string why;
  return EncodePng(PaletteImage{width, height, indexes, colours}, why);
}

}  // namespace kitty_detail

// Appends one image of `width` × `height` pixels, each a colour index 0–15
// into `palette` (0xRRGGBB), row by row, shown at the cursor under number
// `id`. False (and nothing appended) when it could not be coded.
inline bool AppendKittyImage(std::string& out, const std::uint8_t* pixels, int width, int height,
                             const std::uint32_t (&palette)[16], unsigned id) {
  if (width <= 0 || height <= 0) return false;
  const std::string png = kitty_detail::PalettePng(pixels, width, height, palette);
  if (png.empty()) return false;
  std::string payload;
  kitty_detail::AppendBase64(payload, reinterpret_cast<const unsigned char*>(png.data()), png.size());
  constexpr std::size_t kChunk = 4096;
  for (std::size_t at = 0; at < payload.size(); at += kChunk) {
    const bool last = at + kChunk >= payload.size();
    out += "\x1b_G";
    if (at == 0) out += "a=T,f=100,q=2,C=1,i=" + std::to_string(id) + ",";
    out += last ? "m=0;" : "m=1;";
    out.append(std::string_view(payload).substr(at, kChunk));
    out += "\x1b\\";
  }
  return true;
}

// Deletes image `id` and frees its data.
inline void AppendKittyDelete(std::string& out, unsigned id) {
  out += "\x1b_Ga=d,d=I,q=2,i=" + std::to_string(id) + "\x1b\\";
}

// Deletes every image on the screen and frees their data.
inline void AppendKittyDeleteAll(std::string& out) { out += "\x1b_Ga=d,d=A,q=2\x1b\\"; }
