#pragma once
// Small synthetic images for the tracking tests: a smooth texture drawn under a known similarity transform,
// and regular lattices.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "board_track/luma.h"
#include "image/image.h"

namespace k7::board_track::testing {

// A smooth texture of a few sinusoids (wavelengths of about 20 to 70 pixels), values 20 … 235.
inline float texture(double x, double y) {
  const double v = std::sin(x * 0.11 + 0.3) * std::cos(y * 0.09 - 1.1) + 0.6 * std::sin(x * 0.05 + y * 0.13) +
                   0.4 * std::cos(x * 0.19 - y * 0.07 + 2.0) + 0.3 * std::sin(y * 0.23 + 0.7);
  return float(128.0 + 46.0 * v);
}

// A grey RGBA frame whose pixel (x, y) shows f at the point that the similarity (scale s about (cx, cy), then
// the shift (dx, dy)) maps onto (x, y).
template <class F>
image::Rgba8 grey_frame(std::uint32_t w, std::uint32_t h, F f, double dx = 0, double dy = 0, double s = 1,
                        double cx = 0, double cy = 0) {
  image::Rgba8 img(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double sx = (x - dx - cx) / s + cx, sy = (y - dy - cy) / s + cy;
      const auto v = std::uint8_t(std::lround(std::clamp(double(f(sx, sy)), 0.0, 255.0)));
      std::uint8_t* p = img.at(x, y);
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return img;
}

template <class F>
LumaImage luma(std::uint32_t w, std::uint32_t h, F f, double dx = 0, double dy = 0, double s = 1,
               double cx = 0, double cy = 0) {
  LumaImage img(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) img.row(y)[x] = f((x - dx - cx) / s + cx, (y - dy - cy) / s + cy);
  return img;
}

// Bright lines of width 3 every `period` pixels in both directions on a dark ground.
inline auto lattice(double period) {
  return [period](double x, double y) {
    const double fx = std::fmod(std::fmod(x, period) + period, period);
    const double fy = std::fmod(std::fmod(y, period) + period, period);
    return (fx < 3.0 || fy < 3.0) ? 200.0f : 40.0f;
  };
}

// Soft grid lines every `period` pixels (a Gaussian profile, so zoomed renders stay exact): 0 … 1.
inline auto soft_lattice(double period) {
  return [period](double x, double y) {
    const auto near_line = [period](double v) {
      const double f = std::fmod(std::fmod(v, period) + period, period);
      const double d = std::min(f, period - f);
      return std::exp(-d * d / 2.0);
    };
    return float(std::max(near_line(x), near_line(y)));
  };
}

// Per-pixel noise in [-127.5, 127.5], fixed by position.
inline float pixel_noise(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return float((h ^ (h >> 16)) & 255u) - 127.5f;
}

// Adds amplitude × pixel_noise to every grey pixel, clamped to 0 … 255.
inline void add_noise(image::Rgba8& img, float amplitude) {
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      std::uint8_t* p = img.at(x, y);
      const long v = std::lround(float(p[0]) + amplitude * pixel_noise(x, y));
      p[0] = p[1] = p[2] = std::uint8_t(std::clamp(v, 0l, 255l));
    }
}

}  // namespace k7::board_track::testing
