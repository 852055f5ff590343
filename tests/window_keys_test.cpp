// The window host on a virtual X display (Xvfb), without the program: the
// keys of the window, typed text in code page 437, a sleep that a key ends,
// and closing the window; and the choice of the display where no display
// server can be reached.
#include "hosts/window/window_host.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/virtual_display.h"
#include "support/window_typing.h"

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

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
