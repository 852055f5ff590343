#include "hosts/terminal/terminal_host.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "hosts/terminal/terminal_abilities.h"
#include "hosts/terminal/terminal_charset.h"
#include "hosts/terminal/terminal_graphics.h"
#include "hosts/terminal/terminal_keys.h"
#include "hosts/terminal/terminal_questions.h"
#include "hosts/terminal/terminal_restore.h"
#include "hosts/terminal/terminal_screen.h"
#include "linux/fd_io.h"
#include "linux/serial_open.h"
#include "linux/sdl_module.h"
#include "linux/serial_identity.h"
#include "linux/system_clock.h"
#include "pc/screen_model.h"
#include "pc/serial.h"
#include "text/text.h"

namespace {

constexpr std::int64_t kSecondNanos = 1'000'000'000;
constexpr std::int64_t kFrameNanos = kSecondNanos / 30;  // drawing at most 30 times a second

TerminalHost* activeHost = nullptr;

extern "C" void ShutdownAtExit() {
  if (activeHost != nullptr) activeHost->Shutdown();
}

std::int64_t Monotonic() { return SystemMonotonicNanos(); }

}  // namespace

// --- The host -------------------------------------------------------------------

struct TerminalHost::State {
  int in;
  int out;
  bool started = false;
  TerminalAbilities abilities;
  TerminalCharset charset{"UTF-8"};
  std::string refusal;

  // Keys.
  KeyDecoder keys;
  std::int64_t lastInputNanos = 0;
  bool inputClosed = false;

  // What the terminal shows.
  TerminalScreen screen;
  ScreenModel* lastScreen = nullptr;
  std::int64_t lastDrawNanos = 0;
  bool drawnOnce = false;

  // Pixels.
  GraphicsRequest request = GraphicsRequest::Auto;
  std::int64_t startNanos = 0;
  bool asked = false;  // the questions went out
  TerminalAnswers answers;
  bool chosen = false;
  GraphicsChoice choice;
  std::string note;  // said on standard error once the terminal is given back

  State(int inputFd, int outputFd) : in(inputFd), out(outputFd), screen(outputFd) {}

  // No byte has come for the escape timeout, and no answer is on its way.
  std::int64_t SettlesAt() const { return InputSettlesAt(lastInputNanos, asked, startNanos, answers.attributes); }
  bool Settled() const { return Monotonic() >= SettlesAt(); }
  bool KeyReady() { return !screen.TooSmall() && keys.Ready(Settled()); }

  // The keys typed while the terminal is too small: the user saw nothing
  // they would do, so they do nothing. What may still become an answer
  // stays.
  void DropKeys() {
    while (!keys.Take(Settled()).empty()) {
    }
  }

  // Moves what the terminal has sent into the key decoder, without
  // blocking; while the terminal is too small its keys are dropped.
  // Returns true on Ctrl-C.
  bool ReadInput() {
    const bool interrupted = ReadAvailable();
    if (screen.TooSmall()) DropKeys();
    return interrupted;
  }

  bool ReadAvailable() {
    for (int round = 0; round < 16 && started && !inputClosed; ++round) {
      pollfd p{in, POLLIN, 0};
      int ready = ::poll(&p, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      if (p.revents & POLLNVAL) {
        inputClosed = true;
        return false;
      }
      char buffer[256];
      ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n <= 0) {  // end of input or the terminal is gone: never poll it again
        inputClosed = true;
        return false;
      }
      keys.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      lastInputNanos = Monotonic();
      if (keys.TakeInterrupt()) return true;
      for (const std::string& answer : keys.TakeAnswers()) ReadAnswer(answer, answers);
    }
    return false;
  }

  // The choice of how graph screens are drawn, made once: the answers that
  // came are waited for until the wait from start is over. Returns true on
  // Ctrl-C.
  bool Choose() {
    chosen = true;
    while (asked && !answers.attributes && !inputClosed) {
      const std::int64_t left = startNanos + kAnswerWaitNanos - Monotonic();
      if (left <= 0) break;
      pollfd p{in, POLLIN, 0};
      timespec timeout{0, static_cast<long>(left)};
      if (::ppoll(&p, 1, &timeout, nullptr) < 0 && errno != EINTR) break;
      if (ReadInput()) return true;
    }
    for (const std::string& answer : keys.TakeAnswers()) ReadAnswer(answer, answers);
    choice = ChoosePixels(request, answers, screen.Size(), abilities.linuxConsole,
                          charset.kind() == TerminalCharset::Kind::Utf8);
    note = UnusedRequestNote(request, choice);
    // Said at once where it does not disturb the screen.
    if (!note.empty() && ::isatty(2) == 0) {
      WriteAll(2, note);
      note.clear();
    }
    return false;
  }
};

TerminalHost::TerminalHost(int inputFd, int outputFd) : state_(std::make_unique<State>(inputFd, outputFd)) {
  ::tzset();
}

TerminalHost::~TerminalHost() { Shutdown(); }

bool TerminalHost::Start() {
  State& s = *state_;
  if (s.started) return true;
  s.refusal.clear();
  s.abilities = ReadTerminalAbilities(s.out);
  if (!s.abilities.addressable) {
    const char* term = std::getenv("TERM");
    s.refusal = term == nullptr || term[0] == '\0'
                    ? std::string("qelvo: TERM is not set, so the terminal cannot place its cursor")
                    : std::string("qelvo: the terminal (TERM=") + term + ") cannot place its cursor";
    s.refusal += "; use --display window\n";
    return false;
  }
  s.charset = TerminalCharset::FromLocale();
  if (s.charset.kind() == TerminalCharset::Kind::Unusable) {
    s.refusal = s.charset.Notice();
    return false;
  }
  if (activeHost != nullptr) activeHost->Shutdown();
  // The screen model and the glyph table must outlive the exit handler
  // registered below: statics made before it are destroyed after it runs.
  Screen();
  GlyphUtf8(0);
  WriteAll(2, s.charset.Notice());
  s.keys.SetEightBitCharacters(s.charset.kind() == TerminalCharset::Kind::EightBit ? &s.charset.UpperHalf()
                                                                                  : nullptr);
  TakeTerminal(s.in, s.out);

  static bool exitHandlerRegistered = false;
  if (!exitHandlerRegistered) exitHandlerRegistered = std::atexit(ShutdownAtExit) == 0;

  activeHost = this;
  s.started = true;
  s.keys.Clear();
  s.inputClosed = false;
  WriteAll(s.out, kEnterSequence);
  // The questions about pixels, answered while the first screens are shown.
  s.startNanos = Monotonic();
  s.answers = TerminalAnswers{};
  s.chosen = false;
  s.choice = GraphicsChoice{};
  s.note.clear();
  s.asked = AsksAboutPixels(s.request, s.abilities.linuxConsole, s.in, s.out);
  if (s.asked) AskAboutPixels(s.out);
  s.drawnOnce = false;
  s.screen.Restart(s.abilities.colours, s.charset);
  return true;
}

const std::string& TerminalHost::Refusal() const { return state_->refusal; }

void TerminalHost::Shutdown() {
  State& s = *state_;
  if (!s.started) return;
  s.started = false;
  if (activeHost == this) activeHost = nullptr;
  s.screen.DropPictures(s.choice);
  ReleaseTerminal();
  // The last screen stays in the shell as the PC left it.
  WriteAll(s.out, s.screen.LastWords(s.lastScreen != nullptr ? *s.lastScreen : Screen()));
  s.keys.Clear();
  if (!s.note.empty()) WriteAll(2, s.note);
  s.note.clear();
}

void TerminalHost::SetGraphics(GraphicsRequest request) { state_->request = request; }

int TerminalHost::Colours() const { return state_->abilities.colours; }

std::int64_t TerminalHost::MonotonicNanos() { return Monotonic(); }

WallTime TerminalHost::Now() { return SystemWallTime(); }

namespace {
// Ctrl-C in raw mode ends the program as SIGINT would.
[[noreturn]] void EndOnInterrupt(TerminalHost& host) {
  host.Shutdown();
  ::signal(SIGINT, SIG_DFL);
  ::raise(SIGINT);
  ::_exit(128 + SIGINT);
}
}  // namespace

void TerminalHost::Sleep(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial) {
  State& s = *state_;
  ScreenModel& screen = s.lastScreen != nullptr ? *s.lastScreen : Screen();
  Present(screen, true);
  int hungSerial = -1;  // a port that reported a hang-up is not waited on again in this call
  for (;;) {
    if (s.ReadInput()) EndOnInterrupt(*this);
    if (wakeOnKey && s.KeyReady()) return;
    const std::int64_t now = Monotonic();
    if (now >= deadlineNanos) return;
    std::int64_t wait = deadlineNanos - now;
    const bool tooSmall = s.screen.TooSmall();
    if (wakeOnKey && !tooSmall && s.keys.Holding()) {
      wait = std::min(wait, std::max<std::int64_t>(s.SettlesAt() - now, 0));
    }
    if (tooSmall) wait = std::min(wait, TerminalScreen::kSizeCheckNanos);  // its size is read again

    pollfd fds[2];
    nfds_t count = 0;
    if (wakeOnKey && s.started && !s.inputClosed) fds[count++] = pollfd{s.in, POLLIN, 0};
    const int serial = wakeOnSerial ? ComPollHandle() : -1;
    const bool pollSerial = serial >= 0 && serial != hungSerial;
    if (pollSerial) fds[count++] = pollfd{serial, POLLIN, 0};
    timespec timeout{static_cast<time_t>(wait / kSecondNanos), static_cast<long>(wait % kSecondNanos)};
    int ready = ::ppoll(fds, count, &timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
      ::nanosleep(&timeout, nullptr);  // never spin, whatever went wrong
      continue;
    }
    if (s.screen.TooSmall() || ResizeSignalled() || ContinueSignalled()) Present(screen, true);
    if (ready > 0 && pollSerial) {
      const pollfd& p = fds[count - 1];
      if (p.revents & POLLIN) return;
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) hungSerial = serial;
    }
  }
}

Text TerminalHost::PollKey() {
  State& s = *state_;
  if (s.ReadInput()) EndOnInterrupt(*this);
  if (s.screen.TooSmall()) return {};
  return s.keys.Take(s.Settled());
}

bool TerminalHost::KeyWaiting() {
  State& s = *state_;
  if (s.ReadInput()) EndOnInterrupt(*this);
  return s.KeyReady();
}

void TerminalHost::Present(ScreenModel& screen, bool force) {
  State& s = *state_;
  s.lastScreen = &screen;
  if (!s.started) return;
  // Taken back after a stop: the alternate screen is blank, and the size
  // may have changed meanwhile.
  if (ContinueSignalled()) {
    ClearContinueSignal();
    s.screen.Redraw();
    force = true;
  }
  if (!TerminalHeld()) return;  // given back for a stop, the program continued in the background
  const std::int64_t now = Monotonic();
  if (!force && s.drawnOnce && now - s.lastDrawNanos < kFrameNanos) return;
  s.lastDrawNanos = now;
  s.drawnOnce = true;
  const bool wasTooSmall = s.screen.TooSmall();
  if (!s.screen.BeginFrame(screen)) return;
  if (wasTooSmall) {  // what was typed up to now was typed while the screen could not be seen
    if (s.ReadInput()) EndOnInterrupt(*this);
    s.DropKeys();
  }
  if (screen.mode != ScreenMode::Text && !s.chosen && s.Choose()) EndOnInterrupt(*this);
  s.screen.DrawFrame(screen, s.choice, s.answers);
}

bool TerminalHost::SupportsMode(ScreenMode mode) {
  switch (mode) {
    case ScreenMode::Text: return true;
    case ScreenMode::Graphics350: return state_->abilities.colours >= 8;
    case ScreenMode::Graphics200: return true;
  }
  return false;
}

void TerminalHost::Tone(int frequency, int ticks) {
  if (!state_->started || frequency <= 0 || ticks <= 0) return;
  // The sound card when there is one, else the terminal's bell.
  if (!PlaySquareTone(frequency, ticks)) WriteAll(state_->out, "\a");
}

std::string TerminalHost::SerialIdentity(const std::string& path) { return SerialDeviceIdentity(path); }

bool TerminalHost::SameSerialDevice(const std::string& was, const std::string& now) {
  return ::SameSerialDevice(was, now);
}

std::unique_ptr<SerialDevice> TerminalHost::OpenSerial(const std::string& path, const LineSettings& settings) {
  return OpenSerialPath(path, settings);
}
