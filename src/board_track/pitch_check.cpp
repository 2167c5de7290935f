/*
 * Checks a match's scale against the node pitch measured in the patch, and keeps the counters in
 * PitchCheck that turn repeated misses or mismatches into a poisoned tracker. check_pitch_when_due
 * runs on a tick counter and skips a board still standing where the last check confirmed it.
 * pitch_confirms_scale is the one-off check made before a new scale is taken.
 */
#include "board_track/pitch_check.h"

#include <algorithm>
#include <cmath>

#include "board_track/geometry.h"
#include "board_track/tracker_thresholds.h"

namespace k7::board_track::detail {

namespace {

GridPitch measure_pitch(const LumaImage& patch, std::uint32_t frame_width) {
  return measure_grid_pitch(patch, kSmallestPitch, kLargestPitchShare * float(frame_width));
}

// The pitch that the calibration's pitch implies at this scale (at least a pixel).
float expected_at(const PitchCheck& pitch, float scale) {
  // The floor keeps the deviation's division from using zero or a negative pitch.
  return std::max(pitch.expected_pitch * scale, 1.0f);
}

bool stands_where_confirmed(const PitchCheck& pitch, const PanPose& match) {
  const std::optional<PanPose>& c = pitch.confirmed_at;
  // Held only when both the shift and the scale ratio stay within their limits of the confirmed
  // pose.
  return c && std::hypot(match.tx - c->tx, match.ty - c->ty) <= kPitchHeldPixels &&
         std::abs(match.scale / c->scale - 1.0f) <= kPitchHeldScale;
}

}  // namespace

bool width_matches(std::uint32_t calib_fw, std::uint32_t fw) {
  // A calib_fw of 0 means no width was recorded. Doubles keep the subtraction from wrapping as
  // unsigned values would.
  return calib_fw == 0 || std::abs(double(fw) - double(calib_fw)) <= kCalibWidthShare * double(calib_fw);
}

PitchOutcome check_pitch_when_due(PitchCheck& pitch, const LumaImage& patch, std::uint32_t calib_fw,
                                  std::uint32_t frame_width, const PanPose& match, bool rejected) {
  PitchOutcome out;
  // Computed before confirmed_at may be reset below.
  const bool held = stands_where_confirmed(pitch, match);
  // The counter also runs on rejected ticks and resets on every due tick, so a due tick that is
  // then skipped waits a full period.
  if (++pitch.pitch_tick < kPitchEvery) return out;
  pitch.pitch_tick = 0;
  if (rejected || held || !(pitch.expected_pitch > 0.0f) || !width_matches(calib_fw, frame_width)) return out;
  // Cleared before measuring, so a failed or mismatching check leaves no stale confirmation
  // behind.
  pitch.confirmed_at.reset();
  const GridPitch g = measure_pitch(patch, frame_width);
  if (!g.found) {
    if (++pitch.pitch_misses >= kMissesToPoison) {
      pitch.pitch_misses = 0;
      out.rejects = out.poisons = true;
    }
    return out;
  }
  pitch.pitch_misses = 0;
  out.measured = g.pitch;
  out.expected = expected_at(pitch, match.scale);
  // Example: a measured pitch of 12 against an expected 10 gives a deviation of 0.2.
  const float dev = std::abs(out.measured / out.expected - 1.0f);
  if (dev > kPitchBand) {
    out.rejects = true;
    if (++pitch.pitch_mismatches >= kMismatchesToPoison) {
      pitch.pitch_mismatches = 0;
      out.poisons = true;
    }
    return out;
  }
  pitch.pitch_mismatches = 0;
  if (dev >= kPitchHintFrom)
    pitch.scale_hint = out.measured / out.expected;
  else
    pitch.confirmed_at = match;
  return out;
}

bool pitch_confirms_scale(const PitchCheck& pitch, std::uint32_t calib_fw, const LumaImage& patch,
                          std::uint32_t frame_width, float scale) {
  // Where the calibration's pitch does not apply, nothing refutes the scale.
  if (!(pitch.expected_pitch > 0.0f) || calib_fw == 0 || !width_matches(calib_fw, frame_width)) return true;
  return check_pitch_consistency(patch, pitch.expected_pitch, calib_fw, frame_width, scale);
}

}  // namespace k7::board_track::detail
