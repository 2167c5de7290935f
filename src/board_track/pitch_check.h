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

// The pitch measured in a patch confirms this total scale for the board: where the calibration's pitch
// applies (a pitch was recorded, on a frame of the calibration's width) a pitch is measured and lies within
// 12 % of the one the scale implies (`check_pitch_consistency`); where it does not apply nothing refutes the
// scale. A re-lock and a lock at a new zoom take a scale that no tick before them followed, and the
// periodic check's 28 % cannot tell such a scale from one a whole zoom step off (a board at zoom 1.26 shows
// a pitch 26 % from the one of zoom 1): a match on another board at that wrong scale would become the
// reference for good. They take a scale only where the pitch confirms it.
bool pitch_confirms_scale(const PitchCheck& pitch, std::uint32_t calib_fw, const LumaImage& patch,
                          std::uint32_t frame_width, float scale);

}  // namespace k7::board_track::detail
