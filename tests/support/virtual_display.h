// A virtual X display (Xvfb) for the tests of the window, one for the whole
// test program, on a display number it picks itself. Once it runs, DISPLAY
// names it and SDL is set to show there with its own software renderer.
#pragma once

#include <sys/types.h>

#include <string>

class VirtualDisplay {
 public:
  // Started at the first call; a death test's child runs on the display of
  // its parent.
  static VirtualDisplay& Get();
  bool running() const { return pid_ > 0 || borrowed_; }
  // Why it does not run.
  const std::string& why() const { return why_; }

 private:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  pid_t pid_ = -1;
  bool borrowed_ = false;
  std::string why_;
};
