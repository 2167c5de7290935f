/*
 * Aligns the tracker's reference against a patch of the frame and corrects matches that settled on
 * the wrong node of the grid. ReferencePair matches on pyramids when reference and patch have the
 * same size, with the patch's levels either built once or borrowed from its cut; otherwise it
 * matches the patches as they stand. settle_on_node probes the four neighbours one pitch away from
 * a match, re-runs the pair's alignment from any that score close, and keeps the clearly better
 * result. window_at cuts the square patch that a tick searches.
 */
#include "board_track/tracker_match.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "board_track/correlation.h"
#include "board_track/tracker_thresholds.h"
#include "util/numbers.h"

namespace k7::board_track::detail {

ReferencePair::ReferencePair(const ReferencePatch& reference, const LumaPatch& patch)
    : reference_(reference), patch_(patch) {
  if (same_size()) {
    // levels_ points into this object's own member, which is why copying the pair is deleted.
    own_ = alignment_levels(patch.image);
    levels_ = &own_;
  }
}

ReferencePair::ReferencePair(const ReferencePatch& reference, PatchCut& cut, const LumaPatch& patch)
    : reference_(reference), patch_(patch) {
  // The levels are borrowed from the cut, so the pair must not outlive it.
  if (same_size()) levels_ = &cut.levels();
}

bool ReferencePair::same_size() const {
  return reference_.patch.image.width == patch_.image.width &&
         reference_.patch.image.height == patch_.image.height;
}

PatchMatch ReferencePair::match(SearchStart start) const {
  if (same_size())
    return match_levels(reference_.patch.image, reference_.levels, patch_.image, *levels_, start,
                        kGiveUpScore);
  // When the sizes differ, levels_ stays null and the pyramid is never used.
  return match_reference(reference_.patch, patch_, start);
}

Settled settle_on_node(const ReferencePair& pair, PatchMatch m, float pitch) {
  // A pitch below kLeastNodePitch or NaN (which fails the >= test), or a score of -1 or less,
  // keeps the match as it is and marks it not ambiguous.
  if (!(pitch >= kLeastNodePitch) || !(m.score > -1.0f)) return {m, false};
  const LumaImage& a = pair.reference().image;
  const LumaImage& b = pair.patch().image;
  const float cx = float(a.width) / 2.0f, cy = float(a.height) / 2.0f;
  // Probes sample every few pixels; when the shorter side divided by kNodeProbeSamples is 0 or 1,
  // the step is 2.
  const std::uint32_t sampling = std::max(std::min(a.width, a.height) / kNodeProbeSamples, 2u);
  const auto probe = [&](float dx, float dy) {
    return ncc_under_transform_sampled(a, b, dx, dy, m.scale, cx, cy, sampling);
  };
  constexpr std::array<std::array<float, 2>, 4> kDirections{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
  for (int move = 0;; ++move) {
    const float here = probe(m.offset_x, m.offset_y);
    std::array<float, 4> near{};
    float top = -2.0f;
    for (std::size_t i = 0; i < near.size(); ++i) {
      near[i] = probe(m.offset_x + pitch * kDirections[i][0], m.offset_y + pitch * kDirections[i][1]);
      top = std::max(top, near[i]);
    }
    // Every neighbour is more than the margin below: the match clearly sits on its node.
    if (top < here - kNodeMargin) return {m, false};
    // Moves are capped; a match still contested after kNodeMoves moves is reported as ambiguous.
    if (move == kNodeMoves) return {m, true};
    PatchMatch best = m;
    for (std::size_t i = 0; i < near.size(); ++i) {
      if (!(near[i] >= here - kNodeMargin)) continue;
      const PatchMatch c = pair.match(
          {m.offset_x + pitch * kDirections[i][0], m.offset_y + pitch * kDirections[i][1], m.scale});
      // A re-run counts only if it really left this node, landing more than kSameNodeShare of a
      // pitch away, and beats the best so far by kBetterBy.
      if (std::hypot(c.offset_x - m.offset_x, c.offset_y - m.offset_y) > kSameNodeShare * pitch &&
          c.score > best.score + kBetterBy)
        best = c;
    }
    // Some neighbour scored within the margin, but none beat it after re-alignment: the match is
    // kept as ambiguous.
    if (best.offset_x == m.offset_x && best.offset_y == m.offset_y) return {m, true};
    m = best;
  }
}

std::optional<LumaPatch> window_at(const image::Rgba8& frame, std::int32_t half, float x, float y) {
  const std::int32_t w = std::int32_t(frame.width), h = std::int32_t(frame.height);
  // std::max keeps the clamp range valid in a narrow frame: with w 1000 and half 560, the centre
  // is pinned at 560.
  const std::int32_t cx = std::clamp(numbers::round_i32(x), half, std::max(half, w - half));
  const std::int32_t cy = std::clamp(numbers::round_i32(y), half, std::max(half, h - half));
  return crop_luma_patch(frame, cx, cy, half, half);
}

}  // namespace k7::board_track::detail
