#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/own_environment.h"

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

std::vector<std::string> ScreenRows(const std::string& raw) {
  constexpr int kRows = 25, kColumns = 80;
  std::vector<std::vector<std::string>> cells(kRows, std::vector<std::string>(kColumns, " "));
  int row = 0, column = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\x1b') {
      if (++i >= raw.size()) break;
      if (raw[i] == '[') {
        const std::size_t start = i + 1;
        while (++i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) {
        }
        if (i >= raw.size()) break;
        const std::string parameters = raw.substr(start, i - start);
        if (raw[i] == 'H' || raw[i] == 'f') {
          const std::size_t semicolon = parameters.find(';');
          const std::string r = parameters.substr(0, semicolon);
          const std::string k = semicolon == std::string::npos ? "" : parameters.substr(semicolon + 1);
          row = r.empty() ? 0 : std::atoi(r.c_str()) - 1;
          column = k.empty() ? 0 : std::atoi(k.c_str()) - 1;
        } else if (raw[i] == 'J' && parameters == "2") {
          for (auto& line : cells) line.assign(kColumns, " ");
        }
        continue;
      }
      // Everything else is skipped as WithoutEscapes skips it.
      if (raw[i] == ']' || raw[i] == 'P' || raw[i] == '_') {
        while (++i < raw.size() && raw[i] != '\a' && !(raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '\\')) {
        }
        if (i < raw.size() && raw[i] == '\x1b') ++i;
      } else if (raw[i] == '(' || raw[i] == ')' || raw[i] == '#') {
        ++i;
      }
      continue;
    }
    if (c == '\r') {
      column = 0;
      continue;
    }
    if (c == '\n') {
      row = std::min(row + 1, kRows - 1);
      continue;
    }
    if (c < 0x20) continue;
    // One cell for each character, however many bytes its UTF-8 takes.
    std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    const std::string glyph = raw.substr(i, length);
    i += length - 1;
    if (row >= 0 && row < kRows && column >= 0 && column < kColumns) cells[row][column] = glyph;
    if (column < kColumns - 1) ++column;
  }
  std::vector<std::string> rows;
  for (const auto& line : cells) {
    std::string text;
    for (const std::string& glyph : line) text += glyph;
    rows.push_back(text);
  }
  return rows;
}

bool Child::Running() {
  if (pid < 0) return false;
  if (waitpid(pid, &status, WNOHANG) == pid) {
    pid = -1;
    return false;
  }
  return true;
}

int Child::Stop() {
  if (Running()) {
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + kPatience;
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

namespace {

// The job of the shell stand-in, which passes on to it the signals that
// end the shell.
volatile sig_atomic_t jobGroup = 0;

extern "C" void PassOnToJob(int signalNumber) {
  if (jobGroup <= 0) return;
  kill(-jobGroup, signalNumber);
  kill(-jobGroup, SIGCONT);
}

void Say(const char* text) {
  for (std::size_t done = 0, length = std::strlen(text); done < length;) {
    const ssize_t n = write(1, text + done, length - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// A line typed on the terminal (in the shell's modes), without its end.
std::string ReadLine() {
  std::string line;
  char c = 0;
  for (ssize_t n; (n = read(0, &c, 1)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      _exit(124);
    }
    if (c == '\n') return line;
    line += c;
  }
  _exit(124);
}

// The shell stand-in, in the child that leads the terminal's session:
// starts the program as a job in the foreground, reports its number on
// `report`, and ends as the job ends.
[[noreturn]] void RunAsJob(const char* path, char* const* argv, int report) {
  termios shellModes{};
  tcgetattr(0, &shellModes);
  const pid_t job = fork();
  if (job == 0) {
    close(report);
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(0, getpid());
    signal(SIGTTOU, SIG_DFL);
    execv(path, argv);
    _exit(127);
  }
  setpgid(job, job);
  jobGroup = job;
  signal(SIGTTOU, SIG_IGN);  // the shell sets the terminal's modes and foreground from the background
  signal(SIGTERM, PassOnToJob);
  signal(SIGHUP, PassOnToJob);
  if (write(report, &job, sizeof job) != static_cast<ssize_t>(sizeof job)) _exit(123);
  close(report);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      _exit(125);
    }
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
    // Stopped: the terminal is the shell's until fg.
    tcsetpgrp(0, getpgrp());
    tcsetattr(0, TCSADRAIN, &shellModes);
    Say("\n[1]+  Stopped\n$ ");
    while (ReadLine().rfind("fg", 0) != 0) Say("$ ");
    tcsetpgrp(0, job);
    kill(-job, SIGCONT);
  }
}

}  // namespace

Session::Session(const std::vector<std::string>& options, const std::string& directory,
                 const std::vector<std::string>& launcher, Started started) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int report[2] = {-1, -1};
  if (started == Started::AsJob && pipe(report) != 0) return;
  child.pid = forkpty(&master, nullptr, nullptr, &size);
  if (child.pid == 0) {
    if (report[0] >= 0) close(report[0]);
    UseOwnEnvironment();
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& word : launcher) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(launcher.empty() ? "qelvo" : QELVO_BINARY));
    argv.push_back(const_cast<char*>("--display"));
    argv.push_back(const_cast<char*>("terminal"));
    for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
    argv.push_back(nullptr);
    const char* path = launcher.empty() ? QELVO_BINARY : launcher[0].c_str();
    if (started == Started::AsJob) RunAsJob(path, argv.data(), report[1]);
    execv(path, argv.data());
    _exit(127);
  }
  program = child.pid;
  if (started == Started::AsJob) {
    close(report[1]);
    pid_t job = -1;
    program = read(report[0], &job, sizeof job) == static_cast<ssize_t>(sizeof job) ? job : -1;
    close(report[0]);
  }
}

Session::~Session() {
  child.Stop();
  if (master >= 0) close(master);
}

namespace {

// Blanks are dropped: the terminal host skips cells that are blank already
// and moves the cursor instead.
std::string Visible(const std::string& raw) {
  std::string seen;
  for (char c : WithoutEscapes(raw))
    if (c != ' ') seen += c;
  return seen;
}

}  // namespace

void Session::Pump(int milliseconds) {
  pollfd p{master, POLLIN, 0};
  if (poll(&p, 1, milliseconds) <= 0) return;
  char buffer[65536];
  const ssize_t n = read(master, buffer, sizeof buffer);
  if (n <= 0) return;
  raw.append(buffer, static_cast<std::size_t>(n));
  seen = Visible(raw);
}

void Session::Drain() {
  // After the last writer has gone the terminal hands out what it still
  // holds, then reports an error (EIO): read until then.
  char buffer[65536];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) break;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  seen = Visible(raw);
}

bool Session::WaitFor(const std::string& shown) {
  std::string text;
  for (char c : shown)
    if (c != ' ') text += c;
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    const std::size_t at = seen.find(text, mark);
    if (at != std::string::npos) {
      mark = at + text.size();
      return true;
    }
    if (!child.Running()) {
      Drain();
      const std::size_t last = seen.find(text, mark);
      if (last == std::string::npos) return false;
      mark = last + text.size();
      return true;
    }
    Pump(50);
  }
  return false;
}

bool Session::WaitUntil(const std::function<bool()>& done, std::chrono::seconds patience) {
  const auto deadline = Clock::now() + patience;
  while (!done()) {
    if (Clock::now() >= deadline || !child.Running()) return done();
    Pump(50);
  }
  return true;
}

void Session::Type(const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(master, keys.data() + done, keys.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool Session::AnswerParameters(const std::vector<std::string>& answers, std::string* missing) {
  static const char* const prompts[] = {"Bitte Laufzeit",         "MINIMALwert", "MAXIMALwert",
                                        "Aufzeichnungsintervall", "Zeitbasis",   "Titel der Messreihe"};
  for (std::size_t i = 0; i < answers.size() && i < 6; ++i) {
    if (!WaitFor(prompts[i])) {
      if (missing != nullptr) *missing = prompts[i];
      return false;
    }
    Type(answers[i]);
  }
  return true;
}

bool Session::Answer(std::initializer_list<std::pair<const char*, const char*>> screens, std::string* missing) {
  for (const auto& [shown, key] : screens) {
    if (!WaitFor(shown)) {
      if (missing != nullptr) *missing = shown;
      return false;
    }
    Type(key);
  }
  return true;
}

bool Session::StartMetexRecording(const std::vector<std::string>& parameters, std::string* missing) {
  return StartMeterRecording(parameters, "3", missing);
}

bool Session::StartMeterRecording(const std::vector<std::string>& parameters, const char* deviceKey,
                                  std::string* missing) {
  std::string prompt;
  if (!AnswerParameters(parameters, &prompt)) {
    if (missing != nullptr) *missing = prompt;
    return false;
  }
  return Answer({{"Typ wählen", deviceKey}, {"seriellen Port", "1"}, {"Aufzeichnung starten", "\r"}}, missing);
}

bool Session::StartSimulatedRecording(const std::vector<std::string>& parameters, std::string* missing) {
  std::string prompt;
  if (!AnswerParameters(parameters, &prompt)) {
    if (missing != nullptr) *missing = prompt;
    return false;
  }
  return Answer({{"Typ wählen", "\r"}, {"Aufzeichnung starten", "\r"}}, missing);
}

bool Session::EndRecording(std::string* missing) {
  Type("e");
  return Answer({{"BEENDEN", "j"}}, missing) && Answer({{"Programm beenden", ""}}, missing);
}

int Session::WaitExit() {
  const auto deadline = Clock::now() + kPatience;
  while (child.Running() && Clock::now() < deadline) Pump(50);
  if (child.Running()) return -1;
  Drain();
  return WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1;
}

std::string Session::Tail() const { return seen.size() > 2000 ? seen.substr(seen.size() - 2000) : seen; }

Emulator::Emulator(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    UseOwnEnvironment();
    std::vector<char*> argv{const_cast<char*>(QELVO_METER_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QELVO_METER_BINARY, argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  out = pipeFds[0];
  path = NextLine();
}

std::string Emulator::NextLine() {
  std::string line;
  const auto deadline = Clock::now() + kPatience;
  char c = 0;
  while (Clock::now() < deadline) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (read(out, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

Emulator::~Emulator() {
  if (out >= 0) close(out);
}
