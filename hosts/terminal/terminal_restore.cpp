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
// continue signals and the resize signal have handlers of their own.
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
struct termios rawModes;
int terminalIn = -1;
int terminalOut = -1;
volatile sig_atomic_t modesSaved = 0;
volatile sig_atomic_t terminalTaken = 0;
volatile sig_atomic_t suspended = 0;  // given back at a stop, to be taken again when continued
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;

// The handlers there were before the terminal was taken, by signal number.
struct sigaction oldActions[NSIG] = {};
struct sigaction oldResizeAction = {};
struct sigaction oldStopAction = {};
struct sigaction oldContinueAction = {};
struct sigaction stopAction = {};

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

// Whether the program's process group owns the terminal's keys now (a
// program continued in the background does not); a terminal that is not
// the program's controlling terminal has no foreground to wait for.
bool InForeground() {
  if (!modesSaved) return true;
  const pid_t owner = ::tcgetpgrp(terminalIn);
  return owner < 0 || owner == ::getpgrp();
}

// Takes the terminal again once the program is continued: raw mode and
// the alternate screen, which the host then draws anew. In the background
// it waits for the next continue signal (the shell's fg sends one).
void TakeBack() {
  if ((!terminalTaken && !suspended) || !InForeground()) return;
  if (modesSaved) ::tcsetattr(terminalIn, TCSANOW, &rawModes);
  WriteRaw(terminalOut, kEnterSequence.data(), kEnterSequence.size());
  terminalTaken = 1;
  suspended = 0;
  continued = 1;
}

// The terminal is given back, then the program stops as the signal would
// have stopped it. It runs on here when continued, with the continue signal
// blocked: the continue handler takes the terminal back once this one has
// returned. Where the stop signal was discarded (a process group with no
// shell to continue it) nothing stopped, and the terminal is taken back at
// once.
extern "C" void OnStop(int) {
  const int savedErrno = errno;
  if (terminalTaken) {
    GiveBackTerminal();
    suspended = 1;
  }
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  ::sigaction(SIGTSTP, &stopAction, nullptr);
  sigset_t pending;
  sigemptyset(&pending);
  if (::sigpending(&pending) != 0 || !sigismember(&pending, SIGCONT)) TakeBack();
  errno = savedErrno;
}

// A continue signal after any stop (the stop signal's, or SIGSTOP, after
// which the shell set the terminal's modes as it likes them).
extern "C" void OnContinue(int) {
  const int savedErrno = errno;
  TakeBack();
  errno = savedErrno;
}

}  // namespace

void TakeTerminal(int in, int out) {
  terminalIn = in;
  terminalOut = out;
  modesSaved = 0;
  terminalTaken = 1;
  suspended = 0;
  continued = 0;
  if (::tcgetattr(in, &savedModes) == 0) {
    modesSaved = 1;
    rawModes = savedModes;
    rawModes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    rawModes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    rawModes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    rawModes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    rawModes.c_cflag |= CS8;
    rawModes.c_cc[VMIN] = 1;
    rawModes.c_cc[VTIME] = 0;
    ::tcsetattr(in, TCSANOW, &rawModes);
  }

  struct sigaction action {};
  sigfillset(&action.sa_mask);
  action.sa_handler = OnEndSignal;
  ForEachEndSignal([&](int signalNumber) { ::sigaction(signalNumber, &action, &oldActions[signalNumber]); });
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnResize;
  action.sa_flags = SA_RESTART;  // waits in poll wake up all the same
  ::sigaction(SIGWINCH, &action, &oldResizeAction);

  // Nothing cuts the giving back and the taking back short; the continue
  // signal waits until a stop's handler has returned.
  stopAction = {};
  sigfillset(&stopAction.sa_mask);
  stopAction.sa_handler = OnStop;
  stopAction.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &stopAction, &oldStopAction);
  struct sigaction continueAction {};
  sigfillset(&continueAction.sa_mask);
  continueAction.sa_handler = OnContinue;
  continueAction.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &continueAction, &oldContinueAction);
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
  ::sigaction(SIGTSTP, &oldStopAction, nullptr);
  ::sigaction(SIGCONT, &oldContinueAction, nullptr);
  suspended = 0;
}

bool TerminalHeld() { return terminalTaken != 0; }

bool ResizeSignalled() { return resized != 0; }

void ClearResizeSignal() { resized = 0; }

bool ContinueSignalled() { return continued != 0; }

void ClearContinueSignal() { continued = 0; }
