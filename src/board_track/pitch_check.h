#pragma once
// The tracker's checks of a match's scale against the node pitch it measures in the patch (internal to the
// tracker): the node grid's pitch on screen is the calibration's pitch times the board's scale, so a match at
// a wrong scale shows a pitch it does not imply.
#include <cstdint>

#include "board_track/luma.h"
#include "board_track/tracker_parts.h"

namespace k7::board_track::detail {

// The frame width is within 2 % of the calibration width (or none was recorded): the pitch measured at
// calibration applies to it.
bool width_matches(std::uint32_t calib_fw, std::uint32_t fw);

// What the tick's pitch check found.
struct PitchOutcome {
  float measured = -1.0f;  // the pitch measured (-1: none)
  float expected = -1.0f;  // the pitch the match's scale implies (-1: no pitch measured)
  bool rejects = false;    // the pitch disagrees with the match, or none was measured for the third time
  bool poisons = false;    // ... for the second (third) time in a row: the tracker gives up
};

// The periodic check of an accepted match (its pan and total scale): every fifth tick that gets to it, on a
// frame of the calibration's width, measures the pitch in the tick's patch, unless the match stands where the
// last check confirmed the pitch (a board standing there shows the same grid, and the check costs more than
// the rest of a tick at rest). A pitch within 28 % of the expected one passes, and suggests its zoom to the
// next tick's retries beyond 10 %; within 10 % it confirms the match.
PitchOutcome check_pitch_when_due(PitchCheck& pitch, const LumaImage& patch, std::uint32_t calib_fw,
                                  std::uint32_t frame_width, const PanPose& match, bool rejected);

// A reacquisition's match at this total scale agrees with the pitch measured on its patch: on a frame of the
// calibration's width with a known pitch, a measured pitch is within 28 % of the one the scale implies (an
// unmeasurable pitch does not refuse).
bool relock_pitch_agrees(const PitchCheck& pitch, std::uint32_t calib_fw, const LumaImage& patch,
                         std::uint32_t frame_width, float scale);

}  // namespace k7::board_track::detail
