// The host options of the qelvo command.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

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
  };
  for (const Case& c : cases) {
    Outcome outcome = RunQelvo(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.arguments << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.says), std::string::npos) << c.arguments << "\n" << outcome.output;
  }
}

}  // namespace
