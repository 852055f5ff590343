// The terminal host against a pseudo-terminal: taking and giving back the
// terminal, drawing only what changed, glyphs instead of control bytes,
// braille for pixels, the too-small terminal, keys and colour support.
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

#include <cstdlib>
#include <memory>
#include <string>

#include "pc/console.h"
#include "pc/screen_model.h"
#include "support/patience.h"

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

struct TerminalHostTest : ::testing::Test {
  ScreenModel model;  // outlives the host, which reads it when it shuts down
  int master = -1;
  int slave = -1;
  std::unique_ptr<TerminalHost> host;
  std::string savedTerm;

  void SetUp() override {
    if (const char* term = std::getenv("TERM")) savedTerm = term;
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("COLORTERM");
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  }

  void TearDown() override {
    host.reset();
    ::close(master);
    ::close(slave);
    if (savedTerm.empty()) {
      ::unsetenv("TERM");
    } else {
      ::setenv("TERM", savedTerm.c_str(), 1);
    }
  }

  void StartHost() {
    host = std::make_unique<TerminalHost>(slave, slave);
    host->Start();
  }

  void Resize(int columns, int rows) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
  }

  // Everything the host wrote since the last call: a mark written behind it
  // on the same terminal shows where it ends.
  // What the terminal shows up to and including `text` (or all it showed
  // when it does not come within the patience).
  std::string ReadUntil(const std::string& text) {
    std::string out;
    while (out.find(text) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, kPatienceMs) <= 0) break;
      char buffer[512];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  std::string Output() {
    EXPECT_EQ(::write(slave, kMark, sizeof kMark - 1), static_cast<ssize_t>(sizeof kMark - 1));
    std::string out;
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

TEST_F(TerminalHostTest, TooSmallTerminalHoldsTheScreenAndKeysUntilItGrows) {
  Resize(60, 20);
  StartHost();
  PutText(model, 1, 1, "Hallo");
  host->Present(model, true);
  std::string out = Output();
  EXPECT_NE(out.find("Terminal zu klein"), std::string::npos);
  EXPECT_EQ(out.find("Hallo"), std::string::npos);

  Type("x");
  pollfd p{slave, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kPatienceMs), 1);
  EXPECT_FALSE(host->KeyWaiting());

  Resize(100, 30);
  ::raise(SIGWINCH);
  host->Present(model, true);
  EXPECT_NE(Output().find("Hallo"), std::string::npos);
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

TEST_F(TerminalHostTest, MainGraphicsNeedColours) {
  struct {
    const char* term;
    bool mainGraphics;
  } cases[] = {
      {"xterm-256color", true},
      {"xterm-mono", false},
      {"dumb", false},
      {"qelvo-unknown-256color", true},  // no terminfo entry: guessed from the name
  };
  for (const auto& c : cases) {
    ::setenv("TERM", c.term, 1);
    StartHost();
    EXPECT_EQ(host->SupportsMode(ScreenMode::Graphics350), c.mainGraphics) << c.term;
    EXPECT_TRUE(host->SupportsMode(ScreenMode::Graphics200)) << c.term;
    EXPECT_TRUE(host->SupportsMode(ScreenMode::Text)) << c.term;
    host->Shutdown();
  }
}

}  // namespace
