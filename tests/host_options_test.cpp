// The host options of the qelvo command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/patience.h"

namespace {

struct Outcome {
  int status;
  std::string output;  // stdout and stderr
};

Outcome RunQelvo(const std::string& arguments) {
  std::string command = std::string(QELVO_BINARY) + " " + arguments + " 2>&1 </dev/null";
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
      {"--bogus", 2, "usage: qelvo"},
      {"--display sideways", 2, "usage: qelvo"},
      {"--com5 /dev/null", 2, "usage: qelvo"},
      {"--com1", 2, "usage: qelvo"},
      {"extra", 2, "usage: qelvo"},
      // A device that is not there is refused before any screen.
      {"--com1 /dev/ttyUSB-qelvo-none", 2, "qelvo: --com1 /dev/ttyUSB-qelvo-none: no such serial device\n"},
      {"--display terminal --com3 /tmp", 2, "qelvo: --com3 /tmp: no such serial device\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunQelvo(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.arguments << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.says), std::string::npos) << c.arguments << "\n" << outcome.output;
  }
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

}  // namespace
