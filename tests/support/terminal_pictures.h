// Reading back the pictures the terminal host sends: a small sixel decoder
// and a reader of kitty graphics images (base64, PNG), and a canvas of the
// terminal's pixels onto which each image is drawn where the cursor stood.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// One decoded image: colour register (sixel) or 0xRRGGBB (kitty) per pixel,
// -1 where nothing was drawn.
struct DecodedImage {
  int width = 0, height = 0;
  std::vector<std::int64_t> pixels;
  std::map<int, std::uint32_t> registers;  // sixel: the colours defined, as 0xRRGGBB from percentages
  std::string error;                       // empty when it decoded cleanly

  std::int64_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

namespace terminal_pictures_detail {

inline int ReadNumber(std::string_view text, std::size_t& at) {
  int value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') value = value * 10 + (text[at++] - '0');
  return value;
}

inline std::uint32_t FromPercent(int r, int g, int b) {
  auto channel = [](int percent) { return static_cast<std::uint32_t>((percent * 255 + 50) / 100); };
  return channel(r) << 16 | channel(g) << 8 | channel(b);
}

}  // namespace terminal_pictures_detail

// Decodes "ESC P … q … ESC \". The raster attributes give the size; a pixel
// set outside it is an error.
inline DecodedImage DecodeSixel(std::string_view dcs) {
  using terminal_pictures_detail::ReadNumber;
  DecodedImage image;
  if (dcs.substr(0, 2) != "\x1bP" || dcs.size() < 4 || dcs.substr(dcs.size() - 2) != "\x1b\\") {
    image.error = "not a DCS";
    return image;
  }
  std::size_t at = dcs.find('q');
  if (at == std::string_view::npos) {
    image.error = "no q";
    return image;
  }
  const std::string_view body = dcs.substr(0, dcs.size() - 2);
  ++at;
  if (at < body.size() && body[at] == '"') {
    ++at;
    int numbers[4] = {};
    for (int k = 0; k < 4; ++k) {
      numbers[k] = ReadNumber(body, at);
      if (k < 3 && at < body.size() && body[at] == ';') ++at;
    }
    if (numbers[0] != 1 || numbers[1] != 1) image.error = "pixels not square";
    image.width = numbers[2];
    image.height = numbers[3];
  } else {
    image.error = "no raster attributes";
    return image;
  }
  image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height), -1);
  int x = 0, y = 0, colour = 0;
  while (at < body.size()) {
    const char c = body[at];
    if (c == '#') {
      ++at;
      colour = ReadNumber(body, at);
      if (at < body.size() && body[at] == ';') {
        ++at;
        const int system = ReadNumber(body, at);
        int values[3] = {};
        for (int& value : values) {
          if (at < body.size() && body[at] == ';') ++at;
          value = ReadNumber(body, at);
        }
        if (system != 2) image.error = "colour not RGB";
        image.registers[colour] = terminal_pictures_detail::FromPercent(values[0], values[1], values[2]);
      } else if (image.registers.count(colour) == 0) {
        image.error = "colour " + std::to_string(colour) + " used before it was defined";
      }
      continue;
    }
    int repeat = 1;
    if (c == '!') {
      ++at;
      repeat = ReadNumber(body, at);
      if (at >= body.size()) break;
    }
    const char sixel = body[at++];
    if (sixel == '$') {
      x = 0;
    } else if (sixel == '-') {
      x = 0;
      y += 6;
    } else if (sixel >= '?' && sixel <= '~') {
      const int bits = sixel - '?';
      for (int k = 0; k < repeat; ++k, ++x) {
        for (int bit = 0; bit < 6; ++bit) {
          if (!(bits & (1 << bit))) continue;
          if (x >= image.width || y + bit >= image.height) {
            image.error = "pixel outside the image";
            continue;
          }
          image.pixels[static_cast<std::size_t>((y + bit) * image.width + x)] = colour;
        }
      }
    } else {
      image.error = std::string("unexpected byte ") + std::to_string(static_cast<unsigned char>(sixel));
    }
  }
  return image;
}

namespace terminal_pictures_detail {

inline std::vector<unsigned char> FromBase64(std::string_view text) {
  std::vector<unsigned char> out;
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else
      continue;  // '=' and anything else
    group = group << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(group >> bits));
    }
  }
  return out;
}

}  // namespace terminal_pictures_detail

// Decodes a PNG held in memory into 0xRRGGBB pixels.
inline DecodedImage DecodePng(const std::vector<unsigned char>& png) {
  DecodedImage image;
  png_image reader;
  std::memset(&reader, 0, sizeof reader);
  reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&reader, png.data(), png.size())) {
    image.error = "not a PNG";
    return image;
  }
  reader.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(reader));
  if (!png_image_finish_read(&reader, nullptr, rgb.data(), 0, nullptr)) {
    image.error = "PNG unreadable";
    png_image_free(&reader);
    return image;
  }
  image.width = static_cast<int>(reader.width);
  image.height = static_cast<int>(reader.height);
  image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::int64_t>(rgb[3 * i]) << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
  png_image_free(&reader);
  return image;
}

// What a stream of terminal output draws: the images in order, each with
// the cell the cursor stood in (from the last ESC [ row ; column H before
// it), and the kitty images deleted on the way.
struct TerminalImage {
  int row = 0, column = 0;  // from 1
  bool kitty = false;
  unsigned id = 0;   // kitty: its number
  std::string keys;  // kitty: the keys of its first chunk
  DecodedImage image;
};
struct TerminalPictures {
  std::vector<TerminalImage> images;
  std::vector<unsigned> deleted;  // kitty images deleted by number
  int deletedAll = 0;             // kitty deletions of every image
  std::string errors;
};

inline TerminalPictures ReadTerminalPictures(std::string_view out) {
  TerminalPictures read;
  int row = 0, column = 0;
  std::string payload, keys;
  for (std::size_t at = 0; at < out.size(); ++at) {
    if (out[at] != '\x1b' || at + 1 >= out.size()) continue;
    const char kind = out[at + 1];
    if (kind == '[') {
      std::size_t end = at + 2;
      while (end < out.size() && !(out[end] >= '@' && out[end] <= '~')) ++end;
      if (end < out.size() && out[end] == 'H') {
        std::size_t k = at + 2;
        row = terminal_pictures_detail::ReadNumber(out, k);
        if (k < out.size() && out[k] == ';') ++k;
        column = terminal_pictures_detail::ReadNumber(out, k);
      }
      at = end;
      continue;
    }
    if (kind != 'P' && kind != '_') continue;
    const std::size_t end = out.find("\x1b\\", at + 2);
    if (end == std::string_view::npos) {
      read.errors += "an unended string; ";
      break;
    }
    const std::string_view whole = out.substr(at, end + 2 - at);
    if (kind == 'P') {
      TerminalImage image{row, column, false, 0, {}, DecodeSixel(whole)};
      if (!image.image.error.empty()) read.errors += "sixel: " + image.image.error + "; ";
      read.images.push_back(std::move(image));
    } else if (whole.substr(0, 3) == "\x1b_G") {
      const std::string_view body = whole.substr(3, whole.size() - 5);
      const std::size_t semicolon = body.find(';');
      const std::string_view control = body.substr(0, semicolon);
      const std::string_view data =
          semicolon == std::string_view::npos ? std::string_view() : body.substr(semicolon + 1);
      if (control.find("a=d") != std::string_view::npos) {
        const std::size_t id = control.find("i=");
        if (control.find("d=A") != std::string_view::npos)
          ++read.deletedAll;
        else if (id != std::string_view::npos)
          read.deleted.push_back(static_cast<unsigned>(std::atoi(std::string(control.substr(id + 2)).c_str())));
      } else {
        if (control.find("a=T") != std::string_view::npos) {
          keys = std::string(control);
          payload.clear();
        }
        payload += data;
        if (control.find("m=0") != std::string_view::npos) {
          TerminalImage image{row, column, true, 0, keys, DecodePng(terminal_pictures_detail::FromBase64(payload))};
          const std::size_t id = keys.find("i=");
          if (id != std::string::npos) image.id = static_cast<unsigned>(std::atoi(keys.c_str() + id + 2));
          if (!image.image.error.empty()) read.errors += "kitty: " + image.image.error + "; ";
          read.images.push_back(std::move(image));
        }
      }
    }
    at = end + 1;
  }
  return read;
}

// The terminal's pixels: cells of cellWidth × cellHeight, each image drawn
// from the top left corner of its cell. Sixel registers are taken as they
// are (the palette index); kitty pixels as their RGB.
struct TerminalCanvas {
  int width, height, cellWidth, cellHeight;
  std::vector<std::int64_t> pixels;  // -1: nothing drawn

  TerminalCanvas(int columns, int rows, int cellW, int cellH)
      : width(columns * cellW),
        height(rows * cellH),
        cellWidth(cellW),
        cellHeight(cellH),
        pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), -1) {}

  // Draws the images; false with `why` when one reaches beyond the canvas.
  bool Draw(const TerminalPictures& pictures, std::string& why) {
    for (const TerminalImage& placed : pictures.images) {
      const int left = (placed.column - 1) * cellWidth, top = (placed.row - 1) * cellHeight;
      for (int y = 0; y < placed.image.height; ++y) {
        for (int x = 0; x < placed.image.width; ++x) {
          const std::int64_t value = placed.image.At(x, y);
          if (value < 0) continue;
          if (left + x >= width || top + y >= height || left < 0 || top < 0) {
            why = "an image reaches beyond the terminal";
            return false;
          }
          pixels[static_cast<std::size_t>((top + y) * width + left + x)] = value;
        }
      }
    }
    return true;
  }
  std::int64_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
