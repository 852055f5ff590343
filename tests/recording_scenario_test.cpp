// Whole recordings through the real flow: the example files byte for byte
// on a simulated Metex meter, in run-time mode and in clock mode across
// midnight; a second run in the same minute; the picture of the graph.
#include <gtest/gtest.h>
#include <png.h>

#include <memory>
#include <string>
#include <vector>

#include "flow/program_flow.h"
#include "state/logger_state.h"
#include "hosts/sim/sim_host.h"
#include "support/example_files.h"
#include "support/scenario.h"
#include "support/sim_meters.h"

namespace {

// A Metex meter reading 1.5 at the start, 2 from 10 s and 1.25 from 30 s
// after the recording started (each reply answers the request of the
// previous second, so the samples at 0, 20, 40 and 60 s carry 1.5, 2, 1.25
// and 1.25).
std::shared_ptr<SimMetexMeter> AkkuMeter(std::shared_ptr<double> start) {
  MetexMeterOptions options;
  options.mode = "DC ";
  options.unit = " V ";
  options.curve = [start](double seconds) {
    double since = seconds - *start;
    return since < 10 ? 1.5 : since < 30 ? 2.0 : 1.25;
  };
  return std::make_shared<SimMetexMeter>(options);
}

std::string RecordAkkuTest(SimHost& host, const std::string& timeBase, ScratchDirectory& dir) {
  auto start = std::make_shared<double>(1e9);
  ConnectToCom1(host, AkkuMeter(start));
  TypeParameters(host, {"1", "", "", "20", timeBase, "Akku-Test"});
  host.Keys("3");                 // Metex at 9600 baud
  host.Keys("1");                 // COM1
  host.Keys("\r", 0.8);           // start the recording
  host.Check([start](SimHost& h) { *start = h.Seconds(); });
  host.Keys("e", 70);             // leave the final figures
  host.Keys("n");                 // keep the file
  EXPECT_EQ(host.Run(RunProgram), 0);
  return dir.Read(logger.files.dataFileName);
}

TEST(RecordingScenario, RunTimeExampleFile) {
  ScratchDirectory dir;
  SimHost host(WallTime{2003, 12, 21, 16, 53, 5, 800'000'000});
  std::string file = RecordAkkuTest(host, "", dir);
  EXPECT_EQ(logger.files.dataFileName, "12211653.txt");
  EXPECT_EQ(file,
            kRunTimeExampleFile);
}

TEST(RecordingScenario, ClockExampleFileAcrossMidnight) {
  ScratchDirectory dir;
  SimHost host(WallTime{2003, 12, 21, 23, 59, 19, 200'000'000});
  std::string file = RecordAkkuTest(host, "u", dir);
  EXPECT_EQ(logger.files.dataFileName, "12212359.txt");
  EXPECT_EQ(file,
            kClockExampleFile);
}

}  // namespace

namespace {

// A short recording on the simulation, as one program run.
std::string RecordSimulation(const WallTime& start, const std::string& title) {
  SimHost host(start);
  TypeParameters(host, {"1", "", "", "30", "", title});
  host.Keys("\r");       // simulation
  host.Keys("\r", 0.5);  // start
  host.Keys("e", 65);
  host.Keys("n");
  EXPECT_EQ(host.Run(RunProgram), 0);
  return logger.files.dataFileName;
}

TEST(RecordingScenario, ASecondRunInTheSameMinuteKeepsTheFirstFile) {
  ScratchDirectory dir;
  const WallTime start{2026, 12, 21, 14, 3, 0, 0};
  ASSERT_EQ(RecordSimulation(start, "Erste"), "12211403.txt");
  const std::string first = dir.Read("12211403.txt");
  ASSERT_EQ(RecordSimulation(start, "Zweite"), "12211403.txt");
  const std::string second = dir.Read("12211403.txt");
  EXPECT_EQ(dir.Read("12211403-1.txt"), first);
  EXPECT_THAT(first, ::testing::HasSubstr("; Erste\r\n"));
  EXPECT_THAT(second, ::testing::HasSubstr("; Zweite\r\n"));
  EXPECT_EQ(DataRows(second).size(), 3u);
  EXPECT_FALSE(dir.Exists("12211403-2.txt"));
}

}  // namespace

namespace {

// The picture after a recording whose readings climb out of the top of the
// graph: the dotted grid, and the curve cut at the viewport's upper edge.
TEST(RecordingScenario, PictureShowsTheGridAndTheClippedCurve) {
  ScratchDirectory dir;
  SimHost host;
  MetexMeterOptions options;
  options.curve = [](double seconds) { return seconds / 4; };  // 0..4 in the first 16 s, then beyond
  ConnectToCom1(host, std::make_shared<SimMetexMeter>(options));
  TypeParameters(host, {"1", "", "4", "1", "", "Bild"});
  host.Keys("3");
  host.Keys("1");
  host.Keys("\r", 0.5);
  host.Check([&dir](SimHost& h) { EXPECT_TRUE(h.SavePng(dir.path() + "/graph.png")); }, 70);
  host.Keys("e");
  host.Keys("n");
  ASSERT_EQ(host.Run(RunProgram), 0);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir.path() + "/graph.png").c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  ASSERT_EQ(image.width, 640u);
  ASSERT_EQ(image.height, 350u);
  auto pixel = [&](int x, int y) { return &rgb[(static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)) * 3]; };
  auto black = [&](int x, int y) { return pixel(x, y)[0] == 0 && pixel(x, y)[1] == 0 && pixel(x, y)[2] == 0; };
  // The viewport (39,14)-(639,307) is light green with a dotted grid.
  EXPECT_EQ(pixel(600, 200)[1], 0xFF);
  int gridDots = 0;
  for (int y = 14; y <= 307; ++y) gridDots += black(39 + 50, y);  // the first vertical grid line
  EXPECT_GT(gridDots, 60);
  EXPECT_LT(gridDots, 90);  // one pixel in four
  // At 8 s the reading is 2, half the range: the curve passes there.
  bool curveAtHalf = false;
  for (int x = 117; x <= 121; ++x)
    for (int y = 155; y <= 165; ++y) curveAtHalf = curveAtHalf || black(x, y);
  EXPECT_TRUE(curveAtHalf);
  // At 33 s the reading is far above the range: the column holds only the
  // dots of the horizontal grid lines, no curve.
  int column = 0;
  for (int y = 14; y <= 307; ++y) column += black(369, y);
  EXPECT_LE(column, 9);
}

}  // namespace
