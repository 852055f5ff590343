// Recordings of the real qelvo binary in a pseudo-terminal, against the
// meter emulator qelvo-meter on a second pseudo-terminal, driven the way a
// user drives it: the driver reads what qelvo draws (a small model of the
// terminal's 80x25 cells), types the dialog answers, starts the recording
// with Enter and ends it with e, j, e, n.
//
//   qelvo_pty_recording record  METER SECONDS DIR   CPU and memory of qelvo
//   qelvo_pty_recording window  METER SECONDS DIR   the same for qelvo's window on Xvfb
//   qelvo_pty_recording floor   METER SECONDS       the same for cat reading the meter
//   qelvo_pty_recording sigrok  METER SECONDS       the same for sigrok-cli reading it
//   qelvo_pty_recording latency METER KEYS DIR      key latency during a recording
//
// METER is vc820, metex (9600 baud) or sim (qelvo's own simulation, no
// emulator). Each mode prints one line of NAME=VALUE pairs on stdout; a run
// that cannot be made here (no X server, no sigrok-cli) prints
// skipped="WHY" and exits 0.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#if QELVO_BENCH_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 25, kColumns = 80;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "qelvo_pty_recording: %s\n", message.c_str());
  std::exit(1);
}

// What the terminal shows, as far as qelvo's output needs it: cursor
// addressing, clearing, and UTF-8 characters one cell each.
class TerminalModel {
 public:
  TerminalModel() { Clear(); }

  void Feed(const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) FeedByte(static_cast<unsigned char>(data[i]));
  }

  std::string Row(int row) const {  // 1..25
    std::string text;
    for (int c = 0; c < kColumns; ++c) text += cells_[static_cast<std::size_t>((row - 1) * kColumns + c)];
    return text;
  }
  std::string Cells(int row, int from, int to) const {
    std::string text;
    for (int c = from; c <= to; ++c) text += cells_[static_cast<std::size_t>((row - 1) * kColumns + c - 1)];
    return text;
  }
  bool Shows(const std::string& text) const {
    for (int r = 1; r <= kRows; ++r)
      if (Row(r).find(text) != std::string::npos) return true;
    return false;
  }
  std::string Dump() const {
    std::string all;
    for (int r = 1; r <= kRows; ++r) all += Row(r) + "\n";
    return all;
  }

 private:
  void Clear() { cells_.assign(kRows * kColumns, " "); }

  void Put(const std::string& glyph) {
    if (row_ >= 1 && row_ <= kRows && column_ >= 1 && column_ <= kColumns)
      cells_[static_cast<std::size_t>((row_ - 1) * kColumns + column_ - 1)] = glyph;
    if (column_ < kColumns) ++column_;  // no automatic wrap
  }

  void Csi(char final) {
    std::vector<int> numbers{0};
    for (char ch : params_) {
      if (ch >= '0' && ch <= '9')
        numbers.back() = numbers.back() * 10 + (ch - '0');
      else if (ch == ';')
        numbers.push_back(0);
    }
    if (final == 'H' && (params_.empty() || params_[0] != '?')) {
      row_ = std::max(numbers[0], 1);
      column_ = numbers.size() > 1 ? std::max(numbers[1], 1) : 1;
    } else if (final == 'J' && numbers[0] == 2) {
      Clear();
    }
  }

  void FeedByte(unsigned char byte) {
    switch (state_) {
      case State::Escape:
        if (byte == '[') {
          state_ = State::Csi;
          params_.clear();
        } else if (byte == ']') {
          state_ = State::Osc;
        } else {
          state_ = State::Ground;
        }
        return;
      case State::Csi:
        if (byte >= 0x40 && byte <= 0x7E) {
          Csi(static_cast<char>(byte));
          state_ = State::Ground;
        } else {
          params_ += static_cast<char>(byte);
        }
        return;
      case State::Osc:
        if (byte == 7 || byte == 0x1B) state_ = State::Ground;
        return;
      case State::Ground: break;
    }
    if (!glyph_.empty() || byte >= 0x80) {
      glyph_ += static_cast<char>(byte);
      const unsigned char lead = static_cast<unsigned char>(glyph_[0]);
      const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (glyph_.size() >= need) {
        Put(glyph_);
        glyph_.clear();
      }
      return;
    }
    if (byte == 0x1B) {
      state_ = State::Escape;
    } else if (byte == '\r') {
      column_ = 1;
    } else if (byte == '\n') {
      if (row_ < kRows) ++row_;
    } else if (byte >= 0x20) {
      Put(std::string(1, static_cast<char>(byte)));
    }
  }

  enum class State { Ground, Escape, Csi, Osc } state_ = State::Ground;
  std::string params_, glyph_;
  std::vector<std::string> cells_;
  int row_ = 1, column_ = 1;
};

struct Usage {
  double userSeconds = 0, systemSeconds = 0, peakMb = 0;
  double Cpu() const { return userSeconds + systemSeconds; }
};

Usage Reap(pid_t pid, int* status = nullptr) {
  int code = 0;
  rusage usage{};
  if (::wait4(pid, &code, 0, &usage) < 0) Fail("wait4 failed");
  if (status != nullptr) *status = code;
  return Usage{static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6,
               static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6,
               static_cast<double>(usage.ru_maxrss) / 1000.0};
}

// CPU seconds a running process has used so far (user + system).
double CpuSoFar(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  char buffer[1024] = {};
  std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[got] = 0;
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr) return 0;
  // Fields after the command name: state is field 3, utime 14, stime 15.
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Shared libraries a running process has mapped: the distinct files of its
// memory map whose names hold ".so".
int SharedLibraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    const std::size_t base = file.rfind('/');
    if (file.find(".so", base) != std::string::npos) files.insert(file);
  }
  return static_cast<int>(files.size());
}

// The first of the names found as an executable in PATH; empty when none.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

void Skip(const std::string& why) {
  std::printf("skipped=\"%s\"\n", why.c_str());
  std::exit(0);
}

void Pause(double seconds) {
  timespec ts{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
  while (::nanosleep(&ts, &ts) < 0 && errno == EINTR) {
  }
}

// The meter emulator; its first output line is the path of its terminal.
struct Meter {
  pid_t pid = -1;
  std::string path;

  void Start(const std::string& type) {
    int out[2];
    if (::pipe(out) < 0) Fail("pipe failed");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (type == "metex")
        ::execl(QELVO_METER_BINARY, QELVO_METER_BINARY, "--type", "metex", "--baud", "9600", static_cast<char*>(nullptr));
      else
        ::execl(QELVO_METER_BINARY, QELVO_METER_BINARY, "--type", "vc820", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char ch = 0;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') path += ch;
    ::close(out[0]);  // the emulator prints a new path only with --reopen
    if (path.empty()) Fail("qelvo-meter printed no terminal path");
  }
  Usage Stop() {
    ::kill(pid, SIGTERM);
    return Reap(pid);
  }
};

// qelvo in a pseudo-terminal of 80x25 cells.
class Session {
 public:
  Session(const std::string& meterPath, const std::string& directory) {
    started_ = Now();
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) Fail("forkpty failed");
    if (pid_ == 0) {
      if (::chdir(directory.c_str()) < 0) ::_exit(126);
      ::setenv("TERM", "xterm-256color", 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      std::vector<const char*> args = {QELVO_BINARY};
      if (!meterPath.empty()) args.insert(args.end(), {"--com1", meterPath.c_str()});
      // QELVO_BENCH_PUBLISH=URL: the same recording, published to a broker.
      const char* publish = std::getenv("QELVO_BENCH_PUBLISH");
      if (publish != nullptr && *publish != '\0') args.insert(args.end(), {"--publish", publish, "--publish-id", "bench"});
      args.push_back(nullptr);
      ::execv(QELVO_BINARY, const_cast<char* const*>(args.data()));
      ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  pid_t pid() const { return pid_; }
  const TerminalModel& screen() const { return screen_; }
  // Milliseconds from the start of the program to now.
  double SinceStartMs() const { return (Now() - started_) * 1000; }

  void Type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) Fail("writing keys failed");
  }

  // Reads output until the deadline or until the condition holds (checked
  // after each read); returns whether it holds.
  bool Pump(double deadline, const std::function<bool()>& condition = nullptr) {
    for (;;) {
      if (condition && condition()) return true;
      const double left = deadline - Now();
      if (left <= 0 || ended_) return false;
      pollfd fd{master_, POLLIN, 0};
      int ready = ::poll(&fd, 1, static_cast<int>(left * 1000) + 1);
      if (ready <= 0) continue;
      char buffer[65536];
      ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got > 0) {
        screen_.Feed(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EAGAIN) {
        continue;
      } else {
        ended_ = true;  // EIO: the program has gone and closed the terminal
      }
    }
  }

  void Expect(const std::string& text, double timeout = 10) {
    if (!Pump(Now() + timeout, [&] { return screen_.Shows(text); }))
      Fail("no \"" + text + "\" on the screen:\n" + screen_.Dump());
  }
  void ExpectThat(const std::function<bool()>& condition, const std::string& what, double timeout = 10) {
    if (!Pump(Now() + timeout, condition)) Fail("waited in vain for " + what + ":\n" + screen_.Dump());
  }

  // Waits for the program to end; its exit status and usage.
  Usage Finish(int& exitCode) {
    Pump(Now() + 10);
    int status = 0;
    Usage usage = Reap(pid_, &status);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(master_);
    return usage;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  double started_ = 0;
  TerminalModel screen_;
};

// Row 25 from column 56 shows the sample counter while no quit question stands.
bool CounterShown(const Session& s) { return s.screen().Cells(25, 54, 80).find("Aufz") != std::string::npos; }

// The dialogs up to the running recording; returns the milliseconds from
// the start of the program until the first dialog stood on the screen.
double StartRecording(Session& s, const std::string& meter, int minutes) {
  s.Expect("Laufzeit in Min");
  const double firstDialogMs = s.SinceStartMs();
  s.Type(std::to_string(minutes) + "\r");
  s.Expect("MINIMALwert");
  s.Type("0\r");
  s.Expect("MAXIMALwert");
  s.Type("4\r");
  s.Expect("Aufzeichnungsintervall");
  s.Type("1\r");
  s.Expect("Zeitbasis");
  s.Type("\r");
  s.Expect("Titel der Messreihe");
  s.Type("Benchmark\r");
  s.Expect("Typ w");
  if (meter == "sim") {
    s.Type("\r");
  } else {
    s.Type(meter == "metex" ? "3" : "4");
    s.Expect("seriellen Port");
    s.Type("1");
  }
  s.Expect("Aufzeichnung starten", 20);
  s.Type("\r");
  s.ExpectThat([&] { return !s.screen().Shows("Aufzeichnung starten") && CounterShown(s); }, "the recording");
  return firstDialogMs;
}

// e, j: the quit question confirmed; e leaves the final figures; n keeps the file.
void EndRecording(Session& s) {
  s.Type("e");
  s.ExpectThat([&] { return !CounterShown(s); }, "the quit question");
  s.Type("j");
  s.Expect("Programm beenden");
  s.Type("e");
  s.Expect("schen ?");
  s.Type("n");
}

// Rows of samples in the data files of the directory.
long DataRows(const std::string& directory) {
  long rows = 0;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return -1;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() != 12 || name.substr(8) != ".txt") continue;
    FILE* file = std::fopen((directory + "/" + name).c_str(), "rb");
    if (file == nullptr) continue;
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr)
      if (line[0] != ';' && line[0] != '\r' && line[0] != '\n') ++rows;
    std::fclose(file);
  }
  ::closedir(dir);
  return rows;
}

int Record(const std::string& meterType, double seconds, const std::string& directory) {
  Meter meter;
  if (meterType != "sim") meter.Start(meterType);
  Session s(meter.path, directory);
  const double firstDialogMs = StartRecording(s, meterType, 10);
  const double cpuBefore = CpuSoFar(s.pid()), begin = Now();
  s.Pump(begin + seconds);
  const double window = CpuSoFar(s.pid()) - cpuBefore, wall = Now() - begin;
  const int libraries = SharedLibraries(s.pid());
  EndRecording(s);
  int code = 0;
  Usage usage = s.Finish(code);
  Usage meterUsage;
  if (meter.pid > 0) meterUsage = meter.Stop();
  std::printf("cpu=%.3f window_cpu=%.3f window_wall=%.2f core_percent=%.3f cpu_per_min=%.3f peak_mb=%.2f "
              "user=%.3f system=%.3f rows=%ld exit=%d meter_cpu=%.3f libs=%d start_ms=%.1f\n",
              usage.Cpu(), window, wall, 100 * window / wall, 60 * window / wall, usage.peakMb, usage.userSeconds,
              usage.systemSeconds, DataRows(directory), code, meterUsage.Cpu(), libraries, firstDialogMs);
  return code == 0 ? 0 : 1;
}

// cat on the meter's terminal for the same time; for the Metex meter the
// driver asks for a reading once a second, as qelvo does.
int Floor(const std::string& meterType, double seconds) {
  Meter meter;
  meter.Start(meterType);
  int line = ::open(meter.path.c_str(), O_RDWR | O_NOCTTY);
  if (line < 0) Fail("cannot open " + meter.path);
  termios raw{};
  ::tcgetattr(line, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(line, TCSANOW, &raw);
  const double begin = Now();
  pid_t cat = ::fork();
  if (cat == 0) {
    ::dup2(line, 0);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execlp("cat", "cat", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (double next = begin; Now() < begin + seconds; next += 1) {
    if (meterType == "metex" && ::write(line, "D", 1) != 1) Fail("request failed");
    Pause(std::max(0.0, std::min(next + 1, begin + seconds) - Now()));
  }
  const int libraries = SharedLibraries(cat);
  ::kill(cat, SIGTERM);
  Usage usage = Reap(cat);
  const double wall = Now() - begin;
  ::close(line);
  Usage meterUsage = meter.Stop();
  std::printf("cpu=%.3f window_wall=%.2f core_percent=%.3f cpu_per_min=%.3f peak_mb=%.2f user=%.3f system=%.3f "
              "meter_cpu=%.3f libs=%d\n",
              usage.Cpu(), wall, 100 * usage.Cpu() / wall, 60 * usage.Cpu() / wall, usage.peakMb, usage.userSeconds,
              usage.systemSeconds, meterUsage.Cpu(), libraries);
  return 0;
}

// sigrok-cli decoding the same stream with its driver for the meter family
// (voltcraft-vc820-ser for the VC820 frames), for as long, its readings
// counted.
int Sigrok(const std::string& meterType, double seconds) {
  const std::string program = FindProgram("sigrok-cli");
  if (program.empty()) Skip("sigrok-cli is not installed (Debian package sigrok-cli)");
  if (meterType != "vc820") Skip("no sigrok driver chosen for " + meterType);
  Meter meter;
  meter.Start(meterType);
  int out[2];
  if (::pipe(out) < 0) Fail("pipe failed");
  const std::string device = "voltcraft-vc820-ser:conn=" + meter.path;
  const double begin = Now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(program.c_str(), "sigrok-cli", "-l", "2", "-d", device.c_str(), "--continuous",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  long lines = 0;             // readings
  std::string line, message;  // the line being read, the last that is none
  const double end = begin + seconds;
  for (;;) {
    const double left = end - Now();
    if (left <= 0) break;
    pollfd fd{out[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;  // sigrok-cli has ended
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        // Log lines ("sr: ...") and the closing words are no readings.
        if (line.rfind("sr: ", 0) == 0 || line.find("evices found") != std::string::npos) {
          if (message.empty() || line.rfind("sr: ", 0) == 0) message = line;
        } else {
          ++lines;
        }
        line.clear();
      } else if (line.size() < 200) {
        line += buffer[i];
      }
    }
  }
  const int libraries = SharedLibraries(pid);
  ::kill(pid, SIGINT);
  Pause(0.2);
  ::kill(pid, SIGTERM);
  int status = 0;
  const Usage usage = Reap(pid, &status);
  const double wall = Now() - begin;
  ::close(out[0]);
  meter.Stop();
  if (lines < seconds / 2) {
    // "sr: serial-libsp: Attempt to open ..." says most without its prefixes.
    for (const char* prefix : {"sr: ", "serial-libsp: ", "serial: "})
      if (message.rfind(prefix, 0) == 0) message.erase(0, std::strlen(prefix));
    Skip("sigrok-cli read " + std::to_string(lines) + " readings from the emulator's pseudo-terminal" +
         (message.empty() ? "" : " (" + message + ")"));
  }
  std::printf("cpu=%.3f window_wall=%.2f core_percent=%.3f cpu_per_min=%.3f peak_mb=%.2f readings=%ld libs=%d\n",
              usage.Cpu(), wall, 100 * usage.Cpu() / wall, 60 * usage.Cpu() / wall, usage.peakMb, lines, libraries);
  return 0;
}

#if QELVO_BENCH_X11
// A virtual X server of its own, on the display number it picks.
class VirtualX {
 public:
  ~VirtualX() { Stop(); }
  // Empty when it runs; else why not.
  std::string Start() {
    const std::string program = FindProgram("Xvfb");
    if (program.empty()) return "Xvfb is not installed (Debian package xvfb)";
    int fds[2];
    if (::pipe(fds) < 0) return "pipe failed";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execl(program.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    const double deadline = Now() + 15;
    while (Now() < deadline) {
      pollfd fd{fds[0], POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char ch = 0;
      if (::read(fds[0], &ch, 1) != 1) break;
      if (ch == '\n') break;
      number += ch;
    }
    ::close(fds[0]);
    if (number.empty()) {
      Stop();
      return "Xvfb did not start";
    }
    display_ = ":" + number;
    return {};
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The top-level window of a process (by _NET_WM_PID), searched down the tree.
Window WindowOf(Display* x, Window under, pid_t pid) {
  const Atom wmPid = XInternAtom(x, "_NET_WM_PID", True);
  if (wmPid != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, under, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      const bool match = count == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
      XFree(data);
      if (match) return under;
    }
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  Window found = None;
  if (XQueryTree(x, under, &root, &parent, &children, &n) != 0) {
    for (unsigned int i = 0; i < n && found == None; ++i) found = WindowOf(x, children[i], pid);
    if (children != nullptr) XFree(children);
  }
  return found;
}

// Types into a window as a keyboard would: a key press and release per
// character, Enter for '\r'.
void TypeInto(Display* x, Window window, const std::string& keys) {
  for (char ch : keys) {
    KeySym symbol = ch == '\r' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(ch));
    XKeyEvent key{};
    key.display = x;
    key.window = window;
    key.root = DefaultRootWindow(x);
    key.subwindow = None;
    key.time = CurrentTime;
    key.x = key.y = key.x_root = key.y_root = 1;
    key.same_screen = True;
    key.keycode = XKeysymToKeycode(x, symbol);
    key.state = 0;
    key.type = KeyPress;
    XSendEvent(x, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
    key.type = KeyRelease;
    XSendEvent(x, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
    XFlush(x);
    Pause(0.03);
  }
}

// Data files the run has begun in its directory.
bool DataFileBegun(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() == 12 && name.substr(8) == ".txt") found = true;
  }
  ::closedir(dir);
  return found;
}

// qelvo's window on a virtual X server, recording from the emulated meter:
// the dialogs are answered by key events sent to the window, Enter is
// given until the data file has begun, then the recording runs SECONDS.
// The window cannot be read back here, so the run goes by time and by the
// data file; SIGTERM ends it.
int WindowRecording(const std::string& meterType, double seconds, const std::string& directory) {
  VirtualX server;
  if (const std::string why = server.Start(); !why.empty()) Skip(why);
  Meter meter;
  if (meterType != "sim") meter.Start(meterType);
  const double started = Now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(directory.c_str()) < 0) ::_exit(126);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    if (meter.path.empty())
      ::execl(QELVO_BINARY, QELVO_BINARY, "--display", "window", static_cast<char*>(nullptr));
    else
      ::execl(QELVO_BINARY, QELVO_BINARY, "--display", "window", "--com1", meter.path.c_str(),
              static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Skip() leaves by exit, without the destructors: everything started
  // here is ended first.
  bool running = true;
  auto giveUp = [&](const std::string& why) {
    if (running) {
      ::kill(pid, SIGKILL);
      Reap(pid);
    }
    if (meter.pid > 0) meter.Stop();
    server.Stop();
    Skip(why);
  };
  Display* x = nullptr;
  for (double deadline = Now() + 10; x == nullptr && Now() < deadline; Pause(0.05))
    x = XOpenDisplay(server.display().c_str());
  if (x == nullptr) giveUp("cannot open the virtual display " + server.display());
  Window window = None;
  for (double deadline = Now() + 20; window == None && Now() < deadline; Pause(0.02)) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      running = false;
      giveUp("qelvo ended before its window appeared");
    }
    window = WindowOf(x, DefaultRootWindow(x), pid);
  }
  if (window == None) giveUp("no window of qelvo appeared on " + server.display());
  const double windowMs = (Now() - started) * 1000;
  Pause(0.5);
  TypeInto(x, window, "10\r0\r4\r1\r\rbench\r");
  Pause(1);
  if (meterType == "sim") {
    TypeInto(x, window, "\r");
  } else {
    TypeInto(x, window, meterType == "metex" ? "3" : "4");
    Pause(1);
    TypeInto(x, window, "1");
  }
  // The start prompt follows the first reading; Enter until the file begins.
  for (double deadline = Now() + 30; !DataFileBegun(directory); Pause(0.5)) {
    if (Now() > deadline) {
      XCloseDisplay(x);
      giveUp("the recording in the window did not start (keys not taken?)");
    }
    TypeInto(x, window, "\r");
  }
  const double cpuBefore = CpuSoFar(pid), begin = Now();
  Pause(seconds);
  const double cpu = CpuSoFar(pid) - cpuBefore, wall = Now() - begin;
  const int libraries = SharedLibraries(pid);
  XCloseDisplay(x);
  ::kill(pid, SIGTERM);
  const Usage usage = Reap(pid);
  Usage meterUsage;
  if (meter.pid > 0) meterUsage = meter.Stop();
  std::printf("window_cpu=%.3f window_wall=%.2f core_percent=%.3f cpu_per_min=%.3f peak_mb=%.2f rows=%ld "
              "meter_cpu=%.3f libs=%d window_ms=%.1f\n",
              cpu, wall, 100 * cpu / wall, 60 * cpu / wall, usage.peakMb, DataRows(directory), meterUsage.Cpu(),
              libraries, windowMs);
  return 0;
}
#else
int WindowRecording(const std::string&, double, const std::string&) {
  Skip("built without the X11 client library (libx11-dev)");
}
#endif

// e raises the quit question over the sample counter of row 25; the time
// from writing the key to the terminal until that change has been drawn is
// one latency. n takes the question back, and the counter returns with the
// next pass. The keys come at random moments, 20 to 250 ms apart.
int Latency(const std::string& meterType, int keys, const std::string& directory) {
  Meter meter;
  if (meterType != "sim") meter.Start(meterType);
  Session s(meter.path, directory);
  StartRecording(s, meterType, 60);
  std::mt19937 random(20261221);
  std::uniform_real_distribution<double> gap(0.02, 0.25);
  std::vector<double> latencies;
  for (int k = 0; k < keys; ++k) {
    s.Pump(Now() + gap(random));
    const double written = Now();
    s.Type("e");
    // An e that the acquisition takes in the last look of its key watch is
    // left lower-case and dropped (as on the old PC): such a key is typed
    // again, and the latency is taken from the first one.
    bool asked = false;
    for (int attempt = 0; attempt < 5 && !asked; ++attempt) {
      asked = s.Pump(Now() + 1.0, [&] { return !CounterShown(s); });
      if (!asked) s.Type("e");
    }
    if (!asked) Fail("no quit question after e:\n" + s.screen().Dump());
    latencies.push_back((Now() - written) * 1000);
    // A key typed while a reading is being taken is dropped unless it is
    // Enter, ESC, z or e, as on the old PC: n is typed again until it takes.
    bool back = false;
    for (int attempt = 0; attempt < 5 && !back; ++attempt) {
      s.Pump(Now() + 0.05);
      s.Type("n");
      back = s.Pump(Now() + 1.5, [&] { return CounterShown(s); });
    }
    if (!back) Fail("the quit question stays after n:\n" + s.screen().Dump());
  }
  EndRecording(s);
  int code = 0;
  s.Finish(code);
  if (meter.pid > 0) meter.Stop();
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
  };
  std::printf("keys=%zu median_ms=%.3f p99_ms=%.3f max_ms=%.3f exit=%d\n", latencies.size(), at(0.5), at(0.99),
              latencies.back(), code);
  return code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string meter = argc > 2 ? argv[2] : "";
  const bool meterKnown = meter == "vc820" || meter == "metex" || meter == "sim";
  if (mode == "record" && argc == 5 && meterKnown) return Record(meter, std::atof(argv[3]), argv[4]);
  if (mode == "window" && argc == 5 && meterKnown) return WindowRecording(meter, std::atof(argv[3]), argv[4]);
  if (mode == "floor" && argc == 4 && meter != "sim" && meterKnown) return Floor(meter, std::atof(argv[3]));
  if (mode == "sigrok" && argc == 4 && meter != "sim" && meterKnown) return Sigrok(meter, std::atof(argv[3]));
  if (mode == "latency" && argc == 5 && meterKnown) return Latency(meter, std::atoi(argv[3]), argv[4]);
  std::fprintf(stderr,
               "usage: %s record METER SECONDS DIR | window METER SECONDS DIR | floor METER SECONDS |\n"
               "       sigrok METER SECONDS | latency METER KEYS DIR\n"
               "  METER: vc820, metex or sim (floor: vc820 or metex)\n",
               argv[0]);
  return 2;
}
