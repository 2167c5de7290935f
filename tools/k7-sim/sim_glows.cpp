#include "sim_glows.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "scene/canvas.h"

namespace k7::sim {
namespace {

constexpr scene::Rgb kGlowColour{170, 215, 255};

// One glow's cycles: its strength pulses between `low` and `high`, its centre goes round a small circle.
struct Cycle {
  double pulse_seconds;
  double drift_seconds;
  double phase;  // of both, in turns
};

constexpr double kLow = 0.2, kHigh = 0.6;

Glow cycling(double x, double y, double radius, double drift, const Cycle& c, double seconds) {
  const double turn = 2 * std::numbers::pi;
  const double pulse = 0.5 + 0.5 * std::sin(turn * (seconds / c.pulse_seconds + c.phase));
  const double angle = turn * (seconds / c.drift_seconds + c.phase);
  return {x + drift * std::cos(angle), y + drift * std::sin(angle), radius, kLow + (kHigh - kLow) * pulse};
}

std::uint32_t clamped(double v, std::uint32_t most) {
  return std::uint32_t(std::clamp(v, 0.0, double(most)));
}

}  // namespace

std::vector<Glow> glows_at(const scene::Scene& shown, double seconds) {
  std::vector<Glow> out;
  if (const auto& b = shown.board) {
    // On the face, clear of the board-locked features (the hub, the glyph socket, the top gate); cells from
    // the renderer's hub.
    const double p = b->pitch;
    out.push_back(cycling(b->hub_x + 4 * p, b->hub_y + 3 * p, 0.5 * p, 0.2 * p, {1.3, 2.9, 0.0}, seconds));
    out.push_back(cycling(b->hub_x - 6 * p, b->hub_y + 5 * p, 0.5 * p, 0.2 * p, {1.7, 3.7, 0.35}, seconds));
  }
  // On the background left of the board at rest, between the interface's bars.
  const double k = shown.ui_scale;
  out.push_back(cycling(0.12 * double(shown.frame.width), shown.picture_top + 0.55 * shown.picture_height,
                        36 * k, 10 * k, {2.1, 4.3, 0.7}, seconds));
  return out;
}

Area glow_area(const Glow& g, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t x0 = clamped(std::floor(g.x - g.radius), width);
  const std::uint32_t x1 = clamped(std::ceil(g.x + g.radius), width);
  const std::uint32_t y0 = clamped(std::floor(g.y - g.radius), height);
  const std::uint32_t y1 = clamped(std::ceil(g.y + g.radius), height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<Area> draw_glows(image::Rgba8& frame, const image::Rgba8& base, const std::vector<Glow>& glows,
                             std::vector<Area>& drawn) {
  std::vector<Area> changed = drawn;
  for (const Area& a : drawn)
    for (std::uint32_t y = a.y; y < a.y + a.height; ++y)
      std::copy_n(base.at(a.x, y), 4 * std::size_t(a.width), frame.at(a.x, y));
  drawn.clear();
  scene::Canvas canvas(frame, 0, frame.height);
  for (const Glow& g : glows) {
    const Area a = glow_area(g, frame.width, frame.height);
    if (a.width == 0) continue;
    canvas.glow(a.x, a.y, a.x + a.width, a.y + a.height, kGlowColour, [&](double x, double y) {
      const double d = std::hypot(x - g.x, y - g.y) / g.radius;
      return d >= 1 ? 0.0 : g.strength * (1 - d * d) * (1 - d * d);
    });
    drawn.push_back(a);
    changed.push_back(a);
  }
  return changed;
}

}  // namespace k7::sim
