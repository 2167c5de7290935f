#pragma once
// A small anti-aliased rasteriser over an RGBA frame: shapes given by signed distance functions (negative inside),
// covered by clamp(0.5 - d, 0, 1) at each pixel centre; axis-aligned rectangles by their exact pixel overlap.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/image.h"

namespace k7::scene {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// A stable 32-bit hash of a few integers.
inline std::uint32_t hash32(std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0) {
  std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

class Canvas {
 public:
  // Draws only into rows [clip_top, clip_bottom) of the frame.
  Canvas(image::Rgba8& frame, std::uint32_t clip_top, std::uint32_t clip_bottom)
      : frame_(frame), top_(int(clip_top)), bottom_(int(clip_bottom)) {}

  int width() const { return int(frame_.width); }

  void blend(int x, int y, Rgb c, double a) {
    if (a <= 0 || x < 0 || y < top_ || x >= int(frame_.width) || y >= bottom_) return;
    std::uint8_t* p = frame_.at(std::uint32_t(x), std::uint32_t(y));
    if (a >= 1) {
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
      return;
    }
    p[0] = mix(p[0], c.r, a), p[1] = mix(p[1], c.g, a), p[2] = mix(p[2], c.b, a);
  }

  // Pixels of rows [y0, y1) x columns [x0, x1) (clipped), each given its colour by `color(x, y)` at full cover.
  template <class F>
  void paint(int x0, int y0, int x1, int y1, F color) {
    x0 = std::max(x0, 0), y0 = std::max(y0, top_), x1 = std::min(x1, int(frame_.width)), y1 = std::min(y1, bottom_);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const Rgb c = color(x, y);
        std::uint8_t* p = frame_.at(std::uint32_t(x), std::uint32_t(y));
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
      }
  }

  // The axis-aligned rectangle [x0, x1) x [y0, y1), edges weighted by their exact pixel overlap.
  void rect(double x0, double y0, double x1, double y1, Rgb c) {
    const int ix0 = int(std::floor(x0)), iy0 = int(std::floor(y0)), ix1 = int(std::ceil(x1)), iy1 = int(std::ceil(y1));
    for (int y = std::max(iy0, top_); y < std::min(iy1, bottom_); ++y) {
      const double cy = std::min(y + 1.0, y1) - std::max(double(y), y0);
      for (int x = std::max(ix0, 0); x < std::min(ix1, int(frame_.width)); ++x) {
        const double cx = std::min(x + 1.0, x1) - std::max(double(x), x0);
        blend(x, y, c, cx * cy);
      }
    }
  }

  // A shape inside the box [x0, x1) x [y0, y1) given by its signed distance sdf(px, py).
  template <class Sdf>
  void shape(double x0, double y0, double x1, double y1, Rgb c, Sdf sdf) {
    const int ix0 = std::max(int(std::floor(x0)) - 1, 0), iy0 = std::max(int(std::floor(y0)) - 1, top_);
    const int ix1 = std::min(int(std::ceil(x1)) + 1, int(frame_.width)), iy1 = std::min(int(std::ceil(y1)) + 1, bottom_);
    for (int y = iy0; y < iy1; ++y)
      for (int x = ix0; x < ix1; ++x) blend(x, y, c, std::clamp(0.5 - sdf(x + 0.5, y + 0.5), 0.0, 1.0));
  }

  // A soft shape: coverage `alpha(px, py)` in [0, 1] at each pixel centre of the box.
  template <class Alpha>
  void glow(double x0, double y0, double x1, double y1, Rgb c, Alpha alpha) {
    const int ix0 = std::max(int(std::floor(x0)), 0), iy0 = std::max(int(std::floor(y0)), top_);
    const int ix1 = std::min(int(std::ceil(x1)), int(frame_.width)), iy1 = std::min(int(std::ceil(y1)), bottom_);
    for (int y = iy0; y < iy1; ++y)
      for (int x = ix0; x < ix1; ++x) blend(x, y, c, alpha(x + 0.5, y + 0.5));
  }

  void circle(double cx, double cy, double r, Rgb c) {
    shape(cx - r, cy - r, cx + r, cy + r, c, [&](double x, double y) { return std::hypot(x - cx, y - cy) - r; });
  }
  void ring(double cx, double cy, double r0, double r1, Rgb c) {
    const double mid = (r0 + r1) / 2, half = (r1 - r0) / 2;
    shape(cx - r1, cy - r1, cx + r1, cy + r1, c,
          [&](double x, double y) { return std::abs(std::hypot(x - cx, y - cy) - mid) - half; });
  }
  // A segment of the given width with round caps.
  void line(double ax, double ay, double bx, double by, double width, Rgb c) {
    const double r = width / 2, dx = bx - ax, dy = by - ay, len2 = std::max(dx * dx + dy * dy, 1e-12);
    shape(std::min(ax, bx) - r, std::min(ay, by) - r, std::max(ax, bx) + r, std::max(ay, by) + r, c,
          [&](double x, double y) {
            const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0, 1.0);
            return std::hypot(x - ax - t * dx, y - ay - t * dy) - r;
          });
  }
  void round_rect(double x0, double y0, double x1, double y1, double radius, Rgb c) {
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
    shape(x0, y0, x1, y1, c, [&](double x, double y) {
      const double qx = std::abs(x - cx) - hx, qy = std::abs(y - cy) - hy;
      return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
    });
  }

 private:
  static std::uint8_t mix(std::uint8_t a, std::uint8_t b, double t) { return std::uint8_t(std::lround(a + (b - a) * t)); }

  image::Rgba8& frame_;
  int top_;
  int bottom_;
};

}  // namespace k7::scene
