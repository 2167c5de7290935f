/*
 * Scores candidate boards against one frame. `identify_board` converts the frame to grey once, and
 * `score_board_candidates` then projects each candidate's cells through its rotation, the hub and
 * the pitch. For each cell, `window_stats` measures a centre window and four diagonal neighbour
 * windows. A cell counts as probed when the centre and at least two neighbours fall enough inside
 * the image. It counts as lit when its centre is clearly brighter or more textured than the
 * neighbours.
 */
#include "board_ident/board_ident.h"
#include "util/numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "image/convert.h"

namespace k7::board_ident {

namespace {

// Only the first 120 cells of a candidate are probed; later ones are ignored.
constexpr std::size_t kMaxCells = 120;

// Whole number toward zero, saturating at the i32 range; a non-number gives 0.
std::int32_t to_i32(float v) { return numbers::trunc_i32(v); }

struct WindowStats {
  float mean = 0;
  float deviation = 0;
};

// Mean and population deviation of the window of radius k around (cx, cy), clamped to the image; none when it
// is empty or holds under 60 % of a full window's pixels.
std::optional<WindowStats> window_stats(const image::Gray8& g, std::int32_t cx, std::int32_t cy,
                                        std::int32_t k) {
  if (g.width == 0 || g.height == 0) return std::nullopt;
  const std::int64_t x0 = std::max<std::int64_t>(std::int64_t(cx) - k, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(cx) + k, std::int64_t(g.width) - 1);
  const std::int64_t y0 = std::max<std::int64_t>(std::int64_t(cy) - k, 0);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(cy) + k, std::int64_t(g.height) - 1);
  if (x1 < x0 || y1 < y0) return std::nullopt;
  const std::int64_t count = (x1 - x0 + 1) * (y1 - y0 + 1);
  const float side = float(2 * std::int64_t(k) + 1);
  // For k = 2 the side is 5, so at least 15 of 25 pixels are needed. A window centred on an image
  // corner gets only 3 × 3 = 9 and is dropped.
  if (float(count) < 0.6f * side * side) return std::nullopt;
  double sum = 0, squares = 0;
  for (std::int64_t y = y0; y <= y1; ++y) {
    const std::uint8_t* row = g.row(std::uint32_t(y));
    for (std::int64_t x = x0; x <= x1; ++x) {
      sum += row[x];
      squares += double(row[x]) * row[x];
    }
  }
  const double mean = sum / double(count);
  // The variance is taken as E[x²] − mean², clamped at 0 so that rounding cannot give a negative
  // value to the square root.
  return WindowStats{float(mean), float(std::sqrt(std::max(squares / double(count) - mean * mean, 0.0)))};
}

// Radius max(round(f × m), 2), a non-number counting as 0.
std::int32_t radius(float f, float m) {
  // With m = 40, the centre radius is round(6.4) = 6 and the neighbour radius 4. With m = 10, both
  // fall to the floor of 2.
  return std::max(to_i32(std::round(f * m)), 2);
}

}  // namespace

std::vector<BoardIdentScore> score_board_candidates(const image::Gray8& grey, float hub_x, float hub_y,
                                                    float pitch_x, float pitch_y,
                                                    const std::vector<BoardCandidate>& candidates) {
  // The smaller pitch sets the window size. A NaN pitch falls back to the other one, and two NaNs
  // make `radius` give 2.
  const float m = std::isnan(pitch_x) ? pitch_y : std::isnan(pitch_y) ? pitch_x : std::min(pitch_x, pitch_y);
  const std::int32_t centre_r = radius(0.16f, m), neighbour_r = radius(0.10f, m);
  std::vector<BoardIdentScore> scores;
  scores.reserve(candidates.size());
  for (const BoardCandidate& c : candidates) {
    // This maps any multiple of 360 into 0 to 359, e.g. −90 gives 270. Any angle other than 90,
    // 180 or 270 leaves the cell unrotated.
    const std::int32_t rho = ((c.rotation % 360) + 360) % 360;
    std::uint32_t probed = 0, lit = 0;
    for (std::size_t i = 0; i < std::min(c.cells.size(), kMaxCells); ++i) {
      // The 0.5 shifts make the rotation turn about the centre of the pivot cell rather than its
      // corner.
      const float u = c.cells[i][0] - c.pivotX - 0.5f, v = c.cells[i][1] - c.pivotY - 0.5f;
      float ru = u, rv = v;
      if (rho == 90)
        ru = -v, rv = u;
      else if (rho == 180)
        ru = -u, rv = -v;
      else if (rho == 270)
        ru = v, rv = -u;
      // For cell (3, 1) with pivot (0, 0) and rotation 0: u = 2.5 and v = 0.5, so px = hub_x + 3 ×
      // pitch_x and py = hub_y + pitch_y.
      const float px = (ru + 0.5f) * pitch_x + hub_x, py = (rv + 0.5f) * pitch_y + hub_y;
      const auto centre = window_stats(grey, to_i32(px), to_i32(py), centre_r);
      if (!centre) continue;
      float mean_sum = 0, dev_sum = 0;
      int counted = 0;
      for (const float sy : {-0.5f, 0.5f})
        for (const float sx : {-0.5f, 0.5f})
          if (const auto n =
                  window_stats(grey, to_i32(px + sx * pitch_x), to_i32(py + sy * pitch_y), neighbour_r)) {
            mean_sum += n->mean;
            dev_sum += n->deviation;
            ++counted;
          }
      // A cell with fewer than two usable neighbours is left out of `probed` altogether.
      if (counted < 2) continue;
      ++probed;
      const float mean_n = mean_sum / float(counted), dev_n = dev_sum / float(counted);
      // The cell counts as lit when either test passes: a deviation at least 7 above the
      // neighbours' average, or a mean at least 8 above it.
      if (centre->deviation - dev_n >= 7.0f || centre->mean - mean_n >= 8.0f) ++lit;
    }
    // For example, 9 lit of 12 probed gives 0.75. No probed cells gives 0 rather than a division
    // by zero.
    scores.push_back({c.slug, probed == 0 ? 0.0f : float(lit) / float(probed), probed});
  }
  return scores;
}

std::vector<BoardIdentScore> identify_board(const image::Rgba8& frame, float hub_x, float hub_y,
                                            float pitch_x, float pitch_y,
                                            std::vector<BoardCandidate> candidates) {
  const std::vector<BoardCandidate> taken = std::move(candidates);
  // A single grey conversion serves every candidate.
  return score_board_candidates(image::to_gray(frame), hub_x, hub_y, pitch_x, pitch_y, taken);
}

void write_board_ident_scores(json::Writer& w, const std::optional<std::vector<BoardIdentScore>>& scores) {
  w.key("boardIdent");
  if (scores)
    w.write(*scores);
  else
    w.null();
}

}  // namespace k7::board_ident
