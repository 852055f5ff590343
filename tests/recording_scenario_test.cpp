// Whole recordings through the real flow: the example files byte for byte
// on a simulated Metex meter, in run-time mode and in clock mode across
// midnight; a second run in the same minute; the picture of the graph and
// the picture the program leaves of it.
#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "flow/program_flow.h"
#include "flow/run.h"
#include "state/logger_state.h"
#include "hosts/sim/sim_host.h"
#include "pc/files.h"
#include "pc/screen_model.h"
#include "support/example_files.h"
#include "support/png_picture.h"
#include "support/scenario.h"
#include "support/sim_meters.h"
#include "text/format.h"
#include "tools/meter_encoding.h"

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

std::string RecordAkkuTest(SimHost& host, const std::string& timeBase, ScratchDirectory& dir, std::string& name) {
  ::Run run;
  auto start = std::make_shared<double>(1e9);
  ConnectToCom1(host, AkkuMeter(start));
  TypeParameters(host, {"1", "", "", "20", timeBase, "Akku-Test"});
  host.Keys("3");                 // Metex at 9600 baud
  host.Keys("1");                 // COM1
  host.Keys("\r", 0.8);           // start the recording
  host.Check([start](SimHost& h) { *start = h.Seconds(); });
  host.Keys("e", 70);             // leave the final figures
  host.Keys("n");                 // keep the file
  EXPECT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  name = run.logger.files.dataFileName;
  return dir.Read(name);
}

TEST(RecordingScenario, RunTimeExampleFile) {
  ScratchDirectory dir;
  SimHost host(WallTime{2003, 12, 21, 16, 53, 5, 800'000'000});
  std::string name;
  std::string file = RecordAkkuTest(host, "", dir, name);
  EXPECT_EQ(name, "12211653.txt");
  EXPECT_EQ(file,
            kRunTimeExampleFile);
}

TEST(RecordingScenario, ClockExampleFileAcrossMidnight) {
  ScratchDirectory dir;
  SimHost host(WallTime{2003, 12, 21, 23, 59, 19, 200'000'000});
  std::string name;
  std::string file = RecordAkkuTest(host, "u", dir, name);
  EXPECT_EQ(name, "12212359.txt");
  EXPECT_EQ(file,
            kClockExampleFile);
}

}  // namespace

namespace {

// A short recording on the simulation, as one program run.
std::string RecordSimulation(const WallTime& start, const std::string& title) {
  ::Run run;
  SimHost host(start);
  TypeParameters(host, {"1", "", "", "30", "", title});
  host.Keys("\r");       // simulation
  host.Keys("\r", 0.5);  // start
  host.Keys("e", 65);
  host.Keys("n");
  EXPECT_EQ(host.Run([&] { return RunProgram(run); }), 0);
  return run.logger.files.dataFileName;
}

TEST(RecordingScenario, ASecondRunInTheSameMinuteKeepsTheFirstFile) {
  ScratchDirectory dir;
  const WallTime start{2026, 12, 21, 14, 3, 0, 0};
  ASSERT_EQ(RecordSimulation(start, "Erste"), "12211403.txt");
  const std::string first = dir.Read("12211403.txt"), firstPicture = dir.Read("12211403.png");
  ASSERT_EQ(RecordSimulation(start, "Zweite"), "12211403.txt");
  const std::string second = dir.Read("12211403.txt");
  EXPECT_EQ(dir.Read("12211403-1.txt"), first);
  EXPECT_EQ(dir.Read("12211403-1.png"), firstPicture);
  EXPECT_FALSE(firstPicture.empty());
  EXPECT_NE(dir.Read("12211403.png"), firstPicture) << "the second run's picture shows its own title";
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

namespace {


// Whether the picture shows screen pixel (x, y) in both of its columns, at
// the middle of the band of picture rows its screen row became.
bool PictureShows(const Picture& picture, const ScreenModel& screen, int x, int y) {
  const int row = ((2 * y + 1) * picture.height) / (2 * screen.height);
  const std::uint32_t expected = ColourRgb(screen.mode, screen.Pixel(x, y));
  return picture.At(2 * x, row) == expected && picture.At(2 * x + 1, row) == expected;
}
void ExpectPictureShows(const Picture& picture, const ScreenModel& screen, int x, int y) {
  EXPECT_TRUE(PictureShows(picture, screen, x, y)) << "screen pixel " << x << "," << y;
}

// Every recording leaves MMDDhhmm.png beside its data file: the final
// graph as the screen model held it, stretched to 4:3, in the main mode and
// in the 200-line fallback. The deletion offer names it, and j removes it
// with the data file.
TEST(RecordingScenario, ThePictureOfTheFinalGraphGoesWithTheDataFile) {
  struct Case {
    bool mainGraphics;
    int lines;
    int top, bottom;  // rows of the viewport
  };
  for (const Case& c : {Case{true, 350, 14, 307}, Case{false, 200, 8, 174}}) {
    SCOPED_TRACE(::testing::Message() << c.lines << " lines");
    ScratchDirectory dir;
    SimHost host;
    host.mainGraphics = c.mainGraphics;
    MetexMeterOptions options;
    options.curve = [](double seconds) { return seconds / 8; };  // climbs through the range
    ConnectToCom1(host, std::make_shared<SimMetexMeter>(options));
    TypeParameters(host, {"1", "", "8", "1", "", "Bild"});
    host.Keys("3");
    host.Keys("1");
    host.Keys("\r", 0.5);
    ScreenModel finalFigures;
    host.Check([&](SimHost&) { finalFigures = Screen(); }, 70);
    host.Keys("e");
    Picture picture;
    std::string offer;
    host.Check([&](SimHost& h) {
      picture = ReadPicture(dir.path() + "/12211403.png");
      offer = h.Row(2) + "\n" + h.Row(3) + "\n" + h.Row(5);
    });
    host.Keys("j");
    std::string deleted;
    host.Check([&](SimHost& h) { deleted = h.Row(7) + "\n" + h.Row(8); });  // in the pause after the deletion
    ASSERT_EQ(host.Run(RunProgram), 0);

    ASSERT_EQ(finalFigures.height, c.lines);
    ASSERT_EQ(picture.width, 1280);
    ASSERT_EQ(picture.height, 960);
    // A column of the dotted grid, dots and gaps, from the top of the
    // viewport to its bottom.
    int dots = 0;
    for (int y = c.top; y <= c.bottom; ++y) {
      dots += finalFigures.Pixel(89, y) != finalFigures.Pixel(90, y);
      ExpectPictureShows(picture, finalFigures, 89, y);
    }
    EXPECT_GT(dots, (c.bottom - c.top) / 5) << "no grid there";
    // The curve where it crosses the middle of the viewport, near 32 s:
    // more dark pixels there than a grid line could give.
    const int middle = (c.top + c.bottom) / 2;
    int dark = 0;
    for (int x = 39 + 32 * 10 - 2; x <= 39 + 32 * 10 + 2; ++x)
      for (int y = middle - 15; y <= middle + 15; ++y) {
        dark += finalFigures.Pixel(x, y) == 0;
        ExpectPictureShows(picture, finalFigures, x, y);
      }
    EXPECT_GE(dark, 5) << "no curve there";
    // The "M" of the final maximum at row 24, column 27.
    ASSERT_EQ(finalFigures.At(24, 27).ch, 'M');
    const int cellHeight = c.lines / 25;
    for (int y = 23 * cellHeight; y < 24 * cellHeight; ++y)
      for (int dot = 26 * 8; dot < 27 * 8; ++dot) ExpectPictureShows(picture, finalFigures, dot, y);

    EXPECT_EQ(offer,
              " Datendatei >>12211403.txt<< löschen ?" + std::string(42, ' ') + "\n" +
                  " mit Bild >>12211403.png<<" + std::string(54, ' ') + "\n" + " [J]a / [N]ein" +
                  std::string(66, ' '));
    EXPECT_EQ(deleted, " Lösche: 12211403.txt" + std::string(59, ' ') + "\n" + " Lösche: 12211403.png" +
                           std::string(59, ' '));
    EXPECT_FALSE(dir.Exists("12211403.txt"));
    EXPECT_FALSE(dir.Exists("12211403.png"));
  }
}

// The picture is on disk from the moment the final figures are shown. A
// run that ends there, as a hang-up or a signal ends it, leaves its data
// file with the summary and the picture beside it; leaving the figures with
// e writes nothing more, the screen showing what the picture shows (the
// disk is full by then, so a second picture would fail and say so).
TEST(RecordingScenario, ThePictureIsThereWhileTheFinalFiguresAreShown) {
  struct HungUp {};
  struct Case {
    bool mainGraphics;
    bool hungUp;
  };
  for (const Case& c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(::testing::Message() << (c.mainGraphics ? "350" : "200") << " lines, "
                                      << (c.hungUp ? "hung up" : "left with e"));
    ScratchDirectory dir;
    SimHost host;
    host.mainGraphics = c.mainGraphics;
    TypeParameters(host, {"1", "", "", "30", "", "Bild"});
    host.Keys("\r");       // the simulation
    host.Keys("\r", 0.5);  // start
    ScreenModel figures;
    std::string picture, data;
    host.Check(
        [&](SimHost& h) {
          figures = Screen();
          picture = dir.Read("12211403.png");
          data = dir.Read("12211403.txt");
          h.InjectFileFault(FileOperation::Write, ENOSPC);
        },
        65);
    std::string offer;
    if (c.hungUp) {
      host.Check([](SimHost&) { throw HungUp{}; }, 2.5);
      EXPECT_THROW(host.Run(RunProgram), HungUp);
      CloseAllFiles();  // as the end of the process closes them
    } else {
      host.Keys("e", 2.5);
      host.Check([&](SimHost& h) { offer = h.ScreenText(); });
      host.Keys("n");
      EXPECT_EQ(host.Run(RunProgram), 0);
    }
    host.ClearFileFaults();

    ASSERT_EQ(figures.At(24, 27).ch, 'M') << "the final figures were not shown";
    EXPECT_EQ(DataRows(data).size(), 3u) << data;
    EXPECT_THAT(FileLines(data).back(), ::testing::StartsWith("; Mittelwert  ")) << "no summary at the end";
    EXPECT_EQ(dir.Read("12211403.txt"), data);
    ASSERT_FALSE(picture.empty()) << "no picture while the final figures were shown";
    EXPECT_TRUE(dir.Read("12211403.png") == picture) << "not the picture of the moment the figures were shown";
    const Picture read = ReadPicture(dir.path() + "/12211403.png");
    ASSERT_EQ(read.width, 1280);
    ASSERT_EQ(read.height, 960);
    // The figures in columns 1 to 55 of rows 24 and 25, beside the prompt,
    // pixel for pixel.
    const int cellHeight = figures.height / 25;
    int differing = 0;
    for (int y = 23 * cellHeight; y < 25 * cellHeight; ++y)
      for (int x = 0; x < 55 * 8; ++x) differing += !PictureShows(read, figures, x, y);
    EXPECT_EQ(differing, 0) << "the picture does not show the final figures";
    if (!c.hungUp) {
      EXPECT_THAT(offer, ::testing::HasSubstr(" mit Bild >>12211403.png<<"));
      EXPECT_THAT(offer, ::testing::Not(::testing::HasSubstr("Bild konnte nicht")));
    }
  }
}

}  // namespace

namespace {

// A minute's recording of a Metex meter that sends `replies` in turn (and
// nothing after the last); the data file.
std::string RecordReplies(const std::vector<std::string>& replies, const ScratchDirectory& dir,
                          const std::function<void(SimHost&)>& whileRecording = {}) {
  MetexMeterOptions options;
  options.replies = replies;
  return RecordMetexMinute(options, "", "Rauschen", dir, whileRecording);
}

std::string HeadingOf(const std::string& file) {
  for (const std::string& line : FileLines(file)) {
    if (line.rfind(";Sek.", 0) == 0) return line;
  }
  return {};
}

// Line noise on a Metex line: characters replaced by noise, doubled,
// dropped, or noise put in between. A reply it touched is no reading: every
// row holds a value the meter sent, and the heading keeps the meter's mode
// and unit.
TEST(RecordingScenario, LineNoiseOnAMetexLineGivesNoWrongRow) {
  std::mt19937 random(2027);
  static const std::string kNoise = "#%&*+/<=>?@^_~!$";
  std::vector<std::string> replies;
  std::set<long> sent;  // the values of the replies left whole, in thousandths
  for (int i = 0; i < 400; ++i) {
    const double value = 1 + i / 1000.0;
    const std::string whole = meter::MetexReply("DC ", value, "  V");
    std::string reply = whole;
    const std::size_t at = random() % (reply.size() - 1);  // never the carriage return
    const char noise = kNoise[random() % kNoise.size()];
    switch (random() % 6) {
      case 0: reply[at] = noise; break;
      case 1: reply.insert(at, 1, reply[at]); break;
      case 2: reply.erase(at, 1); break;
      case 3: reply.insert(at, 1, noise); break;
      default: break;
    }
    // Noise before the reply leaves the reply itself whole.
    if (reply.size() >= whole.size() && reply.compare(reply.size() - whole.size(), whole.size(), whole) == 0)
      sent.insert(std::lround(value * 1000));
    replies.push_back(reply);
  }
  ScratchDirectory dir;
  const std::string file = RecordReplies(replies, dir);
  EXPECT_EQ(HeadingOf(file), ";Sek.\t DC (  V)");
  const std::vector<std::string> rows = DataRows(file);
  ASSERT_EQ(rows.size(), 61u);
  for (const std::string& row : rows) {
    const double value = TextToNumber(row.substr(row.find('\t') + 1));
    EXPECT_TRUE(sent.count(std::lround(value * 1000))) << "a value no reply sent: " << row;
  }
}

// A reply of "-0.000" is zero: the file, the status rows and the final
// figures show it without a sign, as every zero.
TEST(RecordingScenario, MinusZeroIsShownAsZero) {
  ScratchDirectory dir;
  std::vector<std::string> rows24, rows25;
  const std::string file =
      RecordReplies(std::vector<std::string>(200, "DC -0.000   V\r"), dir, [&](SimHost& host) {
        rows24.push_back(host.Row(24));
        rows25.push_back(host.Row(25));
      });
  for (const std::string& row : DataRows(file)) EXPECT_EQ(row.substr(row.find('\t')), "\t0") << row;
  ASSERT_FALSE(rows24.empty());
  EXPECT_THAT(rows24[0], ::testing::StartsWith("Aktuell DC     0.000  V █ M"));
  EXPECT_THAT(rows24[0], ::testing::Not(::testing::HasSubstr("-0")));
  EXPECT_THAT(rows25[0], ::testing::StartsWith("Letzte Aufz    0.000  V █ Mit   0.000"));
}

}  // namespace
