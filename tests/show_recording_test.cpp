// A recording shown again from its data file: recorded on the simulated
// host, then drawn by --show with the recording's Y range, the graph and
// the final figures are the recording's own, pixel for pixel; --png writes
// that picture without any screen; without a range the data's is taken.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/recording_again.h"
#include "flow/program_flow.h"
#include "flow/run.h"
#include "flow/show_recording.h"
#include "hosts/sim/sim_host.h"
#include "pc/screen_model.h"
#include "pc/screen_picture.h"
#include "recording/recording.h"
#include "support/example_files.h"
#include "support/own_environment.h"
#include "support/png_picture.h"
#include "support/pty_session.h"
#include "support/scenario.h"
#include "support/sim_meters.h"

namespace {

struct Recorded {
  std::string dataFile, picture;  // names in the scratch directory
  ScreenModel finalFigures;       // the screen as the final figures stood
};

// A recording of a Metex meter whose reading follows `curve` (seconds
// since the program started), with the dialog's answers.
Recorded Record(const WallTime& start, const std::string& minutes, const std::string& yMin, const std::string& yMax,
                const std::string& interval, const std::string& timeBase, std::function<double(double)> curve) {
  Recorded recorded;
  ::Run run;
  SimHost host(start);
  MetexMeterOptions options;
  options.mode = "DC ";
  options.unit = " mV";
  options.curve = std::move(curve);
  ConnectToCom1(host, std::make_shared<SimMetexMeter>(options));
  TypeParameters(host, {minutes, yMin, yMax, interval, timeBase, "Wieder gezeigt"});
  host.Keys("3");
  host.Keys("1");
  host.Keys("\r", 0.5);
  const double runSeconds = 60 * std::stod(minutes);
  host.Check([&](SimHost&) { recorded.finalFigures = Screen(); }, runSeconds + 8);
  host.Keys("e");
  host.Keys("n");
  EXPECT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  recorded.dataFile = run.logger.files.dataFileName;
  recorded.picture = run.logger.files.pictureFileName;
  return recorded;
}

// The screen --show leaves on the simulated host, and its picture.
ScreenModel Shown(const DataFileContents& file, float yMin, float yMax, std::string& picture) {
  ScreenModel screen;
  SimHost host;
  EXPECT_EQ(host.Run([&] {
    ShowRecording(file, yMin, yMax, false);
    screen = Screen();
    picture = ScreenPicture();
    return 0;
  }),
            0);
  return screen;
}

DataFileContents ReadBack(const ScratchDirectory& dir, const std::string& name) {
  DataFileRead read = ReadDataFile(dir.Read(name));
  EXPECT_TRUE(read.contents) << read.line << ": " << read.why;
  return read.contents ? *read.contents : DataFileContents{};
}

// The parts of the screen a recording and its showing share, as pixel
// rectangles of text cells: rows 1 to 23 (the title, the Y labels, the
// graph, the X labels), the final maximum on row 24 from column 27, the
// mean and the minimum on row 25; and the prompt beside them, which stands
// in the picture and alternates on the recording's screen.
struct CellRect {
  int firstRow, lastRow, firstColumn, lastColumn;
};
const std::vector<CellRect> kFigures = {{1, 23, 1, 80}, {24, 24, 27, 53}, {25, 25, 1, 53}};
const std::vector<CellRect> kFiguresAndPrompt = {{1, 23, 1, 80}, {24, 24, 27, 53}, {25, 25, 1, 53}, {25, 25, 56, 80}};

// Counts the pixels of the parts where `same` says the two differ.
int Differences(const ScreenModel& screen, const std::vector<CellRect>& parts,
                const std::function<bool(int x, int y)>& same) {
  const int cellHeight = screen.height / 25;
  int differ = 0;
  for (const CellRect& r : parts)
    for (int y = (r.firstRow - 1) * cellHeight; y < r.lastRow * cellHeight; ++y)
      for (int x = (r.firstColumn - 1) * 8; x < r.lastColumn * 8; ++x) differ += same(x, y) ? 0 : 1;
  return differ;
}

// The picture's pixel for screen pixel (x, y), as it stretches the screen.
std::uint32_t PictureAt(const Picture& picture, const ScreenModel& screen, int x, int y) {
  const int row = ((2 * y + 1) * picture.height) / (2 * screen.height);
  return picture.At(2 * x, row);
}

struct Case {
  const char* name;
  WallTime start;
  const char* minutes;
  const char* yMin;
  const char* yMax;
  const char* interval;
  const char* timeBase;
  std::function<double(double)> curve;
};

const Case kCases[] = {
    {"run time, a wave through the range", WallTime{2026, 12, 21, 14, 3, 0, 0}, "1", "-2", "3", "1", "",
     [](double t) { return 2.5 * std::sin(t / 6); }},
    {"run time, leaving the range", WallTime{2026, 12, 21, 14, 3, 0, 0}, "2", "0", "8", "5", "",
     [](double t) { return t / 12; }},
    {"clock time across midnight", WallTime{2026, 12, 21, 23, 59, 30, 0}, "1", "0", "20", "2", "u",
     [](double t) { return 10 + 8 * std::cos(t / 5); }},
};

TEST(ShowRecording, RedrawsTheRecordingsGraphPixelForPixel) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    const Recorded recorded = Record(c.start, c.minutes, c.yMin, c.yMax, c.interval, c.timeBase, c.curve);
    ASSERT_FALSE(recorded.dataFile.empty());
    const DataFileContents file = ReadBack(dir, recorded.dataFile);
    ASSERT_GT(file.rows.size(), 5u);
    std::string picture;
    const ScreenModel shown = Shown(file, std::stof(c.yMin), std::stof(c.yMax), picture);
    const ScreenModel& own = recorded.finalFigures;
    ASSERT_EQ(shown.mode, own.mode);
    ASSERT_EQ(shown.width, own.width);
    ASSERT_EQ(shown.height, own.height);
    EXPECT_EQ(Differences(own, kFigures, [&](int x, int y) { return shown.Pixel(x, y) == own.Pixel(x, y); }), 0);
    // The recording's picture file shows the same.
    const Picture written = ReadPicture(dir.path() + "/" + recorded.picture);
    ASSERT_EQ(written.width, kPictureWidth);
    EXPECT_EQ(Differences(own, kFiguresAndPrompt,
                          [&](int x, int y) {
                            return PictureAt(written, own, x, y) == ColourRgb(shown.mode, shown.Pixel(x, y));
                          }),
              0);
  }
}

// qelvo with the arguments, without a terminal: its status.
int RunQelvo(const std::string& arguments) {
  const std::string command =
      OwnEnvironmentCommand() + QELVO_BINARY + " " + arguments + " </dev/null >qelvo-out.txt 2>qelvo-err.txt";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --png draws through the same screen model without any screen: the
// picture is the one --show draws, byte for byte, and so the recording's.
TEST(ShowRecording, PngWritesThePictureWithoutAScreen) {
  ScratchDirectory dir;
  const Case& c = kCases[0];
  const Recorded recorded = Record(c.start, c.minutes, c.yMin, c.yMax, c.interval, c.timeBase, c.curve);
  std::string picture;
  Shown(ReadBack(dir, recorded.dataFile), std::stof(c.yMin), std::stof(c.yMax), picture);
  ASSERT_FALSE(picture.empty());

  ASSERT_EQ(RunQelvo("--show " + recorded.dataFile + " --y-min -2 --y-max 3 --png again.png"), 0)
      << dir.Read("qelvo-err.txt");
  EXPECT_EQ(dir.Read("again.png"), picture);
  EXPECT_EQ(dir.Read("qelvo-out.txt"), "");
  EXPECT_EQ(dir.Read("qelvo-err.txt"), "");
  // Written again over the earlier picture, nothing left beside it.
  ASSERT_EQ(RunQelvo("--png again.png --show=" + recorded.dataFile + " --y-min=-2 --y-max=3"), 0);
  EXPECT_EQ(dir.Read("again.png"), picture);

  struct Refusal {
    std::string arguments;
    const char* says;
  };
  const Refusal refusals[] = {
      {"--show missing.txt --png x.png", "qelvo: missing.txt: No such file or directory\n"},
      {"--show qelvo-out.txt --png x.png", "qelvo: qelvo-out.txt: line 1: an empty file, not a Qelvo data file\n"},
      {"--show " + recorded.dataFile + " --png no/such/dir/x.png", "qelvo: --png no/such/dir/x.png: No such file or directory\n"},
      {"--png x.png", "qelvo: --png needs --show FILE.txt\nTry 'qelvo --help'.\n"},
      // Without --show the Y bounds answer the parameter dialog.
      {"--y-max 3 --y-min 5", "qelvo: --y-max 3: the Y maximum is above the Y minimum 5\n"},
      {"--show a.txt --y-min 1000", "qelvo: --y-min 1000: the Y minimum is a number up to 998\nTry 'qelvo --help'.\n"},
      {"--show a.txt --y-max 1e3", "qelvo: --y-max 1e3: the Y maximum is a number up to 999\nTry 'qelvo --help'.\n"},
      {"--show a.txt --y-max 2,5", "qelvo: bad value for --y-max: 2,5\nTry 'qelvo --help'.\n"},
      {"--show a.txt --y-min 3 --y-max 3", "qelvo: --y-max must be above --y-min\nTry 'qelvo --help'.\n"},
      {"--show a.txt --export csv a.txt", "qelvo: --export and --show exclude each other\nTry 'qelvo --help'.\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.arguments);
    EXPECT_EQ(RunQelvo(r.arguments), 2);
    EXPECT_EQ(dir.Read("qelvo-err.txt"), r.says);
  }
  EXPECT_FALSE(dir.Exists("x.png"));
}

// On a terminal the graph stands, its final figures beside the prompt,
// until the end key.
TEST(ShowRecording, ShowsTheGraphOnATerminalUntilTheEndKey) {
  ScratchDirectory dir;
  std::ofstream("12211653.txt", std::ios::binary) << kRunTimeExampleFile;
  Session session({"--show", "12211653.txt", "--graphics", "braille"}, dir.path());
  EXPECT_TRUE(session.WaitFor("DC(V)")) << session.Tail();
  EXPECT_TRUE(session.WaitFor("Akku-Test")) << session.Tail();
  EXPECT_TRUE(session.WaitFor("Max2.000Vbei00:00:20")) << session.Tail();
  EXPECT_TRUE(session.WaitFor("Programmbeenden:[e]")) << session.Tail();
  session.Type("x");  // not an end key
  EXPECT_TRUE(session.WaitFor("Tabellesichern:[Druck]")) << session.Tail();
  EXPECT_TRUE(session.child.Running());
  session.Type("e");
  EXPECT_EQ(session.WaitExit(), 0) << session.Tail();
}

// Without a range the data's lowest and highest values bound the graph,
// a little apart when they are the same.
TEST(ShowRecording, TakesTheRangeFromTheData) {
  struct RangeCase {
    std::string rows;
    float yMin, yMax;
  };
  const RangeCase cases[] = {
      {"0\t1.5\r\n20\t-2\r\n40\t7.25\r\n", -2.0f, 7.25f},
      {"0\t5\r\n20\t5\r\n", 4.5f, 5.5f},
      {"0\t-5\r\n", -5.5f, -4.5f},
      {"0\t0\r\n20\t0\r\n", -1.0f, 1.0f},
      {"0\tINF\r\n20\t2\r\n40\t3\r\n", 2.0f, 3.0f},
      {"", 0.0f, 1.0f},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.rows);
    const DataFileRead read = ReadDataFile(
        "; Messdaten-Datei des Programms Qelvo 1.34; angelegt 21-12-2003, 16:53:07 Uhr\r\n\r\n; T\r\n\r\n"
        ";Sek.\t DC ( V )\r\n\r\n" +
        c.rows);
    ASSERT_TRUE(read.contents);
    float yMin = 0, yMax = 0;
    DataRange(*read.contents, yMin, yMax);
    EXPECT_FLOAT_EQ(yMin, c.yMin);
    EXPECT_FLOAT_EQ(yMax, c.yMax);
  }
}

// One bound given: the other is the data's, or moves away from the one
// given when the data leave no room.
TEST(ShowRecording, OneBoundGivenKeepsTheOtherFromTheData) {
  ScratchDirectory dir;
  std::ofstream("a.txt", std::ios::binary)
      << "; Messdaten-Datei des Programms Qelvo 1.34; angelegt 21-12-2003, 16:53:07 Uhr\r\n\r\n; T\r\n\r\n"
         ";Sek.\t DC ( V )\r\n\r\n0\t1\r\n20\t4\r\n";
  struct BoundCase {
    std::optional<float> yMin, yMax;
    float expectedMin, expectedMax;
  };
  const BoundCase cases[] = {
      {0.0f, std::nullopt, 0.0f, 4.0f},
      {std::nullopt, 10.0f, 1.0f, 10.0f},
      {5.0f, std::nullopt, 5.0f, 6.5f},
      {std::nullopt, 0.0f, -1.0f, 0.0f},
  };
  for (const BoundCase& c : cases) {
    ShowRequest request{"a.txt", "", c.yMin, c.yMax};
    DataFileContents file;
    float yMin = 0, yMax = 0;
    std::string refusal;
    ASSERT_TRUE(PrepareShow(request, file, yMin, yMax, refusal)) << refusal;
    EXPECT_FLOAT_EQ(yMin, c.expectedMin);
    EXPECT_FLOAT_EQ(yMax, c.expectedMax);
  }
}

}  // namespace
