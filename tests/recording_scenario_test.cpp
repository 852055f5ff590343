// Whole recordings through the real flow on a simulated Metex meter: the
// example files, byte for byte, in run-time mode and in clock mode across
// midnight.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/logger_state.h"
#include "platform/sim_host.h"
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
  EXPECT_EQ(host.Run(), 0);
  return dir.Read(logger.dataFileName);
}

TEST(RecordingScenario, RunTimeExampleFile) {
  ScratchDirectory dir;
  SimHost host(WallTime{2003, 12, 21, 16, 53, 5, 800'000'000});
  std::string file = RecordAkkuTest(host, "", dir);
  EXPECT_EQ(logger.dataFileName, "12211653.txt");
  EXPECT_EQ(file,
            kRunTimeExampleFile);
}

TEST(RecordingScenario, ClockExampleFileAcrossMidnight) {
  ScratchDirectory dir;
  SimHost host(WallTime{2003, 12, 21, 23, 59, 19, 200'000'000});
  std::string file = RecordAkkuTest(host, "u", dir);
  EXPECT_EQ(logger.dataFileName, "12212359.txt");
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
  EXPECT_EQ(host.Run(), 0);
  return logger.dataFileName;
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
