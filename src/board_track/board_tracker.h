#pragma once
// The board tracker: follows the Paragon board's pan and zoom frame by frame against a grey reference patch
// cut at calibration. Its answer is a similarity about the calibration anchor: a calibration-frame point p
// now lies at anchor + scale·(p − anchor) + translation. The returned pan's `anchor_count` carries the
// `TrackStatus`.
//
// A tick that does not lock holds the board (the previous pan, status holding) for at most kHoldFor of the
// tick clock from the first such tick, and for fewer than six failed ticks in a row; after that the board is
// lost (status lost) until a tick locks it again (a reacquisition, or a new calibration).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "board_track/patch_cut.h"
#include "chrome/records.h"
#include "image/image.h"

namespace k7::board_track {

enum TrackStatus : std::uint8_t { kTrackLost = 0, kTrackHolding = 1, kTrackLocked = 2 };

// The clock of the ticks: the poll gives each tick the time it runs at (a test, any times it likes).
using TickClock = std::chrono::steady_clock;
using TickTime = TickClock::time_point;

// How long the tracker holds a board it does not lock, from the first tick that did not lock it.
inline constexpr std::chrono::milliseconds kHoldFor{1000};
// In the lost state a reacquisition is also tried at a tick that comes this long after the last try (the
// pace of every second tick at ten polls a second), not only at the ticks that bring the count to an even
// number.
inline constexpr std::chrono::milliseconds kReacquireEvery{200};

// The last tick's values, kept for the track log.
struct TickDiagnostics {
  float ncc = 0;
  float raw_scale = 0;
  float pan_scale = 0;
  float raw_tx = 0;
  float pan_tx = 0;
  std::uint32_t lost = 0;
  float measured_pitch = 0;
  float expected_scaled = 0;
  std::uint8_t status = 0;
  bool rebaselined = false;
  bool rejected = false;
  bool poisoned = false;
  bool operator==(const TickDiagnostics&) const = default;
};

// The frame shared with the live capture that the tracker's last tick locked on, while a tick on it again
// would find the same match (nothing but that tick has changed the tracker since). The weak pointer keeps the
// frame's control block, so no later frame can pass for it.
struct LockedFrame {
  std::weak_ptr<const image::Rgba8> frame;

  bool is(const std::shared_ptr<const image::Rgba8>& other) const {
    return other && !frame.owner_before(other) && !other.owner_before(frame);
  }
  bool operator==(const LockedFrame& other) const {
    return !frame.owner_before(other.frame) && !other.frame.owner_before(frame);
  }
};

struct BoardTracker {
  std::optional<LumaPatch> reference;  // absent: not calibrated
  AlignmentLevels reference_levels;    // of the reference, made with it
  float cum_a = 0;
  float cum_bx = 0;
  float cum_by = 0;
  bool smoothed_valid = false;
  float smoothed_tx = 0;
  float smoothed_ty = 0;
  float smoothed_scale = 0;
  float last_tx = 0;
  float last_ty = 0;
  float last_scale = 1;
  float anchor_x = 0;
  float anchor_y = 0;
  TickDiagnostics diagnostics;
  std::int32_t half = 560;
  float search_offset_x = 0;
  float search_offset_y = 0;
  float motion_x = 0;  // change of the search offset at the last accepted tick (the predicted motion)
  float motion_y = 0;
  float rel_scale = 1;
  std::uint32_t lost = 0;
  float expected_pitch = 0;
  std::uint32_t pitch_tick = 0;
  std::uint32_t pitch_mismatches = 0;
  std::uint32_t pitch_misses = 0;
  // The pan's match (translation and scale) at the last pitch check that measured the expected pitch within a
  // tenth, while no tick since was refused: a check that falls due with the match still there is not run
  // again.
  bool pitch_confirmed = false;
  float pitch_confirmed_tx = 0;
  float pitch_confirmed_ty = 0;
  float pitch_confirmed_scale = 0;
  std::uint32_t low_score_run = 0;
  float rel_step = 1;
  float scale_hint = 0;
  std::uint32_t trend_count = 0;
  std::int8_t trend_dir = 0;
  std::uint32_t calib_fw = 0;
  bool poisoned = false;
  LockedFrame locked_frame;
  std::optional<TickTime> holding_since;     // the first tick of the current run that did not lock
  std::optional<TickTime> last_reacquire;    // when reacquisition was last tried
  PatchCut patch_cut;  // the ticks' patches, cut at the reference's centre
  bool operator==(const BoardTracker&) const = default;
};

// (Re)initialises the tracker from a frame around the window centre. False (and the tracker untouched) when
// the frame is under 48 pixels in either direction.
bool init_tracker(BoardTracker& tracker, const image::Rgba8& frame, std::int32_t center_x,
                  std::int32_t center_y, std::int32_t requested_half, float anchor_x, float anchor_y);

// One step on the poll's frame at the time `now`.
chrome::BoardPan track_tick(BoardTracker& tracker, const image::Rgba8& frame, TickTime now);

// One step on a frame shared with the live capture. A live frame stays unchanged while anyone holds it, so on
// the frame that the last tick locked on (with no scale correction pending from its pitch check) the
// alignment would find that tick's match again: the frame is not searched again, and the step does what an
// accepted tick does with that match (the reported pan settles a step further towards it; no pitch check is
// due, and the motion it predicts is none). Any other frame gets `track_tick`.
chrome::BoardPan track_tick_reusing_last(BoardTracker& tracker,
                                         const std::shared_ptr<const image::Rgba8>& frame, TickTime now);

// Re-cuts the reference at its centre plus the offset and takes the given cumulative transform.
void rebaseline_reference(BoardTracker& tracker, const image::Rgba8& frame, float offset_x, float offset_y,
                          float cum_a, float cum_bx, float cum_by);

// Searches the whole frame for the board; on success the tracker is re-locked and its pan returned. Changes
// nothing else (a try is timed by the tick that makes it).
std::optional<chrome::BoardPan> reacquire_board(BoardTracker& tracker, const image::Rgba8& frame);

}  // namespace k7::board_track
