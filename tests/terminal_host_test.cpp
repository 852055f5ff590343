// The terminal host against a pseudo-terminal: taking and giving back the
// terminal, drawing only what changed, glyphs instead of control bytes,
// braille or half blocks for pixels (the curve apart from the grid), the
// exact picture in sixel or kitty images where the terminal answers that it
// shows pixels, the too-small terminal, keys, colour support, the terminals
// that cannot serve, and the locale's character set.
#include "hosts/terminal/terminal_host.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hosts/terminal/terminal_graphics.h"
#include "pc/console.h"
#include "pc/screen_model.h"
#include "support/own_environment.h"
#include "support/patience.h"
#include "support/pty_session.h"
#include "support/terminal_pictures.h"

namespace {

constexpr char kMark[] = "@@qelvo-mark@@";
constexpr int kPatienceMs = static_cast<int>(std::chrono::milliseconds(kPatience).count());
constexpr std::int64_t kPatienceNs = std::chrono::nanoseconds(kPatience).count();

// What the host wrote, with the escape sequences taken out.
std::string TextOnly(const std::string& output) {
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      i += 2;
      while (i < output.size() && !((output[i] >= 'A' && output[i] <= 'Z') || (output[i] >= 'a' && output[i] <= 'z')))
        ++i;
      continue;
    }
    text += output[i];
  }
  return text;
}

void PutText(ScreenModel& model, int row, int column, const Text& text) {
  for (char c : text) {
    int index = (row - 1) * kColumns + (column - 1);
    model.cells[static_cast<std::size_t>(index)].ch = static_cast<std::uint8_t>(c);
    model.Touch(index);
    ++column;
  }
}

// Environment variables set for one test and put back after it.
struct SavedEnvironment {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void Set(const char* name, const char* value) {
    if (std::none_of(saved.begin(), saved.end(), [&](const auto& entry) { return entry.first == name; })) {
      const char* was = std::getenv(name);
      saved.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
};

struct TerminalHostTest : ::testing::Test {
  ScreenModel model;  // outlives the host, which reads it when it shuts down
  int master = -1;
  int slave = -1;
  std::unique_ptr<TerminalHost> host;
  SavedEnvironment environment;

  void SetUp() override {
    // The host reads the environment of this process: the caller's
    // terminal (tmux, screen, its colours) stays out of it.
    for (const std::string& name : CallersTerminalVariables()) environment.Set(name.c_str(), nullptr);
    environment.Set("TERM", "xterm-256color");
    environment.Set("LC_ALL", "C.UTF-8");
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  }

  void TearDown() override {
    host.reset();
    ::close(master);
    ::close(slave);
  }

  void StartHost() {
    host = std::make_unique<TerminalHost>(slave, slave);
    host->Start();
  }

  void Resize(int columns, int rows, int xPixels = 0, int yPixels = 0) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_xpixel = static_cast<unsigned short>(xPixels);
    size.ws_ypixel = static_cast<unsigned short>(yPixels);
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
  }

  // What the terminal answers waits in its input before the host starts,
  // as a terminal's quick answer would.
  void AnswerBeforeStart(const std::string& answers) {
    termios modes{};
    ASSERT_EQ(::tcgetattr(slave, &modes), 0);
    ::cfmakeraw(&modes);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &modes), 0);
    if (!answers.empty()) Type(answers);
  }

  // Everything the host wrote since the last call: a mark written behind it
  // on the same terminal shows where it ends.
  // What the terminal shows up to and including `text` (or all it showed
  // when it does not come within the patience).
  // What the terminal showed up to and with `text`; what a read brought
  // after it is kept for the next call, so that output which came in one
  // piece (a stop the kernel discarded, the terminal taken back at once)
  // is found by the calls that look for its parts.
  std::string ReadUntil(const std::string& text) {
    std::string out = std::move(unread);
    unread.clear();
    while (out.find(text) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, kPatienceMs) <= 0) break;
      char buffer[512];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    if (const std::size_t at = out.find(text); at != std::string::npos) {
      unread = out.substr(at + text.size());
      out.resize(at + text.size());
    }
    return out;
  }
  std::string unread;  // read after the text the last ReadUntil looked for

  std::string Output() {
    EXPECT_EQ(::write(slave, kMark, sizeof kMark - 1), static_cast<ssize_t>(sizeof kMark - 1));
    std::string out = std::move(unread);
    unread.clear();
    for (;;) {
      if (std::size_t at = out.find(kMark); at != std::string::npos) return out.substr(0, at);
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, kPatienceMs) <= 0) {
        ADD_FAILURE() << "no mark from the terminal";
        return out;
      }
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Presents the screen while the terminal is read, for output larger
  // than the terminal holds (a picture); what the host wrote.
  std::string PresentReading(ScreenModel& screen) {
    std::string out;
    std::thread reader([&] {
      while (out.find(kMark) == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, kPatienceMs) <= 0) return;
        char buffer[65536];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) return;
        out.append(buffer, static_cast<std::size_t>(n));
      }
    });
    host->Present(screen, true);
    EXPECT_EQ(::write(slave, kMark, sizeof kMark - 1), static_cast<ssize_t>(sizeof kMark - 1));
    reader.join();
    const std::size_t at = out.find(kMark);
    EXPECT_NE(at, std::string::npos) << "no mark from the terminal";
    return out.substr(0, at);
  }

  void Type(const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Waits (with patience) for the next key.
  Text NextKey() {
    host->SleepUntil(host->MonotonicNanos() + kPatienceNs, true);
    return host->PollKey();
  }
};

TEST_F(TerminalHostTest, TakesTheTerminalAndGivesItBackWithTheLastWords) {
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  StartHost();
  EXPECT_NE(Output().find("\x1b[?1049h"), std::string::npos) << "alternate screen";
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);

  PutText(model, 2, 1, "Qelvo beendet");
  for (int column = 1; column <= 3; ++column) {  // black on light grey, as the bars
    model.cells[kColumns + column - 1].fg = 0;
    model.cells[kColumns + column - 1].bg = 7;
  }
  PutText(model, 5, 3, "\x84\x94\x81");  // äöü
  host->Present(model, true);
  Output();
  host->Shutdown();
  std::string out = Output();
  std::size_t leave = out.find("\x1b[?1049l");
  ASSERT_NE(leave, std::string::npos) << "normal screen";
  EXPECT_EQ(out.substr(leave + 8), "\r\n\x1b[0;30;47mQel\x1b[0mvo beendet\r\n\r\n\r\n  äöü\r\n");
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);

  host->Shutdown();
  EXPECT_EQ(Output(), "") << "a second shutdown does nothing";
}

TEST_F(TerminalHostTest, DrawsAChangedCellOnce) {
  StartHost();
  host->Present(model, true);
  Output();

  model.cells[2 * kColumns + 4] = Cell{'Z', 14, 1, false};  // row 3, column 5: yellow on blue
  model.Touch(2 * kColumns + 4);
  host->Present(model, true);
  std::string out = Output();
  EXPECT_NE(out.find("\x1b[3;5H\x1b[0;93;44mZ"), std::string::npos) << out;
  EXPECT_EQ(TextOnly(out), "Z");

  host->Present(model, true);
  EXPECT_EQ(Output(), "");
}

TEST_F(TerminalHostTest, ControlBytesAppearAsGlyphs) {
  StartHost();
  host->Present(model, true);
  Output();
  PutText(model, 1, 1, Text("\x1b\x07\x0d\x0a\x08\x7f\x00", 7));
  host->Present(model, true);
  std::string text = TextOnly(Output());
  EXPECT_EQ(text, "←•♪◙◘⌂ ");
  for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "raw byte " << int(c);
}

TEST_F(TerminalHostTest, PixelCellsAppearAsBraille) {
  StartHost();
  struct {
    ScreenMode mode;
    int fill;
    const char* expected;  // colours and braille of cell 1,1
  } cases[] = {
      // A black line along the top of a light green cell: the two top dots.
      {ScreenMode::Graphics350, 10, "\x1b[0;30;102m⠉"},
      // The same on the white of the two-colour mode.
      {ScreenMode::Graphics200, 1, "\x1b[0;30;107m⠉"},
  };
  for (const auto& c : cases) {
    const ModeGeometry& geometry = GeometryOf(c.mode);
    model.mode = c.mode;
    model.width = geometry.width;
    model.height = geometry.height;
    model.cellHeight = geometry.cellHeight;
    model.pixels.assign(static_cast<std::size_t>(model.width * model.height), static_cast<std::uint8_t>(c.fill));
    for (int x = 0; x < 8; ++x) model.pixels[static_cast<std::size_t>(x)] = 0;
    model.cells.fill(Cell{});
    model.cells[0].pixels = true;
    model.cells[1] = Cell{'A', static_cast<std::uint8_t>(c.mode == ScreenMode::Graphics200 ? 1 : 15), 0, false};
    host->Present(model, true);
    std::string out = Output();
    EXPECT_NE(out.find(c.expected), std::string::npos) << static_cast<int>(c.mode) << ": " << out;
    EXPECT_NE(out.find("\x1b[0;97;40mA"), std::string::npos) << static_cast<int>(c.mode) << ": text cell";
  }
}

// While the terminal is too small its message stands in place of the
// screen, and the keys typed meanwhile do nothing (the user saw nothing
// they would do): those read while it is small, and those still unread when
// it grows. The keys typed once it has grown arrive.
TEST_F(TerminalHostTest, TooSmallTerminalHoldsTheScreenAndDropsItsKeys) {
  Resize(80, 24);
  StartHost();
  PutText(model, 1, 1, "Hallo");
  host->Present(model, true);
  std::string out = Output();
  EXPECT_NE(out.find("Terminal zu klein"), std::string::npos);
  EXPECT_EQ(out.find("Hallo"), std::string::npos);

  pollfd p{slave, POLLIN, 0};
  Type("2\re\r");
  ASSERT_EQ(::poll(&p, 1, kPatienceMs), 1);
  EXPECT_FALSE(host->KeyWaiting());
  Type("j");
  ASSERT_EQ(::poll(&p, 1, kPatienceMs), 1);

  Resize(80, 25);
  ::raise(SIGWINCH);
  host->Present(model, true);
  EXPECT_NE(Output().find("Hallo"), std::string::npos);
  Type("x");
  EXPECT_EQ(NextKey(), "x");
}

TEST_F(TerminalHostTest, KeysArriveWhileSleeping) {
  StartHost();
  Type("\x1b[A\xc3\xa4\r\x1b");
  EXPECT_EQ(NextKey(), Text({'\0', scan::Up}));
  EXPECT_EQ(NextKey(), "\x84");
  EXPECT_EQ(NextKey(), "\r");
  EXPECT_EQ(NextKey(), "\x1b") << "a lone ESC once nothing follows";
}

// Every way out gives the terminal back: run in a child process, which ends
// as the way out says.
TEST_F(TerminalHostTest, EveryWayOutGivesTheTerminalBack) {
  enum class Way { Terminate, CtrlC, Exit, Abort, Kill, ClosedPipe };
  struct {
    const char* name;
    Way way;
    int signal;      // the child dies of it (Kill: sent from outside); 0: exits with code 3
    bool lastWords;  // the screen's text follows on the normal screen
  } cases[] = {
      {"SIGTERM", Way::Terminate, SIGTERM, false},
      {"Ctrl-C typed", Way::CtrlC, SIGINT, true},
      {"exit() without Shutdown", Way::Exit, 0, true},
      {"abort()", Way::Abort, SIGABRT, false},
      {"write to a closed pipe", Way::ClosedPipe, SIGPIPE, false},
      // Every other signal that ends a program unless it is caught.
      {"SIGHUP", Way::Kill, SIGHUP, false},
      {"SIGINT", Way::Kill, SIGINT, false},
      {"SIGQUIT", Way::Kill, SIGQUIT, false},
      {"SIGILL", Way::Kill, SIGILL, false},
      {"SIGTRAP", Way::Kill, SIGTRAP, false},
      {"SIGBUS", Way::Kill, SIGBUS, false},
      {"SIGFPE", Way::Kill, SIGFPE, false},
      {"SIGUSR1", Way::Kill, SIGUSR1, false},
      {"SIGSEGV", Way::Kill, SIGSEGV, false},
      {"SIGUSR2", Way::Kill, SIGUSR2, false},
      {"SIGPIPE", Way::Kill, SIGPIPE, false},
      {"SIGALRM", Way::Kill, SIGALRM, false},
      {"SIGSTKFLT", Way::Kill, SIGSTKFLT, false},
      {"SIGXCPU", Way::Kill, SIGXCPU, false},
      {"SIGXFSZ", Way::Kill, SIGXFSZ, false},
      {"SIGVTALRM", Way::Kill, SIGVTALRM, false},
      {"SIGPROF", Way::Kill, SIGPROF, false},
      {"SIGIO (SIGPOLL)", Way::Kill, SIGIO, false},
      {"SIGPWR", Way::Kill, SIGPWR, false},
      {"SIGSYS", Way::Kill, SIGSYS, false},
      {"SIGRTMIN", Way::Kill, SIGRTMIN, false},
      {"SIGRTMIN+5", Way::Kill, SIGRTMIN + 5, false},
      {"SIGRTMAX", Way::Kill, SIGRTMAX, false},
  };
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  for (const auto& c : cases) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      ::prctl(PR_SET_DUMPABLE, 0);  // no core files from the signals that would leave one
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);  // whatever the test runner blocks
      TerminalHost childHost(slave, slave);
      childHost.Start();
      PutText(Screen(), 1, 1, "Ende \x1b");
      if (::write(slave, "started", 7) != 7) ::_exit(90);
      switch (c.way) {
        case Way::Terminate: ::raise(SIGTERM); break;
        case Way::CtrlC: childHost.SleepUntil(childHost.MonotonicNanos() + kPatienceNs, true); break;
        case Way::Exit: std::exit(3);
        case Way::Abort: std::abort();
        case Way::Kill: childHost.SleepUntil(childHost.MonotonicNanos() + kPatienceNs, false); break;
        case Way::ClosedPipe: {
          int fds[2];
          if (::pipe(fds) != 0) ::_exit(92);
          ::close(fds[0]);
          if (::write(fds[1], "x", 1) < 0) ::_exit(93);
          break;
        }
      }
      ::_exit(91);
    }
    std::string out = ReadUntil("started");
    if (c.way == Way::CtrlC) Type("\x03");
    if (c.way == Way::Kill) {
      EXPECT_EQ(::kill(child, c.signal), 0) << c.name;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child) << c.name;
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.name << ": status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << c.name << ": status " << status;
    }
    out += Output();
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.name;
    ::tcsetattr(slave, TCSANOW, &before);  // the next way out starts from a normal terminal
    std::size_t leave = out.find("\x1b[?1049l", out.find("started"));
    if (leave == std::string::npos) {
      ADD_FAILURE() << c.name << ": normal screen";
      continue;
    }
    EXPECT_EQ(out.substr(leave + 8), c.lastWords ? "Ende ←\r\n" : "") << c.name;
  }
}

// A stop signal gives the terminal back (its modes, the normal screen);
// the continue signal takes it again, raw, on the alternate screen, with
// the screen drawn again, and a key then arrives without Enter. Run in a
// child process; where its process group cannot be stopped the stop signal
// is discarded, the terminal is taken back at once, and the same shows.
TEST_F(TerminalHostTest, AStopGivesTheTerminalBackAndTheContinueTakesItAgain) {
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    TerminalHost childHost(slave, slave);
    childHost.Start();
    PutText(Screen(), 1, 1, "Vorher");
    childHost.Present(Screen(), true);
    if (::write(slave, "started", 7) != 7) ::_exit(90);
    childHost.SleepUntil(childHost.MonotonicNanos() + kPatienceNs, true);
    if (childHost.PollKey() != "q") ::_exit(91);
    childHost.Shutdown();
    if (::write(slave, "key q", 5) != 5) ::_exit(92);
    ::_exit(0);
  }
  ReadUntil("started");
  ASSERT_EQ(::kill(child, SIGTSTP), 0);
  EXPECT_NE(ReadUntil("\x1b[?1049l").find("\x1b[?1049l"), std::string::npos) << "the normal screen";
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  const std::string again = ReadUntil("Vorher");
  EXPECT_NE(again.find("\x1b[?1049h"), std::string::npos) << "the alternate screen";
  EXPECT_NE(again.find("Vorher"), std::string::npos) << "the screen drawn again";
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  Type("q");
  EXPECT_NE(ReadUntil("key q").find("key q"), std::string::npos);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// With the output gone (a pipe nobody reads any more) the terminal's modes
// still come back, and the program ends by the signal that ended it.
TEST_F(TerminalHostTest, ModesComeBackWhenTheOutputIsGone) {
  enum class Way { Terminate, Draw };
  struct {
    const char* name;
    Way way;
    int signal;  // the child dies of it
  } cases[] = {
      {"SIGTERM while the output is gone", Way::Terminate, SIGTERM},
      {"drawing into the closed pipe", Way::Draw, SIGPIPE},
  };
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  for (const auto& c : cases) {
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(output[0]);
      rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      TerminalHost childHost(slave, output[1]);
      childHost.Start();
      childHost.Present(Screen(), true);  // the whole screen, while the pipe is read
      if (::write(slave, "started", 7) != 7) ::_exit(90);
      childHost.SleepUntil(childHost.MonotonicNanos() + kPatienceNs, true);
      PutText(Screen(), 3, 1, "mehr");
      childHost.Present(Screen(), true);
      ::_exit(91);
    }
    std::string out = ReadUntil("started");
    ::close(output[1]);
    ::close(output[0]);  // the last reader: writes to the pipe fail from now on
    if (c.way == Way::Terminate) {
      EXPECT_EQ(::kill(child, SIGTERM), 0) << c.name;
    } else {
      Type("x");
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child) << c.name;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.name << ": status " << status;
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.name;
    ::tcsetattr(slave, TCSANOW, &before);
  }
}

// A graph screen of the main mode as the program leaves it: the viewport
// filled with light green under pixel cells, the grid's dots, the curve,
// text in the other cells, and noise in some cells so that every pixel
// counts.
void MakeGraphScreen(ScreenModel& model) {
  const ModeGeometry& geometry = GeometryOf(ScreenMode::Graphics350);
  model.mode = ScreenMode::Graphics350;
  model.width = geometry.width;
  model.height = geometry.height;
  model.cellHeight = geometry.cellHeight;
  model.pixels.assign(static_cast<std::size_t>(model.width * model.height), 0);
  model.inks.assign(model.pixels.size(), Ink::Fill);
  model.cells.fill(Cell{' ', 15, 0, false});
  for (int y = 14; y <= 307; ++y)
    for (int x = 39; x < 640; ++x) model.pixels[static_cast<std::size_t>(y * 640 + x)] = 10;
  for (int row = 2; row <= 22; ++row)
    for (int column = 6; column <= 80; ++column)
      model.cells[static_cast<std::size_t>((row - 1) * kColumns + column - 1)].pixels = true;
  for (int y = 14; y <= 307; y += 4)
    for (int x = 89; x < 640; x += 50) {
      model.pixels[static_cast<std::size_t>(y * 640 + x)] = 0;
      model.inks[static_cast<std::size_t>(y * 640 + x)] = Ink::Grid;
    }
  for (int x = 39; x < 300; ++x) {
    const int y = 160 + (x / 7) % 20;
    model.pixels[static_cast<std::size_t>(y * 640 + x)] = 0;
    model.inks[static_cast<std::size_t>(y * 640 + x)] = Ink::Curve;
  }
  std::uint32_t state = 12345;
  for (int y = 322; y < 350; ++y)
    for (int x = 0; x < 640; ++x) {
      state = state * 1103515245 + 12345;
      model.pixels[static_cast<std::size_t>(y * 640 + x)] = static_cast<std::uint8_t>(state >> 16 & 15);
    }
  model.TouchAll();
}

bool HasBraille(const std::string& out) {
  for (std::size_t at = out.find("\xe2"); at != std::string::npos; at = out.find("\xe2", at + 1))
    if (at + 1 < out.size() && (static_cast<unsigned char>(out[at + 1]) & 0xFC) == 0xA0) return true;
  return false;
}

// Standard error as the host writes it, caught in a pipe.
struct CaughtStandardError {
  int saved = ::dup(2);
  int fds[2] = {-1, -1};
  CaughtStandardError() {
    if (::pipe(fds) == 0) ::dup2(fds[1], 2);
  }
  std::string Release() {
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return text;
  }
};

// What the terminal answers (or not) decides how the first graph screen
// is drawn; the answers never become keys; the questions go out unless
// braille is certain.
TEST_F(TerminalHostTest, TheTerminalsAnswersChooseHowTheGraphIsDrawn) {
  enum class Drawn { Sixel, Kitty, Braille };
  struct {
    const char* name;
    GraphicsRequest request;
    const char* tmux;  // $TMUX, null: unset
    int xPixels, yPixels;
    std::string answers;
    bool asked;
    Drawn drawn;
    const char* note;  // on standard error: part of it, "" none
  } cases[] = {
      {"sixel yes", GraphicsRequest::Auto, nullptr, 800, 500, "\x1b[?62;4;22c", true, Drawn::Sixel, ""},
      {"sixel no", GraphicsRequest::Auto, nullptr, 800, 500, "\x1b[?62;22c", true, Drawn::Braille, ""},
      {"no answer", GraphicsRequest::Auto, nullptr, 800, 500, "", true, Drawn::Braille, ""},
      {"kitty yes", GraphicsRequest::Auto, nullptr, 800, 500, "\x1b_Gi=31;OK\x1b\\\x1b[?62;22c", true, Drawn::Kitty,
       ""},
      {"80×25 too small", GraphicsRequest::Auto, nullptr, 480, 325, "\x1b[?62;4;22c", true, Drawn::Braille, ""},
      {"size from the answers", GraphicsRequest::Auto, nullptr, 0, 0, "\x1b[6;20;10t\x1b[?62;4;22c", true, Drawn::Sixel,
       ""},
      {"inside tmux", GraphicsRequest::Auto, "/tmp/tmux-0/default,1,0", 800, 500, "\x1b[?62;4;22c", false,
       Drawn::Braille, ""},
      {"--graphics braille", GraphicsRequest::Braille, nullptr, 800, 500, "\x1b[?62;4;22c", false, Drawn::Braille, ""},
      {"--graphics sixel without an answer", GraphicsRequest::Sixel, nullptr, 800, 500, "", true, Drawn::Sixel, ""},
      {"--graphics sixel too small", GraphicsRequest::Sixel, nullptr, 480, 325, "\x1b[?62;4;22c", true, Drawn::Braille,
       "qelvo: --graphics sixel: its 80×25 cells are 480×325 pixels, fewer than 640×350; the graph is drawn in "
       "braille"},
      {"--graphics kitty", GraphicsRequest::Kitty, nullptr, 800, 500, "\x1b[?62;4;22c", true, Drawn::Kitty, ""},
  };
  for (const auto& c : cases) {
    environment.Set("TMUX", c.tmux);
    Resize(80, 25, c.xPixels, c.yPixels);
    AnswerBeforeStart(c.answers + "x");
    CaughtStandardError error;
    host = std::make_unique<TerminalHost>(slave, slave);
    host->SetGraphics(c.request);
    host->Start();
    const std::string started = Output();
    EXPECT_EQ(started.find("\x1b[c") != std::string::npos, c.asked) << c.name;
    MakeGraphScreen(model);
    const std::string out = PresentReading(model);
    const std::string note = error.Release();
    const TerminalPictures pictures = ReadTerminalPictures(out);
    EXPECT_EQ(pictures.errors, "") << c.name;
    const bool kitty = !pictures.images.empty() && pictures.images[0].kitty;
    const Drawn drawn = pictures.images.empty() ? Drawn::Braille : kitty ? Drawn::Kitty : Drawn::Sixel;
    EXPECT_EQ(static_cast<int>(drawn), static_cast<int>(c.drawn)) << c.name;
    EXPECT_EQ(HasBraille(out), c.drawn == Drawn::Braille) << c.name;
    EXPECT_EQ(NextKey(), "x") << c.name << ": the answers are no keys";
    if (*c.note == '\0') {
      EXPECT_EQ(note, "") << c.name;
    } else {
      EXPECT_NE(note.find(c.note), std::string::npos) << c.name << ": " << note;
    }
    host->Shutdown();
    Output();
  }
}

// The picture is the screen's pixels, scaled: 640 columns and the 350 rows
// stretched to 480 (rows repeated to the nearest), centred by whole cells in
// the 80×25 cells of 10×20 pixels. A change sends only the cells that
// changed, and the picture stays exact.
TEST_F(TerminalHostTest, ThePictureIsTheScreenAndOnlyItsChangesFollow) {
  struct {
    const char* name;
    std::string answers;
    bool kitty;
  } cases[] = {
      {"sixel", "\x1b[?62;4;22c", false},
      {"kitty", "\x1b_Gi=31;OK\x1b\\\x1b[?62;22c", true},
  };
  for (const auto& c : cases) {
    Resize(80, 25, 800, 500);
    AnswerBeforeStart(c.answers);
    StartHost();
    Output();
    MakeGraphScreen(model);
    TerminalCanvas canvas(80, 25, 10, 20);
    auto expectExact = [&](const char* when) {
      int wrong = 0, missing = 0;
      for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
          const int index = model.pixels[static_cast<std::size_t>((2 * y + 1) * 350 / 960 * 640 + x)];
          const std::int64_t shown = canvas.At(80 + x, y);
          if (shown < 0) ++missing;
          else if (shown != (c.kitty ? static_cast<std::int64_t>(kPalette[index]) : index)) ++wrong;
        }
      }
      EXPECT_EQ(missing, 0) << c.name << ", " << when;
      EXPECT_EQ(wrong, 0) << c.name << ", " << when;
    };
    const std::string first = PresentReading(model);
    TerminalPictures pictures = ReadTerminalPictures(first);
    ASSERT_EQ(pictures.errors, "") << c.name;
    std::string why;
    ASSERT_TRUE(canvas.Draw(pictures, why)) << c.name << ": " << why;
    expectExact("first");

    // A new sample: a short stroke of the curve and one digit of the status row.
    for (int x = 300; x < 310; ++x) model.pixels[static_cast<std::size_t>(150 * 640 + x)] = 0;
    for (int index : {10 * kColumns + 37, 10 * kColumns + 38}) model.Touch(index);
    for (int y = 336; y < 350; ++y)
      for (int x = 480; x < 488; ++x) model.pixels[static_cast<std::size_t>(y * 640 + x)] = 14;
    model.Touch(24 * kColumns + 60);
    host->Present(model, true);
    const std::string change = Output();
    pictures = ReadTerminalPictures(change);
    ASSERT_EQ(pictures.errors, "") << c.name;
    ASSERT_TRUE(canvas.Draw(pictures, why)) << c.name << ": " << why;
    expectExact("after the change");
    // The stroke's six cells (two rows of three) and the digit's one.
    long area = 0;
    for (const TerminalImage& image : pictures.images)
      area += static_cast<long>(image.image.width) * image.image.height;
    EXPECT_LE(area, 7L * 10 * 20) << c.name;
    EXPECT_LT(change.size() * 10, first.size()) << c.name << ": the change is sent, not the screen";
    EXPECT_FALSE(HasBraille(change)) << c.name;

    host->Present(model, true);
    EXPECT_EQ(Output(), "") << c.name << ": nothing changed, nothing sent";

    // Back to the text mode: the picture goes, text is text again.
    model.mode = ScreenMode::Text;
    model.pixels.clear();
    model.cells.fill(Cell{});
    PutText(model, 1, 1, "Ende");
    host->Present(model, true);
    const std::string text = Output();
    EXPECT_NE(TextOnly(text).find("Ende"), std::string::npos) << c.name;
    EXPECT_EQ(text.find("\x1bP"), std::string::npos) << c.name;
    if (c.kitty) {
      EXPECT_EQ(ReadTerminalPictures(text).deletedAll, 1) << c.name << ": kitty images are taken away";
    }
    host->Shutdown();
    Output();
  }
}

// The terminal holds few kitty images: a part deletes the images it covers,
// and parts that pile up without covering each other are replaced by the
// whole picture at once.
TEST_F(TerminalHostTest, KittyImagesDoNotPileUp) {
  Resize(80, 25, 800, 500);
  AnswerBeforeStart("\x1b_Gi=31;OK\x1b\\\x1b[?62;22c");
  StartHost();
  Output();
  MakeGraphScreen(model);
  TerminalCanvas canvas(80, 25, 10, 20);
  std::string why;
  TerminalPictures pictures = ReadTerminalPictures(PresentReading(model));
  ASSERT_TRUE(canvas.Draw(pictures, why)) << why;
  std::vector<unsigned> held;
  for (const TerminalImage& image : pictures.images) held.push_back(image.id);
  int wholePictures = 0;
  for (int step = 0; step < 100; ++step) {
    // A digit that changes again and again (each part covers the last), and
    // a stroke that moves on to the right, row after row (no part covers
    // another).
    const int column = 6 + step * 2 % 72, row = 2 + step / 36;
    for (int y = 336; y < 350; ++y)
      for (int x = 480; x < 488; ++x)
        model.pixels[static_cast<std::size_t>(y * 640 + x)] = static_cast<std::uint8_t>(step % 16);
    model.Touch(24 * kColumns + 60);
    for (int x = column * 8; x < column * 8 + 16; ++x)
      model.pixels[static_cast<std::size_t>((row * 14 + 5) * 640 + x)] = static_cast<std::uint8_t>(step % 7);
    model.Touch(row * kColumns + column);
    model.Touch(row * kColumns + column + 1);
    pictures = ReadTerminalPictures(PresentReading(model));
    ASSERT_EQ(pictures.errors, "") << step;
    ASSERT_TRUE(canvas.Draw(pictures, why)) << step << ": " << why;
    if (pictures.deletedAll > 0) {
      ++wholePictures;
      held.clear();
    }
    for (unsigned id : pictures.deleted) {
      const auto at = std::find(held.begin(), held.end(), id);
      ASSERT_NE(at, held.end()) << step << ": image " << id << " was not shown";
      held.erase(at);
    }
    for (const TerminalImage& image : pictures.images) held.push_back(image.id);
    EXPECT_LE(held.size(), 66u) << step;
  }
  EXPECT_GE(wholePictures, 1);
  int wrong = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (canvas.At(80 + x, y) != kPalette[model.pixels[static_cast<std::size_t>((2 * y + 1) * 350 / 960 * 640 + x)]])
        ++wrong;
  EXPECT_EQ(wrong, 0);
}

// The grid and the curve share colour 0 on the light green fill: in braille
// a cell of grid shows its dots in green, a cell the curve passes shows the
// curve's dots alone in black.
TEST_F(TerminalHostTest, BrailleShowsTheCurveApartFromTheGrid) {
  StartHost();
  MakeGraphScreen(model);
  model.cells.fill(Cell{' ', 15, 0, true});
  std::fill(model.pixels.begin(), model.pixels.end(), 10);
  std::fill(model.inks.begin(), model.inks.end(), Ink::Fill);
  auto dot = [&](int x, int y, Ink ink) {
    model.pixels[static_cast<std::size_t>(y * 640 + x)] = 0;
    model.inks[static_cast<std::size_t>(y * 640 + x)] = ink;
  };
  // Row 1, column 1: a dotted grid line down its left edge.
  for (int y = 0; y < 14; y += 4) dot(0, y, Ink::Grid);
  // Row 1, column 2: the same grid line, and the curve across its bottom.
  for (int y = 0; y < 14; y += 4) dot(8, y, Ink::Grid);
  for (int x = 8; x < 16; ++x) dot(x, 12, Ink::Curve);
  model.TouchAll();
  host->Present(model, true);
  const std::string out = Output();
  EXPECT_NE(out.find("\x1b[1;1H\x1b[0;32;102m⡇"), std::string::npos) << out.substr(0, 200);
  EXPECT_NE(out.find("\x1b[0;30;102m⣀"), std::string::npos) << out.substr(0, 200);
}

// The main graphics mode needs colours; a monochrome terminal, or any
// terminal where NO_COLOR is set and not empty, gets the monochrome screens,
// the bars in inverse video, and keeps them on the exit screen it leaves.
TEST_F(TerminalHostTest, MonochromeTerminalsAndNoColor) {
  struct {
    const char* term;
    const char* noColor;  // null: unset
    bool colours;
  } cases[] = {
      {"xterm-256color", nullptr, true},
      {"xterm-256color", "", true},  // empty: not set
      {"xterm-256color", "1", false},
      {"xterm-mono", nullptr, false},
      {"vt100", nullptr, false},
      {"linux", "yes", false},
      {"qelvo-unknown-256color", nullptr, true},  // no terminfo entry: guessed from the name
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.term) + (c.noColor ? std::string(", NO_COLOR=") + c.noColor : "");
    environment.Set("TERM", c.term);
    environment.Set("NO_COLOR", c.noColor);
    StartHost();
    EXPECT_EQ(host->SupportsMode(ScreenMode::Graphics350), c.colours) << name;
    EXPECT_TRUE(host->SupportsMode(ScreenMode::Graphics200)) << name;
    EXPECT_TRUE(host->SupportsMode(ScreenMode::Text)) << name;
    Output();
    model = ScreenModel{};
    PutText(model, 1, 1, "Qelvo beendet");
    for (int column = 1; column <= kColumns; ++column) {  // black on light grey, a bar over the whole row
      model.cells[static_cast<std::size_t>(column - 1)].fg = 0;
      model.cells[static_cast<std::size_t>(column - 1)].bg = 7;
    }
    model.cursorRow = 3;
    host->Present(model, true);
    const std::string screen = Output();
    const std::string bar = c.colours ? "\x1b[0;30;47m" : "\x1b[0;7m";
    EXPECT_NE(screen.find(bar + "Qelvo"), std::string::npos) << name;
    host->Shutdown();
    const std::string out = Output();
    const std::size_t leave = out.find("\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos) << name;
    EXPECT_EQ(out.substr(leave + 8), bar + "Qelvo beendet" + std::string(67, ' ') + "\x1b[0m\r\n\r\n") << name;
  }
}

// A terminal that cannot place its cursor, or a character set that cannot
// serve, is refused in one line, and nothing at all is sent to it.
TEST_F(TerminalHostTest, TerminalsThatCannotServeAreRefusedUntouched) {
  // A terminfo entry of a terminal that only rings and feeds lines.
  char pattern[] = "/tmp/qelvo-terminfo-XXXXXX";
  const std::string terminfo = ::mkdtemp(pattern);
  const std::string source = terminfo + "/entry";
  {
    FILE* file = std::fopen(source.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("qelvo-nocup|a terminal without cursor addressing,\n\tcols#80, lines#24, bel=^G, cr=\\r, ind=\\n,\n",
               file);
    std::fclose(file);
  }
  const std::string compile = "tic -x -o " + terminfo + " " + source + " 2>/dev/null";
  const bool compiled = std::system(compile.c_str()) == 0;
  struct {
    const char* name;
    const char* term;  // null: unset
    const char* locale;
    const char* said;  // part of the one line
  } cases[] = {
      {"TERM=dumb", "dumb", "C.UTF-8", "qelvo: the terminal (TERM=dumb) cannot place its cursor; use --display window\n"},
      {"no TERM", nullptr, "C.UTF-8", "qelvo: TERM is not set, so the terminal cannot place its cursor; use --display window\n"},
      {"empty TERM", "", "C.UTF-8", "TERM is not set"},
      {"terminfo without cup", "qelvo-nocup", "C.UTF-8", "(TERM=qelvo-nocup) cannot place its cursor; use --display window"},
      {"a set of several bytes a character", "xterm-256color", "zh_TW.BIG5",
       "qelvo: the locale's character set BIG5 cannot show the screens; use a UTF-8 locale"},
      {"a set iconv does not know", "xterm-256color", "de_DE.QELVO-NONE", "character set QELVO-NONE cannot show"},
  };
  environment.Set("TERMINFO", terminfo.c_str());
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  for (const auto& c : cases) {
    if (std::string_view(c.name) == "terminfo without cup" && !compiled) {
      ADD_FAILURE() << "tic could not compile the terminfo entry";
      continue;
    }
    environment.Set("TERM", c.term);
    environment.Set("LC_ALL", c.locale);
    host = std::make_unique<TerminalHost>(slave, slave);
    EXPECT_FALSE(host->Start()) << c.name;
    const std::string& refusal = host->Refusal();
    EXPECT_NE(refusal.find(c.said), std::string::npos) << c.name << ": " << refusal;
    EXPECT_EQ(std::count(refusal.begin(), refusal.end(), '\n'), 1) << c.name << ": one line";
    host->Present(model, true);
    host->Shutdown();
    EXPECT_EQ(Output(), "") << c.name;
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.name;
  }
  std::system(("rm -rf " + terminfo).c_str());
}

// The screen's glyphs in the locale's character set, those it lacks as
// their nearest ASCII characters, the exit screen too; a line on standard
// error first says so. The keys come back from the set.
TEST_F(TerminalHostTest, TheLocalesCharacterSetShowsTheScreen) {
  char pattern[] = "/tmp/qelvo-locales-XXXXXX";
  const std::string locales = ::mkdtemp(pattern);
  const std::string make = "localedef -i de_DE -f ISO-8859-1 " + locales + "/de_DE.ISO-8859-1 >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    std::system(("rm -rf " + locales).c_str());
    GTEST_SKIP() << "localedef cannot make de_DE.ISO-8859-1 (Debian package locales)";
  }
  environment.Set("LOCPATH", locales.c_str());
  const Text glyphs = "\x84\x94\x81\xE1\xC4\xEA\xB3\xDB";  // ä ö ü ß ─ Ω │ █
  struct {
    const char* locale;
    std::string shown;
    const char* notice;  // part of the line on standard error, "" none
    std::string typed;   // as the terminal sends ü, µ and x
  } cases[] = {
      {"C.UTF-8", "äöüß─Ω│█", "", "üµx"},
      {"de_DE.ISO-8859-1", "\xe4\xf6\xfc\xdf-O|#", "character set ISO-8859-1 lacks some", "\xfc\xb5x"},
      {"C", "aous-O|#", "character set ANSI_X3.4-1968 lacks some", "x"},
  };
  for (const auto& c : cases) {
    environment.Set("LC_ALL", c.locale);
    model = ScreenModel{};
    PutText(model, 2, 1, glyphs);
    model.cursorRow = 3;
    CaughtStandardError error;
    StartHost();
    host->Present(model, true);
    const std::string notice = error.Release();
    const std::string out = Output();
    EXPECT_NE(out.find(c.shown), std::string::npos) << c.locale;
    if (*c.notice == '\0') {
      EXPECT_EQ(notice, "") << c.locale;
    } else {
      EXPECT_NE(notice.find(c.notice), std::string::npos) << c.locale << ": " << notice;
      EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 1) << c.locale;
    }
    Type(c.typed);
    const Text expected = c.typed.size() > 1 ? Text("\x81\xE6x") : Text("x");
    Text keys;
    while (keys.size() < expected.size()) {
      const Text key = NextKey();
      if (key.empty()) break;
      keys += key;
    }
    EXPECT_EQ(keys, expected) << c.locale;
    host->Shutdown();
    const std::string words = Output();
    EXPECT_NE(words.find("\r\n" + c.shown + "\r\n"), std::string::npos) << c.locale << ": the exit screen";
  }
  std::system(("rm -rf " + locales).c_str());
}

// The Linux console, and --graphics halfblock, draw a cell of pixels as a
// half block: the upper half lit where any pixel of the cell's upper half
// (rows 0-6 of 14) differs from the cell's background, the lower likewise
// (rows 7-13). A known picture: each cell of the graph holds one pixel in
// none, the upper, the lower or both of its halves, at a place that moves
// from cell to cell, the edges of the halves among them.
TEST_F(TerminalHostTest, HalfBlocksShowThePixelsOfEachHalf) {
  struct {
    const char* term;
    GraphicsRequest request;
  } cases[] = {
      {"linux", GraphicsRequest::Auto},
      {"xterm-256color", GraphicsRequest::Halfblock},
  };
  static const char* const kGlyphs[4] = {" ", "▀", "▄", "█"};
  for (const auto& c : cases) {
    environment.Set("TERM", c.term);
    Resize(80, 25, 800, 500);
    AnswerBeforeStart("\x1b[?62;4;22c");  // sixel, which is not asked for
    host = std::make_unique<TerminalHost>(slave, slave);
    host->SetGraphics(c.request);
    ASSERT_TRUE(host->Start()) << c.term;
    EXPECT_EQ(Output().find("\x1b[c"), std::string::npos) << c.term << ": no questions about pixels";
    MakeGraphScreen(model);
    std::fill(model.pixels.begin(), model.pixels.end(), 10);
    std::fill(model.inks.begin(), model.inks.end(), Ink::Fill);
    auto expected = [](int row, int column) { return (row * 3 + column) % 4; };
    for (int row = 2; row <= 22; ++row) {
      for (int column = 6; column <= 80; ++column) {
        const int halves = expected(row, column);
        const int x = (column - 1) * 8 + (row + column) % 8, top = (row - 1) * 14;
        if (halves & 1) model.pixels[static_cast<std::size_t>((top + column % 7) * 640 + x)] = 0;
        if (halves & 2) model.pixels[static_cast<std::size_t>((top + 7 + (column + 3) % 7) * 640 + x)] = 0;
      }
    }
    model.TouchAll();
    const std::string out = PresentReading(model);
    EXPECT_FALSE(HasBraille(out)) << c.term;
    EXPECT_TRUE(ReadTerminalPictures(out).images.empty()) << c.term;
    const std::vector<std::string> rows = ScreenRows(out);
    int wrong = 0;
    for (int row = 2; row <= 22; ++row) {
      const std::string& shown = rows[static_cast<std::size_t>(row - 1)];
      std::string wanted(5, ' ');
      for (int column = 6; column <= 80; ++column) wanted += kGlyphs[expected(row, column)];
      if (shown.substr(0, wanted.size()) != wanted) {
        ++wrong;
        ADD_FAILURE() << c.term << ", row " << row << ":\n" << shown << "\n" << wanted;
      }
    }
    EXPECT_EQ(wrong, 0) << c.term;
    // Black dots on the light green of the viewport.
    EXPECT_NE(out.find("\x1b[0;30;102m▀"), std::string::npos) << c.term;
    host->Shutdown();
    Output();
  }
}

}  // namespace
