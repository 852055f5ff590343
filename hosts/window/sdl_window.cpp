// The SDL side of the window host, in the module qelvo-sdl.so.
//
// How the picture reaches the window. An OpenGL renderer on a machine
// without a graphics processor runs on Mesa's software rasterizer
// (llvmpipe): tens of megabytes of code, a thread per core, and most of the
// program's time spent drawing a few changed cells. So the accelerated
// renderer is taken only where a graphics processor can render (a DRM
// render node exists) and it is not a software rasterizer after all;
// everywhere else (Xvfb, VNC, virtual machines, most remote displays) the
// picture is scaled here into the window's own pixels (the X11 shared-memory
// image) and only the rows and columns that changed are sent to the display
// server. A renderer the user names in SDL_RENDER_DRIVER is used as asked.
#include "hosts/window/sdl_window.h"

#include <SDL.h>
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

#include "linux/sdl_module_interface.h"
#include "pc/console.h"

namespace {

// The picture's shape on the monitor, before the whole factor.
constexpr int kShownWidth = 640;
constexpr int kShownHeight = 480;

// Function keys F1 to F10 as scan codes.
constexpr char kScanF1 = 59;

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

// Chooses the display servers named in the environment, never a console
// driver that would take over the screen; a driver set in SDL_VIDEODRIVER
// is kept.
bool ChooseVideoDriver(std::string& reason) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool hasX11 = x11 != nullptr && *x11 != '\0', hasWayland = wayland != nullptr && *wayland != '\0';
  if (!hasX11 && !hasWayland) {
    reason = "no display server (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return false;
  }
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (chosen == nullptr || *chosen == '\0') SDL_SetHint(SDL_HINT_VIDEODRIVER, hasX11 ? (hasWayland ? "x11,wayland" : "x11") : "wayland");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGINT and SIGTERM keep their usual effect
  return true;
}

// Whether a graphics processor that renders is there: a DRM render node.
bool HasRenderNode() {
  DIR* directory = ::opendir("/dev/dri");
  if (directory == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(directory)) {
    if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(directory);
  return found;
}

// Whether a renderer draws on the processor after all: SDL's own, or
// OpenGL on a software rasterizer.
bool RendersInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
  if ((info.flags & SDL_RENDERER_SOFTWARE) != 0 || (info.flags & SDL_RENDERER_ACCELERATED) == 0) return true;
  if (std::string_view(info.name).rfind("opengl", 0) != 0) return false;
  // The renderer's context is the current one.
  using GetString = const unsigned char* (*)(unsigned);
  constexpr unsigned kGlRenderer = 0x1F01;
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = getString != nullptr ? getString(kGlRenderer) : nullptr;
  if (name == nullptr) return false;
  const std::string_view text = reinterpret_cast<const char*>(name);
  for (std::string_view rasterizer : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SwiftShader"}) {
    if (text.find(rasterizer) != std::string_view::npos) return true;
  }
  return false;
}

class Window final : public SdlWindow {
 public:
  ~Window() override {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool Open(std::string& reason) {
    if (!ChooseVideoDriver(reason)) return false;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      reason = std::string("the display server cannot be reached (") + SDL_GetError() + ")";
      return false;
    }
    started_ = true;
    // The largest whole factor that leaves a margin on the desktop.
    int scale = 1;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
      scale = std::max(1, std::min(usable.w * 9 / 10 / kShownWidth, usable.h * 9 / 10 / kShownHeight));
    }
    window_ = SDL_CreateWindow("Qelvo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kShownWidth * scale,
                               kShownHeight * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_ == nullptr) {
      reason = std::string("the window cannot be opened (") + SDL_GetError() + ")";
      return false;
    }
    SDL_SetWindowMinimumSize(window_, kShownWidth / 4, kShownHeight / 4);
    ChooseDrawing();
    if (renderer_ == nullptr && SDL_GetWindowSurface(window_) == nullptr) {
      reason = std::string("the window cannot be drawn in (") + SDL_GetError() + ")";
      return false;
    }
    SDL_StartTextInput();
    Layout();
    return true;
  }

  std::uint32_t* Picture(int width, int height) override {
    if (width != width_ || height != height_ || picture_.empty()) {
      width_ = width;
      height_ = height;
      picture_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0xFF000000u);
      if (renderer_ != nullptr) {
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
      }
      Layout();
      redraw_ = true;
    }
    return picture_.data();
  }

  void Show(const std::vector<PictureArea>& changed) override {
    const bool whole = redraw_;
    redraw_ = false;
    refresh_ = false;
    if (picture_.empty()) return;
    if (renderer_ != nullptr) {
      ShowThroughRenderer(changed, whole);
    } else {
      ShowOnSurface(changed, whole);
    }
  }

  bool NextEvent(int timeoutMs, WindowEvent& event) override {
    bool waited = false;
    for (;;) {
      SDL_Event sdlEvent;
      if (SDL_PollEvent(&sdlEvent) != 1) {
        if (redraw_ || refresh_) {  // once the queue is empty: drawing may bring new events
          DrawAgain();
          continue;
        }
        if (waited || timeoutMs <= 0) return false;
        waited = true;
        if (SDL_WaitEventTimeout(&sdlEvent, timeoutMs) != 1) return false;
      }
      if (Take(sdlEvent, event)) return true;
    }
  }

  bool ReadShown(ShownPicture& picture) override {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    if (renderer_ != nullptr) {
      if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return false;
      // What stands in the back buffer after a present is undefined: the
      // picture is drawn again, read, then shown.
      Render();
      pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
      const bool read = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                                             width * static_cast<int>(sizeof(std::uint32_t))) == 0;
      SDL_RenderPresent(renderer_);
      if (!read) return false;
    } else {
      SDL_Surface* surface = SDL_GetWindowSurface(window_);
      if (surface == nullptr) return false;
      width = surface->w;
      height = surface->h;
      pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
      if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
      const int converted = SDL_ConvertPixels(width, height, surface->format->format, surface->pixels, surface->pitch,
                                              SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                                              width * static_cast<int>(sizeof(std::uint32_t)));
      if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
      if (converted != 0) return false;
    }
    for (std::uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
    picture.width = width;
    picture.height = height;
    picture.rgb = std::move(pixels);
    picture.x = shown_.x;
    picture.y = shown_.y;
    picture.w = shown_.w;
    picture.h = shown_.h;
    picture.screenWidth = width_;
    picture.screenHeight = height_;
    return true;
  }

  std::string DrawingPath() const override {
    if (renderer_ == nullptr) return "window surface";
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    return std::string("renderer ") + (info.name != nullptr ? info.name : "?");
  }

  std::uint32_t WindowId() const override { return SDL_GetWindowID(window_); }

 private:
  // The renderer the user named, or the accelerated one where a graphics
  // processor renders; none (the window surface) otherwise.
  void ChooseDrawing() {
    const char* named = std::getenv("SDL_RENDER_DRIVER");
    if (named != nullptr && *named != '\0') {
      renderer_ = SDL_CreateRenderer(window_, -1, 0);
    } else if (HasRenderNode()) {
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
      if (renderer_ != nullptr && RendersInSoftware(renderer_)) {
        SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
      }
    }
    // The window's own pixels, not a texture of a renderer in between.
    if (renderer_ == nullptr) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }

  // Where the picture stands in the window, and which picture column and
  // row each shown column and row comes from (the middle of each shown
  // pixel, taken to the picture). False when the window has no size.
  bool Layout() {
    int width = 0, height = 0;
    if (renderer_ != nullptr) {
      if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return false;
    } else {
      SDL_Surface* surface = SDL_GetWindowSurface(window_);
      if (surface == nullptr) return false;
      width = surface->w;
      height = surface->h;
    }
    if (width <= 0 || height <= 0) return false;
    outputWidth_ = width;
    outputHeight_ = height;
    const int scale = std::min(width / kShownWidth, height / kShownHeight);
    if (scale >= 1) {
      shown_.w = kShownWidth * scale;
      shown_.h = kShownHeight * scale;
    } else if (width * kShownHeight < height * kShownWidth) {
      shown_.w = width;
      shown_.h = std::max(1, width * kShownHeight / kShownWidth);
    } else {
      shown_.h = height;
      shown_.w = std::max(1, height * kShownWidth / kShownHeight);
    }
    shown_.x = (width - shown_.w) / 2;
    shown_.y = (height - shown_.h) / 2;
    sourceColumn_.resize(static_cast<std::size_t>(shown_.w));
    for (int x = 0; x < shown_.w; ++x)
      sourceColumn_[static_cast<std::size_t>(x)] = static_cast<int>((2 * static_cast<std::int64_t>(x) + 1) * width_ / (2 * shown_.w));
    sourceRow_.resize(static_cast<std::size_t>(shown_.h));
    for (int y = 0; y < shown_.h; ++y)
      sourceRow_[static_cast<std::size_t>(y)] = static_cast<int>((2 * static_cast<std::int64_t>(y) + 1) * height_ / (2 * shown_.h));
    return true;
  }

  // Takes one SDL event; true when it is one for the host.
  bool Take(const SDL_Event& sdlEvent, WindowEvent& event) {
    switch (sdlEvent.type) {
      case SDL_QUIT: event = {WindowEvent::Kind::Close, {}, {}}; return true;
      case SDL_WINDOWEVENT:
        switch (sdlEvent.window.event) {
          case SDL_WINDOWEVENT_CLOSE: event = {WindowEvent::Kind::Close, {}, {}}; return true;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_RESIZED: redraw_ = true; break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED: refresh_ = true; break;
          default: break;
        }
        return false;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET: redraw_ = true; return false;
      case SDL_TEXTINPUT: event = {WindowEvent::Kind::Typed, {}, sdlEvent.text.text}; return true;
      case SDL_KEYDOWN: {
        Text key = KeyOfKeyDown(sdlEvent.key.keysym);
        if (key.empty()) return false;
        event = {WindowEvent::Kind::Key, std::move(key), {}};
        return true;
      }
      default: return false;
    }
  }

  // The window again: laid out and drawn whole after a resize, or the
  // pixels it had sent again where it was uncovered.
  void DrawAgain() {
    if (redraw_) {
      Layout();
      Show({});  // shows the whole picture
    } else if (!picture_.empty() && renderer_ != nullptr) {
      Render();
      SDL_RenderPresent(renderer_);
    } else if (!picture_.empty()) {
      SDL_UpdateWindowSurface(window_);
    }
    redraw_ = false;
    refresh_ = false;
  }

  void Render() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (texture_ != nullptr) SDL_RenderCopy(renderer_, texture_, nullptr, &shown_);
  }

  void ShowThroughRenderer(const std::vector<PictureArea>& changed, bool whole) {
    if (texture_ == nullptr) return;
    const int pitch = width_ * static_cast<int>(sizeof(std::uint32_t));
    if (whole) {
      SDL_UpdateTexture(texture_, nullptr, picture_.data(), pitch);
    } else {
      for (const PictureArea& area : changed) {
        const SDL_Rect rect{area.x, area.y, area.w, area.h};
        SDL_UpdateTexture(texture_, &rect, &picture_[static_cast<std::size_t>(area.y * width_ + area.x)], pitch);
      }
    }
    Render();
    SDL_RenderPresent(renderer_);
  }

  void ShowOnSurface(const std::vector<PictureArea>& changed, bool whole) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return;
    if (surface->w != outputWidth_ || surface->h != outputHeight_) {  // resized, the event still to come
      Layout();
      whole = true;
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    std::vector<SDL_Rect> sent;
    if (whole) {
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
      SDL_Rect rect;
      if (Scale(surface, PictureArea{0, 0, width_, height_}, rect)) sent.push_back(rect);
    } else {
      for (const PictureArea& area : changed) {
        SDL_Rect rect;
        if (Scale(surface, area, rect)) sent.push_back(rect);
      }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (whole) {
      SDL_UpdateWindowSurface(window_);
    } else if (!sent.empty()) {
      SDL_UpdateWindowSurfaceRects(window_, sent.data(), static_cast<int>(sent.size()));
    }
  }

  // Scales an area of the picture into the window's pixels; shown, the
  // window's rectangle it became. False when nothing of it is shown.
  bool Scale(SDL_Surface* surface, const PictureArea& area, SDL_Rect& shown) {
    const auto first = [](const std::vector<int>& sources, int source) {
      return static_cast<int>(std::lower_bound(sources.begin(), sources.end(), source) - sources.begin());
    };
    const int x0 = first(sourceColumn_, area.x), x1 = first(sourceColumn_, area.x + area.w);
    const int y0 = first(sourceRow_, area.y), y1 = first(sourceRow_, area.y + area.h);
    if (x0 >= x1 || y0 >= y1) return false;
    const int count = x1 - x0;
    const int bytesPerPixel = surface->format->BytesPerPixel;
    const Uint32 format = surface->format->format;
    const bool direct = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
    if (!direct) row_.resize(static_cast<std::size_t>(count));
    auto* pixels = static_cast<std::uint8_t*>(surface->pixels);
    const auto rowStart = [&](int y) {
      return pixels + static_cast<std::ptrdiff_t>(shown_.y + y) * surface->pitch +
             static_cast<std::ptrdiff_t>(shown_.x + x0) * bytesPerPixel;
    };
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* out = rowStart(y);
      const int sourceY = sourceRow_[static_cast<std::size_t>(y)];
      if (y > y0 && sourceY == sourceRow_[static_cast<std::size_t>(y - 1)]) {  // the same picture row again
        std::memcpy(out, rowStart(y - 1), static_cast<std::size_t>(count) * static_cast<std::size_t>(bytesPerPixel));
        continue;
      }
      const std::uint32_t* in = &picture_[static_cast<std::size_t>(sourceY) * static_cast<std::size_t>(width_)];
      std::uint32_t* target = direct ? reinterpret_cast<std::uint32_t*>(out) : row_.data();
      for (int x = x0; x < x1; ++x) target[x - x0] = in[sourceColumn_[static_cast<std::size_t>(x)]];
      if (!direct) {
        SDL_ConvertPixels(count, 1, SDL_PIXELFORMAT_ARGB8888, row_.data(), count * 4, format, out,
                          count * bytesPerPixel);
      }
    }
    shown = SDL_Rect{shown_.x + x0, shown_.y + y0, count, y1 - y0};
    return true;
  }

  bool started_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;  // none: the window surface
  SDL_Texture* texture_ = nullptr;
  std::vector<std::uint32_t> picture_;
  int width_ = 0, height_ = 0;
  int outputWidth_ = 0, outputHeight_ = 0;
  SDL_Rect shown_{0, 0, kShownWidth, kShownHeight};  // where the picture stands in the window
  std::vector<int> sourceColumn_, sourceRow_;
  std::vector<std::uint32_t> row_;  // one row on its way into a window of another pixel format
  bool redraw_ = true;    // laid out and drawn whole at the next chance
  bool refresh_ = false;  // what was drawn sent again
};

}  // namespace

extern "C" {

QELVO_SDL_EXPORT bool qelvo_sdl_display_available(std::string& reason) {
  if (!ChooseVideoDriver(reason)) return false;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    reason = std::string("the display server cannot be reached (") + SDL_GetError() + ")";
    return false;
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return true;
}

QELVO_SDL_EXPORT SdlWindow* qelvo_sdl_open_window(std::string& reason) {
  auto window = std::make_unique<Window>();
  if (!window->Open(reason)) return nullptr;
  return window.release();
}
}

static_assert(std::is_same_v<decltype(&qelvo_sdl_open_window), SdlWindow* (*)(std::string&)>);
