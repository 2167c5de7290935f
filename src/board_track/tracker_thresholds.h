#pragma once
// The board tracker's thresholds, each with the reason for its value, step by step (internal to the tracker).
#include <array>
#include <cstdint>
#include <numbers>

namespace k7::board_track::detail {

// ---- Scores of a match (correlation coefficients)
// ----------------------------------------------------------

// A match that locks the board: reported locked, and it may re-cut the reference.
inline constexpr float kLockedScore = 0.70f;
// Just below the lock: the score a match is capped to whose node or zoom is not certain (a retry rescued it,
// or it cannot be told from the node next to it), so that it is never reported locked nor re-cut.
inline constexpr float kBelowLockScore = 0.69f;
// Below this a match is no measure of the board at all: it is refused, and nothing in the patch is worth
// refining (the board is not there).
inline constexpr float kFloorScore = 0.45f;
// The least score of a match whose zoom the reference is re-cut at: a re-cut reference matches itself
// exactly, so the error of the match it was cut at stays in every later pan (a lock of 0.71 in a fast zoom
// left the route 0.3 cell off at rest until the next calibration).
inline constexpr float kRecutScore = 0.85f;
// An alignment that correlates below this at its coarser levels stops there (match_levels): a match that
// poor would score below the floor at full size too.
inline constexpr float kGiveUpScore = 0.30f;
// A retry, or a neighbouring node, replaces a match only when it scores this much better than it (not for
// the rounding of two alignments that found the same).
inline constexpr float kBetterBy = 0.005f;

// ---- Counts of ticks
// -----------------------------------------------------------------------------------------

// Failed ticks in a row after which the board is lost (status lost, only reacquisition runs).
inline constexpr std::uint32_t kLostAfter = 6;
// From this failed tick in a row on, a failed tick searches the whole frame at once.
inline constexpr std::uint32_t kReacquireFromFailed = 2;
// The last count of failed ticks at which the lost state still tries reacquisition; after it only a new
// calibration revives the tracker.
inline constexpr std::uint32_t kLastReacquireTick = 40;
// The accepted tick below the lock that makes this many in a row is refused: a fair match held longer is a
// board the tracker no longer follows.
inline constexpr std::uint32_t kLowScoreRunLimit = 9;

// ---- The tick's search
// ---------------------------------------------------------------------------------------

// The relative scale a tracking tick starts at, and the zoom retries try, stays within these: beyond them
// the alignment no longer converges on the board.
inline constexpr float kStartScaleMin = 0.5f, kStartScaleMax = 2.0f;
inline constexpr float kRetryScaleMin = 0.4f, kRetryScaleMax = 2.4f;
// The zoom retries of a poor match: the zooms of about one tick of a fast zoom out and in.
inline constexpr float kZoomRetryOut = 0.88f, kZoomRetryIn = 1.14f;
// The predicted change of the relative scale per tick stays within one tick of a fast zoom.
inline constexpr float kRelStepMin = 0.88f, kRelStepMax = 1.15f;
// A wide-search match more than this share of the scale away from the first match counts as a zoom retry's
// rescue: it may be the pattern's look-alike at that zoom.
inline constexpr float kRescueZoomShare = 0.06f;
// A divisor of the last scale is at least this (a scale is never near zero, but a division must not blow up).
inline constexpr float kScaleFloor = 0.05f;

// ---- The rejection tests
// -------------------------------------------------------------------------------------

// A tracking tick whose pan moved more than this share of the frame width since the last accepted tick is
// refused: no poll-to-poll motion of the board goes that far.
inline constexpr float kJumpShare = 0.18f;
// A tracking tick whose scale changed by more than this share is refused unless the pitch confirms it.
inline constexpr float kTrackingScaleJump = 0.35f;
// After a failed tick, a scale more than this share from the last is refused unless a steady zoom led there
// or the failed tick before found it as well, and the pitch confirms it.
inline constexpr float kRecoveringScaleJump = 0.25f;
// The failed tick before found the same scale when within this share of it.
inline constexpr float kFoundAgainShare = 0.02f;
// A steady zoom is this many accepted ticks in a row that zoomed the same way.
inline constexpr std::uint32_t kSteadyZoomTicks = 2;
// The total scale of a match the tracker takes: the calibration's zoom within these bounds.
inline constexpr float kMinTotalScale = 0.45f, kMaxTotalScale = 2.25f;

// ---- The zoom trend
// ------------------------------------------------------------------------------------------

// An accepted tick zoomed in (out) when its scale grew (shrank) by more than 3 % over the last one.
inline constexpr float kTrendGrowing = 1.03f, kTrendShrinking = 0.97f;

// ---- The pitch check
// -----------------------------------------------------------------------------------------

// Every fifth tick that reaches the rejection tests measures the node pitch (it costs more than the rest of
// a tick at rest).
inline constexpr std::uint32_t kPitchEvery = 5;
// The pitch range measured, pixels: from the smallest pitch of any zoom to this share of the frame width.
inline constexpr float kSmallestPitch = 16.0f;
inline constexpr float kLargestPitchShare = 0.09f;
// A measured pitch further than this share from the pitch the scale implies disagrees with the scale (in the
// periodic check of a tracked board; a re-lock and a lock at a new zoom need the pitch to confirm their
// scale, within 12 %).
inline constexpr float kPitchBand = 0.28f;
// A measured pitch further than this share suggests its scale to the next tick's zoom retries; a nearer one
// confirms the match.
inline constexpr float kPitchHintFrom = 0.10f;
// Checks in a row that disagree, or that measure no pitch, after which the tracker gives up.
inline constexpr std::uint32_t kMismatchesToPoison = 2;
inline constexpr std::uint32_t kMissesToPoison = 3;
// The pitch is checked only on frames within this share of the calibration frame's width (the pitch was
// measured at that size).
inline constexpr double kCalibWidthShare = 0.02;
// A match within this many pixels and this share of the scale of the one a check confirmed stands where the
// board stood then: it shows the same grid, and the check is not run again.
inline constexpr float kPitchHeldPixels = 0.5f;
inline constexpr float kPitchHeldScale = 0.001f;

// ---- Re-cutting the reference
// --------------------------------------------------------------------------------

// A locked match re-cuts the reference when its zoom changed by more than this share (at kRecutScore; and it
// is locked at all only where the pitch confirms its scale) ...
inline constexpr float kRecutZoomShare = 0.12f;
// ... or when it moved more than this share of the half-size from the reference's centre (else the window
// would soon show little of the board, and pitch checks on it would poison the tracker).
inline constexpr float kRecutShiftShare = 0.32f;

// ---- The node settling
// ---------------------------------------------------------------------------------------

// A match tells its node from the neighbouring ones when it correlates better than the same reference one
// pitch away by this much.
inline constexpr float kNodeMargin = 0.05f;
// Node steps tried at most before a match counts as ambiguous.
inline constexpr int kNodeMoves = 3;
// Below this pitch (pixels) the node settling is skipped: neighbouring nodes are no longer told apart.
inline constexpr float kLeastNodePitch = 4.0f;
// About this many samples a side compare neighbouring offsets well enough.
inline constexpr std::uint32_t kNodeProbeSamples = 128;
// A re-aligned match that stays within this share of a pitch of the match found the same node again.
inline constexpr float kSameNodeShare = 0.5f;

// ---- The reported pan
// ----------------------------------------------------------------------------------------

// Smoothing takes out the jitter of the match, never the board's motion: the reported pan moves by
// kSmoothing of the way towards the match, but never stays farther from it than kJitterBand pixels at the
// board's farthest node, so a board that moves or stops is followed at once (a step within the band is still
// smoothed, a bigger one is taken as measured less the band, and the rest then settles by kSmoothing).
inline constexpr float kSmoothing = 0.25f;
inline constexpr float kJitterBand = 1.5f;
// From the hub to a corner node of the 21-cell board, cells.
inline constexpr float kBoardReach = 10.5f * std::numbers::sqrt2_v<float>;

// ---- Reacquisition
// -------------------------------------------------------------------------------------------

// The frame is reduced by halvings until its larger side is below this, so that the wide search scores a few
// tens of thousands of offsets.
inline constexpr std::int64_t kReducedSideBelow = 257;
// A halving of the reference is made only while its smaller side is at least this (a smaller one no longer
// shows the board's pattern).
inline constexpr std::uint32_t kLeastHalvedSide = 48;
// The wide search's scales: the zoom the board may have changed by since the last lock.
inline constexpr std::array<float, 3> kWideScales{0.9f, 1.0f, 1.1f};
// A wide-search match below this is no board.
inline constexpr float kWideSearchFloor = 0.5f;
// The full-size verification's passes at most, and the score that ends them and that a re-lock needs.
inline constexpr int kVerifyPasses = 2;
inline constexpr float kRelockScore = 0.80f;
// A re-lock's scale is at most this share from the last accepted one.
inline constexpr float kRelockScaleJump = 0.25f;

}  // namespace k7::board_track::detail
