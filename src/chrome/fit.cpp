/*
 * Fits matched landmark centres to expected ones as one uniform scale plus a translation, by least
 * squares in double precision, and writes the results as reply members. Fixed landmarks give the
 * canvas fit; board-locked ones give the board pan, which passes a confidence, scale and residual
 * check before it counts. The pan memory then keeps either the confident board-locked centres and
 * the pan, or only the last valid pan for later frames to fall back on.
 */
#include "chrome/fit.h"

#include <cmath>
#include <vector>

namespace k7::chrome {
namespace {

struct LeastSquares {
  double scale = 1, tx = 0, ty = 0;
  std::vector<double> residuals;
};

// matched ~ s * expected + t over the selected matches (at least two), in double precision.
LeastSquares least_squares(const std::vector<const ChromeLandmarkMatch*>& pts) {
  const double n = double(pts.size());
  double ex = 0, ey = 0, mx = 0, my = 0;
  for (const auto* p : pts) {
    ex += p->expected_center.x, ey += p->expected_center.y, mx += p->matched_center.x, my += p->matched_center.y;
  }
  ex /= n, ey /= n, mx /= n, my /= n;
  double D = 0, N = 0;
  for (const auto* p : pts) {
    const double dx = p->expected_center.x - ex, dy = p->expected_center.y - ey;
    D += dx * dx + dy * dy;
    N += dx * (p->matched_center.x - mx) + dy * (p->matched_center.y - my);
  }
  LeastSquares f;
  // When every expected centre coincides, D is 0 and the scale has no meaning, so 1 is kept and
  // the translation just moves one centroid onto the other.
  f.scale = D > 1e-9 ? N / D : 1;
  f.tx = mx - f.scale * ex;
  f.ty = my - f.scale * ey;
  for (const auto* p : pts)
    f.residuals.push_back(std::hypot(f.scale * p->expected_center.x + f.tx - p->matched_center.x,
                                     f.scale * p->expected_center.y + f.ty - p->matched_center.y));
  return f;
}

std::vector<const ChromeLandmarkMatch*> confident(const ChromeDetection& d, LandmarkKind kind) {
  std::vector<const ChromeLandmarkMatch*> out;
  for (const ChromeLandmarkMatch& m : d.matches)
    if (m.is_confident && m.kind == kind) out.push_back(&m);
  return out;
}

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

CanvasFit fit_canvas_transform(const ChromeDetection& detection) {
  const auto pts = confident(detection, LandmarkKind::fixed);
  if (pts.empty()) return {};
  // A single landmark gives a pure translation with scale 1 and zero residual.
  if (pts.size() == 1) {
    const auto& m = *pts[0];
    return {1, float(m.matched_center.x - double(m.expected_center.x)), float(m.matched_center.y - double(m.expected_center.y)),
            1, 0};
  }
  const LeastSquares f = least_squares(pts);
  double sum = 0;
  for (double r : f.residuals) sum += r;
  return {pts.size(), float(f.tx), float(f.ty), float(f.scale), float(sum / double(pts.size()))};
}

BoardPan fit_board_pan(const ChromeDetection& detection) {
  const auto pts = confident(detection, LandmarkKind::board_locked);
  if (pts.empty()) return {};
  if (pts.size() == 1) {
    const auto& m = *pts[0];
    // Written as a negated comparison so that a NaN confidence is rejected too.
    if (m.name != "board-anchor-center" || !(m.confidence >= kLoneAnchorConfidence)) return {};
    return {1, float(m.matched_center.x - double(m.expected_center.x)), float(m.matched_center.y - double(m.expected_center.y)),
            1};
  }
  const LeastSquares f = least_squares(pts);
  double worst = 0;
  for (double r : f.residuals) worst = std::max(worst, r);
  // The negated comparisons also reject a NaN scale or residual, which a plain range test would
  // let through.
  if (!(f.scale >= kMinPanScale && f.scale <= kMaxPanScale) || !(worst <= kMaxPanResidual)) return {};
  return {pts.size(), float(f.tx), float(f.ty), float(f.scale)};
}

BoardPan update_board_pan_memory(BoardPanMemory& memory, const ChromeDetection& detection, const BoardPan& pan) {
  // Centres are cleared on every call, so after an invalid pan the next detection starts without
  // remembered centres.
  memory.remembered_centers.clear();
  if (pan.anchor_count != 0) {
    for (const ChromeLandmarkMatch& m : detection.matches)
      if (m.is_confident && m.kind == LandmarkKind::board_locked) memory.remembered_centers[m.name] = m.matched_center;
    memory.last_pan = pan;
    return pan;
  }
  // The fallback carries anchor_count 0, so callers can tell that no landmark supported this
  // frame's pan.
  if (memory.last_pan) return {0, memory.last_pan->translate_x, memory.last_pan->translate_y, memory.last_pan->scale};
  return pan;
}

void write_transform_members(json::Writer& w, float translate_x, float translate_y, float scale,
                             std::uint64_t anchor_count) {
  w.key("translate_x");
  w.number(finite_or(translate_x, 0));
  w.key("translate_y");
  w.number(finite_or(translate_y, 0));
  w.key("scale");
  w.number(finite_or(scale, 1));
  w.key("anchor_count");
  w.uinteger(anchor_count);
}

void write_canvas_fit_entry(json::Writer& w, const CanvasFit& fit) {
  w.key("canvas");
  w.begin_object();
  write_transform_members(w, fit.translate_x, fit.translate_y, fit.scale, fit.anchor_count);
  w.key("residual_px");
  w.number(finite_or(fit.residual_px, 0));
  w.end_object();
}

}  // namespace k7::chrome
