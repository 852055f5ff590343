// Console, graphics, keyboard and sound of the PC.
//
// Positions are rows and columns on the 80×25 grid, both from 1, in every
// mode. The operations work on the screen model (screen_model.h); the host
// shows it.
#pragma once

#include <cstdint>

#include "pc/screen_mode.h"
#include "text/text.h"

// Forgets what the console keeps from one call to the next (what
// PrintTextAt printed on each row, the count of scrolls); SetHost calls it,
// so that each run on a host starts with a console of its own.
void ResetConsole();

// Clears the screen. Fails with 5 when the host lacks the mode.
void SetScreenMode(ScreenMode mode);
ScreenMode CurrentScreenMode();

// Clears the screen and puts the cursor at row 1, column 1; in graphics with
// a viewport set, only fills the viewport with colour 0.
void ClearScreen();

void SetCursor(int row, int column);
void SetCursorColumn(int column);  // row kept
int CursorRow();
// Current column; 1 when the cursor waits past column 80.
int CursorColumn();

void SetColors(int foreground, int background);

// Writes text at the cursor. A text longer than the rest of the row starts
// on the next row unless the cursor is at column 1. After column 80 the
// cursor waits past the row end until the next character. A line end goes to
// column 1 of the next row; below row 25 the screen scrolls up. TAB advances
// with blanks to the next column 8k+1.
void PrintText(const Text& text, bool lineEnd = false);
// SetCursor(row, column), then PrintText(text), for a text printed at the
// same place again and again with only some characters changed (the status
// rows). The console remembers what it printed this way on each row; while
// the cells it covers are as it left them, only the characters that differ
// from the remembered text are looked at.
void PrintTextAt(int row, int column, const Text& text);

// Pixel rectangle, corners included; fill and border are colours or -1.
void SetViewport(int x1, int y1, int x2, int y2, int fill = -1, int border = -1);
// World coordinates onto the viewport, y upward. Equal corners fail with 5.
void SetWindow(float x1, float y1, float x2, float y2);

inline constexpr std::uint16_t kSolidLine = 0xFFFF;
void DrawLine(float x1, float y1, float x2, float y2, int colour, std::uint16_t style = kSolidLine);
// From the last point.
void DrawLineTo(float x2, float y2, int colour, std::uint16_t style = kSolidLine);
void PlotPoint(float x, float y, int colour);

// The waiting key without waiting: empty, one character, or character 0
// plus scan code. No upper-casing.
Text PollKey();
Text WaitKey();
// The end asked for from outside the program (Host::EndRequested).
bool EndRequested();
// Whether a key can ever come (Host::KeysCanCome).
bool KeysCanCome();
// Prints the prompt, reads a line edited with Backspace, Delete, Left,
// Right, Home and End, ended by Enter (may be empty), then moves to column 1
// of the next row.
Text ReadLine(const Text& prompt);

void PlayTone(int frequency, int ticks);
// 18 ticks per second plus one per 5 seconds, or until a key is pressed
// (which stays available to PollKey).
void Pause(int seconds);

// Extended key scan codes (second byte after 0).
namespace scan {
inline constexpr char Home = 71, Up = 72, PageUp = 73, Left = 75, Right = 77, End = 79,
                      Down = 80, PageDown = 81, Insert = 82, Delete = 83;
}
