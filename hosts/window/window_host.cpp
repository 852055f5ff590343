#include "hosts/window/window_host.h"

#include "linux/system_clock.h"

#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string_view>

#include "linux/fd_io.h"
#include "linux/posix_serial.h"
#include "linux/serial_identity.h"
#include "pc/screen_model.h"
#include "linux/sdl_tone.h"
#include "pc/serial.h"
#include "text/utf8.h"

namespace {

constexpr std::int64_t kSecondNanos = 1'000'000'000;
constexpr std::int64_t kMilliNanos = 1'000'000;
constexpr std::int64_t kFrameNanos = kSecondNanos / 30;  // drawing at most 30 times a second
// While a serial port is watched, the wait for window events is cut into
// slices this long and the port looked at between them.
constexpr std::int64_t kSerialSliceNanos = 10 * kMilliNanos;
constexpr std::int64_t kLongestSliceNanos = 250 * kMilliNanos;

// The screen is shown at 4:3, as on the monitor: 640 pixels wide, the
// height of 480 square pixels, times a whole factor where the window allows.
constexpr int kShownWidth = 640;
constexpr int kShownHeight = 480;
constexpr int kTextWidth = 640;
constexpr int kTextHeight = 350;
constexpr int kTextCellHeight = 14;
constexpr int kCursorFirstLine = 12;  // the cursor underlines the last two pixel rows of its cell

// Function keys F1 to F10 as scan codes.
constexpr char kScanF1 = 59;

std::int64_t Monotonic() { return SystemMonotonicNanos(); }

std::uint32_t Opaque(std::uint32_t rgb) { return 0xFF000000u | rgb; }

Text Extended(char scanCode) { return Text{'\0', scanCode}; }

// The key a pressed key stands for when it types no character: Enter, ESC,
// Backspace, TAB, the editing keys and F1 to F10. Empty for the others.
Text KeyOfKeyDown(const SDL_Keysym& keysym) {
  const bool numLock = (keysym.mod & KMOD_NUM) != 0;
  switch (keysym.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return "\r";
    case SDLK_ESCAPE: return "\x1b";
    case SDLK_BACKSPACE: return "\b";
    case SDLK_TAB: return "\t";
    case SDLK_HOME: return Extended(scan::Home);
    case SDLK_UP: return Extended(scan::Up);
    case SDLK_PAGEUP: return Extended(scan::PageUp);
    case SDLK_LEFT: return Extended(scan::Left);
    case SDLK_RIGHT: return Extended(scan::Right);
    case SDLK_END: return Extended(scan::End);
    case SDLK_DOWN: return Extended(scan::Down);
    case SDLK_PAGEDOWN: return Extended(scan::PageDown);
    case SDLK_INSERT: return Extended(scan::Insert);
    case SDLK_DELETE: return Extended(scan::Delete);
    default: break;
  }
  if (keysym.sym >= SDLK_F1 && keysym.sym <= SDLK_F10) return Extended(static_cast<char>(kScanF1 + (keysym.sym - SDLK_F1)));
  if (numLock) return {};  // the keypad types digits then
  switch (keysym.sym) {
    case SDLK_KP_7: return Extended(scan::Home);
    case SDLK_KP_8: return Extended(scan::Up);
    case SDLK_KP_9: return Extended(scan::PageUp);
    case SDLK_KP_4: return Extended(scan::Left);
    case SDLK_KP_6: return Extended(scan::Right);
    case SDLK_KP_1: return Extended(scan::End);
    case SDLK_KP_2: return Extended(scan::Down);
    case SDLK_KP_3: return Extended(scan::PageDown);
    case SDLK_KP_0: return Extended(scan::Insert);
    case SDLK_KP_PERIOD: return Extended(scan::Delete);
    default: return {};
  }
}

}  // namespace

bool WindowDisplayAvailable(std::string& reason) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool hasX11 = x11 != nullptr && *x11 != '\0', hasWayland = wayland != nullptr && *wayland != '\0';
  if (!hasX11 && !hasWayland) {
    reason = "no display server (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return false;
  }
  // Only the display servers named there; never a console driver that
  // would take over the screen. A driver set in SDL_VIDEODRIVER is kept.
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (chosen == nullptr || *chosen == '\0') SDL_SetHint(SDL_HINT_VIDEODRIVER, hasX11 ? (hasWayland ? "x11,wayland" : "x11") : "wayland");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    reason = std::string("the display server cannot be reached (") + SDL_GetError() + ")";
    return false;
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return true;
}

std::uint32_t ShownPicture::ScreenPixel(int screenX, int screenY) const {
  // The middle of the block a screen pixel became; exact for any scale.
  const int shownX = x + static_cast<int>((2 * static_cast<std::int64_t>(screenX) + 1) * w / (2 * screenWidth));
  const int shownY = y + static_cast<int>((2 * static_cast<std::int64_t>(screenY) + 1) * h / (2 * screenHeight));
  if (shownX < 0 || shownY < 0 || shownX >= width || shownY >= height) return 0;
  return rgb[static_cast<std::size_t>(shownY) * static_cast<std::size_t>(width) + static_cast<std::size_t>(shownX)];
}

// --- The host -------------------------------------------------------------------

struct WindowHost::State {
  bool started = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0;
  int textureHeight = 0;
  SDL_Rect shown{0, 0, kShownWidth, kShownHeight};  // where the picture stands in the window

  // The picture, one 0xAARRGGBB value per screen pixel.
  std::vector<std::uint32_t> frame;
  ScreenModel* lastScreen = nullptr;
  ScreenMode drawnMode = ScreenMode::Text;
  int drawnCursor = -1;  // cell of the text cursor as drawn, -1 none
  bool fullRedraw = true;
  bool needRender = false;  // the window needs the picture again (uncovered, resized)
  bool drawnOnce = false;
  std::int64_t lastDrawNanos = 0;

  std::deque<Text> keys;
  std::function<void()> hook;

  ~State() { Close(); }

  void Close() {
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    started = false;
  }

  // The largest whole factor at which the 4:3 picture fits the window; a
  // window smaller than one picture gets it shrunk to fit.
  void Layout() {
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0 || width <= 0 || height <= 0) return;
    const int scale = std::min(width / kShownWidth, height / kShownHeight);
    if (scale >= 1) {
      shown.w = kShownWidth * scale;
      shown.h = kShownHeight * scale;
    } else if (width * kShownHeight < height * kShownWidth) {
      shown.w = width;
      shown.h = std::max(1, width * kShownHeight / kShownWidth);
    } else {
      shown.h = height;
      shown.w = std::max(1, height * kShownWidth / kShownHeight);
    }
    shown.x = (width - shown.w) / 2;
    shown.y = (height - shown.h) / 2;
  }

  [[noreturn]] void EndAsTerminated(WindowHost& host) {
    lastScreen = nullptr;  // no last words: the window was closed, not left
    host.Shutdown();
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
    ::_exit(128 + SIGTERM);
  }

  void Handle(const SDL_Event& event, WindowHost& host) {
    switch (event.type) {
      case SDL_QUIT: EndAsTerminated(host);
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE: EndAsTerminated(host);
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESIZED:
            Layout();
            needRender = true;
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED: needRender = true; break;
          default: break;
        }
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        fullRedraw = true;
        needRender = true;
        break;
      case SDL_TEXTINPUT: {
        // Typed characters without a code page 437 form are dropped, and so
        // is what is no UTF-8 (U+FFFD has no such form).
        const std::string_view typed = event.text.text;
        for (std::size_t at = 0; at < typed.size();) {
          const std::uint8_t ch = Cp437FromCodePoint(DecodeUtf8(typed, at));
          if (ch != 0) keys.push_back(Text(1, static_cast<char>(ch)));
        }
        break;
      }
      case SDL_KEYDOWN: {
        Text key = KeyOfKeyDown(event.key.keysym);
        if (!key.empty()) keys.push_back(std::move(key));
        break;
      }
      default: break;
    }
  }

  void Pump(WindowHost& host) {
    if (!started) return;
    if (hook) hook();
    SDL_Event event;
    while (SDL_PollEvent(&event) == 1) Handle(event, host);
  }

  bool EnsureTexture(int width, int height) {
    if (texture != nullptr && textureWidth == width && textureHeight == height) return true;
    if (texture != nullptr) SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    textureWidth = texture != nullptr ? width : 0;
    textureHeight = texture != nullptr ? height : 0;
    frame.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Opaque(0));
    fullRedraw = true;
    return texture != nullptr;
  }

  // Draws one cell of the model into the picture.
  void DrawCell(const ScreenModel& screen, int index, int cursorCell) {
    const int row = index / kColumns, column = index % kColumns;
    if (screen.mode == ScreenMode::Text) {
      const Cell& cell = screen.cells[static_cast<std::size_t>(index)];
      const std::uint8_t* glyph = GlyphRows(cell.ch, kTextCellHeight);
      const std::uint32_t fg = Opaque(ColourRgb(screen.mode, cell.fg & 15));
      const std::uint32_t bg = Opaque(ColourRgb(screen.mode, cell.bg & 15));
      for (int y = 0; y < kTextCellHeight; ++y) {
        unsigned bits = glyph != nullptr ? glyph[y] : 0;
        if (index == cursorCell && y >= kCursorFirstLine) bits = 0xFF;
        std::uint32_t* out = &frame[static_cast<std::size_t>((row * kTextCellHeight + y) * textureWidth + column * 8)];
        for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80u >> x)) ? fg : bg;
      }
      return;
    }
    const int height = screen.cellHeight;
    for (int y = row * height; y < (row + 1) * height && y < textureHeight; ++y) {
      std::uint32_t* out = &frame[static_cast<std::size_t>(y * textureWidth)];
      for (int x = column * 8; x < column * 8 + 8; ++x) out[x] = Opaque(ColourRgb(screen.mode, screen.Pixel(x, y)));
    }
  }

  void Render() {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (texture != nullptr) SDL_RenderCopy(renderer, texture, nullptr, &shown);
  }

  void RenderAndShow() {
    Render();
    SDL_RenderPresent(renderer);
    needRender = false;
  }
};

WindowHost::WindowHost() : state_(std::make_unique<State>()) { ::tzset(); }

WindowHost::~WindowHost() { Shutdown(); }

bool WindowHost::Start(std::string& reason) {
  State& s = *state_;
  if (s.started) return true;
  if (!WindowDisplayAvailable(reason)) return false;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM keep their usual effect
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    reason = std::string("the display server cannot be reached (") + SDL_GetError() + ")";
    return false;
  }
  s.started = true;
  Screen();  // the model outlives the window

  // The largest whole factor that leaves a margin on the desktop.
  int scale = 1;
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    scale = std::max(1, std::min(usable.w * 9 / 10 / kShownWidth, usable.h * 9 / 10 / kShownHeight));
  }
  s.window = SDL_CreateWindow("Qelvo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kShownWidth * scale,
                              kShownHeight * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (s.window != nullptr) {
    SDL_SetWindowMinimumSize(s.window, kShownWidth / 4, kShownHeight / 4);
    s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_ACCELERATED);
    if (s.renderer == nullptr) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (s.window == nullptr || s.renderer == nullptr) {
    reason = std::string("the window cannot be opened (") + SDL_GetError() + ")";
    s.Close();
    return false;
  }
  SDL_StartTextInput();
  s.Layout();
  s.fullRedraw = true;
  s.drawnOnce = false;
  s.drawnCursor = -1;
  s.keys.clear();
  return true;
}

void WindowHost::Shutdown() {
  State& s = *state_;
  if (!s.started) return;
  CloseToneOutput();
  s.Close();
  // Last words only of a text screen shown last: a graph says nothing in lines.
  if (s.lastScreen != nullptr && s.lastScreen->mode == ScreenMode::Text) WriteAll(1, LastWords(*s.lastScreen));
}

bool WindowHost::ReadShown(ShownPicture& picture) {
  State& s = *state_;
  if (!s.started) return false;
  int width = 0, height = 0;
  if (SDL_GetRendererOutputSize(s.renderer, &width, &height) != 0) return false;
  // What stands in the back buffer after a present is undefined: the
  // picture is drawn again, read, then shown.
  s.Render();
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const bool read = SDL_RenderReadPixels(s.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                                         width * static_cast<int>(sizeof(std::uint32_t))) == 0;
  SDL_RenderPresent(s.renderer);
  if (!read) return false;
  for (std::uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
  picture.width = width;
  picture.height = height;
  picture.rgb = std::move(pixels);
  picture.x = s.shown.x;
  picture.y = s.shown.y;
  picture.w = s.shown.w;
  picture.h = s.shown.h;
  picture.screenWidth = s.textureWidth;
  picture.screenHeight = s.textureHeight;
  return true;
}

void WindowHost::SetEventHook(std::function<void()> hook) { state_->hook = std::move(hook); }

std::int64_t WindowHost::MonotonicNanos() { return Monotonic(); }

WallTime WindowHost::Now() { return SystemWallTime(); }

void WindowHost::SleepUntil(std::int64_t deadlineNanos, bool wakeOnKey, bool wakeOnSerial) {
  State& s = *state_;
  Present(s.lastScreen != nullptr ? *s.lastScreen : Screen(), true);
  int hungSerial = -1;  // a port that reported a hang-up is not looked at again in this call
  for (;;) {
    s.Pump(*this);
    if (!s.started) return;
    if (s.needRender) s.RenderAndShow();
    if (wakeOnKey && !s.keys.empty()) return;
    const int serial = wakeOnSerial ? ComPollHandle() : -1;
    const bool watchSerial = serial >= 0 && serial != hungSerial;
    if (watchSerial) {
      pollfd port{serial, POLLIN, 0};
      if (::poll(&port, 1, 0) > 0) {
        if (port.revents & POLLIN) return;
        if (port.revents & (POLLHUP | POLLERR | POLLNVAL)) hungSerial = serial;
      }
    }
    const std::int64_t now = Monotonic();
    if (now >= deadlineNanos) return;
    const std::int64_t slice =
        std::min(deadlineNanos - now, watchSerial ? kSerialSliceNanos : kLongestSliceNanos);
    const int milliseconds = static_cast<int>(std::max<std::int64_t>(1, (slice + kMilliNanos - 1) / kMilliNanos));
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, milliseconds) == 1) s.Handle(event, *this);
  }
}

Text WindowHost::PollKey() {
  State& s = *state_;
  s.Pump(*this);
  if (s.keys.empty()) return {};
  Text key = std::move(s.keys.front());
  s.keys.pop_front();
  return key;
}

bool WindowHost::KeyWaiting() {
  State& s = *state_;
  s.Pump(*this);
  return !s.keys.empty();
}

void WindowHost::Present(ScreenModel& screen, bool force) {
  State& s = *state_;
  s.lastScreen = &screen;
  if (!s.started) return;
  const std::int64_t now = Monotonic();
  if (!force && s.drawnOnce && now - s.lastDrawNanos < kFrameNanos) return;

  const bool graphics = screen.mode != ScreenMode::Text;
  const bool pixelsComplete = graphics && screen.width == kTextWidth && screen.height >= kRows * screen.cellHeight &&
                              screen.pixels.size() >= static_cast<std::size_t>(screen.width) * screen.height;
  const int width = kTextWidth;
  const int height = pixelsComplete ? screen.height : kTextHeight;
  if (!s.EnsureTexture(width, height)) return;
  if (screen.mode != s.drawnMode) {
    s.drawnMode = screen.mode;
    s.fullRedraw = true;
  }
  if (graphics && !pixelsComplete) {  // a model without its pixels yet: shown black
    if (s.fullRedraw) std::fill(s.frame.begin(), s.frame.end(), Opaque(0));
    screen.dirty.reset();
    screen.anyDirty = false;
  }
  const int cursor = graphics ? -1
                              : (std::clamp(screen.cursorRow, 1, kRows) - 1) * kColumns +
                                    std::clamp(screen.cursorColumn, 1, kColumns) - 1;
  const bool cursorMoved = cursor != s.drawnCursor;
  const bool all = s.fullRedraw;
  if (!all && !screen.anyDirty && !cursorMoved && !s.needRender) return;

  bool changed = all;
  if (!graphics || pixelsComplete) {
    for (int index = 0; index < kCells; ++index) {
      const bool redraw = all || screen.dirty.test(static_cast<std::size_t>(index)) ||
                          (cursorMoved && (index == cursor || index == s.drawnCursor));
      if (!redraw) continue;
      s.DrawCell(screen, index, cursor);
      changed = true;
    }
  }
  screen.dirty.reset();
  screen.anyDirty = false;
  s.drawnCursor = cursor;
  s.fullRedraw = false;
  if (changed) SDL_UpdateTexture(s.texture, nullptr, s.frame.data(), width * static_cast<int>(sizeof(std::uint32_t)));
  s.RenderAndShow();
  s.lastDrawNanos = now;
  s.drawnOnce = true;
}

bool WindowHost::SupportsMode(ScreenMode) { return true; }

void WindowHost::Tone(int frequency, int ticks) {
  if (!state_->started || frequency <= 0 || ticks <= 0) return;
  PlaySquareTone(frequency, ticks);  // without a sound card the window stays silent
}

std::string WindowHost::SerialIdentity(const std::string& path) { return SerialDeviceIdentity(path); }

std::unique_ptr<SerialDevice> WindowHost::OpenSerial(const std::string& path, const LineSettings& settings) {
  return OpenPosixSerial(path, settings);
}
