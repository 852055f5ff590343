// What the console's text and its graphics share about the display
// adapter: whether a graphics mode is on, a colour as the adapter stores
// it, and filling a rectangle of pixels (the viewport, cleared or filled).
#pragma once

#include <cstdint>

#include "pc/screen_model.h"

inline bool IsGraphics(const ScreenModel& s) { return s.mode != ScreenMode::Text; }

// Colour index as the adapter stores it: four planes, or one in the
// two-colour mode. A negative colour stands for the foreground colour.
inline std::uint8_t AdapterColour(const ScreenModel& s, int colour) {
  if (colour < 0) colour = s.foreground;
  return static_cast<std::uint8_t>(colour & (GeometryOf(s.mode).colours - 1));
}

// Fills the pixels of a rectangle (corners included, clipped to the screen)
// with a colour. A cell it covers for at least half its width becomes a
// pixel cell, its character gone; one it covers less is drawn over.
void FillRect(ScreenModel& s, int x1, int y1, int x2, int y2, std::uint8_t colour);
