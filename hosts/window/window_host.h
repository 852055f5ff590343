// The window host: the PC's screen in a desktop window.
//
// The text mode and both graphics modes appear pixel for pixel as the
// adapter showed them: the text in the 8×14 font, the graphics from the
// pixel buffer, enlarged by a whole factor without smoothing and stretched
// to the 4:3 shape of the monitor of the time. Keys come from the window,
// typed characters converted to code page 437; tones go to the sound card.
// Closing the window ends the program as SIGTERM does.
//
// The window itself is drawn by the SDL module (hosts/window/sdl_window.h),
// loaded when the window opens; this side turns the screen model into the
// picture and the window's events into keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hosts/window/sdl_window.h"
#include "linux/posix_files.h"
#include "pc/host.h"

// Whether a display server can be reached; when not, reason says why (no
// display server named, the SDL module missing, the server not answering).
bool WindowDisplayAvailable(std::string& reason);

class WindowHost : public Host {
 public:
  WindowHost();
  ~WindowHost() override;  // shuts down
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Opens the window. Returns false, with the reason, when it cannot.
  bool Start(std::string& reason);
  // Closes the window and the sound; below the shell's last output it
  // prints the non-blank rows of a text screen shown last (what the
  // program said last). Does nothing when not started.
  void Shutdown() override;

  // Reads back what the window shows now. False when not started.
  bool ReadShown(ShownPicture& picture);
  // Called on the program's thread whenever the host looks for events;
  // tests script their input with it.
  void SetEventHook(std::function<void()> hook);
  // How the picture reaches the window (SdlWindow::DrawingPath), and SDL's
  // number of the window; empty and 0 when not started.
  std::string DrawingPath() const;
  std::uint32_t WindowId() const;

  std::int64_t MonotonicNanos() override;
  WallTime Now() override;
  void Sleep(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial) override;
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
