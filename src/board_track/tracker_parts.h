#pragma once
// The board tracker's state in its named parts. Each part's defaults are its state right after a calibration,
// so a step that starts a part afresh assigns it whole; the comment of each part says which steps change it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "board_track/alignment.h"
#include "board_track/luma.h"
#include "board_track/tracked_pan.h"
#include "image/image.h"

namespace k7::board_track {

// The clock of the ticks: the poll gives each tick the time it runs at (a test, any times it likes).
using TickClock = std::chrono::steady_clock;
using TickTime = TickClock::time_point;

// A pan as the tracker keeps it: translation and scale.
struct PanPose {
  float tx = 0;
  float ty = 0;
  float scale = 1;
  bool operator==(const PanPose&) const = default;
};

// What the calibration fixed (only a calibration changes it): the anchor the pan is a similarity about (the
// calibrated hub, pixels of the calibration frame), that frame's width, and the half-size of the reference
// and of every tick's patch.
struct TrackerCalibration {
  float anchor_x = 0;
  float anchor_y = 0;
  std::uint32_t calib_fw = 0;
  std::int32_t half = 560;
  bool operator==(const TrackerCalibration&) const = default;
};

// The grey patch every tick matches, cut at calibration and re-cut at a rebaseline or a reacquisition, with
// its pyramid. Its centre (frame pixels) is where every tick cuts its patch.
struct ReferencePatch {
  LumaPatch patch;
  AlignmentLevels levels;  // made with the patch

  explicit ReferencePatch(LumaPatch cut) : patch(std::move(cut)), levels(alignment_levels(patch.image)) {}
  bool operator==(const ReferencePatch&) const = default;
};

// Where the reference's frame lies against the calibration frame (changed with the reference): a
// calibration point p lies at cum_a·p + (cum_bx, cum_by) in the frame the reference was cut from.
struct ReferenceTransform {
  float cum_a = 1;
  float cum_bx = 0;
  float cum_by = 0;
  bool operator==(const ReferenceTransform&) const = default;
};

// Where the next tick's alignment starts (set by each accepted tick): the offset and relative scale of the
// last accepted match against the reference, the change of the offset at that tick (the board's motion; none
// after a failed tick, a reacquisition or a calibration) and the predicted change of the relative scale per
// tick. The node grid repeats itself a pitch away: an alignment started more than about half a cell from the
// board converges on a neighbouring node with a fair score (0.6-0.77 on route-like boards), which would count
// as locked and be re-cut as the reference; starting where the board's motion carries it keeps a moving board
// within reach.
struct SearchMotion {
  float search_offset_x = 0;
  float search_offset_y = 0;
  float rel_scale = 1;
  float motion_x = 0;
  float motion_y = 0;
  float rel_step = 1;

  // Where the last motion and zoom step carry the board.
  SearchStart predicted() const;
  // Where the board was at the last accepted tick.
  SearchStart last() const;
  bool moving() const { return motion_x != 0 || motion_y != 0 || rel_step != 1; }
  // An accepted match; a tracking tick (one that followed an accepted tick) also predicts from it.
  void accept(const PatchMatch& m, bool tracking);
  // The reference was re-cut where the match lies: the search starts at its centre.
  void recentre() {
    search_offset_x = search_offset_y = 0;
    rel_scale = 1;
  }
  // A failed tick: the board's motion is no longer known.
  void stop() {
    motion_x = motion_y = 0;
    rel_step = 1;
  }
  bool operator==(const SearchMotion&) const = default;
};

// The pan the ticks report (set by accepted ticks and reacquisitions): the raw pan of the last accepted tick
// (what the jump tests compare with) and the smoothed pan last reported.
struct SmoothedPan {
  float last_tx = 0;
  float last_ty = 0;
  float last_scale = 1;
  bool smoothed_valid = false;
  float smoothed_tx = 0;
  float smoothed_ty = 0;
  float smoothed_scale = 0;

  PanPose last() const { return {last_tx, last_ty, last_scale}; }
  // The pan a tick that does not lock holds: the smoothed pan, else the last accepted one.
  PanPose held() const;
  // An accepted match: the reported pan moves towards it, but never lags it by more than the jitter band at
  // the node `reach` pixels from the hub (translation and scale together).
  void accept(const PanPose& match, float reach);
  // A reacquisition's match: reported as it is.
  void relock(const PanPose& match);
  bool operator==(const SmoothedPan&) const = default;
};

// How far from the hub a node of the board on screen can lie, pixels, the reach the smoothing's lag is
// measured at: the board's corner at the pan's scale, at most the frame's diagonal (and that without a known
// pitch).
float board_reach(float expected_pitch, float scale, std::uint32_t frame_width, std::uint32_t frame_height);

// The check of the node pitch against the scale (every fifth tick; a calibration starts it afresh): the
// pitch at calibration (0: not measured), the count of ticks to the next check, the checks in a row that
// disagreed or measured no pitch, the zoom correction the last check suggested to the next tick's retries
// (0: none), and the match at the last check that confirmed the pitch, while no tick since was refused.
struct PitchCheck {
  float expected_pitch = 0;
  std::uint32_t pitch_tick = 0;
  std::uint32_t pitch_mismatches = 0;
  std::uint32_t pitch_misses = 0;
  float scale_hint = 0;
  std::optional<PanPose> confirmed_at;
  bool operator==(const PitchCheck&) const = default;
};

// How long the tracker holds a board it does not lock, from the first tick that did not lock it. Timed, not
// counted in ticks: a count of ticks lasted 0.6 s at ten polls a second but several seconds at the two or three
// a second of a busy machine, with the route drawn where the board had been.
inline constexpr std::chrono::milliseconds kHoldFor{1000};
// In the lost state a reacquisition is also tried at a tick that comes this long after the last try (the
// pace of every second tick at ten polls a second), not only at the ticks that bring the count to an even
// number.
inline constexpr std::chrono::milliseconds kReacquireEvery{200};

// How long the board has gone unlocked: failed ticks in a row (saturating), accepted ticks below the lock in
// a row, the first tick of the current run that did not lock, and when reacquisition was last tried.
struct HoldClock {
  std::uint32_t lost = 0;
  std::uint32_t low_score_run = 0;
  std::optional<TickTime> holding_since;
  std::optional<TickTime> last_reacquire;

  bool held_too_long(TickTime now) const;
  // A tick that does not lock: the first starts the hold's clock, and a hold that has lasted kHoldFor gives
  // the board up (the count of failed ticks goes to the one at which the board is lost).
  void hold(TickTime now);
  // The board is locked again.
  void lock();
  bool operator==(const HoldClock&) const = default;
};

// The zoom of the accepted ticks in a row that zoomed the same way (set by accepted ticks).
struct ZoomTrend {
  std::uint32_t trend_count = 0;
  std::int8_t trend_dir = 0;  // +1 growing, -1 shrinking, 0 none

  // An accepted tick whose scale is `ratio` times the last one's.
  void accept(float ratio);
  bool operator==(const ZoomTrend&) const = default;
};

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
  TrackStatus status = TrackStatus::lost;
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

}  // namespace k7::board_track
