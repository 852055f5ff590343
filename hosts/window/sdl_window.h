// The SDL side of the window host: the desktop window, the picture in it
// and its events. It lives in the module qelvo-sdl.so (linux/sdl_module.h),
// which the window host loads when it opens the window, so that the program
// itself needs neither SDL nor the libraries below it. This header is what
// both sides share; it names no SDL type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/text.h"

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

// A rectangle of the picture, in its pixels.
struct PictureArea {
  int x = 0, y = 0, w = 0, h = 0;
};

// What happened in the window, as far as the host is concerned.
struct WindowEvent {
  enum class Kind { Key, Typed, Close } kind = Kind::Key;
  Text key;           // Key: a character, or character 0 plus scan code
  std::string typed;  // Typed: text from the keyboard, UTF-8
};

// The window. The picture is shown at 4:3, as on the monitor of the time:
// 640 pixels wide and the height of 480 square pixels, times the largest
// whole factor the window allows (a window smaller than that gets it
// shrunk), centred on black. Columns are repeated by that factor, rows
// taken from the nearest picture row; nothing is smoothed.
class SdlWindow {
 public:
  virtual ~SdlWindow() = default;

  // The picture, width × height pixels of 0xFFRRGGBB row by row, kept by
  // the window. A new size gives a new black picture of that size.
  virtual std::uint32_t* Picture(int width, int height) = 0;
  // Shows the areas of the picture that changed since they were last shown.
  virtual void Show(const std::vector<PictureArea>& changed) = 0;
  // The next key, typed text or closing of the window, waiting for it up to
  // timeoutMs (0: not at all); false when none came. The window is drawn
  // again meanwhile where it was uncovered or resized.
  virtual bool NextEvent(int timeoutMs, WindowEvent& event) = 0;
  // Reads back what the window shows now.
  virtual bool ReadShown(ShownPicture& picture) = 0;
  // How the picture reaches the window: "window surface" when it is scaled
  // on the processor into the window's own pixels, or "renderer NAME" when
  // an accelerated SDL renderer (or one the user chose) scales it.
  virtual std::string DrawingPath() const = 0;
  // SDL's number of the window.
  virtual std::uint32_t WindowId() const = 0;
};

// What the module exports for the window, found by these names.
extern "C" {
// Whether a display server can be reached; when not, reason says why.
bool qelvo_sdl_display_available(std::string& reason);
// Opens the window; nullptr, with the reason, when it cannot.
SdlWindow* qelvo_sdl_open_window(std::string& reason);
}
inline constexpr char kDisplayAvailableSymbol[] = "qelvo_sdl_display_available";
inline constexpr char kOpenWindowSymbol[] = "qelvo_sdl_open_window";
