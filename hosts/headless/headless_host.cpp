#include "hosts/headless/headless_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "linux/fd_io.h"
#include "linux/serial_identity.h"
#include "linux/serial_open.h"
#include "linux/system_clock.h"
#include "pc/serial.h"

namespace {

constexpr std::int64_t kSecondNanos = 1'000'000'000;
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signals' side, shared with the handler: the request and the pipe
// that wakes a sleep. One host at a time.
volatile sig_atomic_t endAsked = 0;
int wakeRead = -1;
int wakeWrite = -1;
struct sigaction before[std::size(kEndSignals)];

void AskEnd(int signal) {
  if (endAsked != 0) {
    // Asked again: the program ends now, as the signal would have it.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  endAsked = 1;
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
  errno = saved;
}

}  // namespace

HeadlessHost::HeadlessHost() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = fds[0];
    wakeWrite = fds[1];
  }
  endAsked = 0;
  struct sigaction action {};
  action.sa_handler = AskEnd;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) ::sigaction(kEndSignals[i], &action, &before[i]);
  // A journal that went away must not end the recording.
  ::signal(SIGPIPE, SIG_IGN);
}

HeadlessHost::~HeadlessHost() {
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) ::sigaction(kEndSignals[i], &before[i], nullptr);
  for (int* fd : {&wakeRead, &wakeWrite}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::int64_t HeadlessHost::MonotonicNanos() { return SystemMonotonicNanos(); }

WallTime HeadlessHost::Now() { return SystemWallTime(); }

bool HeadlessHost::EndRequested() { return endAsked != 0; }

void HeadlessHost::Sleep(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial) {
  int hungSerial = -1;  // a port that reported a hang-up is not waited on again in this call
  for (;;) {
    if (wakeOnKey && endAsked != 0 && !endSeen_) {
      endSeen_ = true;
      return;
    }
    const std::int64_t now = SystemMonotonicNanos();
    if (now >= deadlineNanos) return;
    const std::int64_t wait = deadlineNanos - now;
    pollfd fds[2];
    nfds_t count = 0;
    if (wakeRead >= 0) fds[count++] = pollfd{wakeRead, POLLIN, 0};
    const int serial = wakeOnSerial ? ComPollHandle() : -1;
    const bool pollSerial = serial >= 0 && serial != hungSerial;
    if (pollSerial) fds[count++] = pollfd{serial, POLLIN, 0};
    timespec timeout{static_cast<time_t>(wait / kSecondNanos), static_cast<long>(wait % kSecondNanos)};
    const int ready = ::ppoll(fds, count, &timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
      ::nanosleep(&timeout, nullptr);  // never spin, whatever went wrong
      continue;
    }
    if (ready > 0 && wakeRead >= 0 && (fds[0].revents & POLLIN) != 0) {
      char drained[16];
      while (::read(wakeRead, drained, sizeof drained) > 0) {
      }
    }
    if (ready > 0 && pollSerial) {
      const pollfd& p = fds[count - 1];
      if (p.revents & POLLIN) return;
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) hungSerial = serial;
    }
  }
}

std::unique_ptr<SerialDevice> HeadlessHost::OpenSerial(const std::string& path, const LineSettings& settings) {
  return OpenSerialPath(path, settings);
}

std::string HeadlessHost::SerialIdentity(const std::string& path) { return SerialDeviceIdentity(path); }

bool HeadlessHost::SameSerialDevice(const std::string& was, const std::string& now) {
  return ::SameSerialDevice(was, now);
}

// --- The journal's lines ---------------------------------------------------------

namespace {

std::string Utf8(const Text& cp437) { return Utf8Glyphs(cp437); }

// A text from outside the program (a path, the host's explanation) with
// its control characters as '?': a line of the journal is one line, and
// never a sequence for a terminal that shows it.
std::string Plain(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

std::string Seconds(std::int32_t seconds) { return std::to_string(seconds) + " s"; }

}  // namespace

void JournalLines::Say(const std::string& line) {
  const std::string whole = line + "\n";
  WriteAll(fd_, whole);
}

void JournalLines::Status(const RunStatus& status) {
  if (saidOnce_ && status.state == said_) return;
  saidOnce_ = true;
  said_ = status.state;
  // The simulation is on no port.
  const bool onPort = !status.meterSlot.empty() && status.meterSlot != "sim";
  const std::string meter =
      status.meterName + (onPort ? " on " + status.meterSlot : "") +
      (status.portDevice.empty() ? "" : " (" + Plain(status.portDevice) + ")");
  switch (status.state) {
    case RunState::Dialog: Say("qelvo: setting up the recording"); break;
    case RunState::Waiting: Say("qelvo: waiting for data from " + meter); break;
    case RunState::Recording:
      Say("qelvo: recording to " + Utf8(status.dataFile) + " from " + meter + ", a sample every " +
          Seconds(status.intervalSeconds) + " for " + Seconds(status.runSeconds) + ": " + Utf8(status.title));
      break;
    case RunState::Ended: Say("qelvo: recording ended: " + Utf8(status.dataFile)); break;
    case RunState::Failed: break;  // the failure says it
  }
}

// A number or a moment as the data file's summary writes it, without the
// blanks of its field.
std::string Field(const Text& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == Text::npos) return {};
  return Utf8(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Where an extreme was: the clock time and date the file names, or in run
// time its second.
std::string Moment(const Text& at, std::int32_t seconds) {
  static const Text kSecondsWord = "Sekunden";
  if (at.size() >= kSecondsWord.size() && at.compare(at.size() - kSecondsWord.size(), Text::npos, kSecondsWord) == 0)
    return "second " + std::to_string(seconds);
  return Field(at);
}

void JournalLines::Summary(const SummaryNote& summary) {
  Say("qelvo: final figures of " + Utf8(summary.dataFile) + ": minimum " + Field(summary.minValue) + " at " +
      Moment(summary.minAt, summary.minAtSeconds) + ", maximum " + Field(summary.maxValue) + " at " +
      Moment(summary.maxAt, summary.maxAtSeconds) + ", mean " + Field(summary.meanValue));
}

void JournalLines::Failure(const FailureNote& failure) {
  std::string line = std::string(failure.ending ? "qelvo: failed: " : "qelvo: failure: ") + failure.text +
                     " (" + std::to_string(failure.number) + ")";
  if (!failure.device.empty()) line += " on " + Utf8(failure.device);
  if (!failure.elapsedText.empty()) line += " at run time " + Utf8(failure.elapsedText);
  if (!failure.detail.empty()) line += ": " + Plain(failure.detail);
  Say(line);
}
