// The window host on a virtual X display (Xvfb), without the program: the
// keys of the window, typed text in code page 437, a sleep that a key ends,
// and closing the window; the choice of the display where no display
// server can be reached; and the program's SDL module: only the module
// needs SDL, the terminal host loads none of it, the program finds the
// module beside itself and says so when it is missing.
#include "hosts/window/window_host.h"

#include <SDL.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "linux/sdl_module.h"
#include "support/own_environment.h"
#include "support/patience.h"
#include "support/pty_session.h"
#include "support/scenario.h"
#include "support/virtual_display.h"
#include "support/window_typing.h"

namespace {

// In nanoseconds, the unit of the host's monotonic clock, so it can be added to a MonotonicNanos
// value directly.
constexpr std::int64_t kSecond = 1'000'000'000;

// --- The window without the program ------------------------------------------------------

class WindowKeysTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, so no window is tried without a display, and gtest then leaves
  // out the test body, as it does after a failed ASSERT here.
  void SetUp() override {
    if (!VirtualDisplay::Get().running()) GTEST_SKIP() << VirtualDisplay::Get().why();
    std::string reason;
    ASSERT_TRUE(host.Start(reason)) << reason;
  }
  // Takes every waiting key from the host and puts "|" after each one. The mark separates two
  // one-byte keys from one two-byte key, and an empty result means that no key came.
  Text Keys() {
    Text keys;
    SDL_PumpEvents();
    for (Text key = host.PollKey(); !key.empty(); key = host.PollKey()) keys += key + "|";
    return keys;
  }
  WindowHost host;
};

TEST_F(WindowKeysTest, KeysBecomeCharactersOrZeroPlusScanCode) {
  // `expected` is what Keys() returns for one key press, including the "|" at the end.
  struct Case {
    const char* name;
    SDL_Keycode key;
    Uint16 modifiers;
    Text expected;
  };
  // The keys with a leading zero give their length, because a plain literal would end at that
  // zero: Left is the three bytes 0, 'K' and '|'. An empty text marks a press that must give no
  // key by itself; a typed character arrives as a text event, which the next test covers.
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
    // Keys() empties the queue after each press, so a key left from one case cannot show up in the
    // next.
    PushKey(c.key, c.modifiers);
    EXPECT_EQ(Keys(), c.expected) << c.name;
  }
}

TEST_F(WindowKeysTest, TypedTextBecomesCodePage437) {
  const struct {
    const char* utf8;
    // One text event may carry several characters, and each becomes a key of its own: "äöüß" gives
    // four one-byte keys. The "|" also ends each hexadecimal escape, since it is no hexadecimal
    // digit.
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
  // The key is queued before the sleep begins, so the sleep has to notice a key that is already
  // there and not just one that arrives later.
  PushText("x");
  const std::int64_t start = host.MonotonicNanos();
  host.SleepUntil(start + 30 * kSecond, true);
  // Neither the sleep nor the question whether a key waits may use the key up; PollKey must still
  // deliver it afterwards.
  EXPECT_TRUE(host.KeyWaiting());
  EXPECT_EQ(host.PollKey(), "x");
}

using WindowCloseDeathTest = WindowKeysTest;

TEST_F(WindowCloseDeathTest, ClosingTheWindowEndsAsSigtermDoes) {
  // The threadsafe style starts the test binary again for the child, which runs SetUp itself and
  // so has its own window and display connection instead of a forked copy of the parent's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child. PollKey has to handle the close event and end the process by
  // SIGTERM; if it returned, _Exit(0) would give a normal exit, which KilledBySignal rejects.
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
  // The raw status from waitpid, to be taken apart with WIFEXITED and WEXITSTATUS, not an exit
  // code.
  int status = -1;
  std::string stderrText;
};

// Runs the program with the arguments and its input from /dev/null, on the
// display server of the environment or without any.
Finished RunProgram(const std::string& program, std::vector<const char*> arguments, bool withDisplay) {
  int errorPipe[2];
  EXPECT_EQ(::pipe(errorPipe), 0);
  pid_t pid = ::fork();
  // The child leaves this branch through execv or, when that fails, through _exit(127), so it
  // cannot run on into the remaining tests.
  if (pid == 0) {
    UseOwnEnvironment();
    // The variables are removed after UseOwnEnvironment, so the removal has the last word.
    // WAYLAND_DISPLAY goes in either case, which leaves X as the display a window can use.
    if (!withDisplay) ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QELVO_SDL_MODULE");  // the program looks for its module itself
    ::dup2(errorPipe[1], 2);
    // Opened for reading and writing because the same descriptor becomes both standard input and
    // standard output.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    // argv holds pointers to the caller's strings, not copies, and must end with a null pointer
    // for execv.
    std::vector<char*> argv{const_cast<char*>("qelvo")};
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(errorPipe[1]);
  Finished finished;
  char buffer[256];
  // Reads until the end of the pipe, which comes because the parent has closed its own writing
  // end. Reading has to come before waitpid: a child with more output than the pipe holds would
  // block while the parent waited for it to end.
  for (ssize_t n; (n = ::read(errorPipe[0], buffer, sizeof buffer)) > 0;) finished.stderrText.append(buffer, static_cast<std::size_t>(n));
  ::close(errorPipe[0]);
  ::waitpid(pid, &finished.status, 0);
  return finished;
}

Finished RunWithoutDisplay(std::vector<const char*> arguments) { return RunProgram(QELVO_BINARY, std::move(arguments), false); }

TEST(DisplayChoice, WindowWithoutADisplayServerSaysWhyAndFails) {
  Finished finished = RunWithoutDisplay({"--display", "window"});
  // WEXITSTATUS has a meaning after a normal exit only, so a death by signal stops the test here.
  ASSERT_TRUE(WIFEXITED(finished.status));
  EXPECT_NE(WEXITSTATUS(finished.status), 0);
  // A failed execv would also give a nonzero status, 127; the message shows that the program
  // itself refused.
  EXPECT_NE(finished.stderrText.find("DISPLAY"), std::string::npos) << finished.stderrText;
}

TEST(DisplayChoice, NoDisplayServerIsReportedAsUnavailable) {
  // Copied, because the pointer from getenv may not outlive the changes to the environment below.
  // An empty text stands for a variable that was not set.
  std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");  // the tests' windows go to the virtual X display only
  std::string reason;
  EXPECT_FALSE(WindowDisplayAvailable(reason));
  EXPECT_NE(reason.find("DISPLAY"), std::string::npos);
  UseBuiltSdlModule();
  ::setenv("DISPLAY", ":12345", 1);  // nobody listens there
  // Emptied so that the text of the first refusal cannot satisfy the search below. DISPLAY now
  // names a server, so the reason must speak of reaching it.
  reason.clear();
  EXPECT_FALSE(WindowDisplayAvailable(reason));
  EXPECT_NE(reason.find("cannot be reached"), std::string::npos) << reason;
  // The environment belongs to the whole test process, and later tests need the display that was
  // set before.
  if (display.empty())
    ::unsetenv("DISPLAY");
  else
    ::setenv("DISPLAY", display.c_str(), 1);
}


// --- The program and its SDL module ----------------------------------------------------------

// The libraries an ELF file names as needed (DT_NEEDED in its dynamic
// section); empty when it has none or is no 64-bit ELF file.
std::vector<std::string> NeededLibraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The file is opened at its end, so tellg gives its size. For a file that cannot be opened it
  // gives -1, which becomes 0 here; the header check then returns the empty list.
  std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Subtracts instead of adding offset and size, because a sum of large values from a damaged file
  // could wrap round to a small number and pass.
  auto fits = [&](std::uint64_t offset, std::uint64_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
  Elf64_Ehdr header{};
  // The size is checked first, since the comparisons after it read bytes of the header.
  if (!fits(0, sizeof header) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 || bytes[EI_CLASS] != ELFCLASS64) return {};
  std::memcpy(&header, bytes.data(), sizeof header);
  // Copies the section header at `index` and returns false past the last one or outside the file,
  // which is also what ends the loop below. memcpy is used because the offset need not be aligned
  // for the struct.
  auto section = [&](std::uint64_t index, Elf64_Shdr& out) {
    const std::uint64_t at = header.e_shoff + index * header.e_shentsize;
    if (index >= header.e_shnum || !fits(at, sizeof out)) return false;
    std::memcpy(&out, bytes.data() + at, sizeof out);
    return true;
  };
  std::vector<std::string> needed;
  Elf64_Shdr dynamic{}, strings{};
  for (std::uint64_t i = 0; section(i, dynamic); ++i) {
    // sh_link of a dynamic section is the index of the string table that holds its names.
    if (dynamic.sh_type != SHT_DYNAMIC || !section(dynamic.sh_link, strings) || !fits(dynamic.sh_offset, dynamic.sh_size)) continue;
    for (std::uint64_t at = dynamic.sh_offset; at + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry{};
      std::memcpy(&entry, bytes.data() + at, sizeof entry);
      // DT_NULL ends the entries; the section may be larger than the part in use.
      if (entry.d_tag == DT_NULL) break;
      // d_val is an offset into the string table, not a pointer. The name runs to its zero byte,
      // or at the latest to the end of `bytes`.
      if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < strings.sh_size && fits(strings.sh_offset, strings.sh_size))
        needed.emplace_back(bytes.c_str() + strings.sh_offset + entry.d_un.d_val);
    }
  }
  return needed;
}

std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The module stands beside the program in the build tree.
std::string ModuleBesideProgram() { return (std::filesystem::path(QELVO_BINARY).parent_path() / "qelvo-sdl.so").string(); }

TEST(SdlModule, OnlyTheModuleIsLinkedAgainstSdl) {
  const struct {
    const char* name;
    std::string path;
    bool needsSdl;
  } cases[] = {
      {"the program", QELVO_BINARY, false},
      {"the SDL module", ModuleBesideProgram(), true},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> needed = NeededLibraries(c.path);
    // With an empty list the program would pass as free of SDL although nothing had been read.
    ASSERT_FALSE(needed.empty()) << c.name << ": no DT_NEEDED read from " << c.path;
    // Part of the name is enough, so version suffixes do not matter: "libSDL2-2.0.so.0" matches.
    const bool sdl = std::any_of(needed.begin(), needed.end(),
                                 [](const std::string& name) { return name.find("libSDL2") != std::string::npos; });
    EXPECT_EQ(sdl, c.needsSdl) << c.name << " needs " << Listed(needed);
  }
}

TEST(SdlModule, TheTerminalHostMapsNeitherSdlNorTheLibrariesBelowIt) {
  ScratchDirectory dir;
  Session session({"--display", "terminal"}, dir.path());
  // Waits for the terminal host's screen, so that the libraries it starts with are mapped before
  // the list is read.
  ASSERT_TRUE(session.WaitFor("Laufzeit")) << session.Tail();
  std::ifstream maps("/proc/" + std::to_string(session.child.pid) + "/maps");
  // A library has a line for each of its mapped segments; the set keeps its name once.
  std::set<std::string> mapped;
  for (std::string line; std::getline(maps, line);) {
    // The columns before the path hold no slash, so the first one starts the path. Anonymous
    // mappings have none and are passed over.
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
      mapped.insert(std::filesystem::path(line.substr(slash)).filename().string());
  }
  const std::vector<std::string> listed(mapped.begin(), mapped.end());
  // Guards the checks below, which an empty or misread list would pass. rfind with position 0
  // tests for a prefix.
  ASSERT_TRUE(std::any_of(listed.begin(), listed.end(), [](const std::string& name) { return name.rfind("libtinfo", 0) == 0; }))
      << "the terminal library is not among " << Listed(listed);
  for (const char* unwanted : {"SDL2", "qelvo-sdl", "libX11", "libwayland", "libasound", "libpulse", "libGL"}) {
    EXPECT_FALSE(std::any_of(listed.begin(), listed.end(),
                             [&](const std::string& name) { return name.find(unwanted) != std::string::npos; }))
        << unwanted << " is mapped: " << Listed(listed);
  }
}

TEST(SdlModule, WithoutTheModuleTheWindowSaysWhyAndAutoTakesTheTerminal) {
  if (!VirtualDisplay::Get().running()) GTEST_SKIP() << VirtualDisplay::Get().why();
  ScratchDirectory dir;
  const std::string alone = dir.path() + "/qelvo";  // a program with no module beside it or below
  // copy_file carries the permissions over, so the copy can be executed.
  std::filesystem::copy_file(QELVO_BINARY, alone);
  const struct {
    const char* name;
    std::vector<const char*> arguments;
    int status;
    const char* said;
  } cases[] = {
      {"--display window", {"--display", "window"}, 1, "qelvo-sdl.so is not installed"},
      {"--display auto", {"--display", "auto"}, 2, "standard input is not a terminal"},  // the terminal host's word
  };
  for (const auto& c : cases) {
    // The display stays available, so the missing module is the one reason left for refusing a
    // window. The different exit statuses, 1 and 2, tell that refusal from the terminal host's.
    const Finished finished = RunProgram(alone, c.arguments, true);
    ASSERT_TRUE(WIFEXITED(finished.status)) << c.name << ": status " << finished.status;
    EXPECT_EQ(WEXITSTATUS(finished.status), c.status) << c.name << "\n" << finished.stderrText;
    EXPECT_NE(finished.stderrText.find(c.said), std::string::npos) << c.name << "\n" << finished.stderrText;
  }
}

TEST(SdlModule, TheProgramFindsTheModuleBesideItAndOpensItsWindow) {
  if (!VirtualDisplay::Get().running()) GTEST_SKIP() << VirtualDisplay::Get().why();
  ScratchDirectory dir;
  // Forked here and not through RunProgram, which waits for the end: this program has to keep
  // running while its window is looked for by process id.
  const pid_t pid = ::fork();
  if (pid == 0) {
    UseOwnEnvironment();
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QELVO_SDL_MODULE");  // the program looks for its module itself
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::execl(QELVO_BINARY, "qelvo", "--display", "window", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  bool ended = false;
  const bool shown = Eventually([&] {
    // waitpid reports the end of a child once and fails after that, so `ended` keeps the result.
    // An early end also stops the waiting, and `!ended` then keeps it from counting as a window
    // shown.
    ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
    return ended || VirtualDisplay::Get().FindWindow(pid, "Qelvo") != 0;
  }) && !ended;
  // A child that has ended is already reaped and its id may belong to another process, so no
  // signal is sent. Otherwise SIGTERM comes first and SIGKILL if it does not help; both ways reap
  // the child.
  if (!ended) {
    ::kill(pid, SIGTERM);
    if (!Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  EXPECT_TRUE(shown) << (ended ? "the program ended with status " + std::to_string(status) : "no window appeared");
}


// A loud sample in raw 16-bit sound: the beep, not silence.
bool HasLoudSample(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Ends at the first read that does not fill a whole sample, so a missing or empty file has no
  // loud sample.
  for (std::int16_t sample = 0; in.read(reinterpret_cast<char*>(&sample), sizeof sample);)
    if (sample >= 1000 || sample <= -1000) return true;
  return false;
}

// The start of a recording beeps. In the terminal the tone goes through the
// SDL module to the sound card where one may be (here SDL's disk driver,
// the program finding the module beside itself), and is the terminal's bell
// where none can be, without the module.
TEST(SdlModule, TheTerminalsBeepGoesToTheSoundCardThroughTheModuleOrIsTheBell) {
  const struct {
    const char* name;
    bool soundCard;
  } cases[] = {{"SDL's disk driver", true}, {"no sound output", false}};
  for (const auto& c : cases) {
    ScratchDirectory dir;
    // Each case has its own directory, so a file found here was written by that case.
    const std::string sound = dir.path() + "/sound.raw";
    for (const char* name : {"QELVO_SDL_MODULE", "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "PULSE_SERVER", "PIPEWIRE_REMOTE"})
      ::unsetenv(name);
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);  // no sound server's socket there
    if (c.soundCard) {
      ::setenv("SDL_AUDIODRIVER", "disk", 1);
      ::setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
    } else if (SoundOutputMayExist()) {
      std::cout << c.name << ": skipped, this machine has a sound device\n";
      // Goes on to the next case; GTEST_SKIP would mark the whole test as skipped although the
      // other case ran.
      continue;
    }
    // The program inherits the environment when it starts, so the variables must be set before
    // this.
    Session session({"--display", "terminal"}, dir.path());
    std::string missing;
    // Goes as far as the prompt before the recording, so the beep is still to come when the checks
    // begin.
    const bool started = session.AnswerParameters({"1\r", "\r", "\r", "1\r", "\r", "Ton\r"}, &missing) &&
                         session.WaitFor("Typ w") && (session.Type("\r"), session.WaitFor("Aufzeichnung starten"));
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
    ::unsetenv("XDG_RUNTIME_DIR");
    // Checked after the variables are removed, because a failed ASSERT returns at once and would
    // leave them set for later tests.
    ASSERT_TRUE(started) << c.name << ": " << missing << "\n" << session.Tail();
    session.Type("\r");
    auto rang = [&] { return session.raw.find('\a') != std::string::npos; };
    // The sound file grows while the program plays, so it is read afresh on each try until a loud
    // sample appears.
    EXPECT_TRUE(session.WaitUntil([&] { return c.soundCard ? HasLoudSample(sound) : rang(); })) << c.name;
    // The tone must take one way and not both: no bell with a sound card, and no sound file
    // without one.
    EXPECT_EQ(rang(), !c.soundCard) << c.name;
    EXPECT_EQ(std::filesystem::exists(sound), c.soundCard) << c.name;
  }
}

}  // namespace
