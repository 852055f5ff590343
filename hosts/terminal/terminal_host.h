// The terminal host: the PC shown in the user's terminal.
//
// The text mode appears as characters and colours (none where the terminal
// has none or NO_COLOR is set), each cell's code page 437 glyph in the
// locale's character set: UTF-8, or an 8-bit set with the glyphs it lacks as
// their nearest ASCII characters. The graphics modes appear as the screen's
// exact pixels, scaled, where the terminal shows pixels (sixel images or the
// kitty graphics protocol, asked of the terminal at start and chosen at the
// first graph screen); elsewhere a cell last written as text shows its glyph
// and a cell of pixels shows them as Unicode braille, 2×4 dots a cell, or,
// on the Linux console and in an 8-bit set, as half blocks, 1×2 dots a cell,
// the curve's dots apart from the grid's. Keys are decoded from what the
// terminal sends; those typed while the terminal is too small are dropped.
// The terminal is given back on every way out: a normal end, an exit, a
// signal, a crash; and for a stop, until the program is continued, when it
// is taken again and drawn anew.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "linux/posix_files.h"
#include "pc/host.h"

enum class GraphicsRequest;  // terminal_graphics.h

class TerminalHost : public Host {
 public:
  // Reads keys from inputFd and draws on outputFd (usually the same
  // terminal).
  explicit TerminalHost(int inputFd = 0, int outputFd = 1);
  ~TerminalHost() override;  // shuts down
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // How the graph screens are shown (before Start; by default the host
  // chooses): --graphics.
  void SetGraphics(GraphicsRequest request);

  // Takes the terminal: raw mode, the alternate screen, and handlers that
  // give it back on exit() and on every signal that would end the program
  // (SIGTERM, SIGHUP, SIGINT, SIGPIPE, the crash signals, the real-time
  // signals …), which then ends it all the same, and on SIGTSTP, after
  // which SIGCONT takes it again. Input that is not a
  // terminal is read as it is. At most one host is started at a time. The
  // questions about pixels go out too (not inside tmux or screen, nor on
  // the Linux console, nor with --graphics braille or halfblock); the
  // answers are read with the keys. In an 8-bit character set a line on
  // standard error says first that some glyphs are shown as ASCII.
  //
  // Returns false, having taken and sent nothing, where the terminal cannot
  // show the screens: it cannot place its cursor (TERM=dumb, no TERM, a
  // terminfo entry without cup) or the locale's character set cannot serve;
  // Refusal() then says why in one line.
  bool Start();
  const std::string& Refusal() const;
  // Gives the terminal back: its modes, the normal screen, and below the
  // shell's last output the non-blank rows of the screen model's text (what
  // the program said last); then, on standard error, why an explicit
  // --graphics protocol could not be used. Does nothing when not started.
  void Shutdown() override;

  // Colours the terminal shows (0: monochrome); known after Start.
  int Colours() const;

  std::int64_t MonotonicNanos() override;
  WallTime Now() override;
  void Sleep(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial) override;
  // Ctrl-C ends the program as SIGINT does.
  Text PollKey() override;
  bool KeyWaiting() override;
  void Present(ScreenModel& screen, bool force) override;
  bool SupportsMode(ScreenMode mode) override;
  void Tone(int frequency, int ticks) override;
  std::unique_ptr<SerialDevice> OpenSerial(const std::string& path, const LineSettings& settings) override;
  std::string SerialIdentity(const std::string& path) override;
  bool SameSerialDevice(const std::string& was, const std::string& now) override;
  HostFiles& Files() override { return files_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  PosixFiles files_;
};
