#include "pc/screen_picture.h"

#include <cstdint>
#include <string>
#include <vector>

#include "pc/failure.h"
#include "pc/files.h"
#include "pc/png_writer.h"
#include "pc/screen_model.h"

namespace {

// The colour index of every pixel the adapter sent to the monitor, with the
// colours of its mode: the pixel buffer in the graphics modes; in the text
// mode each cell's glyph in its foreground on its background.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> indices;
  std::vector<std::uint32_t> palette;
};

std::vector<std::uint32_t> PaletteOf(ScreenMode mode) {
  std::vector<std::uint32_t> palette;
  for (int index = 0; index < GeometryOf(mode).colours; ++index) palette.push_back(ColourRgb(mode, index));
  return palette;
}

Frame TextFrame(const ScreenModel& screen) {
  const ModeGeometry& geometry = GeometryOf(ScreenMode::Text);
  Frame frame{geometry.width, geometry.height, {}, PaletteOf(ScreenMode::Text)};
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

bool HoldsPixels(const ScreenModel& screen) {
  return screen.mode != ScreenMode::Text && screen.width > 0 && screen.height > 0 &&
         screen.pixels.size() == static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height);
}

// The pixel buffer of a graphics mode, each index within the mode's
// colours as the adapter stores it.
Frame PixelFrame(const ScreenModel& screen) {
  Frame frame{screen.width, screen.height, screen.pixels, PaletteOf(screen.mode)};
  const auto planes = static_cast<std::uint8_t>(frame.palette.size() - 1);
  for (std::uint8_t& index : frame.indices) index &= planes;
  return frame;
}

// The frame at 4:3: each column repeated a whole number of times, each
// output row showing the screen row under its middle.
Frame Stretched(const Frame& frame) {
  const int columnFactor = kPictureWidth / frame.width;
  if (columnFactor < 1 || kPictureWidth % frame.width != 0)
    RaiseFailure(FailureNumber::IllegalFunctionCall, "a screen of that width does not stretch to the picture");
  Frame out{kPictureWidth, kPictureHeight, {}, frame.palette};
  out.indices.resize(static_cast<std::size_t>(kPictureWidth) * kPictureHeight);
  for (int y = 0; y < kPictureHeight; ++y) {
    const int screenY = static_cast<int>((2 * static_cast<std::int64_t>(y) + 1) * frame.height / (2 * kPictureHeight));
    const std::uint8_t* in = &frame.indices[static_cast<std::size_t>(screenY) * static_cast<std::size_t>(frame.width)];
    std::uint8_t* row = &out.indices[static_cast<std::size_t>(y) * kPictureWidth];
    for (int x = 0; x < kPictureWidth; ++x) row[x] = in[x / columnFactor];
  }
  return out;
}

PaletteImage ImageOf(const Frame& frame) { return PaletteImage{frame.width, frame.height, frame.indices, frame.palette}; }

}  // namespace

Text ScreenPicture() {
  const ScreenModel& screen = Screen();
  if (screen.mode != ScreenMode::Text && !HoldsPixels(screen))
    RaiseFailure(FailureNumber::IllegalFunctionCall, "the screen holds no picture");
  const Frame picture = Stretched(screen.mode == ScreenMode::Text ? TextFrame(screen) : PixelFrame(screen));
  std::string why;
  Text bytes = EncodePng(ImageOf(picture), why);
  if (bytes.empty()) RaiseFailure(FailureNumber::IllegalFunctionCall, "the picture could not be encoded: " + why);
  return bytes;
}

void WriteScreenPicture(const Text& name) { WriteNewFile(name, ScreenPicture()); }

Text ScreenPng(const ScreenModel& screen) {
  std::string why;
  return EncodePng(ImageOf(HoldsPixels(screen) ? PixelFrame(screen) : TextFrame(screen)), why);
}
