/*
 * Runs the steps that update the tracker's state parts. Each method reads and writes only its own
 * part, so the order of the calls is the caller's choice.
 */
#include "board_track/tracker_parts.h"

#include <algorithm>
#include <cmath>

#include "board_track/tracker_thresholds.h"

namespace k7::board_track {

using namespace detail;

SearchStart SearchMotion::predicted() const {
  // The predicted scale is the last relative scale times the per-tick zoom step, clamped; for
  // example, 1.1 times 1.05 starts at 1.155.
  return {search_offset_x + motion_x, search_offset_y + motion_y,
          std::clamp(rel_scale * rel_step, kStartScaleMin, kStartScaleMax)};
}

SearchStart SearchMotion::last() const {
  return {search_offset_x, search_offset_y, std::clamp(rel_scale, kStartScaleMin, kStartScaleMax)};
}

void SearchMotion::accept(const PatchMatch& m, bool tracking) {
  // kScaleFloor keeps the division away from a zero rel_scale. A non-tracking tick zeroes the
  // motion and the step, so the next start is the match itself.
  rel_step =
      tracking ? std::clamp(m.scale / std::max(rel_scale, kScaleFloor), kRelStepMin, kRelStepMax) : 1.0f;
  motion_x = tracking ? m.offset_x - search_offset_x : 0.0f;
  motion_y = tracking ? m.offset_y - search_offset_y : 0.0f;
  // The offsets are overwritten only after the motion has been taken from their old values.
  search_offset_x = m.offset_x;
  search_offset_y = m.offset_y;
  rel_scale = m.scale;
}

PanPose SmoothedPan::held() const {
  if (smoothed_valid) return {smoothed_tx, smoothed_ty, smoothed_scale};
  // Before any accept or relock, the default raw pan is held.
  return last();
}

void SmoothedPan::accept(const PanPose& match, float reach) {
  last_tx = match.tx;
  last_ty = match.ty;
  last_scale = match.scale;
  PanPose smoothed = match;
  if (smoothed_valid) {
    const PanPose previous{smoothed_tx, smoothed_ty, smoothed_scale};
    float keep = 1.0f - kSmoothing;  // of the way from the match back to the previous pan
    // lag is how far the smoothed pan would trail the match: the translation jump plus the scale
    // jump in pixels at the reach, times keep.
    const float lag = keep * (std::hypot(match.tx - previous.tx, match.ty - previous.ty) +
                              reach * std::abs(match.scale - previous.scale));
    // Shrinks keep so that the trail equals the band; for example, a lag of 12 against a band of 4
    // cuts keep to a third.
    if (lag > kJitterBand) keep *= kJitterBand / lag;
    smoothed = {match.tx - keep * (match.tx - previous.tx), match.ty - keep * (match.ty - previous.ty),
                match.scale - keep * (match.scale - previous.scale)};
  }
  smoothed_tx = smoothed.tx;
  smoothed_ty = smoothed.ty;
  smoothed_scale = smoothed.scale;
  smoothed_valid = true;
}

void SmoothedPan::relock(const PanPose& match) {
  // Both the raw pan and the smoothed pan jump to the match, so any lag is dropped.
  last_tx = smoothed_tx = match.tx;
  last_ty = smoothed_ty = match.ty;
  last_scale = smoothed_scale = match.scale;
  smoothed_valid = true;
}

float board_reach(float expected_pitch, float scale, std::uint32_t frame_width, std::uint32_t frame_height) {
  const float diagonal = std::hypot(float(frame_width), float(frame_height));
  // A non-positive or NaN pitch falls back to the diagonal.
  if (!(expected_pitch > 0.0f)) return diagonal;
  return std::min(kBoardReach * expected_pitch * scale, diagonal);
}

bool HoldClock::held_too_long(TickTime now) const {
  return holding_since && now - *holding_since >= kHoldFor;
}

void HoldClock::hold(TickTime now) {
  // Only the first tick of a run sets the start, so the hold is timed from there.
  if (!holding_since) holding_since = now;
  // std::max never lowers a higher count of failed ticks.
  if (held_too_long(now)) lost = std::max(lost, kLostAfter);
}

void HoldClock::lock() {
  lost = 0;
  low_score_run = 0;
  holding_since.reset();
}

void ZoomTrend::accept(float ratio) {
  const std::int8_t dir = ratio > kTrendGrowing ? 1 : ratio < kTrendShrinking ? -1 : 0;
  // A ratio inside the band clears the run, the same direction extends it, and a reversal restarts
  // it at 1.
  trend_count = dir == 0 ? 0 : (trend_dir == dir ? trend_count + 1 : 1);
  trend_dir = dir;
}

}  // namespace k7::board_track
