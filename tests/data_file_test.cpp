// The measurement data file byte for byte: header, rows and summary in
// run-time and clock mode, and an earlier file of the same name set aside
// with its picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "time/time_base.h"
#include "state/logger_state.h"
#include "pc/clock.h"
#include "pc/failure.h"
#include "pc/files.h"
#include "hosts/sim/sim_host.h"
#include "recording/recording.h"
#include "support/example_files.h"
#include "support/scenario.h"

namespace {

// Another program's hold on a file, as a running recording holds its data
// file; none for an empty name.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(const std::string& name) {
    if (name.empty()) return;
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << name;
  }
  ~HeldElsewhere() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;

 private:
  int fd_ = -1;
};

class DataFileTest : public ::testing::Test {
 protected:
  LoggerState logger;       // the records the procedures under test are given
  FileStepState fileSteps;
  explicit DataFileTest(WallTime start = WallTime{2003, 12, 21, 16, 53, 7, 0}) : host(start) {
    SetHost(&host);
    ResetClock();
    StartUpValues(logger);
    logger.settings.title = "Akku-Test";
    logger.reading.modeText = "DC ";
    logger.reading.unitText = " V ";
    logger.settings.intervalSeconds = 20;
  }
  ~DataFileTest() override {
    host.ClearFileFaults();
    CloseAllFiles();
  }

  // Fresh state for a further recording in the same test.
  void NextRecording(const Text& title) {
    StartUpValues(logger);
    logger.settings.title = title;
    logger.reading.modeText = "DC ";
    logger.reading.unitText = " V ";
    logger.settings.intervalSeconds = 5;
  }

  void Advance(double seconds) {
    host.SleepUntil(host.now() + static_cast<std::int64_t>(seconds * SimHost::kSecond), false, false);
  }

  // A recording driven as the recording loop drives it: one sample every
  // interval, then the summary; the file is closed as the end of the
  // program closes it.
  void Record(const std::vector<float>& readings) {
    OpenDataFile(logger.files, fileSteps, logger.settings, logger.reading);
    for (float reading : readings) {
      logger.clock.elapsedSeconds = logger.progress.sampleCount * logger.settings.intervalSeconds;
      logger.clock.elapsedText = FormatElapsed(logger.clock.elapsedSeconds);
      logger.clock.clockText = SystemTimeText();
      logger.reading.currentValue = reading;
      UpdateStatistics(logger.stats, logger.reading.currentValue, logger.progress.sampleCount, logger.settings, logger.clock);
      WriteDataRow(logger.settings, logger.reading, logger.clock, logger.files, fileSteps);
      ++logger.progress.sampleCount;
      Advance(logger.settings.intervalSeconds);
    }
    WriteFileSummary(logger.settings, logger.stats, fileSteps);
    CloseChannel(FileChannel::DataFile);
  }

  ScratchDirectory dir;
  SimHost host;
};

TEST_F(DataFileTest, RunTimeExampleFile) {
  Record({1.5f, 2, 1.25f, 1.25f});
  EXPECT_EQ(logger.files.dataFileName, "12211653.txt");
  EXPECT_EQ(dir.Read("12211653.txt"),
            kRunTimeExampleFile);
}

class ClockDataFileTest : public DataFileTest {
 protected:
  ClockDataFileTest() : DataFileTest(WallTime{2003, 12, 21, 23, 59, 20, 0}) { logger.settings.timeBase = TimeBase::ClockTime; }
};

TEST_F(ClockDataFileTest, ClockExampleFileAcrossMidnight) {
  Record({1.5f, 2, 1.25f, 1.25f});
  EXPECT_EQ(logger.files.dataFileName, "12212359.txt");
  EXPECT_EQ(dir.Read("12212359.txt"),
            kClockExampleFile);
}

// The row written for one sample, without its line end.
std::string LastRow(const std::string& file) {
  std::size_t end = file.rfind("\r\n");
  std::size_t begin = file.rfind("\r\n", end - 1) + 2;
  return file.substr(begin, end - begin);
}

TEST_F(DataFileTest, RowNumberForms) {
  struct Case {
    std::int32_t seconds;
    float value;
    const char* row;
  };
  const Case cases[] = {
      {0, 0.5f, "0\t.5"},
      {20, -1.5f, "20\t-1.5"},
      {40, -0.25f, "40\t-.25"},
      {60, 0, "60\t0"},
      {80, 12345678, "80\t1.234568E+07"},
      {100, 10000000, "100\t1E+07"},
      {120, 0.00000015f, "120\t1.5E-07"},
      {86400, 1234567.5f, "86400\t1234568"},
      {10000000, 2, "10000000\t2"},
  };
  OpenDataFile(logger.files, fileSteps, logger.settings, logger.reading);
  for (const Case& c : cases) {
    logger.clock.elapsedSeconds = c.seconds;
    logger.reading.currentValue = c.value;
    WriteDataRow(logger.settings, logger.reading, logger.clock, logger.files, fileSteps);
    EXPECT_EQ(LastRow(dir.Read(logger.files.dataFileName)), c.row) << "value " << c.value << " at " << c.seconds;
  }
}

TEST_F(DataFileTest, SummaryOfAMinimumInTheFirstSampleAndNegativeExtremes) {
  Record({-2.5f, -1, -0.5f});
  std::string file = dir.Read(logger.files.dataFileName);
  EXPECT_NE(file.find("\r\n\r\n; Minimalwert -2.5 bei  0 Sekunden\r\n"
                      "; Maximalwert -.5 bei  40 Sekunden\r\n"
                      "; Mittelwert  -1.333333"),
            std::string::npos)
      << file;
  EXPECT_EQ(file.substr(file.size() - 9), "-1.333333") << "no line end after the mean";
}

TEST_F(DataFileTest, EarlierRecordingOfTheSameMinuteIsSetAside) {
  Record({1});
  std::string first = dir.Read("12211653.txt");
  NextRecording("Zweite");
  Record({2});  // 16:53:27
  std::string second = dir.Read("12211653.txt");
  NextRecording("Dritte");
  Record({3});  // 16:53:32

  EXPECT_EQ(logger.files.dataFileName, "12211653.txt");
  EXPECT_EQ(dir.Read("12211653-1.txt"), first);
  EXPECT_EQ(dir.Read("12211653-2.txt"), second);
  std::string third = dir.Read("12211653.txt");
  EXPECT_NE(third.find("; Dritte\r\n"), std::string::npos) << third;
  EXPECT_NE(third.find("angelegt 21-12-2003, 16:53:32 Uhr"), std::string::npos) << third;
  EXPECT_FALSE(dir.Exists("12211653-3.txt"));
}

TEST_F(DataFileTest, SetAsideTakesTheFirstFreeNumber) {
  for (const char* name : {"12211653.txt", "12211653-1.txt", "12211653-3.txt"}) {
    CreateFileChannel(FileChannel::DataFile, name);
    WriteChannel(FileChannel::DataFile, name);
    CloseChannel(FileChannel::DataFile);
  }
  Record({1});
  EXPECT_EQ(dir.Read("12211653-1.txt"), "12211653-1.txt");
  EXPECT_EQ(dir.Read("12211653-2.txt"), "12211653.txt");
  EXPECT_EQ(dir.Read("12211653-3.txt"), "12211653-3.txt");
}

// What the directory holds: each name with its content, the new data file
// as "new", a symbolic link as "-> target".
std::map<std::string, std::string> DirectoryHoldings(const ScratchDirectory& dir) {
  std::map<std::string, std::string> holdings;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink())
      holdings[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    else
      holdings[name] = dir.Read(name).starts_with("; Messdaten-Datei") ? "new" : dir.Read(name);
  }
  return holdings;
}

// The picture of an earlier recording of the same minute goes where its
// data file goes, under the same number. A recording still running (its
// data file held by another Qelvo) keeps its names: the new one takes the
// free number.
TEST_F(DataFileTest, EarlierPictureMovesAsideWithItsDataFile) {
  using Holdings = std::map<std::string, std::string>;
  struct Case {
    const char* label;
    std::vector<std::string> earlier;  // files holding their own name
    bool pictureIsALink;
    bool firstRunning;  // another program holds the first of `earlier`
    const char* name;   // the new recording's data file
    Holdings after;
  };
  const Case cases[] = {
      {"data file and picture", {"12211653.txt", "12211653.png"}, false, false, "12211653.txt",
       {{"12211653.txt", "new"}, {"12211653-1.txt", "12211653.txt"}, {"12211653-1.png", "12211653.png"}}},
      {"a number taken by a picture alone", {"12211653.txt", "12211653.png", "12211653-1.png"}, false, false,
       "12211653.txt",
       {{"12211653.txt", "new"},
        {"12211653-1.png", "12211653-1.png"},
        {"12211653-2.txt", "12211653.txt"},
        {"12211653-2.png", "12211653.png"}}},
      {"a data file without picture", {"12211653.txt"}, false, false, "12211653.txt",
       {{"12211653.txt", "new"}, {"12211653-1.txt", "12211653.txt"}}},
      {"a picture without data file", {"12211653.png"}, false, false, "12211653.txt",
       {{"12211653.txt", "new"}, {"12211653-1.png", "12211653.png"}}},
      {"a link for a picture stays", {"12211653.txt"}, true, false, "12211653.txt",
       {{"12211653.txt", "new"}, {"12211653-1.txt", "12211653.txt"}, {"12211653.png", "-> elsewhere.png"}}},
      {"a running recording keeps its files", {"12211653.txt", "12211653.png"}, false, true, "12211653-1.txt",
       {{"12211653.txt", "12211653.txt"}, {"12211653.png", "12211653.png"}, {"12211653-1.txt", "new"}}},
      {"beside a running one, an ended one keeps its number",
       {"12211653.txt", "12211653-1.txt", "12211653-2.png"}, false, true, "12211653-3.txt",
       {{"12211653.txt", "12211653.txt"},
        {"12211653-1.txt", "12211653-1.txt"},
        {"12211653-2.png", "12211653-2.png"},
        {"12211653-3.txt", "new"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(entry.path());
    for (const std::string& name : c.earlier) {
      CreateFileChannel(FileChannel::DataFile, name);
      WriteChannel(FileChannel::DataFile, name);
      CloseChannel(FileChannel::DataFile);
    }
    if (c.pictureIsALink) std::filesystem::create_symlink("elsewhere.png", "12211653.png");
    const HeldElsewhere running(c.firstRunning ? c.earlier.front() : std::string());
    NextRecording("Neu");
    ASSERT_NO_THROW(OpenDataFile(logger.files, fileSteps, logger.settings, logger.reading));
    EXPECT_EQ(logger.files.dataFileName, c.name);
    EXPECT_EQ(fileSteps.dataFile, FileIdentityOf(c.name));
    EXPECT_TRUE(FileHeldElsewhere(c.name)) << "the new recording holds its file";
    CloseChannel(FileChannel::DataFile);
    EXPECT_EQ(DirectoryHoldings(dir), c.after);
  }
}

TEST_F(DataFileTest, RowsReachTheDiskAsTheyAreWritten) {
  OpenDataFile(logger.files, fileSteps, logger.settings, logger.reading);
  logger.reading.currentValue = 1.5f;
  WriteDataRow(logger.settings, logger.reading, logger.clock, logger.files, fileSteps);
  // Still open: the header and the row are already on disk.
  std::string file = dir.Read(logger.files.dataFileName);
  EXPECT_EQ(file.substr(file.size() - 7), "0\t1.5\r\n");
  EXPECT_TRUE(ChannelOpen(FileChannel::DataFile));
}

// A data file that could not be made: every row and the summary report
// what kept it from being made, and the next recording starts afresh.
TEST_F(DataFileTest, FailureOfTheFileIsWhatItsRowsReport) {
  auto numberOf = [](auto write) {
    try {
      write();
    } catch (const Failure& failure) {
      return failure.number;
    }
    return FailureNumber::IllegalFunctionCall;
  };
  host.InjectFileFault(FileOperation::Open, EACCES);
  EXPECT_EQ(numberOf([this] { OpenDataFile(logger.files, fileSteps, logger.settings, logger.reading); }),
            FailureNumber::PermissionDenied);
  host.ClearFileFaults();
  EXPECT_EQ(numberOf([this] { WriteDataRow(logger.settings, logger.reading, logger.clock, logger.files, fileSteps); }),
            FailureNumber::PermissionDenied);
  EXPECT_EQ(numberOf([this] { WriteFileSummary(logger.settings, logger.stats, fileSteps); }), FailureNumber::PermissionDenied);
  EXPECT_FALSE(dir.Exists("12211653.txt"));

  NextRecording("Wieder");
  Record({1});
  EXPECT_EQ(DataRows(dir.Read("12211653.txt")), std::vector<std::string>{"0\t1"});
}

}  // namespace
