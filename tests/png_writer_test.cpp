// The PNG writer shared by the picture of the final graph, the kitty images,
// the tests' screen pictures and the icons: the pixels come back as
// written, the palette decides the bits a pixel, and an image it cannot
// encode gives a reason and no bytes.
#include "pc/png_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/terminal_pictures.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& png) { return {png.begin(), png.end()}; }

// The bit depth and the colour type of a PNG from its header chunk (IHDR
// follows the 8-byte signature: length, type, width, height, then these).
int BitDepth(const std::string& png) { return png.size() > 25 ? static_cast<unsigned char>(png[24]) : -1; }
int ColourType(const std::string& png) { return png.size() > 25 ? static_cast<unsigned char>(png[25]) : -1; }

// A palette of `colours` distinct colours and an image that shows each of
// them, in turn, at its pixels.
struct Sample {
  int width, height;
  std::vector<std::uint32_t> palette;
  std::vector<std::uint8_t> indices;
};
Sample SampleOf(int width, int height, int colours) {
  Sample sample{width, height, {}, {}};
  for (int c = 0; c < colours; ++c) sample.palette.push_back(static_cast<std::uint32_t>(c << 16 | (255 - c) << 8 | (c * 7 & 255)));
  for (int i = 0; i < width * height; ++i) sample.indices.push_back(static_cast<std::uint8_t>((i * 7) % colours));
  return sample;
}

TEST(PngWriterTest, PixelsComeBackWithTheFewestBitsThePaletteAllows) {
  struct Case {
    int colours;
    int width, height;
    int bitDepth;
  } cases[] = {
      {1, 3, 2, 1},    {2, 17, 5, 1},    {3, 9, 9, 2},  {4, 1, 1, 2},
      {5, 31, 3, 4},   {16, 640, 8, 4},  {17, 7, 7, 8}, {256, 64, 16, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.colours << " colours, " << c.width << "×" << c.height);
    const Sample sample = SampleOf(c.width, c.height, c.colours);
    std::string why;
    const std::string png = EncodePng(PaletteImage{c.width, c.height, sample.indices, sample.palette}, why);
    ASSERT_FALSE(png.empty()) << why;
    EXPECT_EQ(ColourType(png), 3) << "a palette image";
    EXPECT_EQ(BitDepth(png), c.bitDepth);
    const DecodedImage decoded = DecodePng(Bytes(png));
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.width, c.width);
    ASSERT_EQ(decoded.height, c.height);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        if (decoded.At(x, y) != sample.palette[sample.indices[static_cast<std::size_t>(y * c.width + x)]]) ++wrong;
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PngWriterTest, AnImageItCannotEncodeGivesAReasonAndNoBytes) {
  const Sample sample = SampleOf(4, 4, 3);
  const std::vector<std::uint32_t> tooMany(257, 0xFFFFFF);
  const std::vector<std::uint8_t> beyond = {0, 1, 2, 3};
  struct Case {
    const char* name;
    PaletteImage image;
  } cases[] = {
      {"no pixels", {0, 4, {}, sample.palette}},
      {"a negative height", {4, -4, sample.indices, sample.palette}},
      {"fewer indices than pixels", {4, 5, sample.indices, sample.palette}},
      {"more indices than pixels", {4, 3, sample.indices, sample.palette}},
      {"no palette", {4, 4, sample.indices, {}}},
      {"more than 256 colours", {4, 4, sample.indices, tooMany}},
      {"an index beyond the palette", {2, 2, beyond, sample.palette}},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(EncodePng(c.image, why), "") << c.name;
    EXPECT_NE(why, "") << c.name;
  }
}

}  // namespace
