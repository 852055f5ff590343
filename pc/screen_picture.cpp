#include "pc/screen_picture.h"

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/failure.h"
#include "pc/files.h"
#include "pc/screen_model.h"

namespace {

// The colour index of every pixel the adapter sent to the monitor: the
// pixel buffer in the graphics modes; in the text mode each cell's glyph in
// its foreground on its background.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> indices;
};

Frame TextFrame(const ScreenModel& screen) {
  const ModeGeometry& geometry = GeometryOf(ScreenMode::Text);
  Frame frame{geometry.width, geometry.height, {}};
  frame.indices.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height));
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = screen.At(row, column);
      const std::uint8_t* glyph = GlyphRows(cell.ch, geometry.cellHeight);
      for (int line = 0; line < geometry.cellHeight; ++line) {
        const int y = (row - 1) * geometry.cellHeight + line;
        std::uint8_t* out = &frame.indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) +
                                           static_cast<std::size_t>((column - 1) * 8)];
        for (int dot = 0; dot < 8; ++dot) out[dot] = (glyph[line] & (0x80 >> dot)) != 0 ? cell.fg & 15 : cell.bg & 15;
      }
    }
  }
  return frame;
}

Frame ScreenFrame(const ScreenModel& screen) {
  if (screen.mode == ScreenMode::Text) return TextFrame(screen);
  const std::size_t size = static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height);
  if (screen.width <= 0 || screen.height <= 0 || screen.pixels.size() != size)
    RaiseFailure(FailureNumber::IllegalFunctionCall, "the screen holds no picture");
  return Frame{screen.width, screen.height, screen.pixels};
}

// The frame at 4:3: each column repeated a whole number of times, each
// output row showing the screen row under its middle.
std::vector<std::uint8_t> Stretched(const Frame& frame) {
  const int columnFactor = kPictureWidth / frame.width;
  if (columnFactor < 1 || kPictureWidth % frame.width != 0)
    RaiseFailure(FailureNumber::IllegalFunctionCall, "a screen of that width does not stretch to the picture");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kPictureWidth) * kPictureHeight);
  for (int y = 0; y < kPictureHeight; ++y) {
    const int screenY = static_cast<int>((2 * static_cast<std::int64_t>(y) + 1) * frame.height / (2 * kPictureHeight));
    const std::uint8_t* in = &frame.indices[static_cast<std::size_t>(screenY) * static_cast<std::size_t>(frame.width)];
    std::uint8_t* row = &out[static_cast<std::size_t>(y) * kPictureWidth];
    for (int x = 0; x < kPictureWidth; ++x) row[x] = in[x / columnFactor];
  }
  return out;
}

// A PNG with the mode's palette (4 bits a pixel for 16 colours, 1 for 2).
Text EncodePng(ScreenMode mode, const std::vector<std::uint8_t>& indices) {
  const int colours = GeometryOf(mode).colours;
  std::vector<png_byte> colourMap;
  for (int index = 0; index < colours; ++index) {
    const std::uint32_t rgb = ColourRgb(mode, index);
    colourMap.push_back(static_cast<png_byte>(rgb >> 16));
    colourMap.push_back(static_cast<png_byte>(rgb >> 8));
    colourMap.push_back(static_cast<png_byte>(rgb));
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kPictureWidth;
  image.height = kPictureHeight;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(colours);
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  Text bytes(size, '\0');
  const bool encoded =
      png_image_write_to_memory(&image, bytes.data(), &size, 0, indices.data(), kPictureWidth, colourMap.data()) != 0;
  const std::string message = image.message;
  png_image_free(&image);
  if (!encoded) RaiseFailure(FailureNumber::IllegalFunctionCall, "the picture could not be encoded: " + message);
  bytes.resize(size);
  return bytes;
}

}  // namespace

void WriteScreenPicture(const Text& name) {
  const ScreenModel& screen = Screen();
  WriteNewFile(name, EncodePng(screen.mode, Stretched(ScreenFrame(screen))));
}
