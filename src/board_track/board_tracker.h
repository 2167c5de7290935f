#pragma once
// The board tracker: follows the Paragon board's pan and zoom frame by frame against a grey reference patch
// cut at calibration. Its answer is a similarity about the calibration anchor: a calibration-frame point p
// now lies at anchor + scale·(p − anchor) + translation, with the tracker's status.
//
// A tick that does not lock holds the board (the previous pan, status holding) for at most kHoldFor of the
// tick clock from the first such tick, and for fewer than six failed ticks in a row; after that the board is
// lost (status lost) until a tick locks it again (a reacquisition, or a new calibration).
#include <cstdint>
#include <memory>
#include <optional>

#include "board_track/patch_cut.h"
#include "board_track/tracked_pan.h"
#include "board_track/tracker_parts.h"
#include "image/image.h"

namespace k7::board_track {

struct BoardTracker {
  TrackerCalibration calibration;
  std::optional<ReferencePatch> reference;  // absent: not calibrated
  ReferenceTransform transform;
  SearchMotion search;
  SmoothedPan pan;
  PitchCheck pitch;
  HoldClock hold;
  ZoomTrend trend;
  TickDiagnostics diagnostics;
  bool poisoned = false;  // the tracker has given up until the next calibration
  LockedFrame locked_frame;
  PatchCut patch_cut;  // the ticks' patches, cut at the reference's centre
  bool operator==(const BoardTracker&) const = default;
};

// Where a calibration found the board: the window centre the reference is cut around (the hub estimate,
// whole pixels), the half-size asked for, the anchor (the calibrated hub, frame pixels) and the node pitch it
// measured (0 when none).
struct BoardCalibration {
  std::int32_t center_x = 0;
  std::int32_t center_y = 0;
  std::int32_t requested_half = 0;
  float anchor_x = 0;
  float anchor_y = 0;
  float pitch = 0;
};

// Calibrates the tracker on a frame: the reference cut around the window centre, and every other part
// started afresh (the last tick's diagnostics stay until the next tick). False (and the tracker untouched)
// when the frame is under 48 pixels in either direction.
bool calibrate_tracker(BoardTracker& tracker, const image::Rgba8& frame, const BoardCalibration& calibration);

// One step on the poll's frame at the time `now`.
TrackedPan track_tick(BoardTracker& tracker, const image::Rgba8& frame, TickTime now);

// One step on a frame shared with the live capture. A live frame stays unchanged while anyone holds it, so on
// the frame that the last tick locked on (with no scale correction pending from its pitch check) the
// alignment would find that tick's match again: the frame is not searched again, and the step does what an
// accepted tick does with that match (the reported pan settles a step further towards it; no pitch check is
// due, and the motion it predicts is none). Any other frame gets `track_tick`.
TrackedPan track_tick_reusing_last(BoardTracker& tracker, const std::shared_ptr<const image::Rgba8>& frame,
                                   TickTime now);

// Re-cuts the reference at its centre plus the offset and takes the given cumulative transform.
void rebaseline_reference(BoardTracker& tracker, const image::Rgba8& frame, float offset_x, float offset_y,
                          const ReferenceTransform& transform);

// Searches the whole frame for the board; on success the tracker is re-locked and its pan returned. Changes
// nothing else (a try is timed by the tick that makes it).
std::optional<TrackedPan> reacquire_board(BoardTracker& tracker, const image::Rgba8& frame);

}  // namespace k7::board_track
