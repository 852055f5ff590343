// The picture of the screen: stretched to 4:3 without smoothing in both
// graphics modes, the text mode drawn from its cells, and a file that is
// written whole or not at all.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "hosts/sim/sim_host.h"
#include "pc/console.h"
#include "pc/failure.h"
#include "pc/files.h"
#include "pc/screen_model.h"
#include "pc/screen_picture.h"
#include "support/png_picture.h"
#include "support/scenario.h"

namespace {


std::set<std::string> DirectoryEntries(const ScratchDirectory& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

class ScreenPictureTest : public ::testing::Test {
 protected:
  ScreenPictureTest() { SetHost(&host); }
  ~ScreenPictureTest() override { host.ClearFileFaults(); }

  ScratchDirectory dir;
  SimHost host;
};

// Each screen row carries its own number in binary in columns 0 to 8
// (colour 1 for a set bit), so every picture row tells which screen row it
// shows. Columns from 16 on show the colours of the mode in bands of 8.
TEST_F(ScreenPictureTest, RowsRepeatedToTheNearestColumnsDoubledColoursKept) {
  struct Case {
    ScreenMode mode;
    int height;
    int colours;
  };
  for (const Case& c : {Case{ScreenMode::Graphics350, 350, 16}, Case{ScreenMode::Graphics200, 200, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.height << " lines");
    SetScreenMode(c.mode);
    ScreenModel& screen = Screen();
    ASSERT_EQ(screen.height, c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < 640; ++x)
        screen.pixels[static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>(x < 9 ? (y >> x) & 1 : x < 16 ? 0 : (x / 8) % c.colours);
    std::filesystem::remove("screen.png");
    WriteScreenPicture("screen.png");
    const Picture picture = ReadPicture(dir.path() + "/screen.png");
    ASSERT_EQ(picture.width, kPictureWidth);
    ASSERT_EQ(picture.height, kPictureHeight);

    std::vector<int> shown;  // screen row shown by each picture row
    for (int y = 0; y < kPictureHeight; ++y) {
      int row = 0;
      for (int bit = 0; bit < 9; ++bit) {
        const std::uint32_t left = picture.At(2 * bit, y), right = picture.At(2 * bit + 1, y);
        ASSERT_EQ(left, right) << "column " << bit << " not doubled at picture row " << y;
        if (left == ColourRgb(c.mode, 1)) row |= 1 << bit;
        else ASSERT_EQ(left, 0u) << "a colour that is on no screen at " << 2 * bit << "," << y;
      }
      shown.push_back(row);
    }
    // From the first screen row to the last, each one in turn, each as
    // often as the 4:3 height allows (350 lines: 2 or 3 times, 200: 4 or 5).
    EXPECT_EQ(shown.front(), 0);
    EXPECT_EQ(shown.back(), c.height - 1);
    int run = 1;
    for (int y = 1; y <= kPictureHeight; ++y) {
      if (y < kPictureHeight && shown[y] == shown[y - 1]) {
        ++run;
        continue;
      }
      EXPECT_GE(run, kPictureHeight / c.height) << "screen row " << shown[y - 1];
      EXPECT_LE(run, kPictureHeight / c.height + 1) << "screen row " << shown[y - 1];
      if (y < kPictureHeight) {
        ASSERT_EQ(shown[y], shown[y - 1] + 1) << "picture row " << y;
      }
      run = 1;
    }
    // The colours exactly, sharp at each band's edge.
    for (int x = 32; x < kPictureWidth; ++x) {
      const int index = (x / 2 / 8) % c.colours;
      EXPECT_EQ(picture.At(x, 480), ColourRgb(c.mode, index)) << "x " << x;
    }
  }
}

TEST_F(ScreenPictureTest, TextModeIsDrawnFromItsCells) {
  SetScreenMode(ScreenMode::Text);
  SetCursor(3, 10);
  SetColors(14, 1);
  PrintText("A");
  WriteScreenPicture("text.png");
  const Picture picture = ReadPicture(dir.path() + "/text.png");
  ASSERT_EQ(picture.width, kPictureWidth);
  ASSERT_EQ(picture.height, kPictureHeight);
  // The cell at row 3, column 10 covers screen pixels x 72..79, y 28..41.
  const std::uint8_t* glyph = GlyphRows('A', 14);
  int dots = 0;
  for (int line = 0; line < 14; ++line) {
    const int y = ((2 * (28 + line) + 1) * kPictureHeight) / (2 * 350);  // the middle of that screen row's band
    for (int dot = 0; dot < 8; ++dot) {
      const bool set = (glyph[line] & (0x80 >> dot)) != 0;
      dots += set;
      EXPECT_EQ(picture.At(2 * (72 + dot), y), set ? kPalette[14] : kPalette[1]) << "line " << line << " dot " << dot;
    }
  }
  EXPECT_GT(dots, 10);
  EXPECT_EQ(picture.At(10, 10), kPalette[0]);
}

// A picture that cannot be written whole leaves nothing: neither a part
// under its name nor a temporary file; what held the name stays.
TEST_F(ScreenPictureTest, WrittenWholeOrNotAtAll) {
  struct Case {
    const char* label;
    void (*arrange)(SimHost& host);
    FailureNumber failure;
  };
  const Case cases[] = {
      {"disk full half-way", [](SimHost& host) { host.InjectFileFault(FileOperation::Write, ENOSPC, 200); },
       FailureNumber::DiskFull},
      {"rename refused", [](SimHost& host) { host.InjectFileFault(FileOperation::Rename, EACCES); },
       FailureNumber::PermissionDenied},
      {"temporary file not made", [](SimHost& host) { host.InjectFileFault(FileOperation::Open, EACCES); },
       FailureNumber::PermissionDenied},
      {"name held by a file",
       [](SimHost&) {
         CreateFileChannel(FileChannel::Brief, "bild.png");
         WriteChannel(FileChannel::Brief, "earlier");
         CloseChannel(FileChannel::Brief);
       },
       FailureNumber::FileAlreadyExists},
      {"name held by a dangling link", [](SimHost&) { ASSERT_EQ(::symlink("elsewhere.png", "bild.png"), 0); },
       FailureNumber::PathFileAccessError},
  };
  SetScreenMode(ScreenMode::Graphics350);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove("bild.png");
    c.arrange(host);
    const std::set<std::string> before = DirectoryEntries(dir);
    const std::string held = dir.Read("bild.png");
    try {
      WriteScreenPicture("bild.png");
      ADD_FAILURE() << "written";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number, c.failure) << failure.detail;
    }
    host.ClearFileFaults();
    EXPECT_EQ(DirectoryEntries(dir), before);
    EXPECT_EQ(dir.Read("bild.png"), held);
  }
  EXPECT_FALSE(std::filesystem::exists("elsewhere.png")) << "written through the link";

  // A temporary file left by a program killed while writing is not taken.
  std::filesystem::remove("bild.png");
  CreateFileChannel(FileChannel::Brief, ".bild.png.part");
  WriteChannel(FileChannel::Brief, "left over");
  CloseChannel(FileChannel::Brief);
  WriteScreenPicture("bild.png");
  EXPECT_EQ(ReadPicture(dir.path() + "/bild.png").width, kPictureWidth);
  EXPECT_EQ(dir.Read(".bild.png.part"), "left over");
  EXPECT_EQ(DirectoryEntries(dir), (std::set<std::string>{".bild.png.part", "bild.png"}));
}

}  // namespace
