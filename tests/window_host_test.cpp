// The window host on a virtual X display (Xvfb): the program runs in it on
// the simulated meter with keys typed into the window; what the window
// shows is read back and compared with the simulated host's picture of the
// same screen, the start beep is found in the recorded sound, and a title
// typed with umlauts reaches the data file in code page 437. The keys of
// the window, closing it, and the choice of the display are checked too.
#include "hosts/window/window_host.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "state/logger_state.h"
#include "flow/program_flow.h"
#include "pc/screen_model.h"
#include "linux/sdl_tone.h"
#include "hosts/sim/sim_host.h"
#include "support/scenario.h"

// The system libraries behind SDL (D-Bus, the GL drivers) keep some memory
// for the life of the process; the leak checker of sanitizer builds is told.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libX11.so\nleak:libXi.so\nleak:libXcursor.so\nleak:libXrandr.so\n"
         "leak:libXext.so\nleak:libXss.so\nleak:libGLX_mesa.so\nleak:_dri.so\nleak:libLLVM\n";
}

// SDL loads the X libraries itself and unloads them when its video ends;
// held here, they stay loaded, so that the leak checker can name them.
void HoldXLibraries() {
  for (const char* library : {"libX11.so.6", "libXext.so.6", "libXi.so.6", "libXcursor.so.1", "libXrandr.so.2",
                              "libXss.so.1", "libXfixes.so.3", "libxkbcommon.so.0", "libGL.so.1", "libGLX.so.0",
                              "libGLdispatch.so.0", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    ::dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
const char kTitleUtf8[] = "Prüfung µA";

// --- The virtual display ----------------------------------------------------------

// One Xvfb for the whole test program, on a display number it picks itself.
class VirtualDisplay {
 public:
  static VirtualDisplay& Get() {
    static VirtualDisplay display;
    return display;
  }
  bool running() const { return pid_ > 0 || borrowed_; }
  const std::string& why() const { return why_; }

 private:
  VirtualDisplay() {
    HoldXLibraries();
    // A death test's child runs on the display of its parent.
    if (const char* inherited = std::getenv("QELVO_TEST_XVFB"); inherited != nullptr && *inherited != '\0') {
      ::setenv("DISPLAY", inherited, 1);
      borrowed_ = true;
      return;
    }
    std::string xvfb;
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
      if (::access((std::string(dir) + "/Xvfb").c_str(), X_OK) == 0) xvfb = std::string(dir) + "/Xvfb";
    }
    if (xvfb.empty()) {
      why_ = "Xvfb is not installed (Debian package xvfb)";
      return;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
      why_ = "no pipe";
      return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeFds[0]);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != pipeFds[1]) ::close(fd);  // the test's own pipes stay with the test
      std::string fd = std::to_string(pipeFds[1]);
      ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
              "-noreset",  // a server that resets after its last client refuses the next one meanwhile
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    pollfd p{pipeFds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char buffer[16];
      ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
      why_ = "Xvfb did not start";
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    pid_ = pid;
    number.pop_back();
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("QELVO_TEST_XVFB", (":" + number).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    // SDL's own renderer: no GL driver of the machine between the picture
    // and its read-back.
    ::setenv("SDL_RENDER_DRIVER", "software", 1);
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid_ = -1;
  bool borrowed_ = false;
  std::string why_;
};

// --- Typing into the window ---------------------------------------------------------

void PushText(const std::string& utf8) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  std::strncpy(event.text.text, utf8.c_str(), sizeof event.text.text - 1);
  SDL_PushEvent(&event);
}

void PushKey(SDL_Keycode key, Uint16 modifiers = KMOD_NONE) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = key;
  event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  event.key.keysym.mod = modifiers;
  SDL_PushEvent(&event);
}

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
        {"start prompt", [] { return logger.reading.unitText.size() > 0 && ModelRow(11).find("Aufzeichnung starten") != std::string::npos; },
         [&] {
           picture(run.graphScreen, graphPng);
           PushKey(SDLK_RETURN);
         }},
        {"two samples", [&] { return logger.progress.sampleCount >= samples; },
         [&] {
           run.titleRow = ModelRow(1);
           PushText("e");
         }},
        {"quit question", [] { return logger.progress.quitState == 1; }, [] { PushText("j"); }},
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
      run.exitCode = RunProgram();
    } catch (const ScriptTimedOut& timedOut) {
      run.failure = "the program did not reach: " + timedOut.step;
    }
  }
  host.Shutdown();  // the sound file is complete once the sound is closed
  SetHost(nullptr);
  run.textScreenPng = textPng;
  run.graphScreenPng = graphPng;
  run.dataFile = dir.Read(logger.files.dataFileName);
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

// --- The window without the program ------------------------------------------------------

class WindowKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VirtualDisplay::Get().running()) GTEST_SKIP() << VirtualDisplay::Get().why();
    std::string reason;
    ASSERT_TRUE(host.Start(reason)) << reason;
  }
  Text Keys() {
    Text keys;
    SDL_PumpEvents();
    for (Text key = host.PollKey(); !key.empty(); key = host.PollKey()) keys += key + "|";
    return keys;
  }
  WindowHost host;
};

TEST_F(WindowKeysTest, KeysBecomeCharactersOrZeroPlusScanCode) {
  struct Case {
    const char* name;
    SDL_Keycode key;
    Uint16 modifiers;
    Text expected;
  };
  const Case cases[] = {
      {"Enter", SDLK_RETURN, KMOD_NONE, "\r|"},
      {"keypad Enter", SDLK_KP_ENTER, KMOD_NONE, "\r|"},
      {"ESC", SDLK_ESCAPE, KMOD_NONE, "\x1b|"},
      {"Backspace", SDLK_BACKSPACE, KMOD_NONE, "\b|"},
      {"Left", SDLK_LEFT, KMOD_NONE, Text("\0K|", 3)},
      {"Right", SDLK_RIGHT, KMOD_NONE, Text("\0M|", 3)},
      {"Home", SDLK_HOME, KMOD_NONE, Text("\0G|", 3)},
      {"End", SDLK_END, KMOD_NONE, Text("\0O|", 3)},
      {"Delete", SDLK_DELETE, KMOD_NONE, Text("\0S|", 3)},
      {"Insert", SDLK_INSERT, KMOD_NONE, Text("\0R|", 3)},
      {"Up", SDLK_UP, KMOD_NONE, Text("\0H|", 3)},
      {"Down", SDLK_DOWN, KMOD_NONE, Text("\0P|", 3)},
      {"PgUp", SDLK_PAGEUP, KMOD_NONE, Text("\0I|", 3)},
      {"PgDn", SDLK_PAGEDOWN, KMOD_NONE, Text("\0Q|", 3)},
      {"F1", SDLK_F1, KMOD_NONE, Text("\0;|", 3)},
      {"F10", SDLK_F10, KMOD_NONE, Text("\0D|", 3)},
      {"keypad 4 without Num Lock", SDLK_KP_4, KMOD_NONE, Text("\0K|", 3)},
      {"keypad 4 with Num Lock (types its digit)", SDLK_KP_4, KMOD_NUM, ""},
      {"a letter (types its character)", SDLK_a, KMOD_NONE, ""},
      {"Shift alone", SDLK_LSHIFT, KMOD_NONE, ""},
  };
  for (const Case& c : cases) {
    PushKey(c.key, c.modifiers);
    EXPECT_EQ(Keys(), c.expected) << c.name;
  }
}

TEST_F(WindowKeysTest, TypedTextBecomesCodePage437) {
  const struct {
    const char* utf8;
    Text expected;
  } cases[] = {
      {"a", "a|"},
      {"äöüß", "\x84|\x94|\x81|\xE1|"},
      {"µ°Ä", "\xE6|\xF8|\x8E|"},
      {"€x", "x|"},  // no code page 437 form: dropped
  };
  for (const auto& c : cases) {
    PushText(c.utf8);
    EXPECT_EQ(Keys(), c.expected) << c.utf8;
  }
}

TEST_F(WindowKeysTest, SleepWakesOnAKeyAndKeepsIt) {
  PushText("x");
  const std::int64_t start = host.MonotonicNanos();
  host.SleepUntil(start + 30 * kSecond, true);
  EXPECT_TRUE(host.KeyWaiting());
  EXPECT_EQ(host.PollKey(), "x");
}

using WindowCloseDeathTest = WindowKeysTest;

TEST_F(WindowCloseDeathTest, ClosingTheWindowEndsAsSigtermDoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = SDL_WINDOWEVENT_CLOSE;
        event.window.windowID = 1;
        SDL_PushEvent(&event);
        host.PollKey();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// --- The choice of the display -------------------------------------------------------------

struct Finished {
  int status = -1;
  std::string stderrText;
};

// Runs qelvo with the arguments, without a display server.
Finished RunWithoutDisplay(std::vector<const char*> arguments) {
  int errorPipe[2];
  EXPECT_EQ(::pipe(errorPipe), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::dup2(errorPipe[1], 2);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    std::vector<char*> argv{const_cast<char*>("qelvo")};
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    ::execv(QELVO_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(errorPipe[1]);
  Finished finished;
  char buffer[256];
  for (ssize_t n; (n = ::read(errorPipe[0], buffer, sizeof buffer)) > 0;) finished.stderrText.append(buffer, static_cast<std::size_t>(n));
  ::close(errorPipe[0]);
  ::waitpid(pid, &finished.status, 0);
  return finished;
}

TEST(DisplayChoice, WindowWithoutADisplayServerSaysWhyAndFails) {
  Finished finished = RunWithoutDisplay({"--display", "window"});
  ASSERT_TRUE(WIFEXITED(finished.status));
  EXPECT_NE(WEXITSTATUS(finished.status), 0);
  EXPECT_NE(finished.stderrText.find("DISPLAY"), std::string::npos) << finished.stderrText;
}

TEST(DisplayChoice, NoDisplayServerIsReportedAsUnavailable) {
  std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");  // the tests' windows go to the virtual X display only
  std::string reason;
  EXPECT_FALSE(WindowDisplayAvailable(reason));
  EXPECT_NE(reason.find("DISPLAY"), std::string::npos);
  ::setenv("DISPLAY", ":12345", 1);  // nobody listens there
  reason.clear();
  EXPECT_FALSE(WindowDisplayAvailable(reason));
  EXPECT_FALSE(reason.empty());
  if (display.empty())
    ::unsetenv("DISPLAY");
  else
    ::setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
