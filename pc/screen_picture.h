// A picture of the screen as the monitor showed it, for the files a
// recording leaves behind.
//
// The screen model's pixels are not square: 640×350 (or 640×200) filled a
// 4:3 monitor. The picture stretches them as the window shows them at
// twice its smallest size: every column doubled, every row repeated to the
// nearest output row, no smoothing. The colours are those of the mode (16,
// or 2 in the 200-line mode).
#pragma once

#include "text/text.h"

struct ScreenModel;

inline constexpr int kPictureWidth = 1280;
inline constexpr int kPictureHeight = 960;

// The screen as it stands now as the bytes of a PNG file of kPictureWidth
// × kPictureHeight pixels; the text mode is drawn from its cells in the
// 8×14 font. The same screen gives the same bytes, so a picture written
// earlier tells whether the screen still shows it. A screen that holds no
// picture, or one that cannot be encoded, is a failure.
Text ScreenPicture();
// Writes ScreenPicture() in the current directory, new and whole or not at
// all (WriteNewFile in files.h): a name already taken is a failure, and no
// part of a picture is ever left under the name.
void WriteScreenPicture(const Text& name);

// The screen's own pixels, unstretched, as the bytes of a PNG file, for
// the tests and the simulated host: the pixel buffer in a graphics mode,
// the text grid in the 8×14 font otherwise (640×350). Empty when it cannot
// be encoded.
Text ScreenPng(const ScreenModel& screen);
