#include "hosts/terminal/terminal_screen.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <string_view>

#include "hosts/terminal/kitty_encoder.h"
#include "hosts/terminal/sixel_encoder.h"
#include "hosts/terminal/terminal_restore.h"
#include "linux/fd_io.h"
#include "linux/system_clock.h"
#include "text/utf8.h"

namespace {

// Kitty images the terminal is left to hold at most: beyond them (parts
// that overlap without covering each other) the picture is sent anew as one.
constexpr std::size_t kKittyImagesHeld = 64;

// PC colour order (blue first) to ANSI order (red first).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int value) {
  char digits[12];
  int count = 0;
  auto rest = static_cast<unsigned>(std::max(value, 0));
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (count > 0) out += digits[--count];
}

// The codes for a PC colour pair on a terminal of 8 or 16 colours.
void AppendColours(std::string& out, int foreground, int background) {
  out += "\x1b[0;";
  AppendNumber(out, foreground < 8 ? 30 + kAnsiOfPc[foreground] : 90 + kAnsiOfPc[foreground - 8]);
  out += ';';
  AppendNumber(out, background < 8 ? 40 + kAnsiOfPc[background] : 100 + kAnsiOfPc[background - 8]);
  out += 'm';
}

// Monochrome: a light background shows as inverse video.
std::string_view MonochromeAttributes(int background) { return background != 0 ? "\x1b[0;7m" : "\x1b[0m"; }

// A model colour as a terminal colour 0-15 (in the two-colour mode 1 is
// white).
int TerminalColour(ScreenMode mode, int colour) {
  if (mode == ScreenMode::Graphics200) return (colour & 1) ? 15 : 0;
  return colour & 15;
}

// The colour in which grid dots stand on a terminal colour: the darker shade
// of a light background (light green gives green, white light grey, light
// grey dark grey), so that the curve's dots, in their own colour, stand out.
// On the other backgrounds the dots keep their colour.
int GridDotColour(int background, int dots) {
  if (background == 7) return 8;
  if (background > 8) return background - 8;
  return dots;
}

}  // namespace

void TerminalScreen::Restart(int colours, const TerminalCharset& charset) {
  colours_ = colours;
  charset_ = &charset;
  pictureShown_ = false;
  Redraw();
}

void TerminalScreen::Redraw() {
  ForgetTerminalState();
  cursorShown_ = false;
  fullRedraw_ = true;
  smallShown_ = false;
  UpdateSize(true);
}

void TerminalScreen::UpdateSize(bool always) {
  std::int64_t now = SystemMonotonicNanos();
  if (!always && !ResizeSignalled() && !(tooSmall_ && now - lastSizeCheck_ >= kSizeCheckNanos)) return;
  ClearResizeSignal();
  lastSizeCheck_ = now;
  winsize size{};
  int columnsNow = kColumns, rowsNow = kRows;  // not a terminal: taken to fit
  int xPixelsNow = 0, yPixelsNow = 0;
  if (::ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columnsNow = size.ws_col;
    rowsNow = size.ws_row;
    xPixelsNow = size.ws_xpixel;
    yPixelsNow = size.ws_ypixel;
  }
  if (columnsNow != columns_ || rowsNow != rows_ || xPixelsNow != xPixels_ || yPixelsNow != yPixels_) {
    columns_ = columnsNow;
    rows_ = rowsNow;
    xPixels_ = xPixelsNow;
    yPixels_ = yPixelsNow;
    fullRedraw_ = true;
    smallShown_ = false;
  }
  tooSmall_ = columns_ < kColumns || rows_ < kRows;
}

bool TerminalScreen::BeginFrame(const ScreenModel& screen) {
  UpdateSize(false);
  if (tooSmall_) {
    if (!smallShown_) ShowTooSmall();
    return false;
  }
  if (smallShown_) {
    smallShown_ = false;
    fullRedraw_ = true;
  }
  if (screen.mode != drawnMode_) {
    drawnMode_ = screen.mode;
    fullRedraw_ = true;
  }
  return true;
}

void TerminalScreen::DrawFrame(ScreenModel& screen, const GraphicsChoice& choice, const TerminalAnswers& answers) {
  const bool all = fullRedraw_;
  if (ShowsPicture(screen, choice, answers, all)) {
    fullRedraw_ = false;
    DrawPicture(screen, choice, all);
    screen.dirty.reset();
    screen.anyDirty = false;
    PlaceCursor(screen);
    Flush();
    return;
  }
  if (all) {
    if (pictureShown_ && choice.protocol == PixelProtocol::Kitty) AppendKittyDeleteAll(pending_);
    pictureShown_ = false;
    pending_ += "\x1b[0m\x1b[2J";
    ForgetTerminalState();
  }
  if (all || screen.anyDirty) {
    for (int index = 0; index < kCells; ++index) {
      if (all || screen.dirty.test(static_cast<std::size_t>(index))) DrawCell(screen, index, choice.halfBlocks);
    }
    screen.dirty.reset();
    screen.anyDirty = false;
  }
  fullRedraw_ = false;
  PlaceCursor(screen);
  Flush();
}

void TerminalScreen::DropPictures(const GraphicsChoice& choice) {
  pending_.clear();
  if (pictureShown_ && choice.protocol == PixelProtocol::Kitty) {
    std::string deleteAll;
    AppendKittyDeleteAll(deleteAll);
    WriteAll(out_, deleteAll);
  }
}

std::string TerminalScreen::LastWords(const ScreenModel& screen) const {
  TextColours colours;
  if (colours_ >= 8) {
    colours = [](std::string& out, int foreground, int background) {
      if (foreground == kDefaultCell.fg && background == kDefaultCell.bg) {
        out += "\x1b[0m";
        return;
      }
      AppendColours(out, foreground, background);
    };
  } else {
    colours = [](std::string& out, int, int background) { out += MonochromeAttributes(background); };
  }
  const std::string words = ::LastWords(screen, colours);
  return charset_ != nullptr ? charset_->Encode(words) : words;
}

// Whether the screen is drawn as a picture now, its layout made anew at
// each full redraw (the size may have changed).
bool TerminalScreen::ShowsPicture(const ScreenModel& screen, const GraphicsChoice& choice,
                                  const TerminalAnswers& answers, bool full) {
  if (choice.protocol == PixelProtocol::None || screen.mode == ScreenMode::Text) return false;
  if (screen.width != kColumns * 8 || screen.height != kRows * screen.cellHeight ||
      screen.pixels.size() != static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height))
    return false;
  if (full || !layout_.fits || layout_.sourceHeight != screen.height)
    layout_ = LayoutPicture(choice.protocol, Size(), answers, screen.height);
  return layout_.fits;
}

// The changed parts of the screen as pictures, the changed cells of each
// row of terminal cells (runs of rows joined): sixel images, or kitty
// images each of which deletes the older ones it covers.
void TerminalScreen::DrawPicture(const ScreenModel& screen, const GraphicsChoice& choice, bool all) {
  const bool kitty = choice.protocol == PixelProtocol::Kitty;
  if (all) {
    if (kitty) AppendKittyDeleteAll(pending_);
    pending_ += "\x1b[0;40m\x1b[2J";
    ForgetTerminalState();
    kittyImages_.clear();
  }
  std::uint32_t palette[16];
  for (int i = 0; i < 16; ++i) palette[i] = ColourRgb(screen.mode, i);
  for (const PictureRect& rect : ChangedParts(layout_, screen.dirty, all, screen.cellHeight)) {
    ScalePart(screen.pixels, screen.width, layout_, rect, part_);
    MoveTo(layout_.top + rect.y / layout_.cellHeight + 1, layout_.left + rect.x / layout_.cellWidth + 1);
    if (kitty) {
      const unsigned id = nextKittyImage_++;
      if (!AppendKittyImage(pending_, part_.data(), rect.width, rect.height, palette, id)) continue;
      std::erase_if(kittyImages_, [&](const KittyImage& shown) {
        const bool covered = shown.rect.x >= rect.x && shown.rect.y >= rect.y &&
                             shown.rect.x + shown.rect.width <= rect.x + rect.width &&
                             shown.rect.y + shown.rect.height <= rect.y + rect.height;
        if (covered) AppendKittyDelete(pending_, shown.id);
        return covered;
      });
      kittyImages_.push_back(KittyImage{rect, id});
    } else {
      AppendSixel(pending_, part_.data(), rect.width, rect.height, palette);
    }
    atRow_ = 0;  // where the terminal leaves its cursor after an image differs
    Flush();
  }
  pictureShown_ = true;
  if (kittyImages_.size() > kKittyImagesHeld) fullRedraw_ = true;
}

void TerminalScreen::Flush() {
  if (charset_ != nullptr && charset_->kind() == TerminalCharset::Kind::EightBit) {
    WriteAll(out_, charset_->Encode(pending_));
  } else {
    WriteAll(out_, pending_);
  }
  pending_.clear();
}

void TerminalScreen::ForgetTerminalState() {
  attribute_ = -1;
  atRow_ = 0;
  atColumn_ = 0;
}

void TerminalScreen::ShowTooSmall() {
  static const std::string_view kLines[] = {"Terminal zu klein:", "mindestens 80×25 Zeichen nötig,"};
  pending_ += "\x1b[0m\x1b[2J\x1b[?25l";
  cursorShown_ = false;
  int row = 1;
  for (std::string_view line : kLines) {
    pending_ += "\x1b[";
    AppendNumber(pending_, row++);
    pending_ += ";1H";
    pending_ += line;
  }
  pending_ += "\x1b[";
  AppendNumber(pending_, row);
  pending_ += ";1Hjetzt ";
  AppendNumber(pending_, columns_);
  pending_ += "×";
  AppendNumber(pending_, rows_);
  ForgetTerminalState();
  smallShown_ = true;
  Flush();
}

void TerminalScreen::MoveTo(int row, int column) {
  if (row == atRow_ && column == atColumn_) return;
  pending_ += "\x1b[";
  AppendNumber(pending_, row);
  pending_ += ';';
  AppendNumber(pending_, column);
  pending_ += 'H';
  atRow_ = row;
  atColumn_ = column;
}

void TerminalScreen::SetColours(int foreground, int background) {
  int key = foreground * 16 + background;
  if (key == attribute_) return;
  attribute_ = key;
  if (colours_ >= 8) {
    AppendColours(pending_, foreground, background);
  } else {
    pending_ += MonochromeAttributes(background);
  }
}

// A cell of pixels as one character of dots: braille (2×4 dots) or half
// blocks (the upper and the lower half: space, ▀, ▄, █). The cell's most
// frequent colour (the viewport fill where the graph stands) is the
// background; a dot is set where any pixel of its block differs from it, and
// the dots take the most frequent other colour. Where the curve passes only
// its pixels make dots; a cell of grid alone shows its dots in a dimmer
// colour (GridDotColour), so that the curve stands out though both share a
// colour on the screen.
void TerminalScreen::DrawPixelCell(const ScreenModel& screen, int row, int column, bool halfBlocks) {
  const int height = screen.cellHeight;
  const int top = (row - 1) * height, left = (column - 1) * 8;
  int counts[16] = {};
  bool curve = false;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 8; ++x) {
      ++counts[screen.Pixel(left + x, top + y) & 15];
      if (screen.InkAt(left + x, top + y) == Ink::Curve) curve = true;
    }
  }
  const int background = static_cast<int>(std::max_element(counts, counts + 16) - counts);
  // Which pixels make dots, and in which colours.
  int dotCounts[16] = {};
  bool gridOnly = true;
  auto makesDot = [&](int x, int y) {
    return (screen.Pixel(left + x, top + y) & 15) != background &&
           (!curve || screen.InkAt(left + x, top + y) != Ink::Grid);
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (!makesDot(x, y)) continue;
      ++dotCounts[screen.Pixel(left + x, top + y) & 15];
      if (screen.InkAt(left + x, top + y) != Ink::Grid) gridOnly = false;
    }
  }
  int foreground = background;
  for (int c = 0; c < 16; ++c) {
    if (dotCounts[c] == 0) continue;
    if (foreground == background || dotCounts[c] > dotCounts[foreground]) foreground = c;
  }
  // The dots across and down, and the bit of each: of U+2800 for braille
  // (left column 1, 2, 4, 40h from the top; right column 8, 10h, 20h, 80h),
  // upper 1 and lower 2 for half blocks.
  static constexpr unsigned kBrailleBit[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
  static constexpr unsigned kHalfBit[2][2] = {{1, 0}, {2, 0}};
  const int across = halfBlocks ? 1 : 2, down = halfBlocks ? 2 : 4;
  unsigned dots = 0;
  for (int dy = 0; dy < down; ++dy) {
    for (int dx = 0; dx < across; ++dx) {
      const unsigned bit = halfBlocks ? kHalfBit[dy][dx] : kBrailleBit[dy][dx];
      for (int y = dy * height / down; y < (dy + 1) * height / down && !(dots & bit); ++y) {
        for (int x = dx * 8 / across; x < (dx + 1) * 8 / across; ++x) {
          if (makesDot(x, y)) {
            dots |= bit;
            break;
          }
        }
      }
    }
  }
  const int backgroundColour = TerminalColour(screen.mode, background);
  int dotColour = TerminalColour(screen.mode, foreground);
  if (dots != 0 && gridOnly) dotColour = GridDotColour(backgroundColour, dotColour);
  SetColours(dotColour, backgroundColour);
  static constexpr char32_t kHalfBlocks[4] = {U' ', U'▀', U'▄', U'█'};
  if (dots == 0) {
    pending_ += ' ';
  } else {
    AppendUtf8(pending_, halfBlocks ? kHalfBlocks[dots] : 0x2800 + dots);
  }
}

void TerminalScreen::DrawCell(const ScreenModel& screen, int index, bool halfBlocks) {
  const int row = index / kColumns + 1, column = index % kColumns + 1;
  const Cell& cell = screen.cells[static_cast<std::size_t>(index)];
  MoveTo(row, column);
  const bool pixelsComplete = screen.width >= kColumns * 8 && screen.height >= kRows * screen.cellHeight &&
                              screen.pixels.size() >= static_cast<std::size_t>(screen.width) * screen.height;
  if (screen.mode != ScreenMode::Text && cell.pixels && pixelsComplete) {
    DrawPixelCell(screen, row, column, halfBlocks);
  } else {
    SetColours(TerminalColour(screen.mode, cell.fg), TerminalColour(screen.mode, cell.bg));
    pending_ += GlyphUtf8(cell.ch);
  }
  ++atColumn_;
  if (atColumn_ > kColumns) atRow_ = 0;  // at the right edge the terminals differ
}

void TerminalScreen::PlaceCursor(const ScreenModel& screen) {
  if (screen.mode == ScreenMode::Text) {
    MoveTo(std::clamp(screen.cursorRow, 1, kRows), std::clamp(screen.cursorColumn, 1, kColumns));
    if (!cursorShown_) pending_ += "\x1b[?25h";
    cursorShown_ = true;
  } else if (cursorShown_) {
    pending_ += "\x1b[?25l";
    cursorShown_ = false;
  }
}
