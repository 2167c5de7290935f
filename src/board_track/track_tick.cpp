// One tick of the board tracker, step by step: the lost state, the patch, the match (with the searches of a
// poor one and the settling on its node), the whole-frame search of a board the patch no longer shows, the
// total transform, the rejection tests, the pitch check, the run below the lock, the pitch of a lock at a new
// zoom, and then the poisoned, the failed or the accepted tick.
#include <algorithm>
#include <cmath>
#include <limits>

#include "board_track/board_tracker.h"
#include "board_track/geometry.h"
#include "board_track/offset_search.h"
#include "board_track/pitch_check.h"
#include "board_track/tracker_match.h"
#include "board_track/tracker_thresholds.h"
#include "util/numbers.h"

namespace k7::board_track {

using namespace detail;

namespace {

constexpr TrackedPan kNoPan{TrackStatus::lost, 0.0f, 0.0f, 1.0f};

std::uint32_t saturating_increment(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

TrackStatus held_status(std::uint32_t lost) {
  return lost < kLostAfter ? TrackStatus::holding : TrackStatus::lost;
}

// The node pitch of the tick's patch at the match's relative scale.
float patch_pitch(const BoardTracker& t, float rel_scale) {
  return t.pitch.expected_pitch * t.transform.cum_a * rel_scale;
}

// Reacquisition as a tick tries it (the try is timed for the lost state's schedule).
std::optional<TrackedPan> try_reacquire(BoardTracker& t, const image::Rgba8& frame, TickTime now) {
  t.hold.last_reacquire = now;
  return reacquire_board(t, frame);
}

// The lost state: only reacquisition, at the ticks that bring the count of failed ticks to an even number,
// and at any tick that comes kReacquireEvery after the last try, up to the count kLastReacquireTick; after
// that only a new calibration revives the tracker. The diagnostics stay as they were (but for what a
// reacquisition writes).
TrackedPan lost_tick(BoardTracker& t, const image::Rgba8& frame, TickTime now) {
  HoldClock& hold = t.hold;
  hold.lost = saturating_increment(hold.lost);
  const bool due =
      hold.lost % 2 == 0 || !hold.last_reacquire || now - *hold.last_reacquire >= kReacquireEvery;
  if (hold.lost <= kLastReacquireTick && due)
    if (auto pan = try_reacquire(t, frame, now)) return *pan;
  return kNoPan;
}

// The tick's patch, cut where the reference was; none when the window reaches past the frame (clipped).
const LumaPatch* cut_tick_patch(BoardTracker& t, const image::Rgba8& frame) {
  const LumaPatch& ref = t.reference->patch;
  const std::int32_t half = t.calibration.half;
  const LumaPatch* patch =
      t.patch_cut.cut(frame, numbers::round_i32(ref.center_x), numbers::round_i32(ref.center_y), half, half);
  if (!patch || patch->image.width != ref.image.width || patch->image.height != ref.image.height)
    return nullptr;
  return patch;
}

// What a failed tick measured, for its diagnostics.
struct FailedMatch {
  float score = -1.0f;
  float scale = 0;  // total scale of the match (of the held pan on a clipped tick)
  float tx = 0;
  PitchOutcome pitch;
  bool clipped = false;
};

// A failed tick: one more in a row; from the second in a row the whole frame is searched for the board,
// else (or when that finds nothing) the last pan is held, or the board is lost (see HoldClock::hold).
TrackedPan fail_tick(BoardTracker& t, const image::Rgba8& frame, TickTime now, FailedMatch f) {
  t.hold.lost = saturating_increment(t.hold.lost);
  t.pitch.confirmed_at.reset();
  if (!f.clipped) {
    t.hold.low_score_run = 0;
    t.search.stop();
    if (t.hold.lost >= kReacquireFromFailed)
      if (auto pan = try_reacquire(t, frame, now)) return *pan;
  }
  t.hold.hold(now);
  const PanPose held = t.pan.held();
  const TrackStatus status = held_status(t.hold.lost);
  if (f.clipped) f.scale = held.scale, f.tx = held.tx;
  t.diagnostics = {f.score,          f.scale,          held.scale, f.tx,  held.tx, t.hold.lost,
                   f.pitch.measured, f.pitch.expected, status,     false, true,    false};
  return {status, held.tx, held.ty, held.scale};
}

// The tick's match and where its alignment started.
struct TickMatch {
  PatchMatch match;
  SearchStart start;
  bool hopeless = false;  // nothing in the patch scores the floor: the board is not there
};

// A poor match of a tracking tick (one that followed a locked or held board), searched further: from where
// the board was when the predicted start overshot a stop; the wide search of the whole patch; the zoom
// retries. `rescued` when a retry or the wide search at another zoom replaced a fair match (never locked in
// this tick).
struct Rescue {
  PatchMatch match;
  bool rescued = false;
};

Rescue rescue_poor_match(BoardTracker& t, const ReferencePair& pair, PatchMatch m) {
  // Where the board has stopped, that start overshoots by the last motion and can align on something else
  // with a fair score: a poor match from a predicted start is tried again from where the board was.
  if (m.score < kLockedScore && t.search.moving()) {
    const PatchMatch still = pair.match(t.search.last());
    if (still.score > m.score) m = still;
  }
  bool rescued = false;
  // A board that moved several cells between two polls leaves the alignment on a fair but wrong match,
  // which would be held there: any match below the lock is compared with the wide search's. Above the floor
  // a wide search's match at another zoom counts as a rescue, as the zoom retries' do (it may be the
  // pattern's look-alike at that zoom): the next tick, aligned from there, locks it.
  if (m.score < kLockedScore) {
    const PatchMatch wide = pair.match(coarse_pyramid_search(pair.reference(), pair.patch()));
    if (wide.score > m.score) {
      rescued = m.score >= kFloorScore && std::abs(wide.scale / m.scale - 1.0f) > kRescueZoomShare;
      m = wide;
    }
  }
  if (m.score < kLockedScore || t.pitch.scale_hint > 0.0f) {
    const float hint = t.pitch.scale_hint;
    t.pitch.scale_hint = 0;
    // Where nothing in the patch scores the floor at any zoom of the wide search, nearby zooms of it would
    // not either.
    if (!(m.score >= kFloorScore)) return {m, rescued};
    const auto retry = [&](float factor) {
      const PatchMatch r =
          pair.match({m.offset_x, m.offset_y, std::clamp(factor * m.scale, kRetryScaleMin, kRetryScaleMax)});
      if (r.score > m.score + kBetterBy) {
        m = r;
        rescued = true;
      }
    };
    retry(kZoomRetryOut);
    retry(kZoomRetryIn);
    if (hint > 0.0f) retry(hint);
  }
  return {m, rescued};
}

// The match of the tick: a tracking tick starts where the last motion carries the board and searches a poor
// match further, a tick after a failed one starts from the wide search of the patch. The match is then
// settled on its node; one that a retry rescued, or that cannot be told from a neighbour, is capped below
// the lock.
TickMatch find_match(BoardTracker& t, const ReferencePair& pair, bool tracking) {
  TickMatch out;
  out.start = tracking ? t.search.predicted() : coarse_pyramid_search(pair.reference(), pair.patch());
  PatchMatch m = pair.match(out.start);
  bool rescued = false;
  if (tracking) {
    const Rescue rescue = rescue_poor_match(t, pair, m);
    m = rescue.match;
    rescued = rescue.rescued;
  }
  out.hopeless = !(m.score >= kFloorScore);
  if (!out.hopeless) {
    const Settled settled = settle_on_node(pair, m, patch_pitch(t, m.scale));
    m = settled.match;
    if (settled.ambiguous) m.score = std::min(m.score, kBelowLockScore);
  }
  if (rescued) m.score = std::min(m.score, kBelowLockScore);
  out.match = m;
  return out;
}

// A poor match of a tracking tick more than a cell from where the board was and from where it was heading
// is no measure of a board that moved further than the patch shows, and a hopeless one none at all: the
// whole frame is searched at once.
bool board_past_the_patch(const BoardTracker& t, const TickMatch& found) {
  const PatchMatch& m = found.match;
  if (!(m.score < kLockedScore)) return false;
  if (found.hopeless) return true;
  const float cell = patch_pitch(t, m.scale);
  const auto far_from = [&](float x, float y) { return std::hypot(m.offset_x - x, m.offset_y - y) > cell; };
  return cell > 0.0f && far_from(t.search.search_offset_x, t.search.search_offset_y) &&
         far_from(found.start.offset_x, found.start.offset_y);
}

// The match as a transform from the calibration frame: the pan (t, S) and the translation without the
// anchor's term (b, what a re-cut reference's transform takes), with the ratio of S to the last accepted
// scale.
struct TickTransform {
  PanPose pan;
  float bx = 0, by = 0;
  float ratio = 1;
};

TickTransform total_transform(const BoardTracker& t, const PatchMatch& m) {
  const LumaPatch& ref = t.reference->patch;
  const ReferenceTransform& c = t.transform;
  const float r = m.scale;
  TickTransform x;
  const float scale = c.cum_a * r;
  x.bx = c.cum_bx * r + ref.center_x * (1.0f - r) + m.offset_x;
  x.by = c.cum_by * r + ref.center_y * (1.0f - r) + m.offset_y;
  x.pan = {t.calibration.anchor_x * (scale - 1.0f) + x.bx, t.calibration.anchor_y * (scale - 1.0f) + x.by,
           scale};
  x.ratio = scale / std::max(t.pan.last_scale, kScaleFloor);
  return x;
}

// The rejection tests: a tracking tick that jumped further than a poll's motion or zoomed beyond the
// tracking zoom without the pitch's confirmation; a tick after a failed one below the lock, or zoomed beyond
// the recovering zoom unless a steady zoom led there or the failed tick before found that scale too, and the
// pitch confirms it; any match below the floor or at a total scale out of range.
bool refused(const BoardTracker& t, const LumaPatch& patch, std::uint32_t frame_width, float score,
             const TickTransform& x, bool tracking) {
  const float scale = x.pan.scale;
  const auto pitch_confirms = [&] {
    return check_pitch_consistency(patch.image, t.pitch.expected_pitch, t.calibration.calib_fw, frame_width,
                                   scale);
  };
  bool rejected = false;
  if (tracking) {
    rejected =
        std::hypot(x.pan.tx - t.pan.last_tx, x.pan.ty - t.pan.last_ty) > kJumpShare * float(frame_width) ||
        (std::abs(x.ratio - 1.0f) > kTrackingScaleJump && !(score >= kLockedScore && pitch_confirms()));
  } else {
    const std::int8_t dir = scale >= t.pan.last_scale ? 1 : -1;
    // A zoom faster than the ticks follow leaves them refusing the board at its new scale: a scale that the
    // failed tick before found as well, with a score of the lock, is the board's.
    const TickDiagnostics& before = t.diagnostics;
    const bool found_again =
        before.rejected && before.ncc >= kLockedScore &&
        std::abs(scale / std::max(before.raw_scale, kScaleFloor) - 1.0f) <= kFoundAgainShare;
    const bool steady_zoom = t.trend.trend_count >= kSteadyZoomTicks && dir == t.trend.trend_dir;
    rejected = score < kLockedScore ||
               (std::abs(x.ratio - 1.0f) > kRecoveringScaleJump &&
                !((found_again || steady_zoom) && score >= kLockedScore && pitch_confirms()));
  }
  return rejected || score < kFloorScore || !(scale >= kMinTotalScale && scale <= kMaxTotalScale);
}

// A match below the lock is held for at most kLowScoreRunLimit ticks in a row and for at most kHoldFor:
// true when this one is past either.
bool below_lock_too_long(HoldClock& hold, float score, TickTime now) {
  if (!(score < kLockedScore)) {
    hold.low_score_run = 0;
    return false;
  }
  return ++hold.low_score_run >= kLowScoreRunLimit || hold.held_too_long(now);
}

// Two pitch checks in a row that disagreed, or three that measured nothing: the tracker gives up until the
// next calibration.
TrackedPan poison(BoardTracker& t) {
  t.poisoned = true;
  t.pitch.confirmed_at.reset();
  t.pan.smoothed_valid = false;
  t.search = {};
  t.diagnostics.poisoned = true;
  return kNoPan;
}

// A re-cut reference keeps the error of the match it was cut at for good (the new reference matches itself
// exactly): for a change of zoom alone it is re-cut only where the match holds clearly, not at a fair lock
// (whose zoom may be a few percent off). A board moving away from the reference's window is re-cut at any
// lock, else the window would soon show little of it.
bool recuts_reference(const BoardTracker& t, const PatchMatch& m) {
  return m.score >= kLockedScore &&
         ((std::abs(m.scale - 1.0f) > kRecutZoomShare && m.score >= kRecutScore) ||
          std::hypot(m.offset_x, m.offset_y) > kRecutShiftShare * float(t.calibration.half));
}

// A locked match more than kRecutZoomShare from the reference's zoom takes a new zoom (it is re-cut there
// when it holds clearly): the tick is refused unless the pitch of its patch confirms the match's scale.
bool new_zoom_unconfirmed(const BoardTracker& t, const LumaPatch& patch, std::uint32_t frame_width,
                          const PatchMatch& m, const TickTransform& x) {
  return m.score >= kLockedScore && std::abs(m.scale - 1.0f) > kRecutZoomShare &&
         !pitch_confirms_scale(t.pitch, t.calibration.calib_fw, patch.image, frame_width, x.pan.scale);
}

// The accepted tick: the search, the trend, the hold and the reported pan follow the match, and the
// reference is re-cut where the match calls for it.
TrackedPan accept_tick(BoardTracker& t, const image::Rgba8& frame, const PatchMatch& m,
                       const TickTransform& x, bool tracking, const PitchOutcome& pitch, TickTime now) {
  t.hold.lost = 0;
  t.search.accept(m, tracking);
  t.trend.accept(x.ratio);
  const TrackStatus status = m.score >= kLockedScore ? TrackStatus::locked : TrackStatus::holding;
  if (status == TrackStatus::locked)
    t.hold.holding_since.reset();
  else
    t.hold.hold(now);
  t.pan.accept(x.pan, board_reach(t.pitch.expected_pitch, x.pan.scale, frame.width, frame.height));
  const bool rebase = recuts_reference(t, m);
  if (rebase) rebaseline_reference(t, frame, m.offset_x, m.offset_y, {x.pan.scale, x.bx, x.by});
  const SmoothedPan& p = t.pan;
  t.diagnostics = {m.score,        x.pan.scale,    p.smoothed_scale, x.pan.tx, p.smoothed_tx, 0,
                   pitch.measured, pitch.expected, status,           rebase,   false,         false};
  return {status, p.smoothed_tx, p.smoothed_ty, p.smoothed_scale};
}

}  // namespace

TrackedPan track_tick(BoardTracker& t, const image::Rgba8& frame, TickTime now) {
  t.locked_frame = {};
  if (!t.reference || t.poisoned) return kNoPan;
  if (t.hold.lost >= kLostAfter) return lost_tick(t, frame, now);
  const LumaPatch* patch = cut_tick_patch(t, frame);
  if (!patch) return fail_tick(t, frame, now, {.clipped = true});
  // A tracking tick follows an accepted one; after a failed tick the board is searched for in the patch.
  const bool tracking = t.hold.lost == 0;
  const ReferencePair pair(*t.reference, t.patch_cut, *patch);
  const TickMatch found = find_match(t, pair, tracking);
  if (tracking && board_past_the_patch(t, found))
    if (auto pan = try_reacquire(t, frame, now)) return *pan;
  const PatchMatch& m = found.match;
  const TickTransform x = total_transform(t, m);
  bool rejected = refused(t, *patch, frame.width, m.score, x, tracking);
  const PitchOutcome pitch =
      check_pitch_when_due(t.pitch, patch->image, t.calibration.calib_fw, frame.width, x.pan, rejected);
  rejected = rejected || pitch.rejects;
  if (!rejected) rejected = below_lock_too_long(t.hold, m.score, now);
  if (pitch.poisons) return poison(t);
  if (!rejected) rejected = new_zoom_unconfirmed(t, *patch, frame.width, m, x);
  if (rejected) return fail_tick(t, frame, now, {m.score, x.pan.scale, x.pan.tx, pitch});
  return accept_tick(t, frame, m, x, tracking, pitch, now);
}

}  // namespace k7::board_track
