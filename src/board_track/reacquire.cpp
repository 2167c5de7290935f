// Reacquisition: the whole frame searched for the board, step by step: the frame and the reference reduced
// alike, the wide search of every reduced offset at three scales, the verification at full size (two passes
// and the settling on the node), the tests a re-lock must pass, and the re-lock.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "board_track/board_tracker.h"
#include "board_track/offset_search.h"
#include "board_track/patch_cut.h"
#include "board_track/pitch_check.h"
#include "board_track/tracker_match.h"
#include "board_track/tracker_thresholds.h"

namespace k7::board_track {

using namespace detail;

namespace {

// A frame halved `halvings` times as the reference is, so that the two carry the same smoothing (sampling
// the frame at a few points per block instead aliases the node grid, whose pitch is only a few reduced
// pixels on large frames, and no offset correlates well). The first halving is made in bands of rows, each
// converted with the rows its 3 x 3 averages reach, so that no grey image of the whole frame is made: equal
// to halving `frame_to_luma(frame)`.
LumaImage reduce_frame(const image::Rgba8& frame, std::uint32_t halvings) {
  if (halvings == 0 || frame.width < 2 || frame.height < 2) {
    LumaImage out = frame_to_luma(frame);
    for (std::uint32_t i = 0; i < halvings; ++i) out = downsample_half(out);
    return out;
  }
  constexpr std::uint32_t kBandRows = 128;  // halved rows per band
  const std::int32_t fw = std::int32_t(frame.width);
  LumaImage out(frame.width / 2, frame.height / 2);
  for (std::uint32_t y0 = 0; y0 < out.height; y0 += kBandRows) {
    const std::uint32_t y1 = std::min(out.height, y0 + kBandRows);
    // Frame rows [top, 2 y1): from 2 y0 - 2 (an even row, so that the band's halving keeps the frame's pairs)
    // after the first band; the band's halved row `skip` is the output row y0.
    const std::int32_t top = y0 == 0 ? 0 : std::int32_t(2 * y0) - 2;
    const std::uint32_t skip = y0 == 0 ? 0 : 1;
    const std::int32_t bottom = std::int32_t(2 * y1);
    const std::optional<LumaPatch> band =
        crop_luma_patch(frame, fw, (top + bottom) / 2, fw, (bottom - top) / 2);
    const LumaImage halved = downsample_half(band->image);
    for (std::uint32_t y = y0; y < y1; ++y) std::copy_n(halved.row(y - y0 + skip), out.width, out.row(y));
  }
  for (std::uint32_t i = 1; i < halvings; ++i) out = downsample_half(out);
  return out;
}

// The reference and the frame reduced alike, so that the frame's larger side is at most 256 pixels.
struct ReducedPair {
  LumaImage reference;
  LumaImage frame;
  std::uint32_t factor = 1;
};

std::optional<ReducedPair> reduce_for_wide_search(const BoardTracker& t, const image::Rgba8& frame) {
  const std::int64_t w = frame.width, h = frame.height;
  std::uint32_t c = 1, halvings = 0;
  while (std::max(w, h) >= kReducedSideBelow * std::int64_t(c)) {
    c *= 2;
    ++halvings;
  }
  // The reference halved as often as the frame (the first halving read from the reference, not a copy).
  ReducedPair out;
  out.factor = c;
  const LumaImage* level = &t.reference->patch.image;
  for (std::uint32_t i = 0; i < halvings; ++i) {
    if (std::min(level->width, level->height) < kLeastHalvedSide) return std::nullopt;
    out.reference = downsample_half(*level);
    level = &out.reference;
  }
  if (halvings == 0) out.reference = *level;
  out.frame = reduce_frame(frame, halvings);
  return out;
}

// Where the reduced reference's centre lies in the reduced frame, at which scale, and how well it correlates.
struct WideMatch {
  float dx = 0, dy = 0, scale = 1;
  float score = -2;
};

// The reduced reference at three scales and every offset that leaves its centre in the reduced frame;
// scores are kept in loop order (scale, dy, dx) so that the first of equal scores wins whatever the threads.
WideMatch wide_search(const ReducedPair& p) {
  const LumaImage& ref = p.reference;
  const LumaImage& small = p.frame;
  const float rcx = float(ref.width) / 2.0f, rcy = float(ref.height) / 2.0f;
  const std::int32_t qx = std::int32_t(ref.width / 2), qy = std::int32_t(ref.height / 2);
  // dx runs from -qx to (reduced width - qx) inclusive, dy likewise.
  const std::int32_t nx = std::int32_t(small.width) + 1;
  const std::int32_t ny = std::int32_t(small.height) + 1;
  const std::size_t rows = kWideScales.size() * std::size_t(ny);
  std::vector<float> scores(rows * std::size_t(nx));
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, rows), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t r = range.begin(); r != range.end(); ++r)
          score_offsets(ref, small, kWideScales[r / std::size_t(ny)], rcx, rcy, -qx, nx,
                        -qy + std::int32_t(r % std::size_t(ny)), 1, scores.data() + r * std::size_t(nx));
      });
  WideMatch best;
  for (std::size_t k = 0; k < scores.size(); ++k) {
    if (scores[k] > best.score) {
      const std::size_t r = k / std::size_t(nx);
      best = {float(-qx + std::int32_t(k % std::size_t(nx))), float(-qy + std::int32_t(r % std::size_t(ny))),
              kWideScales[r / std::size_t(ny)], scores[k]};
    }
  }
  return best;
}

// The wide search's match aligned at full resolution (at most two passes from where it places the board),
// then settled on its node; none when no window fits or the node cannot be told from its neighbours.
struct Verified {
  LumaPatch patch;
  PatchMatch match;
};

std::optional<Verified> verify_at_full_size(const BoardTracker& t, const image::Rgba8& frame,
                                            const ReducedPair& p, const WideMatch& wide) {
  const float c = float(p.factor);
  float px = c * (float(p.reference.width) / 2.0f + wide.dx);
  float py = c * (float(p.reference.height) / 2.0f + wide.dy);
  float scale = wide.scale;
  const LumaImage& ref = t.reference->patch.image;
  std::optional<LumaPatch> patch;
  PatchMatch m;
  std::optional<ReferencePair> pair;
  for (int pass = 0; pass < kVerifyPasses; ++pass) {
    patch = window_at(frame, t.calibration.half, px, py);
    if (!patch || patch->image.width < ref.width || patch->image.height < ref.height) return std::nullopt;
    pair.emplace(*t.reference, *patch);
    m = pair->match({px - patch->center_x, py - patch->center_y, scale});
    px = patch->center_x + m.offset_x;
    py = patch->center_y + m.offset_y;
    scale = m.scale;
    if (m.score >= kRelockScore) break;
  }
  // The reduced search places the board to within a node or so: settle on the right node, and refuse where
  // it cannot be told from a neighbour.
  if (!(m.score >= kFloorScore)) return Verified{std::move(*patch), m};
  const Settled settled = settle_on_node(*pair, m, t.pitch.expected_pitch * t.transform.cum_a * scale);
  if (settled.ambiguous) return std::nullopt;
  return Verified{std::move(*patch), settled.match};
}

// A verified match re-locks when it correlates clearly, at a total scale in range and near the last one
// that the node pitch of its patch confirms.
bool relocks(const BoardTracker& t, const image::Rgba8& frame, const Verified& v) {
  const float total = t.transform.cum_a * v.match.scale;
  if (!(v.match.score >= kRelockScore) || !(total >= kMinTotalScale && total <= kMaxTotalScale) ||
      !(std::abs(total / std::max(t.pan.last_scale, kScaleFloor) - 1.0f) <= kRelockScaleJump))
    return false;
  return pitch_confirms_scale(t.pitch, t.calibration.calib_fw, v.patch.image, frame.width, total);
}

// The tracker re-locked on the verified patch: its new reference, and the pan of the match (unsmoothed).
TrackedPan relock(BoardTracker& t, Verified v) {
  const PatchMatch& m = v.match;
  const float scale = m.scale, total = t.transform.cum_a * scale;
  const LumaPatch& old = t.reference->patch;
  ReferenceTransform& c = t.transform;
  c.cum_bx = scale * c.cum_bx + v.patch.center_x + m.offset_x - scale * old.center_x;
  c.cum_by = scale * c.cum_by + v.patch.center_y + m.offset_y - scale * old.center_y;
  c.cum_a = total;
  t.reference.emplace(std::move(v.patch));
  t.search = {};
  t.hold.lock();
  t.pitch.scale_hint = 0;
  t.pitch.confirmed_at.reset();
  const PanPose pan{t.calibration.anchor_x * (total - 1.0f) + c.cum_bx,
                    t.calibration.anchor_y * (total - 1.0f) + c.cum_by, total};
  t.pan.relock(pan);
  t.diagnostics = {m.score, total, total, pan.tx, pan.tx, 0, -1.0f, -1.0f, TrackStatus::locked,
                   true,    false, false};
  return {TrackStatus::locked, pan.tx, pan.ty, total};
}

}  // namespace

std::optional<TrackedPan> reacquire_board(BoardTracker& t, const image::Rgba8& frame) {
  if (!t.reference) return std::nullopt;
  const std::int64_t side = 2 * std::int64_t(t.calibration.half);
  if (frame.width < side || frame.height < side) return std::nullopt;
  const std::optional<ReducedPair> reduced = reduce_for_wide_search(t, frame);
  if (!reduced) return std::nullopt;
  const WideMatch wide = wide_search(*reduced);
  if (wide.score < kWideSearchFloor) return std::nullopt;
  std::optional<Verified> verified = verify_at_full_size(t, frame, *reduced, wide);
  if (!verified || !relocks(t, frame, *verified)) return std::nullopt;
  return relock(t, std::move(*verified));
}

}  // namespace k7::board_track
