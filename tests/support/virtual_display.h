// A virtual X display (Xvfb) for the tests of the window, one for the whole
// test program, on a display number it picks itself. Once it runs, DISPLAY
// names it, SDL is set to show there and the window host to use the SDL
// module of this build.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Points the window host at the SDL module of this build (QELVO_SDL_MODULE),
// which stands beside the program; the tests' own programs live elsewhere.
void UseBuiltSdlModule();

class VirtualDisplay {
 public:
  // Started at the first call; a death test's child runs on the display of
  // its parent.
  static VirtualDisplay& Get();
  bool running() const { return pid_ > 0 || borrowed_; }
  // Why it does not run.
  const std::string& why() const { return why_; }

  // The X server's side, through a connection of the tests' own (libX11,
  // loaded at the first call). The top-level window of a process with the
  // title (its _NET_WM_PID and name); 0 when there is none.
  unsigned long FindWindow(pid_t pid, const std::string& title);
  // What the X server shows in the window: width × height pixels of
  // 0xRRGGBB, row by row; false when it cannot be read.
  bool ServerPixels(unsigned long window, int width, int height, std::vector<std::uint32_t>& rgb);

 private:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  pid_t pid_ = -1;
  bool borrowed_ = false;
  std::string why_;
  struct X;
  X* x_ = nullptr;
};
