// End to end: the real qelvo binary in a pseudo-terminal, talking to the
// meter emulator qelvo-meter on another pseudo-terminal. The dialogs are
// answered as a user would, and the first reading must end the waiting
// screen and appear in the status row under the graph.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#ifndef QELVO_METER_BINARY
#define QELVO_METER_BINARY ""
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(20);  // a generous bound, not a speed check

// Terminal output without escape sequences: what a reader would see, run
// by run.
std::string WithoutEscapes(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\x1b') {
      out += raw[i];
      continue;
    }
    if (++i >= raw.size()) break;
    if (raw[i] == '[') {  // CSI: parameters, then a final byte @..~
      while (++i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) {
      }
    } else if (raw[i] == ']' || raw[i] == 'P' || raw[i] == '_') {  // OSC, DCS, APC: up to BEL or ST
      while (++i < raw.size() && raw[i] != '\a' && !(raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '\\')) {
      }
      if (i < raw.size() && raw[i] == '\x1b') ++i;
    } else if (raw[i] == '(' || raw[i] == ')' || raw[i] == '#') {
      ++i;  // character set designation
    }
  }
  return out;
}

// A child process ended by SIGTERM when the test is done with it.
struct Child {
  pid_t pid = -1;
  int status = -1;

  bool Running() {
    if (pid < 0) return false;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return false;
    }
    return true;
  }
  // Exit status after SIGTERM (or after it ended on its own); -1 if it had
  // to be killed.
  int Stop() {
    if (Running()) {
      kill(pid, SIGTERM);
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (Running() && Clock::now() < deadline) usleep(10'000);
      if (Running()) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
      }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Child() { Stop(); }
};

// qelvo-meter with its first output line, the path of its terminal.
struct Emulator {
  Child child;
  int out = -1;
  std::string path;

  explicit Emulator(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    child.pid = fork();
    if (child.pid == 0) {
      dup2(pipeFds[1], STDOUT_FILENO);
      close(pipeFds[0]);
      close(pipeFds[1]);
      std::vector<char*> argv{const_cast<char*>(QELVO_METER_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(QELVO_METER_BINARY, argv.data());
      _exit(127);
    }
    close(pipeFds[1]);
    out = pipeFds[0];
    const auto deadline = Clock::now() + kPatience;
    char c = 0;
    while (Clock::now() < deadline) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (read(out, &c, 1) != 1 || c == '\n') break;
      path += c;
    }
  }
  ~Emulator() {
    if (out >= 0) close(out);
  }
};

// qelvo on a terminal of 80×25.
struct Session {
  Child child;
  int master = -1;
  std::string raw;
  std::string seen;         // raw without escape sequences
  std::size_t mark = 0;     // searches start here

  Session(const std::string& com1, const std::string& directory) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    child.pid = forkpty(&master, nullptr, nullptr, &size);
    if (child.pid == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      if (chdir(directory.c_str()) != 0) _exit(126);
      execl(QELVO_BINARY, "qelvo", "--display", "terminal", "--com1", com1.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Session() {
    child.Stop();
    if (master >= 0) close(master);
  }

  void Pump(int milliseconds) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) return;
    char buffer[65536];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return;
    raw.append(buffer, static_cast<std::size_t>(n));
    seen = WithoutEscapes(raw);
  }

  // Waits until text has been shown after the mark; the mark moves behind it.
  bool WaitFor(const std::string& text) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      const std::size_t at = seen.find(text, mark);
      if (at != std::string::npos) {
        mark = at + text.size();
        return true;
      }
      if (!child.Running()) {
        Pump(0);
        return seen.find(text, mark) != std::string::npos;
      }
      Pump(50);
    }
    return false;
  }

  void Type(const std::string& keys) { ASSERT_EQ(static_cast<ssize_t>(keys.size()), write(master, keys.data(), keys.size())); }

  // Exit code once the program has ended by itself; -1 when it did not.
  int WaitExit() {
    const auto deadline = Clock::now() + kPatience;
    while (child.Running() && Clock::now() < deadline) Pump(50);
    if (child.Running()) return -1;
    Pump(0);
    return WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1;
  }

  std::string Tail() const { return seen.size() > 2000 ? seen.substr(seen.size() - 2000) : seen; }
};

struct MeterCase {
  const char* what;
  std::vector<std::string> emulatorArgs;
  const char* deviceKey;
  const char* mode;   // as the status row shows it after "Aktuell "
  const char* value;  // the reading in the status row
};

void PrintTo(const MeterCase& c, std::ostream* os) { *os << c.what; }

class MeterIntegration : public ::testing::TestWithParam<MeterCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qelvo-meter-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::string directory_;
};

TEST_P(MeterIntegration, FirstReadingEndsTheWaitingScreen) {
  if (std::string(QELVO_METER_BINARY).empty()) GTEST_SKIP() << "qelvo-meter is not part of this build";
  const MeterCase& c = GetParam();
  Emulator emulator(c.emulatorArgs);
  ASSERT_FALSE(emulator.path.empty()) << "qelvo-meter printed no terminal path";

  Session qelvo(emulator.path, directory_);
  // The parameter dialog: run time, Y range, automatic interval, run time
  // on the X axis, title.
  const std::pair<const char*, const char*> dialog[] = {
      {"Bitte Laufzeit", "1\r"},    {"MINIMALwert", "0\r"},         {"MAXIMALwert", "4\r"},
      {"Aufzeichnungsintervall", "\r"}, {"Zeitbasis", "l"}, {"Titel der Messreihe", "Pseudo-Terminal\r"},
  };
  for (const auto& [prompt, answer] : dialog) {
    ASSERT_TRUE(qelvo.WaitFor(prompt)) << c.what << ": no prompt " << prompt << "\n" << qelvo.Tail();
    qelvo.Type(answer);
  }
  ASSERT_TRUE(qelvo.WaitFor("Typ wählen")) << c.what << "\n" << qelvo.Tail();
  qelvo.Type(c.deviceKey);
  ASSERT_TRUE(qelvo.WaitFor("seriellen Port")) << c.what << "\n" << qelvo.Tail();
  qelvo.Type("1");
  ASSERT_TRUE(qelvo.WaitFor("Warte auf Daten")) << c.what << "\n" << qelvo.Tail();

  // The reading has arrived: the graph with the start prompt and the status
  // row showing the reading.
  ASSERT_TRUE(qelvo.WaitFor("Aufzeichnung starten")) << c.what << "\n" << qelvo.Tail();
  ASSERT_TRUE(qelvo.WaitFor(std::string("Aktuell ") + c.mode)) << c.what << "\n" << qelvo.Tail();
  EXPECT_TRUE(qelvo.WaitFor(c.value)) << c.what << "\n" << qelvo.Tail();

  qelvo.Type("e");
  EXPECT_TRUE(qelvo.WaitFor("beendet")) << c.what << "\n" << qelvo.Tail();
  EXPECT_EQ(0, qelvo.WaitExit()) << c.what;
  EXPECT_EQ(0, emulator.child.Stop()) << c.what << ": qelvo-meter should end cleanly on SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(
    Meters, MeterIntegration,
    ::testing::Values(MeterCase{"Metex 9600 baud", {"--type", "metex", "--curve", "constant:1.234"}, "3", "DC ", "1.234"},
                      MeterCase{"VC820", {"--type", "vc820", "--curve", "constant:-2.5"}, "4", "DC ", "-2.500"}),
    [](const ::testing::TestParamInfo<MeterCase>& info) { return info.index == 0 ? "Metex" : "Vc820"; });

}  // namespace
