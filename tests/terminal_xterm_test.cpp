// The graph in a real xterm (as a VT340) on a virtual display, during a
// recording of the simulated meter: by itself the program finds that the
// xterm shows sixel images and draws the exact EGA picture, its grid of
// single-pixel dots and its curve; with --graphics braille it draws braille,
// the grid's dots in another colour than the curve's. The bytes a second
// each sends are measured and reported, not judged.
//
// With QELVO_SCREENSHOTS set to a directory, the xterm's window is left
// there as terminal-sixel.png and terminal-braille.png.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/scenario.h"
#include "support/xterm_session.h"

namespace {

constexpr std::uint32_t kLightGreen = 0x55FF55;  // the viewport's fill, colour 10
constexpr std::uint32_t kBlack = 0x000000;       // the grid and the curve, colour 0

// Sixel colours travel as whole percentages: a channel may come back one off.
bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 3) return false;
  }
  return true;
}

bool HasBraille(const std::string& out) {
  for (std::size_t at = out.find('\xe2'); at != std::string::npos; at = out.find('\xe2', at + 1))
    if (at + 1 < out.size() && (static_cast<unsigned char>(out[at + 1]) & 0xFC) == 0xA0) return true;
  return false;
}

void KeepPicture(const WindowPicture& picture, const char* name) {
  const char* directory = std::getenv("QELVO_SCREENSHOTS");
  if (directory == nullptr || *directory == '\0') return;
  std::vector<png_byte> rgb;
  for (std::uint32_t pixel : picture.rgb) {
    rgb.push_back(static_cast<png_byte>(pixel >> 16));
    rgb.push_back(static_cast<png_byte>(pixel >> 8));
    rgb.push_back(static_cast<png_byte>(pixel));
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  const std::string path = std::string(directory) + "/" + name;
  EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), picture.width * 3, nullptr)) << path;
  png_image_free(&image);
}

// A bounding box of the pixels that match.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};
template <typename Match>
Box BoxOf(const WindowPicture& picture, Match match) {
  Box box;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (!match(picture.At(x, y))) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// The largest 8-connected set of pixels of one colour inside the box.
template <typename Match>
int LargestPatch(const WindowPicture& picture, const Box& box, Match match) {
  std::vector<char> seen(picture.rgb.size(), 0);
  int largest = 0;
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x) {
      const std::size_t start = static_cast<std::size_t>(y * picture.width + x);
      if (seen[start] || !match(picture.rgb[start])) continue;
      std::vector<std::size_t> stack{start};
      seen[start] = 1;
      int size = 0;
      while (!stack.empty()) {
        const std::size_t at = stack.back();
        stack.pop_back();
        ++size;
        const int ax = static_cast<int>(at % static_cast<std::size_t>(picture.width));
        const int ay = static_cast<int>(at / static_cast<std::size_t>(picture.width));
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = ax + dx, ny = ay + dy;
            if (nx < box.left || nx > box.right || ny < box.top || ny > box.bottom) continue;
            const std::size_t next = static_cast<std::size_t>(ny * picture.width + nx);
            if (seen[next] || !match(picture.rgb[next])) continue;
            seen[next] = 1;
            stack.push_back(next);
          }
        }
      }
      largest = std::max(largest, size);
    }
  }
  return largest;
}

struct Recording {
  WindowPicture picture;
  std::string output;
  double bytesPerSecond = 0;
  int cellHeight = 0;  // of the xterm's cells, in pixels
};

// Sets up a recording of one minute from the simulated meter, waits until
// it has recorded a few samples, measures the bytes sent over ten more of
// them (one a second) and takes the window's picture.
void RecordInXterm(const std::vector<std::string>& options, Recording& recording) {
  const std::string missing = XtermSession::Missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  ScratchDirectory dir;
  XtermSession xterm(options, dir.path());
  ASSERT_EQ(xterm.why(), "");
  static const char* const kAnswers[][2] = {{"Bitte Laufzeit", "1\r"}, {"MINIMALwert", "0\r"},
                                            {"MAXIMALwert", "4\r"},    {"Aufzeichnungsintervall", "\r"},
                                            {"Zeitbasis", "l"},        {"Titel der Messreihe", "Xterm\r"},
                                            {"Typ wählen", "\r"}};
  for (const auto& [prompt, keys] : kAnswers) {
    ASSERT_TRUE(xterm.WaitFor(prompt)) << "not shown: " << prompt << "\n" << WithoutEscapes(xterm.Output());
    xterm.Type(keys);
  }
  // The graph screen stands (as a picture, or with its start prompt in
  // text) before the recording is started.
  const std::size_t before = xterm.BytesWritten();
  ASSERT_TRUE(xterm.WaitUntil([&] {
    const std::string out = xterm.Output().substr(before);
    return out.find("\x1bP") != std::string::npos ||
           WithoutEscapes(out).find("Aufzeichnung starten") != std::string::npos;
  })) << WithoutEscapes(xterm.Output());
  xterm.Type("\r");
  auto rows = [&] { return DataRows(dir.Read(DataFileName(dir))).size(); };
  ASSERT_TRUE(xterm.WaitUntil([&] { return rows() >= 3; })) << "no samples recorded";
  const std::size_t firstRows = rows();
  const std::uint64_t firstBytes = xterm.BytesWritten();
  ASSERT_TRUE(xterm.WaitUntil([&] { return rows() >= firstRows + 10; })) << "the recording stopped";
  recording.bytesPerSecond =
      static_cast<double>(xterm.BytesWritten() - firstBytes) / static_cast<double>(rows() - firstRows);
  recording.output = xterm.Output();
  recording.cellHeight = xterm.yPixels() / xterm.rows();
  recording.picture = xterm.Picture(dir.path() + "/window.xwd");
  ASSERT_EQ(recording.picture.error, "");
}

TEST(GraphInXterm, IsTheExactPictureInSixelImages) {
  Recording recording;
  RecordInXterm({}, recording);
  if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
  KeepPicture(recording.picture, "terminal-sixel.png");
  const WindowPicture& picture = recording.picture;
  std::cout << "sixel: " << recording.bytesPerSecond << " bytes a second\n";
  testing::Test::RecordProperty("sixel_bytes_per_second", std::to_string(static_cast<long>(recording.bytesPerSecond)));
  EXPECT_NE(recording.output.find("\x1bP"), std::string::npos) << "sixel images";
  EXPECT_FALSE(HasBraille(recording.output));

  // The viewport: 601 columns as on the screen, its 294 rows stretched
  // towards 4:3: 480 picture rows for the 350 where the 24 rows of cells
  // above the xterm's last one have room.
  const Box viewport = BoxOf(picture, [](std::uint32_t rgb) { return Near(rgb, kLightGreen); });
  ASSERT_GE(viewport.right, 0) << "no viewport fill";
  EXPECT_EQ(viewport.width(), 601);
  const int pictureHeight = std::min(480, 24 * recording.cellHeight);
  EXPECT_NEAR(viewport.height(), 294 * pictureHeight / 350, 2);

  // The grid: black dots one pixel wide between fill pixels, in columns 50
  // pixels apart (a vertical line every twelfth of 600).
  std::vector<int> dotsInColumn(static_cast<std::size_t>(picture.width), 0);
  int dots = 0;
  for (int y = viewport.top; y <= viewport.bottom; ++y) {
    for (int x = viewport.left + 1; x < viewport.right; ++x) {
      if (picture.At(x, y) != kBlack || !Near(picture.At(x - 1, y), kLightGreen) ||
          !Near(picture.At(x + 1, y), kLightGreen))
        continue;
      ++dots;
      ++dotsInColumn[static_cast<std::size_t>(x)];
    }
  }
  EXPECT_GT(dots, 500);
  for (int line = 1; line <= 11; ++line) {
    const int x = viewport.left + 50 * line;
    ASSERT_LT(x, picture.width);
    EXPECT_GT(dotsInColumn[static_cast<std::size_t>(x)], 60) << "grid line " << line << " at column " << x;
    EXPECT_LT(dotsInColumn[static_cast<std::size_t>(x + 1)], 30) << "grid line " << line << " is one pixel wide";
  }

  // The curve: a trace of black pixels, where the grid has only dots.
  EXPECT_GT(LargestPatch(picture, viewport, [](std::uint32_t rgb) { return rgb == kBlack; }), 30);
}

TEST(GraphInXterm, IsBrailleWhereAsked) {
  Recording recording;
  RecordInXterm({"--graphics", "braille"}, recording);
  if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
  KeepPicture(recording.picture, "terminal-braille.png");
  const WindowPicture& picture = recording.picture;
  std::cout << "braille: " << recording.bytesPerSecond << " bytes a second\n";
  testing::Test::RecordProperty("braille_bytes_per_second",
                                std::to_string(static_cast<long>(recording.bytesPerSecond)));
  EXPECT_TRUE(HasBraille(recording.output));
  EXPECT_EQ(recording.output.find("\x1bP"), std::string::npos) << "no sixel image";

  // The viewport in the xterm's own light green (colour 10): the most
  // frequent colour of the window's middle.
  std::map<std::uint32_t, int> counts;
  for (int y = picture.height / 4; y < picture.height / 2; ++y)
    for (int x = picture.width / 4; x < picture.width * 3 / 4; ++x) ++counts[picture.At(x, y)];
  std::uint32_t fill = 0;
  for (const auto& [rgb, count] : counts)
    if (count > counts[fill]) fill = rgb;
  ASSERT_NE(fill, kBlack);
  const Box viewport = BoxOf(picture, [&](std::uint32_t rgb) { return rgb == fill; });
  // The grid's dots in one colour, neither black nor the fill; the curve's
  // dots black, a trace of its own.
  std::map<std::uint32_t, int> dotColours;
  for (int y = viewport.top; y <= viewport.bottom; ++y)
    for (int x = viewport.left; x <= viewport.right; ++x)
      if (picture.At(x, y) != fill) ++dotColours[picture.At(x, y)];
  std::uint32_t grid = kBlack;
  for (const auto& [rgb, count] : dotColours)
    if (rgb != kBlack && (grid == kBlack || count > dotColours[grid])) grid = rgb;
  EXPECT_NE(grid, kBlack) << "grid dots in a colour of their own";
  EXPECT_GT(dotColours[grid], 300) << "grid dots";
  EXPECT_GT(dotColours[kBlack], 100) << "curve dots";
}

}  // namespace
