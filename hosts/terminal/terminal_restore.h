// Taking the user's terminal and giving it back on every way out: its
// modes, the alternate screen, and the signals that would end the program
// or tell of a new size.
//
// One terminal is taken at a time. What the signal handlers touch lives
// here alone, and they touch it with async-signal-safe calls only.
#pragma once

#include <string_view>

// Alternate screen, no automatic wrap (writing the last cell of row 25 must
// not scroll), plain attributes, cleared, cursor hidden.
inline constexpr std::string_view kEnterSequence = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J\x1b[?25l";

// Takes the terminal: keys from `in` in raw mode (its modes saved first,
// where it is a terminal), output on `out`; then handlers for every signal
// that would end the program (SIGTERM, SIGHUP, SIGINT, SIGPIPE, the crash
// signals, the real-time signals …), which give the terminal back and end
// it all the same, for the stop signal (SIGTSTP), which gives it back and
// then stops the program, for the continue signal (SIGCONT), which takes it
// back in raw mode on the alternate screen once the program is in the
// foreground again, and for the resize signal.
void TakeTerminal(int in, int out);

// Gives the terminal back: its modes first (an output that is gone must
// not keep the keyboard raw), then the normal screen. Async-signal-safe;
// does nothing when the terminal is not taken.
void GiveBackTerminal();

// Gives the terminal back, drops the keys the program never took (they
// stay out of the shell) and puts back the signal handlers there were.
void ReleaseTerminal();

// Whether the terminal is the program's now: taken, and not given back for
// a stop.
bool TerminalHeld();

// Whether the resize signal came since ClearResizeSignal.
bool ResizeSignalled();
void ClearResizeSignal();

// Whether the terminal was taken back after a continue signal since
// ClearContinueSignal: what it shows is to be drawn anew.
bool ContinueSignalled();
void ClearContinueSignal();
