// qelvo-meter: a multimeter on a pseudo-terminal or on a USB-HID cable's
// stand-in, for trying Qelvo without a meter and for the end-to-end tests.
//
// It opens a pseudo-terminal, prints the path of its slave side as the first
// line on stdout, and then behaves like a meter on that line: a Metex meter
// answering each request "D" with a 14-character reply, a UT61E+ answering
// its binary request with a 19-byte reply, a Fluke 18x or 28x answering its
// commands ("QM" for the reading) line by line, a SCPI bench meter answering
// its request lines with lines, or a meter streaming its frames
// unasked: the VC820 family's display-segment frames back to back at
// 2400-baud pace, the FS9922, ES51922 and UT71x meters' frames a few times a
// second, each frame's bytes at the line's speed. Faults of real meters and
// cables can be switched on. Start Qelvo with --com1 <printed path> and
// choose the matching meter type.
//
// With --cable the meter sits behind a USB-HID cable instead: a Unix-domain
// SOCK_SEQPACKET socket stands in for the cable's hidraw node, one message a
// report. The program that connects is told the cable's USB ids, sets the
// cable up with feature reports, and gets the meter's bytes in the cable's
// input reports once the cable is set up for the meter's line; its output
// reports are what the meter hears. With --usbtmc a meter whose requests
// are lines sits behind a USBTMC instrument's stand-in, such a socket in
// the place of its /dev/usbtmcN node: each message from the program is a
// request line, each reply line goes back in one message.
//
// The meters it plays are the rows of tools/emulated_meters.h, their
// encoders in tools/emulated_meters.cpp over the protocol encodings of
// tools/meter_encoding.h and tools/meter_frames_today.h; tools/meter_options.h
// reads the options; tools/emulated_line.h keeps the pseudo-terminal and the
// cable's stand-in (tools/hid_cable_side.h). This file does the timing.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/emulated_line.h"
#include "tools/emulated_meters.h"
#include "tools/meter_options.h"

namespace {

using namespace emulator;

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
// The meter

struct Meter {
  Options options;
  double start = 0;
  Line line;
  // A cable's stand-in: where its socket is made (the same path each time
  // it is plugged in), the private directory made for it, the serial it
  // gives, and when it next sends the report of a cable that got no byte.
  std::string socketPath;
  std::string privateDirectory;
  std::string serial;
  double idleReportAt = 0;
  int tcpPort = -1;         // on the LAN: the port first taken, kept across an unplug
  bool vanished = false;    // away for a --reopen stretch
  bool unplugged = false;   // away by SIGUSR1 until SIGUSR2
  bool hushed = false;      // silent by SIGUSR1 (--usr1 silence) until SIGUSR2
  std::size_t reopenIndex = 0;
  // A meter that answers: the bytes heard since its last request, the bytes
  // to send, with their due time (seconds since start).
  std::string heard;
  std::deque<std::pair<double, std::uint8_t>> pending;
  double lineFreeAt = 0;
  long replies = 0;
  // A streaming meter: the frame on the line with the noise after it, the
  // time its first byte was due, and the next byte to send.
  std::string frame;
  long frameNumber = -1;
  double frameStart = 0;
  std::size_t framePosition = 0;
  unsigned noise = 12345;
};

bool Silent(const Options& o, double t) {
  for (const Stretch& s : o.silences)
    if (s.Contains(t)) return true;
  return false;
}

// What the program sent since the last look: read from the terminal, or
// taken from the cable's output reports.
std::string ReadFromLine(Meter& m) {
  if (m.line.cable) return ServeStandIn(m.line, LineOf(m.options), m.serial);
  if (m.line.usbtmc) return ServeUsbtmcStandIn(m.line, m.serial);
  if (m.line.tcpPort >= 0) return ServeTcpLine(m.line);
  std::string bytes;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(m.line.master, buffer, sizeof buffer);
    if (n <= 0) return bytes;  // EAGAIN, or EIO while no program holds the line
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// A whole request heard: the meter's request, whichever way its bytes came
// in.
bool RequestHeard(Meter& m, char byte) {
  const std::string_view request = m.options.meter->request;
  m.heard += byte;
  if (m.heard.size() > request.size()) m.heard.erase(0, m.heard.size() - request.size());
  if (m.heard != request) return false;
  m.heard.clear();
  return true;
}

// The answer to what was heard with `byte`: the reply to a whole request;
// for a meter that takes commands, the answer to a whole command line. A
// silent meter hears them and answers none.
std::string AnswerHeard(Meter& m, char byte, double t) {
  const bool silent = m.hushed || Silent(m.options, t);
  if (m.options.meter->identity.empty()) {
    if (!RequestHeard(m, byte) || silent) return {};
    return m.options.meter->encode(m.options, t, m.replies++);
  }
  if (byte != '\r') {
    if (m.heard.size() < 64) m.heard += byte;
    return {};
  }
  const std::string command = std::move(m.heard);
  m.heard.clear();
  if (silent) return {};
  return AnswerCommand(m.options, t, command, m.replies);
}

// A meter of request lines: the answer to a whole line heard, which is
// appended to --log-requests; empty for a line it does not know.
std::string AnswerLine(Meter& m, char byte, double t) {
  if (byte != '\n') {
    m.heard += byte;
    return {};
  }
  std::string line = std::move(m.heard);
  m.heard.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!m.options.logRequests.empty()) {
    if (std::FILE* log = std::fopen(m.options.logRequests.c_str(), "a")) {
      std::fprintf(log, "%s\n", line.c_str());
      std::fclose(log);
    }
  }
  const LineDialect& lines = *m.options.meter->lines;
  if (line == "*IDN?") {
    const std::string identity = m.options.idn.empty() ? std::string(lines.identity) : m.options.idn;
    return identity + std::string(lines.lineEnd);
  }
  // Every operation is complete at once.
  if (line == "*OPC?") return "1" + std::string(lines.lineEnd);
  if (line == "STAT?" && !lines.status.empty()) return std::string(lines.status);
  if (line == lines.functionQuery) return lines.functionReply(FunctionAt(m.options, t));
  if (line == lines.readingQuery) return m.options.meter->encode(m.options, t, m.replies++);
  return {};
}

void HandleRequests(Meter& m, double t) {
  const std::string received = ReadFromLine(m);
  if (!Answers(m.options)) return;
  for (char byte : received) {
    std::string answer;
    if (m.options.meter->lines != nullptr) {
      answer = AnswerLine(m, byte, t);
      if (m.hushed || Silent(m.options, t)) answer.clear();
    } else {
      answer = AnswerHeard(m, byte, t);
    }
    if (answer.empty()) continue;
    const std::string bytes = Noise(m.options.garbage, m.noise) + answer;
    double due = std::max(t + m.options.delay, m.lineFreeAt);
    for (char c : bytes) {
      m.pending.emplace_back(due, static_cast<std::uint8_t>(c));
      due += ByteSeconds(m.options);
    }
    m.lineFreeAt = due;
  }
}

// Sends what is due by t; returns the time the next byte is due.
double SendDue(Meter& m, double t) {
  const bool listening = Listening(m.line);
  if (Answers(m.options)) {
    while (!m.pending.empty() && m.pending.front().first <= t) {
      if (listening) SendByte(m.line, m.pending.front().second);
      m.pending.pop_front();
    }
    return m.pending.empty() ? t + 3600 : m.pending.front().first;
  }
  // A streaming meter: one frame after the other, the noise bytes after
  // each, every byte at the line's speed.
  const double byteSeconds = ByteSeconds(m.options);
  const double frameSeconds = m.options.meter->frameSeconds;
  for (;;) {
    if (m.frameNumber < 0 || m.framePosition == m.frame.size()) {
      if (m.frameNumber >= 0)
        m.frameStart += std::max(frameSeconds, static_cast<double>(m.frame.size()) * byteSeconds);
      // A meter does not wait: after a stall, go on with the current time.
      if (t - m.frameStart > 10) m.frameStart = t;
      ++m.frameNumber;
      m.frame = m.options.meter->encode(m.options, m.frameStart, m.frameNumber) + Noise(m.options.garbage, m.noise);
      m.framePosition = 0;
      FrameBegins(m.line);
    }
    const double at = m.frameStart + static_cast<double>(m.framePosition) * byteSeconds;
    if (at > t) return at;
    auto byte = static_cast<std::uint8_t>(m.frame[m.framePosition++]);
    if (!listening || m.hushed || Silent(m.options, at)) continue;
    if (m.options.parityBit) byte = meter::WithOddParity(byte);
    SendByte(m.line, byte);
  }
}

// A cable's report when no byte came, now and then while the program is
// connected (the CP2110 sends none); returns when the next is due.
double SendIdleReport(Meter& m, double t) {
  constexpr double kIdleReportSeconds = 0.25;
  if (!Listening(m.line)) return t + kIdleReportSeconds;
  if (t >= m.idleReportAt) {
    if (const auto idle = meter::IdleReport(*m.line.cable)) SendMessage(m.line, 'I', *idle);
    m.idleReportAt = t + kIdleReportSeconds;
  }
  return m.idleReportAt;
}

// The line plugged in: a new terminal, or the cable's socket at its path;
// announced and linked.
void PlugIn(Meter& m) {
  if (m.options.usbtmc) {
    m.line = OpenUsbtmcStandIn(m.socketPath);
  } else if (m.options.tcpPort >= 0) {
    // Plugged back in on the port first taken, where the program looks for it.
    m.line = OpenTcpLine(m.tcpPort >= 0 ? m.tcpPort : m.options.tcpPort);
    m.tcpPort = m.line.tcpPort;
  } else {
    m.line = m.options.cable ? OpenStandIn(*m.options.cable, m.socketPath) : OpenTerminal();
  }
  m.heard.clear();
  UpdateLink(m.options, m.line);
  Announce(m.line);
}

// Where the cable's stand-in makes its socket: --socket, or a new private
// directory under /tmp.
void ChooseSocketPath(Meter& m) {
  if (!m.options.socket.empty()) {
    m.socketPath = m.options.socket;
    return;
  }
  char pattern[] = "/tmp/qelvo-meter-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("qelvo-meter: a directory for the socket");
    std::exit(1);
  }
  m.privateDirectory = pattern;
  m.socketPath = m.privateDirectory + "/cable";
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

  if (options.cable || options.usbtmc) {
    ChooseSocketPath(m);
    m.serial = "QM" + std::to_string(getpid());
  }
  PlugIn(m);
  m.start = Now();

  while (!stopRequested) {
    const double t = Now() - m.start;
    FollowPlugRequest(m);
    double next = FollowReopens(m, t);
    const bool away = m.vanished || m.unplugged;
    if (!away) {
      HandleRequests(m, t);
      next = std::min(next, SendDue(m, t));
      FlushLine(m.line);
      if (m.line.cable) next = std::min(next, SendIdleReport(m, t));
    }
    // Without a program on the line the master reports a hang-up at once:
    // look again a little later instead of polling it. A stand-in waits on
    // its socket for the program's connection and messages.
    const bool watch = !away && (m.line.cable || m.line.usbtmc || m.line.tcpPort >= 0 || Listening(m.line));
    if (!watch) next = std::min(next, t + 0.05);
    const double wait = std::max(0.0, std::min(next - (Now() - m.start), 1.0));
    timespec timeout{static_cast<time_t>(wait), static_cast<long>((wait - std::floor(wait)) * 1e9)};
    pollfd p{watch ? WaitDescriptor(m.line) : -1, POLLIN, 0};
    ppoll(&p, 1, &timeout, &waitMask);
  }

  CloseLine(m.line);
  RemoveLink(options, m.line);
  if (!m.privateDirectory.empty()) rmdir(m.privateDirectory.c_str());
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
