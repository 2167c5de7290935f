/*
 * Sets up and steps a BoardTracker, whose fields are the only state these functions share.
 * Calibration cuts the grey reference from a frame and resets every tracking part. Rebaselining
 * re-cuts the reference around a moved centre and takes a new transform. The reusing tick skips
 * the search when the shared frame is the one the last locked tick used. rebaseline_reference does
 * nothing until a calibration has set the reference.
 */
#include "board_track/board_tracker.h"

#include <algorithm>

#include "board_track/tracker_match.h"

namespace k7::board_track {

using namespace detail;

namespace {

// The least frame side and patch half-size the tracker works with: a smaller window holds too few grid nodes
// to match.
constexpr std::int32_t kLeastFrameSide = 48;
constexpr std::int32_t kLeastHalf = 24;
constexpr std::int32_t kLeastRequestedHalf = 48;

}  // namespace

bool calibrate_tracker(BoardTracker& t, const image::Rgba8& frame, const BoardCalibration& c) {
  const std::int32_t w = std::int32_t(frame.width), h = std::int32_t(frame.height);
  if (w < kLeastFrameSide || h < kLeastFrameSide) return false;
  // The half-size is the smallest of each frame half-size minus one (each at least 24) and the
  // requested half (at least 48). For example, a 100×60 frame with 30 requested gives min(49, 29,
  // 48) = 29.
  const std::int32_t half = std::min({std::max(w / 2 - 1, kLeastHalf), std::max(h / 2 - 1, kLeastHalf),
                                      std::max(c.requested_half, kLeastRequestedHalf)});
  // The centre is clamped so the window reaches half a size on each side inside the frame; with w
  // = 100 and half = 29, a centre of 5 becomes 29.
  const std::int32_t cx = std::clamp(c.center_x, half, w - half);
  const std::int32_t cy = std::clamp(c.center_y, half, h - half);
  t.reference.emplace(*crop_luma_patch(frame, cx, cy, half, half));
  t.calibration = {c.anchor_x, c.anchor_y, frame.width, half};
  t.transform = {};
  t.search = {};
  t.pan = {};
  // A negative measured pitch is treated as 0, meaning none was measured.
  t.pitch = {.expected_pitch = std::max(c.pitch, 0.0f)};
  t.hold = {};
  t.trend = {};
  t.poisoned = false;
  t.locked_frame = {};
  return true;
}

void rebaseline_reference(BoardTracker& t, const image::Rgba8& frame, float offset_x, float offset_y,
                          const ReferenceTransform& transform) {
  if (!t.reference) return;
  const LumaPatch& ref = t.reference->patch;
  // When no window can be cut there, the old reference stays, but the transform and the search
  // recentring below still take effect.
  if (auto patch = window_at(frame, t.calibration.half, ref.center_x + offset_x, ref.center_y + offset_y))
    t.reference.emplace(std::move(*patch));
  t.transform = transform;
  t.search.recentre();
}

TrackedPan track_tick_reusing_last(BoardTracker& t, const std::shared_ptr<const image::Rgba8>& frame,
                                   TickTime now) {
  // A full search runs for any other frame, or whenever the pitch check has a scale hint pending,
  // since that correction would change the match.
  if (!t.locked_frame.is(frame) || t.pitch.scale_hint > 0.0f) {
    const TrackedPan pan = track_tick(t, *frame, now);
    const TickDiagnostics& d = t.diagnostics;
    // The frame is remembered only when both the returned pan and the diagnostics say locked and
    // the tick was neither rejected nor poisoned.
    if (pan.status == TrackStatus::locked && d.status == TrackStatus::locked && !d.rejected && !d.poisoned)
      t.locked_frame.frame = frame;
    return pan;
  }
  // The accepted tick of the last match again: the board stands where it was (no motion, no change of scale,
  // no trend), and the reported pan settles towards it.
  t.search.stop();
  t.trend = {};
  const PanPose match = t.pan.last();
  // The last accepted pose is accepted again, so the smoothed pan moves one more step towards it.
  t.pan.accept(match, board_reach(t.pitch.expected_pitch, match.scale, frame->width, frame->height));
  const SmoothedPan& p = t.pan;
  // The previous correlation is kept because no new one is computed.
  t.diagnostics = {t.diagnostics.ncc,
                   match.scale,
                   p.smoothed_scale,
                   match.tx,
                   p.smoothed_tx,
                   0,
                   -1.0f,
                   -1.0f,
                   TrackStatus::locked,
                   false,
                   false,
                   false};
  return {TrackStatus::locked, p.smoothed_tx, p.smoothed_ty, p.smoothed_scale};
}

}  // namespace k7::board_track
