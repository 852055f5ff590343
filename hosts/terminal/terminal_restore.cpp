#include "hosts/terminal/terminal_restore.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

// Plain attributes, automatic wrap and the cursor back, the normal screen.
constexpr std::string_view kLeaveSequence = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// The signals whose default action ends the program and that a handler can
// catch (all but SIGKILL): the terminal is given back first, then the signal
// ends the program as it would have (SIGIO is SIGPOLL). The real-time
// signals, which end it too, follow from SIGRTMIN to SIGRTMAX. The stop and
// continue signals and the resize signal keep their own ways.
constexpr int kEndSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

template <typename Visit>
void ForEachEndSignal(Visit visit) {
  for (int signalNumber : kEndSignals) visit(signalNumber);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX && signalNumber < NSIG; ++signalNumber)
    visit(signalNumber);
}

// --- The terminal as the signal handlers see it -------------------------------
// Only async-signal-safe calls touch these from a handler.

struct termios savedModes;
int terminalIn = -1;
int terminalOut = -1;
volatile sig_atomic_t modesSaved = 0;
volatile sig_atomic_t terminalTaken = 0;
volatile sig_atomic_t resized = 0;

// The handlers there were before the terminal was taken, by signal number.
struct sigaction oldActions[NSIG] = {};
struct sigaction oldResizeAction = {};

// Async-signal-safe: write and nothing else.
void WriteRaw(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Runs with every other signal blocked, so nothing cuts the giving back
// short.
extern "C" void OnEndSignal(int signalNumber) {
  int savedErrno = errno;
  // A write to a closed pipe while the terminal is given back fails quietly
  // instead of ending the program by SIGPIPE in place of this signal.
  ::signal(SIGPIPE, SIG_IGN);
  GiveBackTerminal();
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);  // taken with the default action once this handler returns
  errno = savedErrno;
}

extern "C" void OnResize(int) { resized = 1; }

}  // namespace

void TakeTerminal(int in, int out) {
  terminalIn = in;
  terminalOut = out;
  modesSaved = 0;
  terminalTaken = 1;
  if (::tcgetattr(in, &savedModes) == 0) {
    modesSaved = 1;
    termios raw = savedModes;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(in, TCSANOW, &raw);
  }

  struct sigaction action {};
  sigfillset(&action.sa_mask);
  action.sa_handler = OnEndSignal;
  ForEachEndSignal([&](int signalNumber) { ::sigaction(signalNumber, &action, &oldActions[signalNumber]); });
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnResize;
  action.sa_flags = SA_RESTART;  // waits in poll wake up all the same
  ::sigaction(SIGWINCH, &action, &oldResizeAction);
}

void GiveBackTerminal() {
  if (!terminalTaken) return;
  terminalTaken = 0;
  if (modesSaved) ::tcsetattr(terminalIn, TCSANOW, &savedModes);
  WriteRaw(terminalOut, kLeaveSequence.data(), kLeaveSequence.size());
}

void ReleaseTerminal() {
  GiveBackTerminal();
  if (modesSaved) ::tcflush(terminalIn, TCIFLUSH);
  ForEachEndSignal([](int signalNumber) { ::sigaction(signalNumber, &oldActions[signalNumber], nullptr); });
  ::sigaction(SIGWINCH, &oldResizeAction, nullptr);
}

bool ResizeSignalled() { return resized != 0; }

void ClearResizeSignal() { resized = 0; }
