#include "hosts/terminal/terminal_host.h"

#include "linux/system_clock.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "linux/fd_io.h"
#include "linux/posix_serial.h"
#include "linux/serial_identity.h"
#include "pc/screen_model.h"
#include "linux/sdl_module.h"
#include "pc/serial.h"
#include "hosts/terminal/kitty_encoder.h"
#include "hosts/terminal/sixel_encoder.h"
#include "hosts/terminal/terminal_colours.h"
#include "hosts/terminal/terminal_graphics.h"
#include "hosts/terminal/terminal_keys.h"
#include "text/utf8.h"

namespace {

constexpr std::int64_t kSecondNanos = 1'000'000'000;
constexpr std::int64_t kFrameNanos = kSecondNanos / 30;  // drawing at most 30 times a second
// While the terminal is too small its size is checked this often, in case
// no resize signal reaches the program.
constexpr std::int64_t kSizeCheckNanos = kSecondNanos / 4;
// The answers about pixels are awaited this long from start at most; a
// terminal that has not answered by then gets braille.
constexpr std::int64_t kAnswerWaitNanos = kSecondNanos / 10;
// Kitty images the terminal is left to hold at most: beyond them (parts
// that overlap without covering each other) the picture is sent anew as one.
// Their numbers start above the query's (31).
constexpr std::size_t kKittyImagesHeld = 64;
constexpr unsigned kFirstKittyImage = 1000;

// Alternate screen, no automatic wrap (writing the last cell of row 25 must
// not scroll), plain attributes, cleared, cursor hidden; and back.
constexpr std::string_view kEnterSequence = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J\x1b[?25l";
constexpr std::string_view kLeaveSequence = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// The signals whose default action ends the program and that a handler can
// catch (all but SIGKILL): the terminal is given back first, then the signal
// ends the program as it would have (SIGIO is SIGPOLL). The real-time
// signals, which end it too, follow from SIGRTMIN to SIGRTMAX. The stop and
// continue signals and the resize signal keep their own ways.
constexpr int kEndSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

template <typename Visit>
void ForEachEndSignal(Visit visit) {
  for (int signalNumber : kEndSignals) visit(signalNumber);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX && signalNumber < NSIG; ++signalNumber)
    visit(signalNumber);
}

// PC colour order (blue first) to ANSI order (red first).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// --- The terminal as the signal handlers see it -------------------------------
// Only async-signal-safe calls touch these from a handler.

struct termios savedModes;
int terminalIn = -1;
int terminalOut = -1;
volatile sig_atomic_t modesSaved = 0;
volatile sig_atomic_t terminalTaken = 0;
volatile sig_atomic_t resized = 0;

TerminalHost* activeHost = nullptr;

// Async-signal-safe: write and nothing else.
void WriteRaw(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe. The modes come first: an output that is gone (a
// closed pipe) must not keep the keyboard raw.
void GiveBackTerminal() {
  if (!terminalTaken) return;
  terminalTaken = 0;
  if (modesSaved) ::tcsetattr(terminalIn, TCSANOW, &savedModes);
  WriteRaw(terminalOut, kLeaveSequence.data(), kLeaveSequence.size());
}

// Runs with every other signal blocked, so nothing cuts the giving back
// short.
extern "C" void OnEndSignal(int signalNumber) {
  int savedErrno = errno;
  // A write to a closed pipe while the terminal is given back fails quietly
  // instead of ending the program by SIGPIPE in place of this signal.
  ::signal(SIGPIPE, SIG_IGN);
  GiveBackTerminal();
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);  // taken with the default action once this handler returns
  errno = savedErrno;
}

extern "C" void OnResize(int) { resized = 1; }

extern "C" void ShutdownAtExit() {
  if (activeHost != nullptr) activeHost->Shutdown();
}

// --- Small helpers ----------------------------------------------------------

std::int64_t Monotonic() { return SystemMonotonicNanos(); }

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

// A model colour as a terminal colour 0-15 (in the two-colour mode 1 is
// white).
// The codes for a PC colour pair on a terminal of 8 or 16 colours.
void AppendColours(std::string& out, int foreground, int background) {
  out += "\x1b[0;";
  AppendNumber(out, foreground < 8 ? 30 + kAnsiOfPc[foreground] : 90 + kAnsiOfPc[foreground - 8]);
  out += ';';
  AppendNumber(out, background < 8 ? 40 + kAnsiOfPc[background] : 100 + kAnsiOfPc[background - 8]);
  out += 'm';
}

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

// tmux and screen pass no pixels on by themselves.
bool InsideMultiplexer() {
  for (const char* name : {"TMUX", "STY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  const char* term = std::getenv("TERM");
  const std::string_view name = term != nullptr ? term : "";
  return name.substr(0, 6) == "screen" || name.substr(0, 4) == "tmux";
}

const char* RequestName(GraphicsRequest request) {
  switch (request) {
    case GraphicsRequest::Sixel: return "sixel";
    case GraphicsRequest::Kitty: return "kitty";
    case GraphicsRequest::Braille: return "braille";
    case GraphicsRequest::Auto: break;
  }
  return "auto";
}

}  // namespace

// --- The host -------------------------------------------------------------------

struct TerminalHost::State {
  int in;
  int out;
  bool started = false;
  int colours = 0;
  struct sigaction oldActions[NSIG] = {};  // by signal number
  struct sigaction oldResizeAction = {};

  // Keys.
  KeyDecoder keys;
  std::int64_t lastInputNanos = 0;
  bool inputClosed = false;

  // Size of the terminal.
  int columns = kColumns;
  int rows = kRows;
  int xPixels = 0;  // of all its cells, 0: not known
  int yPixels = 0;
  bool tooSmall = false;
  bool smallShown = false;  // the too-small message stands on the screen
  std::int64_t lastSizeCheck = 0;

  // Drawing.
  ScreenModel* lastScreen = nullptr;
  bool fullRedraw = true;
  ScreenMode drawnMode = ScreenMode::Text;
  std::int64_t lastDrawNanos = 0;
  bool drawnOnce = false;
  int attribute = -1;  // colours in effect on the terminal, -1 unknown
  int atRow = 0;       // terminal cursor (0: unknown)
  int atColumn = 0;
  bool cursorShown = false;
  std::string pending;  // output not yet written

  // Pixels.
  GraphicsRequest request = GraphicsRequest::Auto;
  std::int64_t startNanos = 0;
  bool asked = false;  // the questions went out
  TerminalAnswers answers;
  bool chosen = false;
  GraphicsChoice choice;
  PictureLayout layout;         // of the screen drawn as a picture
  bool pictureShown = false;    // the screen stands as a picture
  struct KittyImage {
    PictureRect rect;
    unsigned id;
  };
  std::vector<KittyImage> kittyImages;  // the kitty images the terminal shows
  unsigned nextKittyImage = kFirstKittyImage;
  std::vector<std::uint8_t> part;  // the colours of one part of the picture
  std::string note;  // said on standard error once the terminal is given back

  State(int inputFd, int outputFd) : in(inputFd), out(outputFd) {}

  bool Settled() const { return Monotonic() - lastInputNanos >= kEscapeTimeoutNanos; }
  bool KeyReady() { return !tooSmall && keys.Ready(Settled()); }

  // Moves what the terminal has sent into the key decoder, without
  // blocking. Returns true on Ctrl-C.
  bool ReadInput() {
    for (int round = 0; round < 16 && started && !inputClosed; ++round) {
      pollfd p{in, POLLIN, 0};
      int ready = ::poll(&p, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      if (p.revents & POLLNVAL) {
        inputClosed = true;
        return false;
      }
      char buffer[256];
      ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n <= 0) {  // end of input or the terminal is gone: never poll it again
        inputClosed = true;
        return false;
      }
      std::string_view bytes(buffer, static_cast<std::size_t>(n));
      if (bytes.find('\x03') != std::string_view::npos) return true;
      keys.Feed(bytes);
      lastInputNanos = Monotonic();
      for (const std::string& answer : keys.TakeAnswers()) ReadAnswer(answer, answers);
    }
    return false;
  }

  // The choice of how graph screens are drawn, made once: the answers that
  // came are waited for until the wait from start is over. Returns true on
  // Ctrl-C.
  bool Choose() {
    chosen = true;
    while (asked && !answers.attributes && !inputClosed) {
      const std::int64_t left = startNanos + kAnswerWaitNanos - Monotonic();
      if (left <= 0) break;
      pollfd p{in, POLLIN, 0};
      timespec timeout{0, static_cast<long>(left)};
      if (::ppoll(&p, 1, &timeout, nullptr) < 0 && errno != EINTR) break;
      if (ReadInput()) return true;
    }
    for (const std::string& answer : keys.TakeAnswers()) ReadAnswer(answer, answers);
    choice = ChooseGraphics(request, answers, TerminalSize{columns, rows, xPixels, yPixels}, InsideMultiplexer());
    if (choice.protocol == PixelProtocol::None &&
        (request == GraphicsRequest::Sixel || request == GraphicsRequest::Kitty)) {
      note = std::string("qelvo: --graphics ") + RequestName(request) + ": " + choice.why +
             "; the graph is drawn in braille\n";
      // Said at once where it does not disturb the screen.
      if (::isatty(2) == 0) {
        WriteAll(2, note);
        note.clear();
      }
    }
    return false;
  }

  // Whether the screen is drawn as a picture now, its layout made anew at
  // each full redraw (the size may have changed).
  bool ShowsPicture(const ScreenModel& screen, bool full) {
    if (choice.protocol == PixelProtocol::None || screen.mode == ScreenMode::Text) return false;
    if (screen.width != kColumns * 8 || screen.height != kRows * screen.cellHeight ||
        screen.pixels.size() != static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height))
      return false;
    if (full || !layout.fits || layout.sourceHeight != screen.height)
      layout = LayoutPicture(choice.protocol, TerminalSize{columns, rows, xPixels, yPixels}, answers, screen.height);
    return layout.fits;
  }

  // The changed parts of the screen as pictures, the changed cells of each
  // row of terminal cells (runs of rows joined): sixel images, or kitty
  // images each of which deletes the older ones it covers.
  void DrawPicture(const ScreenModel& screen, bool all) {
    const bool kitty = choice.protocol == PixelProtocol::Kitty;
    if (all) {
      if (kitty) AppendKittyDeleteAll(pending);
      pending += "\x1b[0;40m\x1b[2J";
      ForgetTerminalState();
      kittyImages.clear();
    }
    std::uint32_t palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = ColourRgb(screen.mode, i);
    for (const PictureRect& rect : ChangedParts(layout, screen.dirty, all, screen.cellHeight)) {
      ScalePart(screen.pixels, screen.width, layout, rect, part);
      MoveTo(layout.top + rect.y / layout.cellHeight + 1, layout.left + rect.x / layout.cellWidth + 1);
      if (kitty) {
        const unsigned id = nextKittyImage++;
        if (!AppendKittyImage(pending, part.data(), rect.width, rect.height, palette, id)) continue;
        std::erase_if(kittyImages, [&](const KittyImage& shown) {
          const bool covered = shown.rect.x >= rect.x && shown.rect.y >= rect.y &&
                               shown.rect.x + shown.rect.width <= rect.x + rect.width &&
                               shown.rect.y + shown.rect.height <= rect.y + rect.height;
          if (covered) AppendKittyDelete(pending, shown.id);
          return covered;
        });
        kittyImages.push_back(KittyImage{rect, id});
      } else {
        AppendSixel(pending, part.data(), rect.width, rect.height, palette);
      }
      atRow = 0;  // where the terminal leaves its cursor after an image differs
      Flush();
    }
    pictureShown = true;
    if (kittyImages.size() > kKittyImagesHeld) fullRedraw = true;
  }

  void UpdateSize(bool always) {
    std::int64_t now = Monotonic();
    if (!always && !resized && !(tooSmall && now - lastSizeCheck >= kSizeCheckNanos)) return;
    resized = 0;
    lastSizeCheck = now;
    winsize size{};
    int columnsNow = kColumns, rowsNow = kRows;  // not a terminal: taken to fit
    int xPixelsNow = 0, yPixelsNow = 0;
    if (::ioctl(out, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      columnsNow = size.ws_col;
      rowsNow = size.ws_row;
      xPixelsNow = size.ws_xpixel;
      yPixelsNow = size.ws_ypixel;
    }
    if (columnsNow != columns || rowsNow != rows || xPixelsNow != xPixels || yPixelsNow != yPixels) {
      columns = columnsNow;
      rows = rowsNow;
      xPixels = xPixelsNow;
      yPixels = yPixelsNow;
      fullRedraw = true;
      smallShown = false;
    }
    tooSmall = columns < kColumns || rows < kRows;
  }

  void Flush() {
    WriteAll(out, pending);
    pending.clear();
  }

  void ForgetTerminalState() {
    attribute = -1;
    atRow = 0;
    atColumn = 0;
  }

  void ShowTooSmall() {
    static const std::string_view kLines[] = {"Terminal zu klein:", "mindestens 80×25 Zeichen nötig,"};
    pending += "\x1b[0m\x1b[2J\x1b[?25l";
    cursorShown = false;
    int row = 1;
    for (std::string_view line : kLines) {
      pending += "\x1b[";
      AppendNumber(pending, row++);
      pending += ";1H";
      pending += line;
    }
    pending += "\x1b[";
    AppendNumber(pending, row);
    pending += ";1Hjetzt ";
    AppendNumber(pending, columns);
    pending += "×";
    AppendNumber(pending, rows);
    ForgetTerminalState();
    smallShown = true;
    Flush();
  }

  void MoveTo(int row, int column) {
    if (row == atRow && column == atColumn) return;
    pending += "\x1b[";
    AppendNumber(pending, row);
    pending += ';';
    AppendNumber(pending, column);
    pending += 'H';
    atRow = row;
    atColumn = column;
  }

  void SetColours(int foreground, int background) {
    int key = foreground * 16 + background;
    if (key == attribute) return;
    attribute = key;
    if (colours >= 8) {
      AppendColours(pending, foreground, background);
    } else {
      // Monochrome: a light background shows as inverse video.
      pending += background != 0 ? "\x1b[0;7m" : "\x1b[0m";
    }
  }

  // A cell of pixels as one braille character: the cell's most frequent
  // colour (the viewport fill where the graph stands) is the background, a
  // dot is set where a pixel of its block differs from it, and the dots take
  // the most frequent other colour. Where the curve passes only its pixels
  // make dots; a cell of grid alone shows its dots in a dimmer colour
  // (GridDotColour), so that the curve stands out though both share a
  // colour on the screen.
  void DrawBraille(const ScreenModel& screen, int row, int column) {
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
    // Dot bits of U+2800: left column 1, 2, 4, 40h from the top; right column 8, 10h, 20h, 80h.
    static constexpr unsigned kDotBit[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    unsigned dots = 0;
    for (int dy = 0; dy < 4; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        for (int y = dy * height / 4; y < (dy + 1) * height / 4 && !(dots & kDotBit[dy][dx]); ++y) {
          for (int x = dx * 4; x < dx * 4 + 4; ++x) {
            if (makesDot(x, y)) {
              dots |= kDotBit[dy][dx];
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
    if (dots == 0) {
      pending += ' ';
    } else {
      AppendUtf8(pending, 0x2800 + dots);
    }
  }

  void DrawCell(const ScreenModel& screen, int index) {
    const int row = index / kColumns + 1, column = index % kColumns + 1;
    const Cell& cell = screen.cells[static_cast<std::size_t>(index)];
    MoveTo(row, column);
    const bool pixelsComplete = screen.width >= kColumns * 8 && screen.height >= kRows * screen.cellHeight &&
                                screen.pixels.size() >= static_cast<std::size_t>(screen.width) * screen.height;
    if (screen.mode != ScreenMode::Text && cell.pixels && pixelsComplete) {
      DrawBraille(screen, row, column);
    } else {
      SetColours(TerminalColour(screen.mode, cell.fg), TerminalColour(screen.mode, cell.bg));
      pending += GlyphUtf8(cell.ch);
    }
    ++atColumn;
    if (atColumn > kColumns) atRow = 0;  // at the right edge the terminals differ
  }

  void PlaceCursor(const ScreenModel& screen) {
    if (screen.mode == ScreenMode::Text) {
      MoveTo(std::clamp(screen.cursorRow, 1, kRows), std::clamp(screen.cursorColumn, 1, kColumns));
      if (!cursorShown) pending += "\x1b[?25h";
      cursorShown = true;
    } else if (cursorShown) {
      pending += "\x1b[?25l";
      cursorShown = false;
    }
  }
};

TerminalHost::TerminalHost(int inputFd, int outputFd) : state_(std::make_unique<State>(inputFd, outputFd)) {
  ::tzset();
}

TerminalHost::~TerminalHost() { Shutdown(); }

void TerminalHost::Start() {
  State& s = *state_;
  if (s.started) return;
  if (activeHost != nullptr) activeHost->Shutdown();
  // The screen model and the glyph table must outlive the exit handler
  // registered below: statics made before it are destroyed after it runs.
  Screen();
  GlyphUtf8(0);
  s.colours = TerminalColourCount(s.out);

  terminalIn = s.in;
  terminalOut = s.out;
  modesSaved = 0;
  terminalTaken = 1;
  if (::tcgetattr(s.in, &savedModes) == 0) {
    modesSaved = 1;
    termios raw = savedModes;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(s.in, TCSANOW, &raw);
  }

  struct sigaction action {};
  sigfillset(&action.sa_mask);
  action.sa_handler = OnEndSignal;
  ForEachEndSignal([&](int signalNumber) { ::sigaction(signalNumber, &action, &s.oldActions[signalNumber]); });
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnResize;
  action.sa_flags = SA_RESTART;  // waits in poll wake up all the same
  ::sigaction(SIGWINCH, &action, &s.oldResizeAction);
  static bool exitHandlerRegistered = false;
  if (!exitHandlerRegistered) exitHandlerRegistered = std::atexit(ShutdownAtExit) == 0;

  activeHost = this;
  s.started = true;
  s.keys.Clear();
  s.inputClosed = false;
  WriteAll(s.out, kEnterSequence);
  // The questions about pixels, answered while the first screens are shown.
  s.startNanos = Monotonic();
  s.answers = TerminalAnswers{};
  s.chosen = false;
  s.choice = GraphicsChoice{};
  s.pictureShown = false;
  s.note.clear();
  s.asked = s.request != GraphicsRequest::Braille && !(s.request == GraphicsRequest::Auto && InsideMultiplexer()) &&
            ::isatty(s.in) != 0 && ::isatty(s.out) != 0;
  if (s.asked) {
    winsize size{};
    const bool knowsPixels = ::ioctl(s.out, TIOCGWINSZ, &size) == 0 && size.ws_xpixel > 0 && size.ws_ypixel > 0;
    WriteAll(s.out, CapabilityQueries(!knowsPixels));
  }
  s.ForgetTerminalState();
  s.cursorShown = false;
  s.fullRedraw = true;
  s.smallShown = false;
  s.drawnOnce = false;
  s.UpdateSize(true);
}

void TerminalHost::Shutdown() {
  State& s = *state_;
  if (!s.started) return;
  s.started = false;
  if (activeHost == this) activeHost = nullptr;
  s.pending.clear();
  // Kitty images are not cleared with the screen's text.
  if (s.pictureShown && s.choice.protocol == PixelProtocol::Kitty) {
    std::string deleteAll;
    AppendKittyDeleteAll(deleteAll);
    WriteAll(s.out, deleteAll);
  }
  GiveBackTerminal();
  if (modesSaved) ::tcflush(s.in, TCIFLUSH);  // keys the program never took stay out of the shell
  ForEachEndSignal([&](int signalNumber) { ::sigaction(signalNumber, &s.oldActions[signalNumber], nullptr); });
  ::sigaction(SIGWINCH, &s.oldResizeAction, nullptr);
  // The last screen stays in the shell as the PC left it: in its colours
  // where the terminal has them, plain where it has none.
  TextColours colours;
  if (s.colours >= 8) {
    colours = [](std::string& out, int foreground, int background) {
      if (foreground == kDefaultCell.fg && background == kDefaultCell.bg) {
        out += "\x1b[0m";
        return;
      }
      AppendColours(out, foreground, background);
    };
  }
  WriteAll(s.out, LastWords(s.lastScreen != nullptr ? *s.lastScreen : Screen(), colours));
  s.keys.Clear();
  if (!s.note.empty()) WriteAll(2, s.note);
  s.note.clear();
}

void TerminalHost::SetGraphics(GraphicsRequest request) { state_->request = request; }

int TerminalHost::Colours() const { return state_->colours; }

std::int64_t TerminalHost::MonotonicNanos() { return Monotonic(); }

WallTime TerminalHost::Now() { return SystemWallTime(); }

namespace {
// Ctrl-C in raw mode ends the program as SIGINT would.
[[noreturn]] void EndOnInterrupt(TerminalHost& host) {
  host.Shutdown();
  ::signal(SIGINT, SIG_DFL);
  ::raise(SIGINT);
  ::_exit(128 + SIGINT);
}
}  // namespace

void TerminalHost::SleepUntil(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial) {
  State& s = *state_;
  ScreenModel& screen = s.lastScreen != nullptr ? *s.lastScreen : Screen();
  Present(screen, true);
  int hungSerial = -1;  // a port that reported a hang-up is not waited on again in this call
  for (;;) {
    if (s.ReadInput()) EndOnInterrupt(*this);
    if (wakeOnKey && s.KeyReady()) return;
    const std::int64_t now = Monotonic();
    if (now >= deadlineNanos) return;
    std::int64_t wait = deadlineNanos - now;
    if (wakeOnKey && !s.tooSmall && s.keys.Holding()) {
      wait = std::min(wait, std::max<std::int64_t>(s.lastInputNanos + kEscapeTimeoutNanos - now, 0));
    }
    if (s.tooSmall) wait = std::min(wait, kSizeCheckNanos);

    pollfd fds[2];
    nfds_t count = 0;
    if (wakeOnKey && s.started && !s.inputClosed) fds[count++] = pollfd{s.in, POLLIN, 0};
    const int serial = wakeOnSerial ? ComPollHandle() : -1;
    const bool pollSerial = serial >= 0 && serial != hungSerial;
    if (pollSerial) fds[count++] = pollfd{serial, POLLIN, 0};
    timespec timeout{static_cast<time_t>(wait / kSecondNanos), static_cast<long>(wait % kSecondNanos)};
    int ready = ::ppoll(fds, count, &timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
      ::nanosleep(&timeout, nullptr);  // never spin, whatever went wrong
      continue;
    }
    if (s.tooSmall || resized) Present(screen, true);
    if (ready > 0 && pollSerial) {
      const pollfd& p = fds[count - 1];
      if (p.revents & POLLIN) return;
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) hungSerial = serial;
    }
  }
}

Text TerminalHost::PollKey() {
  State& s = *state_;
  if (s.ReadInput()) EndOnInterrupt(*this);
  if (s.tooSmall) return {};  // keys wait until the user can see the screen
  return s.keys.Take(s.Settled());
}

bool TerminalHost::KeyWaiting() {
  State& s = *state_;
  if (s.ReadInput()) EndOnInterrupt(*this);
  return s.KeyReady();
}

void TerminalHost::Present(ScreenModel& screen, bool force) {
  State& s = *state_;
  s.lastScreen = &screen;
  if (!s.started) return;
  const std::int64_t now = Monotonic();
  if (!force && s.drawnOnce && now - s.lastDrawNanos < kFrameNanos) return;
  s.lastDrawNanos = now;
  s.drawnOnce = true;
  s.UpdateSize(false);
  if (s.tooSmall) {
    if (!s.smallShown) s.ShowTooSmall();
    return;
  }
  if (s.smallShown) {
    s.smallShown = false;
    s.fullRedraw = true;
  }
  if (screen.mode != s.drawnMode) {
    s.drawnMode = screen.mode;
    s.fullRedraw = true;
  }
  if (screen.mode != ScreenMode::Text && !s.chosen && s.Choose()) EndOnInterrupt(*this);
  const bool all = s.fullRedraw;
  if (s.ShowsPicture(screen, all)) {
    s.fullRedraw = false;
    s.DrawPicture(screen, all);
    screen.dirty.reset();
    screen.anyDirty = false;
    s.PlaceCursor(screen);
    s.Flush();
    return;
  }
  if (all) {
    if (s.pictureShown && s.choice.protocol == PixelProtocol::Kitty) AppendKittyDeleteAll(s.pending);
    s.pictureShown = false;
    s.pending += "\x1b[0m\x1b[2J";
    s.ForgetTerminalState();
  }
  if (all || screen.anyDirty) {
    for (int index = 0; index < kCells; ++index) {
      if (all || screen.dirty.test(static_cast<std::size_t>(index))) s.DrawCell(screen, index);
    }
    screen.dirty.reset();
    screen.anyDirty = false;
  }
  s.fullRedraw = false;
  s.PlaceCursor(screen);
  s.Flush();
}

bool TerminalHost::SupportsMode(ScreenMode mode) {
  switch (mode) {
    case ScreenMode::Text: return true;
    case ScreenMode::Graphics350: return state_->colours >= 8;
    case ScreenMode::Graphics200: return true;
  }
  return false;
}

void TerminalHost::Tone(int frequency, int ticks) {
  if (!state_->started || frequency <= 0 || ticks <= 0) return;
  // The sound card when there is one, else the terminal's bell.
  if (!PlaySquareTone(frequency, ticks)) WriteAll(state_->out, "\a");
}

std::string TerminalHost::SerialIdentity(const std::string& path) { return SerialDeviceIdentity(path); }

std::unique_ptr<SerialDevice> TerminalHost::OpenSerial(const std::string& path, const LineSettings& settings) {
  return OpenPosixSerial(path, settings);
}
