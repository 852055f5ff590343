// qelvo-meter: a multimeter on a pseudo-terminal, for trying Qelvo without a
// meter and for the end-to-end tests.
//
// It opens a pseudo-terminal, prints the path of its slave side as the first
// line on stdout, and then behaves like a meter on that line: a Metex meter
// answering each request "D" with a 14-character reply, or a VC820-family
// meter streaming 14-byte display-segment frames at 2400-baud pace. Faults of
// real meters and cables can be switched on. Start Qelvo with
// --com1 <printed path> and choose the matching meter type.
//
// The protocol encoding lives in tools/meter_encoding.h; this file does the
// options, the timing and the pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/meter_encoding.h"

namespace {

constexpr const char* kHelp =
    "Usage: qelvo-meter [OPTION]...\n"
    "Emulates a multimeter on a pseudo-terminal. The first line on stdout is the\n"
    "path of the terminal to give Qelvo (qelvo --com1 PATH).\n"
    "\n"
    "Meter:\n"
    "  --type metex        Metex meter (default): answers each request \"D\" with a\n"
    "                      14-character reply such as \"DC  1.234   V\" and CR\n"
    "                      (Qelvo meter types 1-3: 600, 1200, 9600 baud)\n"
    "  --type vc820        VC820/VC840, DT9062/DT4000ZC family: streams 14-byte\n"
    "                      display frames without request, about 240 bytes/s\n"
    "                      (Qelvo meter type 4, 2400 baud)\n"
    "  --baud N            pace of the Metex reply bytes: 600, 1200 or 9600\n"
    "                      (default 9600; the line speed itself is not emulated)\n"
    "  --delay SECONDS     Metex: time from the request to the reply (default 0.1)\n"
    "  --curve CURVE       the values shown (default sine):\n"
    "                        sine            0.5 to 3.5 volts, period 60 s\n"
    "                        ramp            0 to 4 volts in 60 s, again and again\n"
    "                        constant[:X]    always X (default 1.234)\n"
    "                        list:A,B,...    one value per reply or frame, in turn\n"
    "\n"
    "Faults:\n"
    "  --garbage N         N noise bytes before each Metex reply, or between\n"
    "                      VC820 frames\n"
    "  --short             every 5th Metex reply loses 4 characters\n"
    "  --comma             every 4th Metex reply has a decimal comma\n"
    "  --blank             every 6th Metex reply has blank mode and unit fields\n"
    "  --bad-digit         every 3rd reply or frame shows no number (Metex: \"OL\",\n"
    "                      VC820: a blank digit)\n"
    "  --silence N@AT      send nothing for N seconds from AT seconds after the\n"
    "                      start (may be given more than once)\n"
    "  --reopen N@AT       vanish AT seconds after the start, as an unplugged\n"
    "                      adapter does: the pseudo-terminal is closed (its path\n"
    "                      disappears, the program sees I/O errors); N seconds\n"
    "                      later a new one is created and its path printed as a\n"
    "                      new line on stdout. With --link the link follows it.\n"
    "  --link PATH         keep a symbolic link PATH to the current terminal, a\n"
    "                      stable name across a reopen: removed while the line\n"
    "                      is unplugged or away, made anew when it is back, and\n"
    "                      removed at exit\n"
    "\n"
    "  --help              this text\n"
    "  --version           the version\n"
    "\n"
    "  --usr1 unplug|silence  what SIGUSR1 does (default unplug): unplug the\n"
    "                      line at once as --reopen does, or fall silent on it\n"
    "\n"
    "SIGUSR2 undoes SIGUSR1: the line is plugged back in (a new terminal, its\n"
    "path printed on stdout), or the meter speaks again. Ends cleanly on SIGINT\n"
    "or SIGTERM.\n"
    "\n"
    "See man qelvo-meter.\n";

// ---------------------------------------------------------------------------
// Options

enum class MeterType { Metex, Vc820 };
enum class CurveKind { Sine, Ramp, Constant, List };

struct Curve {
  CurveKind kind = CurveKind::Sine;
  double constant = 1.234;
  std::vector<double> list;
};

struct Stretch {
  double at = 0;
  double seconds = 0;
  bool Contains(double t) const { return t >= at && t < at + seconds; }
};

struct Options {
  MeterType type = MeterType::Metex;
  int baud = 9600;
  double delay = 0.1;
  Curve curve;
  int garbage = 0;
  bool shortReplies = false;
  bool comma = false;
  bool blank = false;
  bool badDigit = false;
  std::vector<Stretch> silences;
  std::vector<Stretch> reopens;
  std::string link;
  bool usr1Silences = false;  // SIGUSR1 silences the meter instead of unplugging it
  bool help = false;
  bool version = false;
};

std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<Curve> ParseCurve(std::string_view text) {
  Curve curve;
  if (text == "sine") return curve;
  if (text == "ramp") {
    curve.kind = CurveKind::Ramp;
    return curve;
  }
  if (text == "constant") {
    curve.kind = CurveKind::Constant;
    return curve;
  }
  if (text.substr(0, 9) == "constant:") {
    auto value = ParseNumber(text.substr(9));
    if (!value) return std::nullopt;
    curve.kind = CurveKind::Constant;
    curve.constant = *value;
    return curve;
  }
  if (text.substr(0, 5) == "list:") {
    curve.kind = CurveKind::List;
    std::string_view rest = text.substr(5);
    while (true) {
      const std::size_t comma = rest.find(',');
      auto value = ParseNumber(rest.substr(0, comma));
      if (!value) return std::nullopt;
      curve.list.push_back(*value);
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    return curve;
  }
  return std::nullopt;
}

// "N@AT"
std::optional<Stretch> ParseStretch(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  auto seconds = ParseNumber(text.substr(0, at));
  auto from = ParseNumber(text.substr(at + 1));
  if (!seconds || !from || *seconds < 0 || *from < 0) return std::nullopt;
  return Stretch{*from, *seconds};
}

// Fills options; returns an error message, empty when all is well.
std::string ParseOptions(const std::vector<std::string>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto take = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    const auto missing = "option " + name + " needs a value";
    const auto bad = [&] { return "bad value for " + name + ": " + value; };
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--version") {
      options.version = true;
    } else if (name == "--type") {
      if (!take()) return missing;
      if (value == "metex") options.type = MeterType::Metex;
      else if (value == "vc820") options.type = MeterType::Vc820;
      else return bad();
    } else if (name == "--baud") {
      if (!take()) return missing;
      if (value != "600" && value != "1200" && value != "9600") return bad();
      options.baud = std::atoi(value.c_str());
    } else if (name == "--delay") {
      if (!take()) return missing;
      auto seconds = ParseNumber(value);
      if (!seconds || *seconds < 0) return bad();
      options.delay = *seconds;
    } else if (name == "--curve") {
      if (!take()) return missing;
      auto curve = ParseCurve(value);
      if (!curve) return bad();
      options.curve = *curve;
    } else if (name == "--garbage") {
      if (!take()) return missing;
      auto count = ParseNumber(value);
      if (!count || *count < 0 || *count > 1000 || *count != std::floor(*count)) return bad();
      options.garbage = static_cast<int>(*count);
    } else if (name == "--short") {
      options.shortReplies = true;
    } else if (name == "--comma") {
      options.comma = true;
    } else if (name == "--blank") {
      options.blank = true;
    } else if (name == "--bad-digit") {
      options.badDigit = true;
    } else if (name == "--silence" || name == "--reopen") {
      if (!take()) return missing;
      auto stretch = ParseStretch(value);
      if (!stretch) return bad();
      (name == "--silence" ? options.silences : options.reopens).push_back(*stretch);
    } else if (name == "--link") {
      if (!take() || value.empty()) return missing;
      options.link = value;
    } else if (name == "--usr1") {
      if (!take()) return missing;
      if (value != "unplug" && value != "silence") return bad();
      options.usr1Silences = value == "silence";
    } else {
      return "unknown option " + args[i];
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// What the meter shows

double CurveValue(const Curve& curve, double seconds, long index) {
  switch (curve.kind) {
    case CurveKind::Sine: return 2.0 + 1.5 * std::sin(2 * std::numbers::pi * seconds / 60);
    case CurveKind::Ramp: return 4.0 * std::fmod(seconds, 60) / 60;
    case CurveKind::Constant: return curve.constant;
    case CurveKind::List: return curve.list[static_cast<std::size_t>(index) % curve.list.size()];
  }
  return 0;
}

bool Every(bool enabled, int every, long index) { return enabled && (index + 1) % every == 0; }

std::string Noise(int count, unsigned& state) {
  static const char kNoise[] = "#%&*+/<=>?@^_~!$";
  std::string out;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    out += kNoise[(state >> 16) % (sizeof kNoise - 1)];
  }
  return out;
}

// The n-th Metex reply, faults included.
std::string MetexReplyFor(const Options& o, double seconds, long index) {
  std::string reply = meter::MetexReply("DC ", CurveValue(o.curve, seconds, index), "  V");
  if (Every(o.badDigit, 3, index)) reply.replace(3, 6, "  OL  ");
  if (Every(o.comma, 4, index)) {
    for (char& c : reply)
      if (c == '.') c = ',';
  }
  if (Every(o.blank, 6, index)) {
    reply.replace(0, 3, "   ");
    reply.replace(10, 3, "   ");
  }
  if (Every(o.shortReplies, 5, index)) reply.erase(4, 4);
  return reply;
}

meter::LcdFrameBytes Vc820FrameFor(const Options& o, double seconds, long index) {
  meter::LcdDisplay display = meter::LcdDisplayFor(CurveValue(o.curve, seconds, index));
  // The RS232 symbol (bit 0 of byte 1): a meter lights it while its
  // interface sends, and readers such as sigrok take no frame without it.
  display.byte1 |= 0x1;
  if (Every(o.badDigit, 3, index)) display.keys[2] = meter::kLcdBlankKey;
  return meter::EncodeLcdFrame(display);
}

// ---------------------------------------------------------------------------
// Time and signals

volatile sig_atomic_t stopRequested = 0;
void OnStopSignal(int) { stopRequested = 1; }
// The line pulled or put back by hand: 1 unplug, 2 plug back in, 0 nothing.
volatile sig_atomic_t plugRequest = 0;
void OnPlugSignal(int signal) { plugRequest = signal == SIGUSR1 ? 1 : 2; }

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// ---------------------------------------------------------------------------
// The pseudo-terminal

struct Line {
  int master = -1;
  std::string path;
};

Line OpenLine() {
  Line line;
  line.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0) {
    std::perror("qelvo-meter: pseudo-terminal");
    std::exit(1);
  }
  const char* name = ptsname(line.master);
  if (name == nullptr) {
    std::perror("qelvo-meter: ptsname");
    std::exit(1);
  }
  line.path = name;
  // Raw from the start, so nothing written before the program sets up the
  // line is echoed back or held for a line end.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave >= 0) {
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(slave, TCSANOW, &tio);
    }
    close(slave);
  }
  return line;
}

void CloseLine(Line& line) {
  if (line.master >= 0) close(line.master);
  line.master = -1;
}

void UpdateLink(const Options& o, const Line& line) {
  if (o.link.empty()) return;
  const std::string temp = o.link + ".new";
  unlink(temp.c_str());
  if (symlink(line.path.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), o.link.c_str()) != 0)
    std::perror("qelvo-meter: --link");
}

// Takes the link away with the terminal, as udev takes an adapter's name
// away when it is unplugged: a link left behind would lead to whatever
// terminal gets the number next. A link that leads elsewhere by now is
// someone else's and stays.
void RemoveLink(const Options& o, const Line& line) {
  if (o.link.empty()) return;
  char target[4096];
  const ssize_t length = readlink(o.link.c_str(), target, sizeof target);
  if (length < 0 || std::string_view(target, static_cast<std::size_t>(length)) != line.path) return;
  if (unlink(o.link.c_str()) != 0 && errno != ENOENT) std::perror("qelvo-meter: --link");
}

void Announce(const Line& line) {
  std::printf("%s\n", line.path.c_str());
  std::fflush(stdout);
}

// True while a program holds the slave side open.
bool Listening(const Line& line) {
  if (line.master < 0) return false;
  pollfd p{line.master, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return false;
  return (p.revents & POLLHUP) == 0;
}

void SendByte(const Line& line, std::uint8_t byte) {
  // Nobody listening, or the line is full: the byte is lost, as on a wire.
  if (write(line.master, &byte, 1) < 0 && errno != EAGAIN && errno != EIO) std::perror("qelvo-meter: write");
}

// ---------------------------------------------------------------------------
// The meter

struct Meter {
  Options options;
  double start = 0;
  Line line;
  bool vanished = false;    // away for a --reopen stretch
  bool unplugged = false;   // away by SIGUSR1 until SIGUSR2
  bool hushed = false;      // silent by SIGUSR1 (--usr1 silence) until SIGUSR2
  std::size_t reopenIndex = 0;
  // Metex: bytes to send, with their due time (seconds since start).
  std::deque<std::pair<double, std::uint8_t>> pending;
  double lineFreeAt = 0;
  long replies = 0;
  // VC820: the stream position.
  long long streamByte = 0;
  meter::LcdFrameBytes frame{};
  long frameNumber = -1;
  unsigned noise = 12345;
};

bool Silent(const Options& o, double t) {
  for (const Stretch& s : o.silences)
    if (s.Contains(t)) return true;
  return false;
}

double ByteSeconds(const Options& o) {
  return o.type == MeterType::Vc820 ? 10.0 / 2400 : 10.0 / o.baud;
}

void HandleRequests(Meter& m, double t) {
  std::uint8_t buffer[256];
  for (;;) {
    const ssize_t n = read(m.line.master, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN, or EIO while no program holds the line
    if (m.options.type != MeterType::Metex) continue;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != 'D' || m.hushed || Silent(m.options, t)) continue;
      const std::string bytes = Noise(m.options.garbage, m.noise) + MetexReplyFor(m.options, t, m.replies++);
      double due = std::max(t + m.options.delay, m.lineFreeAt);
      for (char c : bytes) {
        m.pending.emplace_back(due, static_cast<std::uint8_t>(c));
        due += ByteSeconds(m.options);
      }
      m.lineFreeAt = due;
    }
  }
}

// Sends what is due by t; returns the time the next byte is due.
double SendDue(Meter& m, double t) {
  const bool listening = Listening(m.line);
  if (m.options.type == MeterType::Metex) {
    while (!m.pending.empty() && m.pending.front().first <= t) {
      if (listening) SendByte(m.line, m.pending.front().second);
      m.pending.pop_front();
    }
    return m.pending.empty() ? t + 3600 : m.pending.front().first;
  }
  // VC820: one frame after the other, plus the noise bytes after each.
  const double byteSeconds = ByteSeconds(m.options);
  const long long perFrame = static_cast<long long>(meter::kLcdFrameLength) + m.options.garbage;
  // A meter does not wait: after a stall, go on with the current time.
  const auto dueNow = static_cast<long long>(t / byteSeconds);
  if (dueNow - m.streamByte > 2400) m.streamByte = dueNow - 2400;
  while (static_cast<double>(m.streamByte) * byteSeconds <= t) {
    const long long k = m.streamByte++;
    const long number = static_cast<long>(k / perFrame);
    const auto position = static_cast<std::size_t>(k % perFrame);
    if (number != m.frameNumber) {
      m.frameNumber = number;
      m.frame = Vc820FrameFor(m.options, static_cast<double>(k) * byteSeconds, number);
    }
    const double at = static_cast<double>(k) * byteSeconds;
    if (!listening || m.hushed || Silent(m.options, at)) continue;
    const std::uint8_t byte =
        position < meter::kLcdFrameLength ? m.frame[position] : static_cast<std::uint8_t>(Noise(1, m.noise)[0]);
    SendByte(m.line, byte);
  }
  return static_cast<double>(m.streamByte) * byteSeconds;
}

// A new terminal for the line, announced and linked.
void PlugIn(Meter& m) {
  m.line = OpenLine();
  UpdateLink(m.options, m.line);
  Announce(m.line);
}

// The vanish and return of --reopen; returns the time of the next change.
double FollowReopens(Meter& m, double t) {
  while (m.reopenIndex < m.options.reopens.size()) {
    const Stretch& r = m.options.reopens[m.reopenIndex];
    if (!m.vanished) {
      if (t < r.at) return r.at;
      CloseLine(m.line);
      RemoveLink(m.options, m.line);
      m.pending.clear();
      m.vanished = true;
    }
    if (t < r.at + r.seconds) return r.at + r.seconds;
    if (!m.unplugged) PlugIn(m);
    m.vanished = false;
    ++m.reopenIndex;
  }
  return t + 3600;
}

// The unplug and replug (or the silence and its end) asked for by SIGUSR1
// and SIGUSR2.
void FollowPlugRequest(Meter& m) {
  const int request = plugRequest;
  plugRequest = 0;
  if (m.options.usr1Silences) {
    if (request != 0) m.hushed = request == 1;
    return;
  }
  if (request == 1 && !m.unplugged) {
    CloseLine(m.line);
    RemoveLink(m.options, m.line);
    m.pending.clear();
    m.unplugged = true;
  } else if (request == 2 && m.unplugged) {
    m.unplugged = false;
    if (!m.vanished) PlugIn(m);
  }
}

int Run(const Options& options) {
  Meter m;
  m.options = options;

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  struct sigaction plug {};
  plug.sa_handler = OnPlugSignal;
  sigemptyset(&plug.sa_mask);
  sigaction(SIGUSR1, &plug, nullptr);
  sigaction(SIGUSR2, &plug, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Signals are let through only while waiting, so none is missed.
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&blocked, s);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigdelset(&waitMask, s);

  m.line = OpenLine();
  UpdateLink(options, m.line);
  Announce(m.line);
  m.start = Now();

  while (!stopRequested) {
    const double t = Now() - m.start;
    FollowPlugRequest(m);
    double next = FollowReopens(m, t);
    const bool away = m.vanished || m.unplugged;
    if (!away) {
      HandleRequests(m, t);
      next = std::min(next, SendDue(m, t));
    }
    // Without a program on the line the master reports a hang-up at once:
    // look again a little later instead of polling it.
    const bool watch = !away && Listening(m.line);
    if (!watch) next = std::min(next, t + 0.05);
    const double wait = std::max(0.0, std::min(next - (Now() - m.start), 1.0));
    timespec timeout{static_cast<time_t>(wait), static_cast<long>((wait - std::floor(wait)) * 1e9)};
    pollfd p{watch ? m.line.master : -1, POLLIN, 0};
    ppoll(&p, 1, &timeout, &waitMask);
  }

  CloseLine(m.line);
  RemoveLink(options, m.line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::string error = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options);
  if (!error.empty()) {
    std::fprintf(stderr, "qelvo-meter: %s\nTry 'qelvo-meter --help'.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (options.version) {
    std::fputs("qelvo-meter " QELVO_VERSION "\n", stdout);
    return 0;
  }
  return Run(options);
}
