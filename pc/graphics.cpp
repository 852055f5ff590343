// The graphics of the console: pixels, lines clipped to the viewport, the
// viewport and the world window over it, points.
#include "pc/console.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pc/adapter.h"
#include "pc/failure.h"
#include "pc/screen_model.h"

namespace {

constexpr FailureNumber kIllegalFunctionCall = FailureNumber::IllegalFunctionCall;

void RequireGraphics(const ScreenModel& s) {
  if (!IsGraphics(s)) RaiseFailure(kIllegalFunctionCall);
}

// --- Pixels -----------------------------------------------------------------

// The ink layer as large as the pixels of the mode.
void FitInks(ScreenModel& s) {
  if (s.inks.size() != s.pixels.size()) s.inks.assign(s.pixels.size(), Ink::Fill);
}

void SetPixel(ScreenModel& s, int x, int y, std::uint8_t colour, Ink ink) {
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return;
  s.pixels[static_cast<std::size_t>(y * s.width + x)] = colour;
  FitInks(s);
  s.inks[static_cast<std::size_t>(y * s.width + x)] = ink;
  int index = (y / s.cellHeight) * kColumns + x / 8;
  // A dot drawn into a cell that shows a character (the last column of the
  // Y labels lies under the viewport's left edge) leaves it a text cell for
  // the character hosts; the pixel buffer has the dot all the same.
  Cell& cell = s.cells[index];
  if (cell.pixels || cell.ch == ' ')
    cell.pixels = true;
  else
    cell.overdrawn = true;
  s.Touch(index);
}

// The viewport as pixel bounds (the whole screen when none is set).
struct Bounds {
  double x1, y1, x2, y2;
};
Bounds ViewBounds(const ScreenModel& s) {
  if (!s.viewportSet) return {0, 0, static_cast<double>(s.width - 1), static_cast<double>(s.height - 1)};
  return {static_cast<double>(s.viewX1), static_cast<double>(s.viewY1), static_cast<double>(s.viewX2),
          static_cast<double>(s.viewY2)};
}

// World (or, without a window, viewport-relative pixel) coordinates to
// screen pixel coordinates, unrounded.
void MapPoint(const ScreenModel& s, double x, double y, double& px, double& py) {
  Bounds v = ViewBounds(s);
  if (s.windowSet) {
    px = v.x1 + (x - s.worldX1) * (v.x2 - v.x1) / (static_cast<double>(s.worldX2) - s.worldX1);
    py = v.y2 - (y - s.worldY1) * (v.y2 - v.y1) / (static_cast<double>(s.worldY2) - s.worldY1);
  } else {
    px = v.x1 + x;
    py = v.y1 + y;
  }
}

int RoundPixel(double p) { return static_cast<int>(std::floor(p + 0.5)); }

bool Inside(const Bounds& v, double px, double py) {
  return px >= v.x1 && px <= v.x2 && py >= v.y1 && py <= v.y2;
}

// Liang–Barsky: narrows [t0, t1] to where p·t ≤ q holds along the segment.
bool ClipEdge(double p, double q, double& t0, double& t1) {
  if (p == 0) return q >= 0;
  double t = q / p;
  if (p < 0) {
    if (t > t1) return false;
    t0 = std::max(t0, t);
  } else {
    if (t < t0) return false;
    t1 = std::min(t1, t);
  }
  return true;
}

// A line between two pixel positions, clipped to the viewport before it is
// rasterised, so that positions far beyond any integer range are harmless.
// The style mask runs along the major axis from the unclipped start, bit 15
// first.
void DrawPixelLine(ScreenModel& s, double ax, double ay, double bx, double by, std::uint8_t colour,
                   std::uint16_t style, Ink ink) {
  if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) return;
  Bounds v = ViewBounds(s);
  double dx = bx - ax, dy = by - ay;
  double t0 = 0, t1 = 1;
  if (!ClipEdge(-dx, ax - v.x1, t0, t1) || !ClipEdge(dx, v.x2 - ax, t0, t1) ||
      !ClipEdge(-dy, ay - v.y1, t0, t1) || !ClipEdge(dy, v.y2 - ay, t0, t1)) {
    return;
  }
  double cx1 = ax + t0 * dx, cy1 = ay + t0 * dy;
  double cx2 = ax + t1 * dx, cy2 = ay + t1 * dy;
  int x = RoundPixel(std::clamp(cx1, v.x1, v.x2)), y = RoundPixel(std::clamp(cy1, v.y1, v.y2));
  int x2 = RoundPixel(std::clamp(cx2, v.x1, v.x2)), y2 = RoundPixel(std::clamp(cy2, v.y1, v.y2));

  bool xMajor = std::fabs(dx) >= std::fabs(dy);
  double skipped = xMajor ? std::fabs(cx1 - ax) : std::fabs(cy1 - ay);
  int phase = static_cast<int>(std::fmod(std::floor(skipped + 0.5), 16.0));

  int stepX = x2 > x ? 1 : -1, stepY = y2 > y ? 1 : -1;
  int spanX = std::abs(x2 - x), spanY = std::abs(y2 - y);
  int error = spanX - spanY;
  for (int k = phase;; ++k) {
    if (style & (0x8000 >> (k & 15))) SetPixel(s, x, y, colour, ink);
    if (x == x2 && y == y2) break;
    int twice = 2 * error;
    if (twice > -spanY) {
      error -= spanY;
      x += stepX;
    }
    if (twice < spanX) {
      error += spanX;
      y += stepY;
    }
  }
}

void DrawWorldLine(double x1, double y1, double x2, double y2, int colour, std::uint16_t style) {
  ScreenModel& s = Screen();
  RequireGraphics(s);
  double ax, ay, bx, by;
  MapPoint(s, x1, y1, ax, ay);
  MapPoint(s, x2, y2, bx, by);
  // A patterned line rules the graph; a solid one traces the curve.
  DrawPixelLine(s, ax, ay, bx, by, AdapterColour(s, colour), style, style == kSolidLine ? Ink::Curve : Ink::Grid);
  s.lastX = x2;
  s.lastY = y2;
}

}  // namespace

void FillRect(ScreenModel& s, int x1, int y1, int x2, int y2, std::uint8_t colour) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, s.width - 1);
  y2 = std::min(y2, s.height - 1);
  if (x1 > x2 || y1 > y2) return;
  FitInks(s);
  for (int y = y1; y <= y2; ++y) {
    std::fill_n(s.pixels.begin() + y * s.width + x1, x2 - x1 + 1, colour);
    std::fill_n(s.inks.begin() + y * s.width + x1, x2 - x1 + 1, Ink::Fill);
  }
  for (int row = y1 / s.cellHeight; row <= y2 / s.cellHeight; ++row) {
    for (int column = x1 / 8; column <= x2 / 8; ++column) {
      int index = row * kColumns + column;
      Cell& cell = s.cells[index];
      // A cell covered for at least half its width becomes a pixel cell;
      // its character is gone.
      int covered = std::min(x2, column * 8 + 7) - std::max(x1, column * 8) + 1;
      if (covered >= 4) {
        cell.pixels = true;
        cell.ch = ' ';
      } else {
        cell.overdrawn = true;
      }
      s.Touch(index);
    }
  }
}

// --- Graphics -----------------------------------------------------------------

void SetViewport(int x1, int y1, int x2, int y2, int fill, int border) {
  ScreenModel& s = Screen();
  RequireGraphics(s);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x1 < 0 || y1 < 0 || x2 >= s.width || y2 >= s.height) RaiseFailure(kIllegalFunctionCall);
  s.viewportSet = true;
  s.viewX1 = x1;
  s.viewY1 = y1;
  s.viewX2 = x2;
  s.viewY2 = y2;
  if (fill >= 0) FillRect(s, x1, y1, x2, y2, AdapterColour(s, fill));
  if (border >= 0) {
    std::uint8_t colour = AdapterColour(s, border);
    for (int x = x1 - 1; x <= x2 + 1; ++x) {
      SetPixel(s, x, y1 - 1, colour, Ink::Grid);
      SetPixel(s, x, y2 + 1, colour, Ink::Grid);
    }
    for (int y = y1; y <= y2; ++y) {
      SetPixel(s, x1 - 1, y, colour, Ink::Grid);
      SetPixel(s, x2 + 1, y, colour, Ink::Grid);
    }
  }
}

void SetWindow(float x1, float y1, float x2, float y2) {
  ScreenModel& s = Screen();
  RequireGraphics(s);
  if (x1 == x2 || y1 == y2) RaiseFailure(kIllegalFunctionCall);
  s.windowSet = true;
  s.worldX1 = std::min(x1, x2);
  s.worldX2 = std::max(x1, x2);
  s.worldY1 = std::min(y1, y2);
  s.worldY2 = std::max(y1, y2);
}

void DrawLine(float x1, float y1, float x2, float y2, int colour, std::uint16_t style) {
  DrawWorldLine(x1, y1, x2, y2, colour, style);
}

void DrawLineTo(float x2, float y2, int colour, std::uint16_t style) {
  const ScreenModel& s = Screen();
  DrawWorldLine(s.lastX, s.lastY, x2, y2, colour, style);
}

void PlotPoint(float x, float y, int colour) {
  ScreenModel& s = Screen();
  RequireGraphics(s);
  double px, py;
  MapPoint(s, x, y, px, py);
  s.lastX = x;
  s.lastY = y;
  Bounds v = ViewBounds(s);
  // Rounding may take a point just outside onto the edge pixel.
  if (!Inside(Bounds{v.x1 - 0.5, v.y1 - 0.5, v.x2 + 0.5, v.y2 + 0.5}, px, py)) return;
  int ix = std::clamp(RoundPixel(px), s.viewportSet ? s.viewX1 : 0, s.viewportSet ? s.viewX2 : s.width - 1);
  int iy = std::clamp(RoundPixel(py), s.viewportSet ? s.viewY1 : 0, s.viewportSet ? s.viewY2 : s.height - 1);
  SetPixel(s, ix, iy, AdapterColour(s, colour), Ink::Curve);
}
