#include "board_track/board_tracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "board_track/correlation.h"
#include "board_track/geometry.h"
#include "board_track/offset_search.h"
#include "util/numbers.h"

namespace k7::board_track {

using numbers::floor_i32;
using numbers::round_i32;
using numbers::trunc_i32;

namespace {

constexpr float kLockedScore = 0.70f;
constexpr float kFloorScore = 0.45f;
constexpr float kRecutScore = 0.85f;  // the least score of a match whose zoom the reference is re-cut at
constexpr std::uint32_t kLostAfter = 6;
// A match within this many pixels and this share of the scale of the one a pitch check confirmed is still
// there.
constexpr float kPitchHeldPixels = 0.5f;
constexpr float kPitchHeldScale = 0.001f;
constexpr std::uint32_t kLastReacquireTick = 40;
// An alignment that correlates below this at its coarser levels stops there (see match_levels): a match
// that poor would score below the floor at full size too.
constexpr float kGiveUpScore = 0.30f;

const chrome::BoardPan kNoPan{0, 0.0f, 0.0f, 1.0f};

// A match tells its node from the neighbouring ones when it correlates better than the same reference one
// pitch away by this much.
constexpr float kNodeMargin = 0.05f;
constexpr int kNodeMoves = 3;  // node steps tried at most

// The tracker's reference and a patch of the frame, as the tick's matches align them: on the reference's
// pyramid, made when the reference was cut, and the patch's, made once for all the matches of the tick (or
// taken from the cut that made the patch). (A patch of another size than the reference is matched as it
// stands.)
class Pair {
 public:
  Pair(const BoardTracker& t, const LumaPatch& patch) : t_(t), patch_(patch) {
    if (same_size()) {
      own_ = alignment_levels(patch.image);
      levels_ = &own_;
    }
  }
  Pair(const BoardTracker& t, PatchCut& cut, const LumaPatch& patch) : t_(t), patch_(patch) {
    if (same_size()) levels_ = &cut.levels();
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  PatchMatch match(SearchStart start) const {
    if (same_size())
      return match_levels(t_.reference->image, t_.reference_levels, patch_.image, *levels_, start, kGiveUpScore);
    return match_reference(*t_.reference, patch_, start);
  }

 private:
  bool same_size() const {
    return t_.reference->image.width == patch_.image.width &&
           t_.reference->image.height == patch_.image.height;
  }
  const BoardTracker& t_;
  const LumaPatch& patch_;
  AlignmentLevels own_;
  const AlignmentLevels* levels_ = nullptr;
};

void set_reference(BoardTracker& t, std::optional<LumaPatch> reference) {
  t.reference = std::move(reference);
  t.reference_levels = t.reference ? alignment_levels(t.reference->image) : AlignmentLevels{};
}

struct Settled {
  PatchMatch match;
  bool ambiguous = false;
};

// Smoothing takes out the jitter of the match, never the board's motion: the reported pan moves by
// kSmoothing of the way towards the match, but never stays farther from it than kJitterBand pixels at the
// board's farthest node, so a board that moves or stops is followed at once (a step within the band is still
// smoothed, a bigger one is taken as measured less the band, and the rest then settles by kSmoothing).
constexpr float kSmoothing = 0.25f;
constexpr float kJitterBand = 1.5f;
// From the hub to a corner node of the 21-cell board, cells.
constexpr float kBoardReach = 10.5f * std::numbers::sqrt2_v<float>;

// The node grid repeats itself one pitch away, so an alignment that started more than about half a cell off
// converges on a neighbouring node with a fair score. The match is compared with the same reference shifted
// one pitch (of the searched patch) left, right, up and down; where one of those scores within the margin of
// it, the alignment is run again from there and the best match kept. Ambiguous when the match kept is still
// not clearly better than a neighbour. Without a known pitch the match is kept as it is.
Settled settle_on_node(const LumaPatch& ref, const LumaPatch& patch, const Pair& levels, PatchMatch m,
                       float pitch) {
  if (!(pitch >= 4.0f) || !(m.score > -1.0f)) return {m, false};
  const LumaImage& a = ref.image;
  const LumaImage& b = patch.image;
  const float cx = float(a.width) / 2.0f, cy = float(a.height) / 2.0f;
  // About 128 samples a side are plenty to compare neighbouring offsets.
  const std::uint32_t sampling = std::max(std::min(a.width, a.height) / 128, 2u);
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
    if (top < here - kNodeMargin) return {m, false};
    if (move == kNodeMoves) return {m, true};
    PatchMatch best = m;
    for (std::size_t i = 0; i < near.size(); ++i) {
      if (!(near[i] >= here - kNodeMargin)) continue;
      const PatchMatch c = levels.match(
          {m.offset_x + pitch * kDirections[i][0], m.offset_y + pitch * kDirections[i][1], m.scale});
      if (std::hypot(c.offset_x - m.offset_x, c.offset_y - m.offset_y) > 0.5f * pitch &&
          c.score > best.score + 0.005f)
        best = c;
    }
    if (best.offset_x == m.offset_x && best.offset_y == m.offset_y) return {m, true};
    m = best;
  }
}

std::uint32_t saturating_increment(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

std::uint8_t held_status(std::uint32_t lost) {
  return lost < kLostAfter ? kTrackHolding : kTrackLost;
}

// The frame width is within 2 % of the calibration width (or none was recorded).
bool width_matches(std::uint32_t calib_fw, std::uint32_t fw) {
  return calib_fw == 0 || std::abs(double(fw) - double(calib_fw)) <= 0.02 * double(calib_fw);
}

struct Held {
  float tx, ty, scale;
};

// How far from the hub a node of the board on screen can lie, pixels: the board's corner at the pan's
// scale, at most the frame's diagonal (and that without a known pitch).
float board_reach(const BoardTracker& t, float scale, const image::Rgba8& frame) {
  const float diagonal = std::hypot(float(frame.width), float(frame.height));
  if (!(t.expected_pitch > 0.0f)) return diagonal;
  return std::min(kBoardReach * t.expected_pitch * scale, diagonal);
}

// The pan reported after `previous` for the match `raw` (see kJitterBand): how far the pan lags the match
// is measured at the node `reach` pixels from the hub, translation and scale together.
Held smoothed_pan(const Held& previous, const Held& raw, float reach) {
  float keep = 1.0f - kSmoothing;  // of the way from the match back to the previous pan
  const float lag = keep * (std::hypot(raw.tx - previous.tx, raw.ty - previous.ty) +
                            reach * std::abs(raw.scale - previous.scale));
  if (lag > kJitterBand) keep *= kJitterBand / lag;
  return {raw.tx - keep * (raw.tx - previous.tx), raw.ty - keep * (raw.ty - previous.ty),
          raw.scale - keep * (raw.scale - previous.scale)};
}

Held held_pan(const BoardTracker& t) {
  if (t.smoothed_valid) return {t.smoothed_tx, t.smoothed_ty, t.smoothed_scale};
  return {t.last_tx, t.last_ty, t.last_scale};
}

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

// The window of the tracker's half-size around a point, rounded and clamped so that it fits the frame.
std::optional<LumaPatch> window_at(const BoardTracker& t, const image::Rgba8& frame, float x, float y) {
  const std::int32_t w = std::int32_t(frame.width), h = std::int32_t(frame.height);
  const std::int32_t cx = std::clamp(round_i32(x), t.half, std::max(t.half, w - t.half));
  const std::int32_t cy = std::clamp(round_i32(y), t.half, std::max(t.half, h - t.half));
  return crop_luma_patch(frame, cx, cy, t.half, t.half);
}

}  // namespace

bool init_tracker(BoardTracker& t, const image::Rgba8& frame, std::int32_t center_x, std::int32_t center_y,
                  std::int32_t requested_half, float anchor_x, float anchor_y) {
  const std::int32_t w = std::int32_t(frame.width), h = std::int32_t(frame.height);
  if (w < 48 || h < 48) return false;
  const std::int32_t half =
      std::min({std::max(w / 2 - 1, 24), std::max(h / 2 - 1, 24), std::max(requested_half, 48)});
  const std::int32_t cx = std::clamp(center_x, half, w - half);
  const std::int32_t cy = std::clamp(center_y, half, h - half);
  set_reference(t, crop_luma_patch(frame, cx, cy, half, half));
  t.half = half;
  t.anchor_x = anchor_x;
  t.anchor_y = anchor_y;
  t.calib_fw = frame.width;
  t.cum_a = 1;
  t.cum_bx = t.cum_by = 0;
  t.search_offset_x = t.search_offset_y = 0;
  t.motion_x = t.motion_y = 0;
  t.rel_scale = 1;
  t.lost = 0;
  t.last_tx = t.last_ty = 0;
  t.last_scale = 1;
  t.smoothed_valid = false;
  t.rel_step = 1;
  t.scale_hint = 0;
  t.pitch_mismatches = t.pitch_misses = t.low_score_run = t.trend_count = 0;
  t.trend_dir = 0;
  t.poisoned = false;
  t.pitch_confirmed = false;
  t.locked_frame = {};
  t.holding_since.reset();
  t.last_reacquire.reset();
  return true;
}

void rebaseline_reference(BoardTracker& t, const image::Rgba8& frame, float offset_x, float offset_y,
                          float cum_a, float cum_bx, float cum_by) {
  if (!t.reference) return;
  if (auto patch = window_at(t, frame, t.reference->center_x + offset_x, t.reference->center_y + offset_y))
    set_reference(t, std::move(*patch));
  t.cum_a = cum_a;
  t.cum_bx = cum_bx;
  t.cum_by = cum_by;
  t.search_offset_x = t.search_offset_y = 0;
  t.rel_scale = 1;
}

namespace {

// Reacquisition, step by step.

// The reference and the frame reduced alike, so that the frame's larger side is at most 256 pixels.
struct ReducedPair {
  LumaImage reference;
  LumaImage frame;
  std::uint32_t factor = 1;
};

std::optional<ReducedPair> reduce_for_wide_search(const BoardTracker& t, const image::Rgba8& frame) {
  const std::int64_t w = frame.width, h = frame.height;
  std::uint32_t c = 1, halvings = 0;
  while (std::max(w, h) >= 257 * std::int64_t(c)) {
    c *= 2;
    ++halvings;
  }
  // The reference halved as often as the frame (the first halving read from the reference, not a copy).
  ReducedPair out;
  out.factor = c;
  const LumaImage* level = &t.reference->image;
  for (std::uint32_t i = 0; i < halvings; ++i) {
    if (std::min(level->width, level->height) < 48) return std::nullopt;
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
  constexpr std::array<float, 3> kScales{0.9f, 1.0f, 1.1f};
  const LumaImage& ref = p.reference;
  const LumaImage& small = p.frame;
  const float rcx = float(ref.width) / 2.0f, rcy = float(ref.height) / 2.0f;
  const std::int32_t qx = std::int32_t(ref.width / 2), qy = std::int32_t(ref.height / 2);
  // dx runs from -qx to (reduced width - qx) inclusive, dy likewise.
  const std::int32_t nx = std::int32_t(small.width) + 1;
  const std::int32_t ny = std::int32_t(small.height) + 1;
  const std::size_t rows = kScales.size() * std::size_t(ny);
  std::vector<float> scores(rows * std::size_t(nx));
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t r = range.begin(); r != range.end(); ++r)
                        score_offsets(ref, small, kScales[r / std::size_t(ny)], rcx, rcy, -qx, nx,
                                      -qy + std::int32_t(r % std::size_t(ny)), 1,
                                      scores.data() + r * std::size_t(nx));
                    });
  WideMatch best;
  for (std::size_t k = 0; k < scores.size(); ++k) {
    if (scores[k] > best.score) {
      const std::size_t r = k / std::size_t(nx);
      best = {float(-qx + std::int32_t(k % std::size_t(nx))), float(-qy + std::int32_t(r % std::size_t(ny))),
              kScales[r / std::size_t(ny)], scores[k]};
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
  std::optional<LumaPatch> patch;
  PatchMatch m;
  std::optional<Pair> levels;
  for (int pass = 0; pass < 2; ++pass) {
    patch = window_at(t, frame, px, py);
    if (!patch || patch->image.width < t.reference->image.width ||
        patch->image.height < t.reference->image.height)
      return std::nullopt;
    levels.emplace(t, *patch);
    m = levels->match({px - patch->center_x, py - patch->center_y, scale});
    px = patch->center_x + m.offset_x;
    py = patch->center_y + m.offset_y;
    scale = m.scale;
    if (m.score >= 0.80f) break;
  }
  // The reduced search places the board to within a node or so: settle on the right node, and refuse where
  // it cannot be told from a neighbour.
  if (!(m.score >= kFloorScore)) return Verified{std::move(*patch), m};
  const Settled settled =
      settle_on_node(*t.reference, *patch, *levels, m, t.expected_pitch * t.cum_a * scale);
  if (settled.ambiguous) return std::nullopt;
  return Verified{std::move(*patch), settled.match};
}

// A verified match re-locks when it correlates clearly, at a total scale in range and near the last one,
// and (on a frame of the calibration's width) with the node pitch that scale implies.
bool relocks(const BoardTracker& t, const image::Rgba8& frame, const Verified& v) {
  const float total = t.cum_a * v.match.scale;
  if (!(v.match.score >= 0.80f) || !(total >= kFloorScore && total <= 2.25f) ||
      !(std::abs(total / std::max(t.last_scale, 0.05f) - 1.0f) <= 0.25f))
    return false;
  if (t.expected_pitch > 0.0f && t.calib_fw != 0 && width_matches(t.calib_fw, frame.width)) {
    const GridPitch g = measure_grid_pitch(v.patch.image, 16.0f, 0.09f * float(frame.width));
    if (g.found && std::abs(g.pitch / std::max(t.expected_pitch * total, 1.0f) - 1.0f) > 0.28f) return false;
  }
  return true;
}

// The tracker re-locked on the verified patch: its new reference, and the pan of the match (unsmoothed).
chrome::BoardPan relock(BoardTracker& t, Verified v) {
  const PatchMatch& m = v.match;
  const float scale = m.scale, total = t.cum_a * scale;
  const float old_cx = t.reference->center_x, old_cy = t.reference->center_y;
  t.cum_bx = scale * t.cum_bx + v.patch.center_x + m.offset_x - scale * old_cx;
  t.cum_by = scale * t.cum_by + v.patch.center_y + m.offset_y - scale * old_cy;
  set_reference(t, std::move(v.patch));
  t.cum_a = total;
  t.search_offset_x = t.search_offset_y = 0;
  t.motion_x = t.motion_y = 0;
  t.rel_scale = 1;
  t.lost = 0;
  t.rel_step = 1;
  t.scale_hint = 0;
  t.low_score_run = 0;
  t.pitch_confirmed = false;
  t.holding_since.reset();
  const float tx = t.anchor_x * (total - 1.0f) + t.cum_bx;
  const float ty = t.anchor_y * (total - 1.0f) + t.cum_by;
  t.last_tx = tx;
  t.last_ty = ty;
  t.last_scale = total;
  t.smoothed_tx = tx;
  t.smoothed_ty = ty;
  t.smoothed_scale = total;
  t.smoothed_valid = true;
  t.diagnostics = {m.score, total, total, tx, tx, 0, -1.0f, -1.0f, kTrackLocked, true, false, false};
  return chrome::BoardPan{kTrackLocked, tx, ty, total};
}

}  // namespace

std::optional<chrome::BoardPan> reacquire_board(BoardTracker& t, const image::Rgba8& frame) {
  if (!t.reference) return std::nullopt;
  if (frame.width < 2 * std::int64_t(t.half) || frame.height < 2 * std::int64_t(t.half)) return std::nullopt;
  const std::optional<ReducedPair> reduced = reduce_for_wide_search(t, frame);
  if (!reduced) return std::nullopt;
  const WideMatch wide = wide_search(*reduced);
  if (wide.score < 0.5f) return std::nullopt;
  std::optional<Verified> verified = verify_at_full_size(t, frame, *reduced, wide);
  if (!verified || !relocks(t, frame, *verified)) return std::nullopt;
  return relock(t, std::move(*verified));
}

namespace {

// The tick's steps beyond the alignment from the predicted start.

// Reacquisition as a tick tries it (the try is timed for the lost state's schedule).
std::optional<chrome::BoardPan> try_reacquire(BoardTracker& t, const image::Rgba8& frame, TickTime now) {
  t.last_reacquire = now;
  return reacquire_board(t, frame);
}

bool held_too_long(const BoardTracker& t, TickTime now) {
  return t.holding_since && now - *t.holding_since >= kHoldFor;
}

// A tick that does not lock the board holds it: the first such tick starts the hold's clock, and a hold that
// has lasted kHoldFor gives the board up (the count of failed ticks goes to the one at which the board is
// lost, so the lost state's reacquisition schedule follows as after six failed ticks).
void hold(BoardTracker& t, TickTime now) {
  if (!t.holding_since) t.holding_since = now;
  if (held_too_long(t, now)) t.lost = std::max(t.lost, kLostAfter);
}

// The lost state: only reacquisition, at the ticks that bring the count of failed ticks to an even number,
// and at any tick that comes kReacquireEvery after the last try, up to the count kLastReacquireTick; after
// that only a new calibration revives the tracker. The diagnostics stay as they were (but for what a
// reacquisition writes).
chrome::BoardPan lost_tick(BoardTracker& t, const image::Rgba8& frame, TickTime now) {
  t.lost = saturating_increment(t.lost);
  const bool due = t.lost % 2 == 0 || !t.last_reacquire || now - *t.last_reacquire >= kReacquireEvery;
  if (t.lost <= kLastReacquireTick && due)
    if (auto pan = try_reacquire(t, frame, now)) return *pan;
  return kNoPan;
}

// What a failed tick measured, for its diagnostics.
struct FailedMatch {
  float score = -1.0f;
  float scale = 0;  // total scale of the match (of the held pan on a clipped tick)
  float tx = 0;
  float measured_pitch = -1.0f, expected_pitch = -1.0f;
  bool clipped = false;
};

// A failed tick: one more in a row; from the second in a row the whole frame is searched for the board,
// else (or when that finds nothing) the last pan is held, or the board is lost (see hold).
chrome::BoardPan fail_tick(BoardTracker& t, const image::Rgba8& frame, TickTime now, FailedMatch f) {
  t.lost = saturating_increment(t.lost);
  t.pitch_confirmed = false;
  if (!f.clipped) {
    t.low_score_run = 0;
    t.rel_step = 1;
    t.motion_x = t.motion_y = 0;
    if (t.lost >= 2)
      if (auto pan = try_reacquire(t, frame, now)) return *pan;
  }
  hold(t, now);
  const Held held = held_pan(t);
  const std::uint8_t status = held_status(t.lost);
  if (f.clipped) f.scale = held.scale, f.tx = held.tx;
  t.diagnostics = {f.score,          f.scale,          held.scale, f.tx,  held.tx, t.lost,
                   f.measured_pitch, f.expected_pitch, status,     false, true,    false};
  return chrome::BoardPan{status, held.tx, held.ty, held.scale};
}

// A poor match of a tracking tick (one that followed a locked or held board), searched further: from where
// the board was when the predicted start overshot a stop; the wide search of the whole patch; the zoom
// retries. `rescued` when a retry or the wide search at another zoom replaced a fair match (never locked in
// this tick); `hopeless` when even then nothing scores the floor, so that the board is not in the patch.
struct Rescue {
  PatchMatch match;
  bool rescued = false;
};

Rescue rescue_poor_match(BoardTracker& t, const LumaPatch& ref, const LumaPatch& patch, const Pair& levels,
                         PatchMatch m) {
  // Where the board has stopped, that start overshoots by the last motion and can align on something else
  // with a fair score: a poor match from a predicted start is tried again from where the board was.
  if (m.score < kLockedScore && (t.motion_x != 0 || t.motion_y != 0 || t.rel_step != 1)) {
    const PatchMatch still =
        levels.match({t.search_offset_x, t.search_offset_y, std::clamp(t.rel_scale, 0.5f, 2.0f)});
    if (still.score > m.score) m = still;
  }
  bool rescued = false;
  // A board that moved several cells between two polls leaves the alignment on a fair but wrong match,
  // which would be held there: any match below the lock is compared with the wide search's. Above the floor
  // a wide search's match at another zoom counts as a rescue, as the zoom retries' do (it may be the
  // pattern's look-alike at that zoom): the next tick, aligned from there, locks it.
  if (m.score < kLockedScore) {
    const PatchMatch wide = levels.match(coarse_pyramid_search(ref, patch));
    if (wide.score > m.score) {
      rescued = m.score >= kFloorScore && std::abs(wide.scale / m.scale - 1.0f) > 0.06f;
      m = wide;
    }
  }
  if (m.score < kLockedScore || t.scale_hint > 0.0f) {
    const float hint = t.scale_hint;
    t.scale_hint = 0;
    // Where nothing in the patch scores the floor at any zoom of the wide search, nearby zooms of it would
    // not either.
    if (!(m.score >= kFloorScore)) return {m, rescued};
    const auto retry = [&](float factor) {
      const PatchMatch r = levels.match({m.offset_x, m.offset_y, std::clamp(factor * m.scale, 0.4f, 2.4f)});
      if (r.score > m.score + 0.005f) {
        m = r;
        rescued = true;
      }
    };
    retry(0.88f);
    retry(1.14f);
    if (hint > 0.0f) retry(hint);
  }
  return {m, rescued};
}

}  // namespace

chrome::BoardPan track_tick(BoardTracker& t, const image::Rgba8& frame, TickTime now) {
  t.locked_frame = {};
  if (!t.reference || t.poisoned) return kNoPan;
  if (t.lost >= kLostAfter) return lost_tick(t, frame, now);
  const LumaPatch& ref = *t.reference;
  const LumaPatch* cropped =
      t.patch_cut.cut(frame, round_i32(ref.center_x), round_i32(ref.center_y), t.half, t.half);
  if (!cropped || cropped->image.width != ref.image.width || cropped->image.height != ref.image.height)
    return fail_tick(t, frame, now, {.clipped = true});
  const LumaPatch& patch = *cropped;
  const float fw = float(frame.width);

  // The match, with the searches and retries of a poor one.
  const std::uint32_t lost0 = t.lost;
  // A tracking tick starts where the last motion carries the board.
  const SearchStart start = lost0 > 0
                                ? coarse_pyramid_search(ref, patch)
                                : SearchStart{t.search_offset_x + t.motion_x, t.search_offset_y + t.motion_y,
                                              std::clamp(t.rel_scale * t.rel_step, 0.5f, 2.0f)};
  const Pair levels(t, t.patch_cut, patch);
  PatchMatch m = levels.match(start);
  bool rescued = false;
  if (lost0 == 0) {
    const Rescue rescue = rescue_poor_match(t, ref, patch, levels, m);
    m = rescue.match;
    rescued = rescue.rescued;
  }
  // Nothing in the patch scores the floor: the board is not there (another screen, another board, or moved
  // or zoomed past the patch's reach).
  const bool hopeless = !(m.score >= kFloorScore);
  // On the right node, or not locked where it cannot be told from a neighbour.
  // (A match a retry rescued stays below the lock.)
  if (!hopeless) {
    const Settled settled = settle_on_node(ref, patch, levels, m, t.expected_pitch * t.cum_a * m.scale);
    m = settled.match;
    if (settled.ambiguous) m.score = std::min(m.score, 0.69f);
  }
  if (rescued) m.score = std::min(m.score, 0.69f);
  // A poor match more than a cell from where the board was and from where it was heading is no measure of a
  // board that moved further than the patch shows, and a hopeless one none at all: the whole frame is
  // searched at once, and a board found there re-locks (else the match goes on to the tests below).
  const float cell = t.expected_pitch * t.cum_a * m.scale;
  const auto far_from = [&](float x, float y) { return std::hypot(m.offset_x - x, m.offset_y - y) > cell; };
  if (lost0 == 0 && m.score < kLockedScore &&
      (hopeless ||
       (cell > 0.0f && far_from(t.search_offset_x, t.search_offset_y) && far_from(start.offset_x, start.offset_y))))
    if (auto pan = try_reacquire(t, frame, now)) return *pan;
  const float r = m.scale, score = m.score;

  // The total transform from the calibration frame.
  const float scale = t.cum_a * r;
  const float bx = t.cum_bx * r + ref.center_x * (1.0f - r) + m.offset_x;
  const float by = t.cum_by * r + ref.center_y * (1.0f - r) + m.offset_y;
  const float tx = t.anchor_x * (scale - 1.0f) + bx;
  const float ty = t.anchor_y * (scale - 1.0f) + by;
  const float ratio = scale / std::max(t.last_scale, 0.05f);
  const auto pitch_confirms = [&] {
    return check_pitch_consistency(patch.image, t.expected_pitch, t.calib_fw, frame.width, scale);
  };

  bool rejected = false;
  if (lost0 == 0) {
    rejected = std::hypot(tx - t.last_tx, ty - t.last_ty) > 0.18f * fw ||
               (std::abs(ratio - 1.0f) > 0.35f && !(score >= kLockedScore && pitch_confirms()));
  } else {
    const std::int8_t dir = scale >= t.last_scale ? 1 : -1;
    // A zoom faster than the ticks follow leaves them refusing the board at its new scale: a scale that the
    // failed tick before found as well, with a score of the lock, is the board's.
    const TickDiagnostics& before = t.diagnostics;
    const bool found_again = before.rejected && before.ncc >= kLockedScore &&
                             std::abs(scale / std::max(before.raw_scale, 0.05f) - 1.0f) <= 0.02f;
    rejected = score < kLockedScore || (std::abs(ratio - 1.0f) > 0.25f &&
                                        !((found_again || (t.trend_count >= 2 && dir == t.trend_dir)) &&
                                          score >= kLockedScore && pitch_confirms()));
  }
  rejected = rejected || score < kFloorScore || !(scale >= 0.45f && scale <= 2.25f);

  // Pitch check on every fifth tick that gets this far, but for a match where the last check confirmed the
  // pitch: a board standing there shows the same grid (as it stands, a check costs more than the rest of the
  // tick).
  bool poison = false;
  float measured = -1.0f, expected = -1.0f;
  const bool pitch_held =
      t.pitch_confirmed &&
      std::hypot(tx - t.pitch_confirmed_tx, ty - t.pitch_confirmed_ty) <= kPitchHeldPixels &&
      std::abs(scale / t.pitch_confirmed_scale - 1.0f) <= kPitchHeldScale;
  if (++t.pitch_tick >= 5) {
    t.pitch_tick = 0;
    if (!rejected && !pitch_held && t.expected_pitch > 0.0f && width_matches(t.calib_fw, frame.width)) {
      t.pitch_confirmed = false;
      const GridPitch g = measure_grid_pitch(patch.image, 16.0f, 0.09f * fw);
      if (g.found) {
        t.pitch_misses = 0;
        measured = g.pitch;
        expected = std::max(t.expected_pitch * scale, 1.0f);
        const float dev = std::abs(measured / expected - 1.0f);
        if (dev <= 0.28f) {
          t.pitch_mismatches = 0;
          if (dev >= 0.10f) {
            t.scale_hint = measured / expected;
          } else {
            t.pitch_confirmed = true;
            t.pitch_confirmed_tx = tx;
            t.pitch_confirmed_ty = ty;
            t.pitch_confirmed_scale = scale;
          }
        } else {
          rejected = true;
          if (++t.pitch_mismatches >= 2) {
            t.pitch_mismatches = 0;
            poison = true;
          }
        }
      } else if (++t.pitch_misses >= 3) {
        t.pitch_misses = 0;
        rejected = true;
        poison = true;
      }
    }
  }

  // A match below the lock is held, for at most nine ticks in a row and for at most kHoldFor.
  if (!rejected) {
    if (score < kLockedScore) {
      if (++t.low_score_run >= 9 || held_too_long(t, now)) rejected = true;
    } else {
      t.low_score_run = 0;
    }
  }

  if (poison) {
    t.poisoned = true;
    t.pitch_confirmed = false;
    t.smoothed_valid = false;
    t.search_offset_x = t.search_offset_y = 0;
    t.motion_x = t.motion_y = 0;
    t.rel_scale = 1;
    t.diagnostics.poisoned = true;
    return kNoPan;
  }

  if (rejected) return fail_tick(t, frame, now, {score, scale, tx, measured, expected});

  // Accepted.
  t.lost = 0;
  t.rel_step = lost0 == 0 ? std::clamp(r / std::max(t.rel_scale, 0.05f), 0.88f, 1.15f) : 1.0f;
  t.motion_x = lost0 == 0 ? m.offset_x - t.search_offset_x : 0.0f;
  t.motion_y = lost0 == 0 ? m.offset_y - t.search_offset_y : 0.0f;
  t.search_offset_x = m.offset_x;
  t.search_offset_y = m.offset_y;
  t.rel_scale = r;
  const std::int8_t dir = ratio > 1.03f ? 1 : ratio < 0.97f ? -1 : 0;
  t.trend_count = dir == 0 ? 0 : (t.trend_dir == dir ? t.trend_count + 1 : 1);
  t.trend_dir = dir;
  const std::uint8_t status = score >= kLockedScore ? kTrackLocked : kTrackHolding;
  if (status == kTrackLocked)
    t.holding_since.reset();
  else
    hold(t, now);
  t.last_tx = tx;
  t.last_ty = ty;
  t.last_scale = scale;
  const Held raw{tx, ty, scale};
  const Held smoothed = t.smoothed_valid ? smoothed_pan(Held{t.smoothed_tx, t.smoothed_ty, t.smoothed_scale},
                                                        raw, board_reach(t, scale, frame))
                                         : raw;
  t.smoothed_tx = smoothed.tx;
  t.smoothed_ty = smoothed.ty;
  t.smoothed_scale = smoothed.scale;
  t.smoothed_valid = true;
  // A reference re-cut where a match lies keeps that match's error for good (the new reference matches itself
  // exactly): for a change of zoom alone it is re-cut only where the match holds clearly, not at a fair lock
  // (whose zoom may be a few percent off). A board moving away from the reference's window is re-cut at any
  // lock, else the window would soon show little of it.
  const bool rebase = score >= kLockedScore &&
                      ((std::abs(r - 1.0f) > 0.12f && score >= kRecutScore) ||
                       std::hypot(m.offset_x, m.offset_y) > 0.32f * float(t.half));
  if (rebase) rebaseline_reference(t, frame, m.offset_x, m.offset_y, scale, bx, by);
  t.diagnostics = {score,    scale,    t.smoothed_scale, tx,     t.smoothed_tx, 0,
                   measured, expected, status,           rebase, false,         false};
  return chrome::BoardPan{status, t.smoothed_tx, t.smoothed_ty, t.smoothed_scale};
}

chrome::BoardPan track_tick_reusing_last(BoardTracker& t, const std::shared_ptr<const image::Rgba8>& frame,
                                         TickTime now) {
  if (!t.locked_frame.is(frame) || t.scale_hint > 0.0f) {
    const chrome::BoardPan pan = track_tick(t, *frame, now);
    const TickDiagnostics& d = t.diagnostics;
    if (pan.anchor_count == kTrackLocked && d.status == kTrackLocked && !d.rejected && !d.poisoned)
      t.locked_frame.frame = frame;
    return pan;
  }
  // The accepted tick of the last match again: the board stands where it was (no motion, no change of scale,
  // no trend), and the reported pan settles towards it.
  t.rel_step = 1;
  t.motion_x = t.motion_y = 0;
  t.trend_count = 0;
  t.trend_dir = 0;
  const Held raw{t.last_tx, t.last_ty, t.last_scale};
  const Held smoothed = smoothed_pan(held_pan(t), raw, board_reach(t, raw.scale, *frame));
  t.smoothed_tx = smoothed.tx;
  t.smoothed_ty = smoothed.ty;
  t.smoothed_scale = smoothed.scale;
  t.diagnostics = {t.diagnostics.ncc, raw.scale, smoothed.scale, raw.tx, smoothed.tx, 0, -1.0f, -1.0f,
                   kTrackLocked,      false,     false,          false};
  return chrome::BoardPan{kTrackLocked, smoothed.tx, smoothed.ty, smoothed.scale};
}

}  // namespace k7::board_track
