// Recordings of the real qelvo binary in a pseudo-terminal, against the
// meter emulator qelvo-meter on a second pseudo-terminal, driven the way a
// user drives it: the driver reads what qelvo draws (a small model of the
// terminal's 80x25 cells), types the dialog answers, starts the recording
// with Enter and ends it with e, j, e, n.
//
//   qelvo_pty_recording record  METER SECONDS DIR   CPU, read calls and memory of qelvo
//   qelvo_pty_recording window  METER SECONDS DIR   the same for qelvo's window on Xvfb
//   qelvo_pty_recording floor   METER SECONDS       the same for cat reading the meter
//   qelvo_pty_recording sigrok  METER SECONDS DIR   the same for sigrok-cli reading it
//   qelvo_pty_recording latency METER KEYS DIR      key latency during a recording
//
// METER is vc820, metex (9600 baud), fs9922, es51922, ut71x or sim (qelvo's
// own simulation, no emulator). Each mode prints one line of NAME=VALUE pairs on stdout; a run
// that cannot be made here (no X server, no sigrok-cli, no pty shim for it)
// prints skipped="WHY" and exits 0. The window and sigrok-cli runs live in
// files of their own.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>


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

#include "bench_support.h"

namespace {

constexpr int kRows = 25, kColumns = 80;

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
    s.Type(DeviceKey(meter));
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

int Record(const std::string& meterType, double seconds, const std::string& directory) {
  Meter meter;
  if (meterType != "sim") meter.Start(meterType);
  Session s(meter.path, directory);
  const double firstDialogMs = StartRecording(s, meterType, 10);
  const double cpuBefore = CpuSoFar(s.pid()), begin = Now();
  const long readsBefore = ReadCallsSoFar(s.pid());
  s.Pump(begin + seconds);
  const double window = CpuSoFar(s.pid()) - cpuBefore, wall = Now() - begin;
  const long reads = ReadCallsSoFar(s.pid()) - readsBefore;
  const int libraries = SharedLibraries(s.pid());
  EndRecording(s);
  int code = 0;
  Usage usage = s.Finish(code);
  Usage meterUsage;
  if (meter.pid > 0) meterUsage = meter.Stop();
  std::printf("cpu=%.3f window_cpu=%.3f window_wall=%.2f core_percent=%.3f cpu_per_min=%.3f peak_mb=%.2f "
              "user=%.3f system=%.3f rows=%ld exit=%d meter_cpu=%.3f libs=%d start_ms=%.1f reads_per_s=%.1f\n",
              usage.Cpu(), window, wall, 100 * window / wall, 60 * window / wall, usage.peakMb, usage.userSeconds,
              usage.systemSeconds, DataRows(directory), code, meterUsage.Cpu(), libraries, firstDialogMs,
              static_cast<double>(reads) / wall);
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
  const long reads = ReadCallsSoFar(cat);
  ::kill(cat, SIGTERM);
  Usage usage = Reap(cat);
  const double wall = Now() - begin;
  ::close(line);
  Usage meterUsage = meter.Stop();
  std::printf("cpu=%.3f window_wall=%.2f core_percent=%.3f cpu_per_min=%.3f peak_mb=%.2f user=%.3f system=%.3f "
              "meter_cpu=%.3f libs=%d reads_per_s=%.1f\n",
              usage.Cpu(), wall, 100 * usage.Cpu() / wall, 60 * usage.Cpu() / wall, usage.peakMb, usage.userSeconds,
              usage.systemSeconds, meterUsage.Cpu(), libraries, static_cast<double>(reads) / wall);
  return 0;
}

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
  const bool meterKnown = KnownMeter(meter);
  if (mode == "record" && argc == 5 && meterKnown) return Record(meter, std::atof(argv[3]), argv[4]);
  if (mode == "window" && argc == 5 && meterKnown) return WindowRecording(meter, std::atof(argv[3]), argv[4]);
  if (mode == "floor" && argc == 4 && meter != "sim" && meterKnown) return Floor(meter, std::atof(argv[3]));
  if (mode == "sigrok" && argc == 5 && meter != "sim" && meterKnown)
    return SigrokRecording(meter, std::atof(argv[3]), argv[4]);
  if (mode == "latency" && argc == 5 && meterKnown) return Latency(meter, std::atoi(argv[3]), argv[4]);
  std::fprintf(stderr,
               "usage: %s record METER SECONDS DIR | window METER SECONDS DIR | floor METER SECONDS |\n"
               "       sigrok METER SECONDS DIR | latency METER KEYS DIR\n"
               "  METER: vc820, metex, fs9922, es51922, ut71x, scpi-tcp (the SCPI meter on the LAN) or sim\n"
               "         (all but sim for floor and sigrok)\n",
               argv[0]);
  return 2;
}