// What the terminal shows of the screen model, and bringing it up to date:
// the text mode as characters and colours, the graphics modes as pictures
// (sixel or kitty images, as chosen) or as text and braille or half blocks,
// the cursor, and the message that stands while the terminal is too small.
// Only the changed cells are sent; the output goes out in one write a
// frame, in the terminal's character set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/terminal/terminal_charset.h"
#include "hosts/terminal/terminal_graphics.h"
#include "pc/screen_model.h"

class TerminalScreen {
 public:
  // While the terminal is too small its size is read this often, in case
  // no resize signal reaches the program.
  static constexpr std::int64_t kSizeCheckNanos = 1'000'000'000 / 4;

  explicit TerminalScreen(int outputFd) : out_(outputFd) {}

  // A terminal of `colours` colours (0: monochrome) in `charset` (which
  // outlives its use here), as yet unknown: the next frame draws
  // everything, the size is read now.
  void Restart(int colours, const TerminalCharset& charset);
  // The terminal shows nothing of the screen any more (it was given back
  // and taken again): the next frame draws everything, the size is read
  // now.
  void Redraw();

  // Reads the terminal's size when the resize signal came, or (while the
  // terminal is too small) now and then in case no signal does; `always`
  // reads it now.
  void UpdateSize(bool always);
  TerminalSize Size() const { return TerminalSize{columns_, rows_, xPixels_, yPixels_}; }
  // Smaller than 80×25 cells: the screen cannot be shown.
  bool TooSmall() const { return tooSmall_; }

  // Makes ready to draw a frame of `screen`: false when nothing is to be
  // drawn, the terminal being too small (its message shown once).
  bool BeginFrame(const ScreenModel& screen);
  // Draws what changed in `screen` since the last frame (everything after a
  // change of mode or size), the graph screens as `choice` says, and marks
  // the screen drawn.
  void DrawFrame(ScreenModel& screen, const GraphicsChoice& choice, const TerminalAnswers& answers);

  // The kitty images the terminal still holds, deleted: they are not
  // cleared with the screen's text. What waits to be written is dropped.
  void DropPictures(const GraphicsChoice& choice);

  // The non-blank rows of the screen's text, for the normal screen once
  // the program has ended, in the terminal's character set: in the
  // screen's colours where the terminal has them, where it has none with
  // the light backgrounds (the bars) in inverse video, as on the screen.
  std::string LastWords(const ScreenModel& screen) const;

 private:
  struct KittyImage {
    PictureRect rect;
    unsigned id;
  };
  // The numbers of the kitty images start above the query's (31).
  static constexpr unsigned kFirstKittyImage = 1000;

  bool ShowsPicture(const ScreenModel& screen, const GraphicsChoice& choice, const TerminalAnswers& answers,
                    bool full);
  void DrawPicture(const ScreenModel& screen, const GraphicsChoice& choice, bool all);
  void Flush();
  void ForgetTerminalState();
  void ShowTooSmall();
  void MoveTo(int row, int column);
  void SetColours(int foreground, int background);
  void DrawPixelCell(const ScreenModel& screen, int row, int column, bool halfBlocks);
  void DrawCell(const ScreenModel& screen, int index, bool halfBlocks);
  void PlaceCursor(const ScreenModel& screen);

  int out_;
  int colours_ = 0;
  const TerminalCharset* charset_ = nullptr;  // nullptr: UTF-8

  // Size of the terminal.
  int columns_ = kColumns;
  int rows_ = kRows;
  int xPixels_ = 0;  // of all its cells, 0: not known
  int yPixels_ = 0;
  bool tooSmall_ = false;
  bool smallShown_ = false;  // the too-small message stands on the screen
  std::int64_t lastSizeCheck_ = 0;

  // Drawing.
  bool fullRedraw_ = true;
  ScreenMode drawnMode_ = ScreenMode::Text;
  int attribute_ = -1;  // colours in effect on the terminal, -1 unknown
  int atRow_ = 0;       // terminal cursor (0: unknown)
  int atColumn_ = 0;
  bool cursorShown_ = false;
  std::string pending_;  // output not yet written

  // Pixels.
  PictureLayout layout_;        // of the screen drawn as a picture
  bool pictureShown_ = false;   // the screen stands as a picture
  std::vector<KittyImage> kittyImages_;  // the kitty images the terminal shows
  unsigned nextKittyImage_ = kFirstKittyImage;
  std::vector<std::uint8_t> part_;  // the colours of one part of the picture
};
