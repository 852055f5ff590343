// The window host: the PC's screen in a desktop window.
//
// The text mode and both graphics modes appear pixel for pixel as the
// adapter showed them: the text in the 8×14 font, the graphics from the
// pixel buffer, enlarged by a whole factor without smoothing and stretched
// to the 4:3 shape of the monitor of the time. Keys come from the window,
// typed characters converted to code page 437; tones go to the sound card.
// Closing the window ends the program as SIGTERM does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/host.h"

// Whether a display server can be reached; when not, reason says why.
bool WindowDisplayAvailable(std::string& reason);

// What the window shows, read back from it.
struct ShownPicture {
  int width = 0;  // the whole drawing area of the window
  int height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row
  // Where the screen's picture stands in it, and the size of the screen.
  int x = 0, y = 0, w = 0, h = 0;
  int screenWidth = 0, screenHeight = 0;
  // Colour of a screen pixel as shown (the middle of its enlarged block).
  std::uint32_t ScreenPixel(int screenX, int screenY) const;
};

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

  std::int64_t MonotonicNanos() override;
  WallTime Now() override;
  void SleepUntil(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial = false) override;
  Text PollKey() override;
  bool KeyWaiting() override;
  void Present(ScreenModel& screen, bool force) override;
  bool SupportsMode(ScreenMode mode) override;
  void Tone(int frequency, int ticks) override;
  std::unique_ptr<SerialDevice> OpenSerial(const std::string& path, const LineSettings& settings) override;
  std::string SerialIdentity(const std::string& path) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
