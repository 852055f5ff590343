// The host options of the qelvo command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/host_options.h"
#include "linux/working_directory.h"
#include "support/own_environment.h"
#include "support/patience.h"
#include "support/pty_pair.h"

namespace {

struct Outcome {
  int status;
  std::string output;  // stdout and stderr
};

// Runs qelvo and reads what it says on standard error, and on standard
// output unless that goes where `output` sends it.
Outcome RunQelvo(const std::string& arguments, const std::string& output = "2>&1") {
  std::string command = OwnEnvironmentCommand() + QELVO_BINARY + " " + arguments + " " + output + " </dev/null";
  Outcome outcome{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) outcome.output.append(buffer.data(), n);
  int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(HostOptions, HelpVersionAndBadOptions) {
  struct Case {
    const char* arguments;
    int status;
    const char* says;
  } cases[] = {
      {"--help", 0, "--com1 PATH"},
      {"--version", 0, "qelvo 1.34"},
      {"--bogus", 2, "qelvo: unknown option: --bogus\nTry 'qelvo --help'.\n"},
      {"--display sideways", 2, "qelvo: bad value for --display: sideways\n"},
      {"--com5 /dev/null", 2, "qelvo: unknown option: --com5\n"},
      {"--com1", 2, "qelvo: missing value for --com1\n"},
      {"extra", 2, "qelvo: not an option: extra\n"},
      // A device that is not there is refused before any screen.
      {"--com1 /dev/ttyUSB-qelvo-none", 2, "qelvo: --com1 /dev/ttyUSB-qelvo-none: no such serial device\n"},
      {"--display terminal --com3 /tmp", 2, "qelvo: --com3 /tmp: a directory, no serial device\n"},
      // So is one that is no meter's line (tests/serial_choice_test.cpp).
      {"--com2 /dev/null", 2, "qelvo: --com2 /dev/null: device 1:3 (mem) is no terminal, no serial device\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunQelvo(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.arguments << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.says), std::string::npos) << c.arguments << "\n" << outcome.output;
  }
}

// --graphics lands in the options each parse fills, the last one given
// winning; a parse without it leaves the choice to the terminal, whatever
// an earlier parse in the same process was given.
TEST(HostOptions, GraphicsIsAnOptionOfEachParse) {
  struct Case {
    std::vector<const char*> arguments;
    GraphicsRequest graphics;
  } cases[] = {
      {{"--graphics=kitty"}, GraphicsRequest::Kitty},
      {{}, GraphicsRequest::Auto},
      {{"--graphics", "braille", "--graphics=sixel"}, GraphicsRequest::Sixel},
      {{"--display=terminal"}, GraphicsRequest::Auto},
      {{"--graphics=halfblock"}, GraphicsRequest::Halfblock},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("qelvo")};
    for (const char* argument : c.arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    HostOptions options;
    const int code = ParseHostOptions(static_cast<int>(argv.size() - 1), argv.data(), options);
    EXPECT_EQ(code, -1) << c.arguments.size();
    EXPECT_EQ(options.graphics, c.graphics) << c.arguments.size();
  }
}

// --help and --version that cannot be written (a full disk, standard
// output closed) end with a failure and say why, rather than with 0 as if
// the text had been shown.
TEST(HostOptions, HelpAndVersionThatCannotBeWrittenFail) {
  struct Case {
    const char* arguments;
    const char* output;  // where the shell sends standard output
    const char* says;
  } cases[] = {
      {"--help", "2>&1 >/dev/full", "qelvo: cannot write the help: No space left on device\n"},
      {"--version", "2>&1 >/dev/full", "qelvo: cannot write the version: No space left on device\n"},
      {"--help", "2>&1 >&-", "qelvo: cannot write the help: Bad file descriptor\n"},
      {"-h", "2>&1 >&-", "qelvo: cannot write the help: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunQelvo(c.arguments, c.output);
    EXPECT_EQ(outcome.status, 1) << c.arguments << " " << c.output;
    EXPECT_EQ(outcome.output, c.says) << c.arguments << " " << c.output;
  }
}

// A scratch directory, removed with all in it; the current directory is
// given back as it was.
struct Scratch {
  std::filesystem::path root;
  std::filesystem::path before = std::filesystem::current_path();
  Scratch() {
    char pattern[] = "/tmp/qelvo-directory-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) root = pattern;
  }
  ~Scratch() {
    std::filesystem::current_path(before);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

// What a --directory value names: ~ and ~/ are the home directory, as a
// desktop entry gives them unexpanded; nothing else is touched.
TEST(HostOptions, DirectoryNamesTheHomeDirectoryByTilde) {
  const char* saved = std::getenv("HOME");
  const std::string savedHome = saved != nullptr ? saved : "";
  ::setenv("HOME", "/home/lab", 1);
  const std::pair<std::string, std::string> cases[] = {
      {"~", "/home/lab"},          {"~/Qelvo", "/home/lab/Qelvo"}, {"~/a/b", "/home/lab/a/b"},
      {"~lab/Qelvo", "~lab/Qelvo"}, {"data/~/x", "data/~/x"},       {"/srv/qelvo", "/srv/qelvo"},
      {"Qelvo", "Qelvo"},
  };
  for (const auto& [given, meant] : cases) {
    std::string why;
    EXPECT_EQ(DirectoryPath(given, why), meant) << given;
    EXPECT_EQ(why, "") << given;
  }
  ::unsetenv("HOME");
  std::string why;
  EXPECT_EQ(DirectoryPath("~/Qelvo", why), "");
  EXPECT_EQ(why, "~ stands for the home directory, but HOME is not set");
  EXPECT_EQ(DirectoryPath("Qelvo", why), "Qelvo");
  if (saved != nullptr) ::setenv("HOME", savedHome.c_str(), 1);
}

// The directory is made with its parents, with the mode mkdir -p gives
// under the umask, and entered; one that is there, or a link to one, is
// entered as it is; a file in the way is said with the part that failed.
TEST(HostOptions, DirectoryIsMadeAndEntered) {
  Scratch scratch;
  ASSERT_FALSE(scratch.root.empty());
  const std::string root = scratch.root.string();
  std::ofstream(root + "/file") << "x";
  std::filesystem::create_directory(root + "/there");
  std::filesystem::create_directory_symlink(root + "/there", root + "/link");
  struct Case {
    std::string path;
    mode_t umask;
    bool entered;
    std::string current;  // the current directory after it, or the reason
    mode_t mode;          // of the directory made
  } cases[] = {
      {root + "/a/b/c", 022, true, root + "/a/b/c", 0755},
      {root + "/private/data/", 027, true, root + "/private/data", 0750},
      {root + "/there", 022, true, root + "/there", 0755},
      {root + "/link/new", 077, true, root + "/there/new", 0700},
      {"relative/dir", 022, true, root + "/relative/dir", 0755},
      {root + "/file/x", 022, false, "cannot make " + root + "/file/x: Not a directory", 0},
      {root + "/file", 022, false, "cannot enter " + root + "/file: Not a directory", 0},
  };
  for (const Case& c : cases) {
    std::filesystem::current_path(root);
    const mode_t before = ::umask(c.umask);
    std::string why;
    const bool entered = EnterDirectory(c.path, why);
    ::umask(before);
    ASSERT_EQ(entered, c.entered) << c.path << ": " << why;
    if (!entered) {
      EXPECT_EQ(why, c.current) << c.path;
      continue;
    }
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(c.current)) << c.path;
    struct stat info {};
    ASSERT_EQ(::stat(".", &info), 0) << c.path;
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.path;
  }
  std::filesystem::current_path(root);
  EXPECT_EQ(AbsolutePath("meter"), root + "/meter");
  EXPECT_EQ(AbsolutePath("/dev/pts/3"), "/dev/pts/3");
  EXPECT_EQ(AbsolutePath(""), "");
}

enum class Input { DevNull, Pipe };

struct Finished {
  bool ended = false;  // within the patience
  int status = -1;
  std::string out;
  std::string err;
};

// Runs qelvo with the arguments and standard input that is not a terminal,
// without a display server; a run that does not end within the patience is
// killed.
Finished RunWithInput(const std::vector<const char*>& arguments, Input input) {
  Finished finished;
  int outPipe[2], errPipe[2], inPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0 || ::pipe(inPipe) != 0) return finished;
  pid_t pid = ::fork();
  if (pid == 0) {
    UseOwnEnvironment();
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    int in = input == Input::Pipe ? inPipe[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) ::close(fd);
    std::vector<char*> argv{const_cast<char*>("qelvo")};
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    ::execv(QELVO_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(inPipe[0]);
  if (pid < 0) {
    for (int fd : {outPipe[0], errPipe[0], inPipe[1]}) ::close(fd);
    return finished;
  }
  // The writing end of the input stays open: the input never ends.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* texts[2] = {&finished.out, &finished.err};
  const auto deadline = Clock::now() + kPatience;
  int openPipes = 2;
  for (auto now = Clock::now(); openPipes > 0 && now < deadline; now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (::poll(fds, 2, static_cast<int>(left) + 1) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[k]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[k].fd);
        fds[k].fd = -1;
        --openPipes;
      }
    }
  }
  finished.ended = openPipes == 0;
  if (!finished.ended) ::kill(pid, SIGKILL);
  ::waitpid(pid, &finished.status, 0);
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  ::close(inPipe[1]);
  return finished;
}

// Every way of giving an option, and every way of getting one wrong: a
// refusal is one line that says what is wrong and names the word (for a
// value, the option and the value), then the pointer to --help, with
// status 2; nothing is abbreviated, and an option that takes no value takes
// none with "=" either, --help and --version aside. Options that are all
// right lead on to the start, which here ends at once for want of a
// terminal.
TEST(HostOptions, EachOptionIsTakenOrRefusedByItsExactName) {
  constexpr char kNoTerminal[] = "qelvo: standard input is not a terminal\n";
  constexpr char kHelpStart[] = "Qelvo 1.34 - graphical data logger for digital multimeters\n";
  const auto refused = [](const std::string& why) { return "qelvo: " + why + "\nTry 'qelvo --help'.\n"; };
  const auto unknown = [&](const std::string& word) { return refused("unknown option: " + word); };
  // Four meter lines, one for each slot, each given another way.
  PtyPair lines[4];
  const std::string com2 = "--com2=" + lines[1].path, com3 = "--com3=" + lines[2].path;
  struct Case {
    std::vector<const char*> arguments;
    int status;
    std::string out;  // its start
    std::string err;  // all of it
  } cases[] = {
      // Taken.
      {{"--display=terminal", "--graphics=braille"}, 2, "", kNoTerminal},
      {{"--display", "auto", "--graphics", "kitty", "--graphics", "sixel"}, 2, "", kNoTerminal},
      {{"--graphics=halfblock"}, 2, "", kNoTerminal},
      {{com2.c_str(), "--com4", lines[3].path.c_str(), "--com1", lines[0].path.c_str(), com3.c_str()},
       2,
       "",
       kNoTerminal},
      {{"--publish-optional", "--publish-id", "bench", "--publish-auth=auth"}, 2, "", kNoTerminal},
      {{"--directory", "."}, 2, "", kNoTerminal},
      {{"--publish-discovery", "--publish-discovery=ha/qelvo"}, 2, "", kNoTerminal},
      {{"-h"}, 0, kHelpStart, ""},
      {{"--help=x"}, 0, kHelpStart, ""},
      {{"--help", "--bogus"}, 0, kHelpStart, ""},
      {{"--version=1"}, 0, "qelvo 1.34\n", ""},
      // Refused, by name.
      {{"--bogus", "--help"}, 2, "", unknown("--bogus")},
      {{"--disp", "terminal"}, 2, "", unknown("--disp")},
      {{"--h"}, 2, "", unknown("--h")},
      {{"--vers"}, 2, "", unknown("--vers")},
      {{"--publish", "mqtt://x", "--publish-i", "n"}, 2, "", unknown("--publish-i")},
      {{"--com"}, 2, "", unknown("--com")},
      {{"--com5", "/dev/null"}, 2, "", unknown("--com5")},
      {{"--=x"}, 2, "", unknown("--=x")},
      {{"-x"}, 2, "", unknown("-x")},
      {{"-hx"}, 2, "", unknown("-hx")},
      {{"-h=1"}, 2, "", unknown("-h=1")},
      {{"-help"}, 2, "", unknown("-help")},
      {{"--publish-optional=1"}, 2, "", refused("--publish-optional takes no value: --publish-optional=1")},
      {{"--publish-disc"}, 2, "", unknown("--publish-disc")},
      {{"--publish-discovery", "ha"}, 2, "", refused("not an option: ha")},  // its prefix only after "="
      // Refused: not an option at all.
      {{"extra"}, 2, "", refused("not an option: extra")},
      {{"--display", "terminal", "extra"}, 2, "", refused("not an option: extra")},
      {{"-"}, 2, "", refused("not an option: -")},
      {{"--"}, 2, "", refused("not an option: --")},
      {{"--", "--help"}, 2, "", refused("not an option: --")},
      // Refused: a value missing, named by the option.
      {{"--display"}, 2, "", refused("missing value for --display")},
      {{"--graphics"}, 2, "", refused("missing value for --graphics")},
      {{"--com1"}, 2, "", refused("missing value for --com1")},
      {{"--publish-auth"}, 2, "", refused("missing value for --publish-auth")},
      {{"--directory"}, 2, "", refused("missing value for --directory")},
      // Refused: a value that is no value, named with its option however
      // it was given.
      {{"--display", "sideways"}, 2, "", refused("bad value for --display: sideways")},
      {{"--display=sideways"}, 2, "", refused("bad value for --display: sideways")},
      {{"--display="}, 2, "", refused("empty value for --display")},
      {{"--graphics", "foo"}, 2, "", refused("bad value for --graphics: foo")},
      {{"--graphics=foo"}, 2, "", refused("bad value for --graphics: foo")},
      {{"--com1="}, 2, "", refused("empty value for --com1")},
      {{"--com1", ""}, 2, "", refused("empty value for --com1")},
      {{"--publish", ""}, 2, "", refused("empty value for --publish")},
      {{"--publish="}, 2, "", refused("empty value for --publish")},
      {{"--publish-id", ""}, 2, "", refused("empty value for --publish-id")},
      {{"--directory="}, 2, "", refused("empty value for --directory")},
      {{"--publish-discovery="}, 2, "", refused("empty value for --publish-discovery")},
      {{"--publish-discovery=ha/#"}, 2, "", refused("bad value for --publish-discovery: ha/#")},
      // A value is the next word, whatever it looks like.
      {{"--com1", "--display"}, 2, "", "qelvo: --com1 --display: no such serial device\n"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const char* argument : c.arguments) name += std::string(name.empty() ? "" : " ") + "'" + argument + "'";
    Finished finished = RunWithInput(c.arguments, Input::DevNull);
    if (!finished.ended) {
      ADD_FAILURE() << name << ": still running after the patience";
      continue;
    }
    ASSERT_TRUE(WIFEXITED(finished.status)) << name << ": status " << finished.status << "\n" << finished.err;
    EXPECT_EQ(WEXITSTATUS(finished.status), c.status) << name;
    EXPECT_EQ(finished.out.substr(0, c.out.size()), c.out) << name;
    if (c.out.empty()) {
      EXPECT_EQ(finished.out, "") << name;
    }
    EXPECT_EQ(finished.err, c.err) << name;
  }
}

// The terminal display reads its keys from standard input: without a
// terminal there the program says so and ends before it takes anything
// over. The window needs no terminal.
TEST(HostOptions, TheTerminalDisplayNeedsATerminalOnStandardInput) {
  constexpr char kNoTerminal[] = "qelvo: standard input is not a terminal\n";
  struct Case {
    const char* name;
    std::vector<const char*> arguments;
    Input input;
    int status;
    const char* stderrStart;
  } cases[] = {
      {"--display terminal, input from /dev/null", {"--display", "terminal"}, Input::DevNull, 2, kNoTerminal},
      {"--display terminal, input from a pipe", {"--display", "terminal"}, Input::Pipe, 2, kNoTerminal},
      {"--display auto without a display server", {"--display", "auto"}, Input::DevNull, 2, kNoTerminal},
      {"no options without a display server", {}, Input::Pipe, 2, kNoTerminal},
      {"--display window without a display server", {"--display", "window"}, Input::DevNull, 1,
       "qelvo: cannot show the window"},
  };
  for (const Case& c : cases) {
    Finished finished = RunWithInput(c.arguments, c.input);
    if (!finished.ended) {
      ADD_FAILURE() << c.name << ": still running after the patience\n" << finished.err;
      continue;
    }
    ASSERT_TRUE(WIFEXITED(finished.status)) << c.name << ": status " << finished.status;
    EXPECT_EQ(WEXITSTATUS(finished.status), c.status) << c.name << "\n" << finished.err;
    EXPECT_EQ(finished.err.rfind(c.stderrStart, 0), 0u) << c.name << "\n" << finished.err;
    EXPECT_EQ(finished.out, "") << c.name << ": nothing drawn";
  }
}

// --directory is made and entered before anything else is looked at,
// while the paths of the other options still name what they named where
// qelvo was started; one that cannot be made is said in one line, status 2.
TEST(HostOptions, TheDirectoryIsEnteredFirstAndOtherPathsKeepTheirMeaning) {
  Scratch scratch;
  ASSERT_FALSE(scratch.root.empty());
  const std::string root = scratch.root.string();
  std::ofstream(root + "/file") << "x";
  std::filesystem::current_path(root);
  const std::string made = root + "/records/today";
  const std::string inFile = root + "/file/x";
  struct Case {
    std::vector<const char*> arguments;
    std::string err;
    const char* madeDirectory;  // or nullptr
  } cases[] = {
      {{"--directory", made.c_str(), "--com1", "meter"}, "qelvo: --com1 " + root + "/meter: no such serial device\n",
       "records/today"},
      {{"--com2=cable", "--directory=records/other"},
       "qelvo: --com2 " + root + "/cable: no such serial device\n", "records/other"},
      {{"--directory", inFile.c_str(), "--com1", "meter"},
       "qelvo: --directory " + inFile + ": cannot make " + inFile + ": Not a directory\n", nullptr},
  };
  for (const Case& c : cases) {
    Finished finished = RunWithInput(c.arguments, Input::DevNull);
    ASSERT_TRUE(finished.ended) << c.err;
    ASSERT_TRUE(WIFEXITED(finished.status)) << c.err;
    EXPECT_EQ(WEXITSTATUS(finished.status), 2) << c.err;
    EXPECT_EQ(finished.err, c.err);
    if (c.madeDirectory != nullptr) {
      EXPECT_TRUE(std::filesystem::is_directory(root + "/" + c.madeDirectory)) << c.err;
    }
  }
}

}  // namespace
