// The window host on a virtual X display (Xvfb): the program runs in it on
// the simulated meter with keys typed into the window; what the window
// shows is read back and compared with the simulated host's picture of the
// same screen, the start beep is found in the recorded sound, and a title
// typed with umlauts reaches the data file in code page 437. The screens of
// each mode are drawn through each way the window draws, at several window
// sizes, and what the X server shows is compared with the screen model.
#include "pc/console.h"
#include "hosts/window/window_host.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "flow/run.h"
#include "flow/run.h"
#include "state/logger_state.h"
#include "flow/program_flow.h"
#include "pc/screen_model.h"
#include "linux/sdl_module.h"
#include "hosts/sim/sim_host.h"
#include "support/patience.h"
#include "support/scenario.h"
#include "support/virtual_display.h"
#include "support/window_typing.h"

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
const char kTitleUtf8[] = "Prüfung µA";

// --- Typing into the window ---------------------------------------------------------

// Types a line of plain characters and Enter, as a user would.
void TypeLine(const std::string& utf8) {
  if (!utf8.empty()) PushText(utf8);
  PushKey(SDLK_RETURN);
}

// Row of the screen model in UTF-8.
std::string ModelRow(int row) {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) text += GlyphUtf8(Screen().At(row, column).ch);
  return text;
}

// A script of steps, each waiting for its moment and then typing.
struct Step {
  std::string what;
  std::function<bool()> ready;
  std::function<void()> act;
};

struct ScriptTimedOut {
  std::string step;
};

class Script {
 public:
  Script(WindowHost& host, std::vector<Step> steps) : host_(host), steps_(std::move(steps)) {
    deadline_ = host.MonotonicNanos() + 60 * kSecond;
    host.SetEventHook([this] { Advance(); });
  }
  ~Script() { host_.SetEventHook(nullptr); }

 private:
  void Advance() {
    if (next_ >= steps_.size()) return;
    if (host_.MonotonicNanos() > deadline_) throw ScriptTimedOut{steps_[next_].what};
    if (!steps_[next_].ready()) return;
    Step& step = steps_[next_++];  // taken first: the action may look for events again
    step.act();
  }
  WindowHost& host_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::int64_t deadline_;
};

// --- Pictures ------------------------------------------------------------------------

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;
  std::uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y * width + x)]; }
};

bool ReadPng(const std::string& path, Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) return false;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.resize(static_cast<std::size_t>(image.width * image.height));
  for (std::size_t i = 0; i < image.rgb.size(); ++i)
    image.rgb[i] = (std::uint32_t{bytes[i * 3]} << 16) | (std::uint32_t{bytes[i * 3 + 1]} << 8) | bytes[i * 3 + 2];
  return true;
}

bool WritePng(const ShownPicture& shown, const std::string& path) {
  std::vector<png_byte> bytes(shown.rgb.size() * 3);
  for (std::size_t i = 0; i < shown.rgb.size(); ++i) {
    bytes[i * 3] = static_cast<png_byte>(shown.rgb[i] >> 16);
    bytes[i * 3 + 1] = static_cast<png_byte>(shown.rgb[i] >> 8);
    bytes[i * 3 + 2] = static_cast<png_byte>(shown.rgb[i]);
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(shown.width);
  png.height = static_cast<png_uint_32>(shown.height);
  png.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&png, path.c_str(), 0, bytes.data(), shown.width * 3, nullptr) != 0;
}

// Screen pixels of rows first..last where the window and the picture
// differ; the first few are described in where.
int Differences(const ShownPicture& shown, const Image& expected, int firstY, int lastY, std::string& where,
                int skipCell = -1) {
  int count = 0;
  for (int y = firstY; y <= lastY; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      if (skipCell >= 0 && (y / 14) * kColumns + x / 8 == skipCell) continue;
      if (shown.ScreenPixel(x, y) == expected.At(x, y)) continue;
      if (++count <= 5) {
        std::ostringstream out;
        out << " (" << x << "," << y << ") shown " << std::hex << shown.ScreenPixel(x, y) << " expected "
            << expected.At(x, y) << std::dec;
        where += out.str();
      }
    }
  }
  return count;
}

// --- The run in the window -------------------------------------------------------------

// What one run of the program in the window left behind.
struct WindowRun {
  bool done = false;
  std::string skipped;
  int exitCode = -1;
  std::string failure;
  ShownPicture textScreen;     // the first field of the dialog
  std::string textScreenPng;   // the model at that moment
  int textCursorCell = -1;
  ShownPicture graphScreen;    // the start prompt
  std::string graphScreenPng;  // the model at that moment
  std::string titleRow;        // row 1 while recording
  std::string dataFile;
  std::vector<std::int16_t> sound;
  std::string directory;
  std::string drawingPath;  // how the window drew
};

std::vector<std::int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Runs the program in the window on the simulated meter: the parameters
// with the title, the simulation, a picture at the start prompt, the start,
// two samples, the quit question, the final figures, keep the file. With
// QELVO_WINDOW_PICTURE=path the run records longer and saves what the window
// shows with the final figures there (the picture in the README).
const WindowRun& RunInWindow() {
  static WindowRun run;
  if (run.done) return run;
  run.done = true;
  if (!VirtualDisplay::Get().running()) {
    run.skipped = VirtualDisplay::Get().why();
    return run;
  }
  ScratchDirectory dir;
  const std::string sound = dir.path() + "/sound.raw";
  CloseToneOutput();
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);

  const char* picturePath = std::getenv("QELVO_WINDOW_PICTURE");
  const int samples = picturePath != nullptr ? 40 : 2;

  WindowHost host;
  std::string reason;
  if (!host.Start(reason)) {
    run.failure = "the window did not open: " + reason;
    return run;
  }
  run.drawingPath = host.DrawingPath();
  SetHost(&host);
  const std::string textPng = dir.path() + "/text.png", graphPng = dir.path() + "/graph.png";
  auto picture = [&](ShownPicture& shown, const std::string& png) {
    host.Present(Screen(), true);
    if (!host.ReadShown(shown)) run.failure = "the window could not be read back";
    WriteScreenPng(Screen(), png.c_str());
  };
  auto shows = [](int row, const char* utf8) {
    return [row, utf8] { return ModelRow(row).find(utf8) != std::string::npos; };
  };
  Run program;  // the run record of the program under test
  {
    Script script(host, {
        {"first field", shows(5, "Laufzeit"),
         [&] {
           picture(run.textScreen, textPng);
           run.textCursorCell = (Screen().cursorRow - 1) * kColumns + Screen().cursorColumn - 1;
           TypeLine("1");
           TypeLine("");
           TypeLine("");
           TypeLine("1");
           PushKey(SDLK_RETURN);  // run time on the X axis
           TypeLine(kTitleUtf8);
           PushKey(SDLK_RETURN);  // the simulation
         }},
        {"start prompt", [&] { return program.logger.reading.unitText.size() > 0 && ModelRow(11).find("Aufzeichnung starten") != std::string::npos; },
         [&] {
           picture(run.graphScreen, graphPng);
           PushKey(SDLK_RETURN);
         }},
        {"two samples", [&] { return program.logger.progress.sampleCount >= samples; },
         [&] {
           run.titleRow = ModelRow(1);
           PushText("e");
         }},
        {"quit question", [&] { return program.logger.progress.quitState == QuitState::Asked; }, [] { PushText("j"); }},
        {"final figures", shows(25, "Programm beenden"),
         [&] {
           if (picturePath != nullptr) {
             ShownPicture shown;
             host.Present(Screen(), true);
             if (!host.ReadShown(shown) || !WritePng(shown, picturePath)) run.failure = "no picture written";
           }
           PushText("e");
         }},
        {"deletion offer", [] { return CurrentScreenMode() == ScreenMode::Text; }, [] { PushText("n"); }},
    });
    try {
      run.exitCode = RunProgram(program);
    } catch (const ScriptTimedOut& timedOut) {
      run.failure = "the program did not reach: " + timedOut.step;
    }
  }
  host.Shutdown();  // the sound file is complete once the sound is closed
  SetHost(nullptr);
  run.textScreenPng = textPng;
  run.graphScreenPng = graphPng;
  run.dataFile = dir.Read(program.logger.files.dataFileName);
  run.sound = ReadSamples(sound);
  // The pictures outlive the scratch directory.
  run.directory = std::filesystem::temp_directory_path() / ("qelvo-window-" + std::to_string(::getpid()));
  std::filesystem::create_directories(run.directory);
  for (std::string* png : {&run.textScreenPng, &run.graphScreenPng}) {
    std::string kept = run.directory + "/" + std::filesystem::path(*png).filename().string();
    std::filesystem::copy_file(*png, kept, std::filesystem::copy_options::overwrite_existing);
    *png = kept;
  }
  return run;
}

class WindowRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const WindowRun& result = RunInWindow();
    if (!result.skipped.empty()) GTEST_SKIP() << result.skipped;
    ASSERT_EQ(result.failure, "");
    ASSERT_EQ(result.exitCode, 0);
  }
  const WindowRun& run = RunInWindow();
};

TEST_F(WindowRunTest, TextScreenIsShownInTheFontAndPaletteWithItsCursor) {
  Image expected;
  ASSERT_TRUE(ReadPng(run.textScreenPng, expected));
  ASSERT_EQ(run.textScreen.screenWidth, 640);
  ASSERT_EQ(run.textScreen.screenHeight, 350);
  std::string where;
  EXPECT_EQ(Differences(run.textScreen, expected, 0, 349, where, run.textCursorCell), 0) << where;
  // The cursor underlines its cell in the text colour.
  const int x = (run.textCursorCell % kColumns) * 8, y = (run.textCursorCell / kColumns) * 14;
  EXPECT_EQ(run.textScreen.ScreenPixel(x + 3, y + 13), kPalette[7]);
  EXPECT_EQ(run.textScreen.ScreenPixel(x + 3, y + 1), kPalette[0]);
}

TEST_F(WindowRunTest, GraphIsShownPixelForPixelAtFourToThree) {
  const ShownPicture& shown = run.graphScreen;
  ASSERT_EQ(shown.screenWidth, 640);
  ASSERT_EQ(shown.screenHeight, 350);
  // Whole-factor width, the height of a 4:3 picture, centred.
  EXPECT_EQ(shown.w % 640, 0);
  EXPECT_EQ(shown.w * 3, shown.h * 4);
  EXPECT_EQ(shown.x, (shown.width - shown.w) / 2);

  Image model;
  ASSERT_TRUE(ReadPng(run.graphScreenPng, model));
  std::string where;
  EXPECT_EQ(Differences(shown, model, 0, 349, where), 0) << "against the screen model:" << where;

  // The simulated host shows the same graph: title line, Y labels, grid
  // and X labels (rows 1 to 23; the two status rows carry live readings).
  ScratchDirectory dir;
  SimHost sim;
  SetHost(&sim);
  const std::string simPng = dir.path() + "/sim.png";
  TypeParameters(sim, {"1", "", "", "1", "", kTitleUtf8});
  sim.Keys("\r");
  sim.Check([&](SimHost& h) { ASSERT_TRUE(h.SavePng(simPng)); }, 0.5);
  sim.Keys("e");
  sim.Run(RunProgram);
  SetHost(nullptr);
  Image simulated;
  ASSERT_TRUE(ReadPng(simPng, simulated));
  ASSERT_EQ(simulated.width, 640);
  ASSERT_EQ(simulated.height, 350);
  where.clear();
  EXPECT_EQ(Differences(shown, simulated, 0, 23 * 14 - 1, where), 0) << "against the simulated host:" << where;
}

// Xvfb has no graphics processor: no OpenGL on a software rasterizer, the
// picture goes into the window's own pixels.
TEST_F(WindowRunTest, WithoutAGraphicsProcessorThePictureGoesIntoTheWindowSurface) {
  EXPECT_EQ(run.drawingPath, "window surface");
}

TEST_F(WindowRunTest, TitleTypedInTheWindowReachesTheDataFileInCodePage437) {
  EXPECT_NE(run.titleRow.find(kTitleUtf8), std::string::npos) << run.titleRow;
  std::istringstream lines(run.dataFile);
  std::string line;
  for (int n = 1; n <= 3 && std::getline(lines, line); ++n) {
  }
  EXPECT_EQ(line, std::string("; Pr\x81"
                              "fung \xE6"
                              "A\r"));
}

TEST_F(WindowRunTest, StartOfRecordingSoundsTheBeep) {
  constexpr int kRate = 48000;
  const std::vector<std::int16_t>& samples = run.sound;
  std::size_t start = 0;
  while (start < samples.size() && std::abs(samples[start]) < 1000) ++start;
  ASSERT_LT(start, samples.size()) << "no sound in " << samples.size() << " samples";
  // The sound lasts at least one tick (beeps queued later may follow it
  // directly), and in that tick the square wave changes sign 2 × 4000 times
  // a second.
  const auto tick = static_cast<std::size_t>(kRate / 18.2065);
  std::size_t end = start;
  while (end + 1 < samples.size() && std::abs(samples[end + 1]) >= 1000) ++end;
  ASSERT_GE(end - start + 1, tick - kRate / 1000) << "sound from sample " << start << " to " << end;
  int crossings = 0;
  for (std::size_t i = start + 1; i < start + tick; ++i) crossings += (samples[i] > 0) != (samples[i - 1] > 0);
  EXPECT_NEAR(crossings / 2.0 * kRate / static_cast<double>(tick), 4000, 80) << crossings << " sign changes";
}


// --- Each screen mode through each way of drawing, at each window size ----------------

// The screens drawn through the console, as the program draws them.
void DrawTextScreen() {
  SetScreenMode(ScreenMode::Text);
  for (int i = 0; i < 224; ++i) {  // every glyph from the blank on, in many colour pairs
    SetColors(i % 16, (i / 16) % 8);
    SetCursor(2 + i / 32, 1 + (i % 32) * 2);
    PrintText(Text(1, static_cast<char>(32 + i)));
  }
  SetColors(14, 1);
  SetCursor(20, 10);
  PrintText("Pr\x81"
            "fung \xE6"
            "A");
  SetCursor(23, 5);
}

void DrawGraphics350() {
  SetScreenMode(ScreenMode::Graphics350);
  SetViewport(0, 0, 639, 349, 1, 14);
  for (int colour = 0; colour < 16; ++colour)
    DrawLine(static_cast<float>(8 + colour * 39), 20, static_cast<float>(40 + colour * 39), 330, colour);
  for (int y = 100; y < 110; y += 2) DrawLine(0, static_cast<float>(y), 639, static_cast<float>(y), 15);  // row by row
  SetCursor(25, 2);
  PrintText("0.000 V  Aufzeichnung");
}

void DrawGraphics200() {
  SetScreenMode(ScreenMode::Graphics200);
  for (int y = 0; y < 200; y += 2) DrawLine(0, static_cast<float>(y), 639, static_cast<float>(y), 1);  // every other row
  for (int x = 0; x < 640; x += 3) DrawLine(static_cast<float>(x), 0, static_cast<float>(x), 60, 1);
  SetCursor(12, 30);
  PrintText("Messwerte");
}

// What changes once the screen is shown: a few cells, a line.
void ChangeScreen() {
  if (CurrentScreenMode() == ScreenMode::Text) {
    SetColors(12, 2);
    SetCursor(12, 40);
    PrintText("neu");
    SetCursor(25, 70);
    PrintText("!");
    SetCursor(3, 3);
    return;
  }
  DrawLine(300, 10, 620, 190, CurrentScreenMode() == ScreenMode::Graphics200 ? 1 : 14);
  SetCursor(1, 70);
  PrintText("neu");
}

struct Drawing {
  const char* name;
  const char* renderDriver;  // SDL_RENDER_DRIVER; none: the host's own choice
  const char* path;          // what the host says it draws with
};

struct ScreenCase {
  const char* name;
  void (*draw)();
};

class WindowPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VirtualDisplay::Get().running()) GTEST_SKIP() << VirtualDisplay::Get().why();
  }

  // Shows the model, reads it back from the window and from the X server,
  // and compares both with the model's picture: every screen pixel in the
  // middle of its block, no colour the model lacks, black margins, the
  // picture where the layout says. Names what differs in where.
  void Check(WindowHost& host, const std::string& what, bool fullSize) {
    SCOPED_TRACE(what);
    host.Present(Screen(), true);
    ShownPicture shown;
    ASSERT_TRUE(host.ReadShown(shown));
    Image expected;
    const std::string png = dir_.path() + "/model.png";
    ASSERT_TRUE(WriteScreenPng(Screen(), png.c_str()));
    ASSERT_TRUE(ReadPng(png, expected));
    ASSERT_EQ(shown.screenWidth, expected.width);
    ASSERT_EQ(shown.screenHeight, expected.height);
    // 4:3, centred, and a whole factor wide where the window allows.
    EXPECT_LE(std::abs(shown.w * 3 - shown.h * 4), 4) << shown.w << "x" << shown.h;
    EXPECT_EQ(shown.x, (shown.width - shown.w) / 2);
    EXPECT_EQ(shown.y, (shown.height - shown.h) / 2);
    if (fullSize) {
      EXPECT_EQ(shown.w % 640, 0) << shown.w;
      EXPECT_EQ(shown.h, shown.w * 3 / 4);
    }
    const ScreenModel& model = Screen();
    const int skipCell = model.mode == ScreenMode::Text ? (model.cursorRow - 1) * kColumns + model.cursorColumn - 1
                                                         : -1;  // the cursor is not in the model's picture
    std::string where;
    if (fullSize) {
      EXPECT_EQ(Differences(shown, expected, 0, expected.height - 1, where, skipCell), 0) << where;
    } else {  // shrunk: some columns are left out, each shown pixel is one of its neighbours
      int wrong = 0;
      for (int y = 0; y < shown.h; ++y) {
        for (int x = 0; x < shown.w; ++x) {
          const std::uint32_t colour = shown.rgb[static_cast<std::size_t>((shown.y + y) * shown.width + shown.x + x)];
          const int sx = x * expected.width / shown.w, sy = y * expected.height / shown.h;
          bool near = false;
          for (int dy = -1; dy <= 1 && !near; ++dy)
            for (int dx = -1; dx <= 1 && !near; ++dx) {
              const int nx = std::clamp(sx + dx, 0, expected.width - 1), ny = std::clamp(sy + dy, 0, expected.height - 1);
              near = expected.At(nx, ny) == colour || (ny / 14) * kColumns + nx / 8 == skipCell;
            }
          wrong += near ? 0 : 1;
        }
      }
      EXPECT_EQ(wrong, 0) << "shown pixels of no neighbouring screen pixel";
    }
    std::set<std::uint32_t> colours(expected.rgb.begin(), expected.rgb.end());
    if (skipCell >= 0) colours.insert(ColourRgb(model.mode, model.cells[static_cast<std::size_t>(skipCell)].fg & 15));
    int margin = 0, foreign = 0;
    for (int y = 0; y < shown.height; ++y) {
      for (int x = 0; x < shown.width; ++x) {
        const std::uint32_t colour = shown.rgb[static_cast<std::size_t>(y * shown.width + x)];
        const bool inside = x >= shown.x && x < shown.x + shown.w && y >= shown.y && y < shown.y + shown.h;
        if (!inside) margin += colour != 0 ? 1 : 0;
        if (inside && colours.count(colour) == 0) ++foreign;
      }
    }
    EXPECT_EQ(margin, 0) << "margin pixels not black";
    EXPECT_EQ(foreign, 0) << "colours the screen does not have (smoothing?)";
    // The X server shows what the window holds.
    std::vector<std::uint32_t> server;
    VirtualDisplay& display = VirtualDisplay::Get();
    ASSERT_TRUE(display.ServerPixels(display.FindWindow(::getpid(), "Qelvo"), shown.width, shown.height, server));
    int unlike = 0;
    for (std::size_t i = 0; i < server.size(); ++i) unlike += server[i] != shown.rgb[i] ? 1 : 0;
    EXPECT_EQ(unlike, 0) << "pixels the X server shows otherwise";
  }

  // Resizes the window, in the top left corner so that the X server has all
  // of it on its screen, and waits until the host has seen it.
  void Resize(WindowHost& host, int width, int height) {
    SDL_Window* window = SDL_GetWindowFromID(host.WindowId());
    SDL_SetWindowPosition(window, 0, 0);
    SDL_SetWindowSize(window, width, height);
    ShownPicture shown;
    EXPECT_TRUE(Eventually([&] {
      host.KeyWaiting();  // looks at the window's events
      return host.ReadShown(shown) && shown.width == width && shown.height == height;
    })) << "the window never became " << width << "x" << height;
  }

  ScratchDirectory dir_;
};

TEST_F(WindowPictureTest, EveryModeIsShownExactlyAtEverySizeThroughEachWayOfDrawing) {
  const Drawing drawings[] = {
      {"the host's own choice", nullptr, "window surface"},
      {"SDL's software renderer, named by the user", "software", "renderer software"},
  };
  const ScreenCase screens[] = {
      {"text", DrawTextScreen},
      {"graphics 640x350", DrawGraphics350},
      {"graphics 640x200", DrawGraphics200},
  };
  const struct {
    int width, height;
    bool fullSize;  // at least one whole picture
  } sizes[] = {{1280, 1000, true}, {1000, 700, true}, {700, 1000, true}, {500, 400, false}};
  for (const Drawing& drawing : drawings) {
    SCOPED_TRACE(drawing.name);
    if (drawing.renderDriver != nullptr) ::setenv("SDL_RENDER_DRIVER", drawing.renderDriver, 1);
    WindowHost host;
    std::string reason;
    const bool started = host.Start(reason);
    ::unsetenv("SDL_RENDER_DRIVER");
    ASSERT_TRUE(started) << reason;
    EXPECT_EQ(host.DrawingPath(), drawing.path);
    SetHost(&host);
    for (const ScreenCase& screen : screens) {
      screen.draw();
      Check(host, std::string(screen.name) + " as opened", true);
      for (const auto& size : sizes) {
        Resize(host, size.width, size.height);
        const std::string at = std::string(screen.name) + " at " + std::to_string(size.width) + "x" +
                               std::to_string(size.height);
        Check(host, at, size.fullSize);
        ChangeScreen();  // only what changed is drawn and sent now
        Check(host, at + ", changed", size.fullSize);
        if (HasFailure()) break;
      }
      Resize(host, 640, 480);
    }
    SetHost(nullptr);
    host.Shutdown();
  }
}

}  // namespace
