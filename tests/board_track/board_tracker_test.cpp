#include "board_track/board_tracker.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "board_track/geometry.h"
#include "board_track/test_images.h"

namespace k7::board_track {
namespace {

using testing::add_noise;
using testing::grey_frame;
using testing::texture;

constexpr std::uint32_t kW = 480, kH = 360;
constexpr float kCx = 240, kCy = 180;

// Texture with bright grid lines every 30 pixels: matchable and with a measurable pitch.
float board(double x, double y) {
  return 0.8f * texture(x, y) + 60.0f * testing::soft_lattice(30)(x, y);
}

// A pattern that repeats itself under a zoom of 1.14 about the centre, over a texture that does not.
float self_similar(double x, double y) {
  const double r = std::max(std::hypot(x - kCx, y - kCy), 20.0);
  return float(128 + 60 * std::tanh(4 * std::sin(2 * M_PI * std::log(r) / std::log(1.14))) +
               1.7 * (texture(x, y) - 128));
}

// The board's texture zoomed by `texture_zoom` about the centre under grid lines of this strength every 30
// pixels: at a zoom other than 1, another board where the tracked one was (a board change keeps the pose and
// the grid), whose texture the reference matches at that zoom while the grid's pitch says the board has not
// zoomed.
auto texture_zoomed_board(double texture_zoom, float grid) {
  return [texture_zoom, grid](double x, double y) {
    return 0.8f * texture((x - kCx) / texture_zoom + kCx, (y - kCy) / texture_zoom + kCy) +
           grid * testing::soft_lattice(30)(x, y);
  };
}

template <class F>
image::Rgba8 view(F f, double dx = 0, double dy = 0, double s = 1) {
  return grey_frame(kW, kH, f, dx, dy, s, kCx, kCy);
}

// Ticks ten a second, the pace of the polls that the tracker's counts of ticks were made for.
TickTime poll_time() {
  static TickTime now{};
  return now += std::chrono::milliseconds(100);
}

TrackedPan poll_tick(BoardTracker& t, const image::Rgba8& frame) {
  return track_tick(t, frame, poll_time());
}

BoardTracker calibrated(const image::Rgba8& frame) {
  BoardTracker t;
  EXPECT_TRUE(calibrate_tracker(t, frame,
                                {.center_x = std::int32_t(kCx),
                                 .center_y = std::int32_t(kCy),
                                 .requested_half = 96,
                                 .anchor_x = kCx,
                                 .anchor_y = kCy}));
  return t;
}

void expect_pan(const TrackedPan& pan, TrackStatus status, float tx, float ty, float scale) {
  EXPECT_EQ(pan.status, status);
  EXPECT_FLOAT_EQ(pan.translate_x, tx);
  EXPECT_FLOAT_EQ(pan.translate_y, ty);
  EXPECT_FLOAT_EQ(pan.scale, scale);
}

TEST(CalibrateTracker, HalfSizeCentreAndRefusal) {
  const struct {
    std::uint32_t w, h;
    std::int32_t cx, cy, requested, half;
    float centre_x, centre_y;
  } cases[] = {
      {480, 360, 240, 180, 560, 179, 240, 180},  // bounded by the frame height
      {480, 360, 240, 180, 20, 48, 240, 180},    // at least 48
      {480, 360, 10, 350, 96, 96, 96, 264},      // the window centre is clamped so the window fits
      {48, 48, 0, 0, 96, 24, 24, 24},
  };
  for (const auto& c : cases) {
    BoardTracker t;
    ASSERT_TRUE(calibrate_tracker(t, image::Rgba8(c.w, c.h),
                                  {.center_x = c.cx,
                                   .center_y = c.cy,
                                   .requested_half = c.requested,
                                   .anchor_x = 1.5f,
                                   .anchor_y = 2.5f}));
    EXPECT_EQ(t.calibration.half, c.half);
    ASSERT_TRUE(t.reference);
    EXPECT_EQ(t.reference->patch.image.width, std::uint32_t(2 * c.half));
    EXPECT_EQ(t.reference->patch.center_x, c.centre_x);
    EXPECT_EQ(t.reference->patch.center_y, c.centre_y);
    EXPECT_EQ(t.calibration.calib_fw, c.w);
    EXPECT_EQ(t.calibration.anchor_y, 2.5f);
  }
  BoardTracker t;
  EXPECT_FALSE(
      calibrate_tracker(t, image::Rgba8(47, 480), {.center_x = 20, .center_y = 20, .requested_half = 96}));
  EXPECT_EQ(t, BoardTracker{});
}

TEST(TrackTick, UncalibratedOrPoisonedChangesNothing) {
  BoardTracker fresh;
  expect_pan(poll_tick(fresh, view(board)), TrackStatus::lost, 0, 0, 1);
  EXPECT_EQ(fresh, BoardTracker{});
  BoardTracker poisoned = calibrated(view(board));
  poisoned.poisoned = true;
  const BoardTracker before = poisoned;
  expect_pan(poll_tick(poisoned, view(board, 5, 0)), TrackStatus::lost, 0, 0, 1);
  EXPECT_EQ(poisoned, before);
}

TEST(TrackTick, FirstAcceptedTickReportsTheRawMatch) {
  BoardTracker t = calibrated(view(board));
  const TrackedPan pan = poll_tick(t, view(board, 5, -3, 1.04));
  EXPECT_EQ(pan.status, TrackStatus::locked);
  EXPECT_NEAR(pan.translate_x, 5, 0.05);
  EXPECT_NEAR(pan.translate_y, -3, 0.05);
  EXPECT_NEAR(pan.scale, 1.04, 0.001);
  EXPECT_EQ(pan.translate_x, t.diagnostics.raw_tx);
  EXPECT_EQ(pan.scale, t.diagnostics.raw_scale);
  EXPECT_EQ(t.diagnostics.pan_tx, t.diagnostics.raw_tx);
  EXPECT_FALSE(t.diagnostics.rejected);
  EXPECT_FALSE(t.diagnostics.rebaselined);
  EXPECT_EQ(t.diagnostics.measured_pitch, -1.0f);
}

TEST(TrackTick, SmoothingTakesOutJitterButFollowsMotion) {
  // On the calibration frame itself the match is exact: t = (0, 0), S = 1. The pan moves a quarter of the way
  // from the last one towards it, but lags it by at most 1.5 px at the board's farthest node: the frame's
  // diagonal (600 px) without a known pitch, else the board's corner (14.85 cells at the pitch).
  const struct {
    float previous_x, previous_scale, expected_pitch;
    float expected_x, expected_scale;
  } cases[] = {
      {-1.0f, 1.0f, 0, -0.75f, 1.0f},  // jitter: smoothed
      {-14.9f, 1.0f, 0, -1.5f, 1.0f},  // motion: followed to within the band
      {-15.0f, 1.0f, 0, -1.5f, 1.0f},
      {0.0f, 1.001f, 0, 0.0f, 1.00075f},  // 0.45 px at 600 px
      {0.0f, 1.01f, 0, 0.0f, 1.0025f},    // 4.5 px: a third of it kept
      {0.0f, 1.01f, 30, 0.0f, 1.0f + 0.0075f * 1.5f / (0.0075f * 445.477f)},
      {-1.0f, 1.002f, 0, -0.75f * 1.5f / 1.65f, 1.0f + 0.0015f * 1.5f / 1.65f},  // both add up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.previous_x << ", " << c.previous_scale << ", " << c.expected_pitch);
    BoardTracker t = calibrated(view(board));
    t.pitch.expected_pitch = c.expected_pitch;
    t.pan.smoothed_valid = true;
    t.pan.smoothed_tx = c.previous_x;
    t.pan.smoothed_ty = 0;
    t.pan.smoothed_scale = c.previous_scale;
    const TrackedPan pan = poll_tick(t, view(board));
    EXPECT_EQ(pan.status, TrackStatus::locked);
    EXPECT_NEAR(pan.translate_x, c.expected_x, 1e-4);
    EXPECT_NEAR(pan.translate_y, 0, 1e-4);
    EXPECT_NEAR(pan.scale, c.expected_scale, 1e-6);
    EXPECT_EQ(t.diagnostics.raw_tx, 0.0f);
  }
}

TEST(TrackTick, LargeOffsetRebaselinesTheReference) {
  BoardTracker t = calibrated(view(board));
  const image::Rgba8 moved = view(board, 38, 0);
  const TrackedPan first = poll_tick(t, moved);
  EXPECT_EQ(first.status, TrackStatus::locked);
  EXPECT_TRUE(t.diagnostics.rebaselined);
  EXPECT_EQ(t.reference->patch.center_x, kCx + 38);
  EXPECT_EQ(t.search.search_offset_x, 0.0f);
  EXPECT_NEAR(t.transform.cum_bx, 38, 0.05);
  const TrackedPan second = poll_tick(t, moved);
  EXPECT_EQ(second.status, TrackStatus::locked);
  EXPECT_NEAR(second.translate_x, 38, 0.05);
  EXPECT_FALSE(t.diagnostics.rebaselined);
}

TEST(TrackTick, FairLockRecutsTheReferenceForAMoveButNotForAZoom) {
  // Noise brings the match to a score of about 0.75-0.8: locked. A board 38 px away is re-cut there (else the
  // window would lose it); a zoom of 15 % is not (a re-cut would keep the match's zoom error for good), and
  // the next clear match re-cuts it.
  const struct {
    double dx, zoom;
    float noise;
    bool recut;
  } cases[] = {{38, 1, 0.4f, true}, {0, 1.15, 0.5f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << " px, zoom " << c.zoom);
    BoardTracker t = calibrated(view(board));
    image::Rgba8 noisy = view(board, c.dx, 0, c.zoom);
    add_noise(noisy, c.noise);
    EXPECT_EQ(poll_tick(t, noisy).status, TrackStatus::locked);
    ASSERT_GE(t.diagnostics.ncc, 0.70f);
    ASSERT_LT(t.diagnostics.ncc, 0.85f);
    EXPECT_EQ(t.diagnostics.rebaselined, c.recut);
    if (c.recut) continue;
    EXPECT_EQ(t.transform.cum_a, 1.0f);
    EXPECT_NEAR(t.search.rel_scale, 1.15, 0.002);
    EXPECT_EQ(poll_tick(t, view(board, 0, 0, 1.15)).status, TrackStatus::locked);
    EXPECT_TRUE(t.diagnostics.rebaselined);
    EXPECT_NEAR(t.transform.cum_a, 1.15, 0.002);
  }
}

TEST(TrackTick, ZoomThePitchDoesNotConfirmIsNeitherLockedNorRecut) {
  // A lock at a zoom of 1.26 or 0.8 on another board whose grid has not zoomed is refused (held) and the
  // reference is not re-cut there; the same zoom of the whole board is locked and re-cut.
  constexpr float kGrid = 50;
  const auto tracked = texture_zoomed_board(1, kGrid);
  for (const double zoom : {1.26, 0.8}) {
    for (const bool whole_board : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "zoom " << zoom << (whole_board ? ", the whole board" : ", another board"));
      BoardTracker t = calibrated(view(tracked));
      t.pitch.expected_pitch = 30;
      ASSERT_EQ(poll_tick(t, view(tracked)).status, TrackStatus::locked);
      const TrackedPan pan =
          poll_tick(t, whole_board ? view(tracked, 0, 0, zoom) : view(texture_zoomed_board(zoom, kGrid)));
      ASSERT_NEAR(t.diagnostics.raw_scale, zoom, 0.02 * zoom);
      ASSERT_GE(t.diagnostics.ncc, 0.75f);
      if (whole_board) {
        EXPECT_EQ(pan.status, TrackStatus::locked);
        EXPECT_TRUE(t.diagnostics.rebaselined);
        EXPECT_NEAR(t.transform.cum_a, zoom, 0.01 * zoom);
      } else {
        expect_pan(pan, TrackStatus::holding, 0, 0, 1);
        EXPECT_TRUE(t.diagnostics.rejected);
        EXPECT_EQ(t.transform.cum_a, 1.0f);
      }
    }
  }
}

TEST(TrackTick, RescuedMatchIsCappedBelowLocked) {
  // The first match settles on the pattern's self-similar alias at scale 1 with a poor score; the 1.14 retry
  // finds the true zoom and scores about 0.9, but the tick still reports holding.
  BoardTracker t = calibrated(view(self_similar));
  image::Rgba8 zoomed = view(self_similar, 0, 0, 1.14);
  add_noise(zoomed, 0.7f);
  const TrackedPan pan = poll_tick(t, zoomed);
  EXPECT_EQ(pan.status, TrackStatus::holding);
  EXPECT_EQ(t.diagnostics.ncc, 0.69f);
  EXPECT_NEAR(t.diagnostics.raw_scale, 1.14, 0.002);
  EXPECT_FALSE(t.diagnostics.rejected);
}

TEST(TrackTick, NodeThatCannotBeToldFromItsNeighboursIsNotLocked) {
  // On a bare lattice every node matches as well as its neighbours: the tick is accepted but not locked, and
  // the reference is not re-cut there. With texture over the lattice the node is told apart and locked.
  const auto bare = [](double x, double y) { return 40.0f + 160.0f * testing::soft_lattice(30)(x, y); };
  const struct {
    float (*pattern)(double, double);
    TrackStatus status;
  } cases[] = {{+bare, TrackStatus::holding}, {board, TrackStatus::locked}};
  for (const auto& c : cases) {
    BoardTracker t = calibrated(view(c.pattern));
    t.pitch.expected_pitch = 30;
    const TrackedPan pan = poll_tick(t, view(c.pattern, 6, -4));
    EXPECT_EQ(pan.status, c.status);
    EXPECT_FALSE(t.diagnostics.rejected);
    EXPECT_FALSE(t.diagnostics.rebaselined);
  }
}

TEST(TrackTick, NinthLowScoreTickIsRejected) {
  BoardTracker t = calibrated(view(board));
  image::Rgba8 noisy = view(board);
  add_noise(noisy, 0.9f);
  for (int tick = 1; tick <= 8; ++tick) {
    EXPECT_EQ(poll_tick(t, noisy).status, TrackStatus::holding) << tick;
    ASSERT_LT(t.diagnostics.ncc, 0.70f);
    ASSERT_GE(t.diagnostics.ncc, 0.45f);
    EXPECT_FALSE(t.diagnostics.rejected);
    EXPECT_EQ(t.hold.low_score_run, std::uint32_t(tick));
  }
  EXPECT_EQ(poll_tick(t, noisy).status, TrackStatus::holding);
  EXPECT_TRUE(t.diagnostics.rejected);
  EXPECT_EQ(t.hold.lost, 1u);
  EXPECT_EQ(t.hold.low_score_run, 0u);
}

TEST(TrackTick, ClippedTicksHoldThenLose) {
  BoardTracker t = calibrated(view(board));
  t.pan.smoothed_valid = true;
  t.pan.smoothed_tx = 3;
  t.pan.smoothed_ty = 4;
  t.pan.smoothed_scale = 1.1f;
  const image::Rgba8 small(150, 150);
  for (std::uint32_t lost = 1; lost <= 6; ++lost) {
    const TrackStatus status = lost < 6 ? TrackStatus::holding : TrackStatus::lost;
    expect_pan(poll_tick(t, lost == 3 ? image::Rgba8(0, 0) : small), status, 3, 4, 1.1f);
    EXPECT_EQ(t.diagnostics,
              (TickDiagnostics{-1, 1.1f, 1.1f, 3, 3, lost, -1, -1, status, false, true, false}));
  }
  EXPECT_EQ(t.pitch.pitch_tick, 0u);  // clipped ticks do not count towards the pitch check
  expect_pan(poll_tick(t, small), TrackStatus::lost, 0, 0, 1);
  EXPECT_EQ(t.hold.lost, 7u);
}

TEST(TrackTick, HoldsTheBoardForASecondAtMost) {
  // Ticks 300 ms apart that do not lock: window past the frame (clipped), or a match below the lock (noise).
  // The board is held (status holding, the last pan) for less than a second from the first of them, then lost
  // (the count of failed ticks at six, so that only the lost state's reacquisition runs next),
  // whatever the count of ticks; a locked tick in between starts the second afresh.
  image::Rgba8 noisy = view(board);
  add_noise(noisy, 0.9f);
  const image::Rgba8 clear = view(board), small(150, 150);
  using std::chrono::milliseconds;
  constexpr TrackStatus H = TrackStatus::holding, L = TrackStatus::locked, X = TrackStatus::lost;
  const struct {
    const char* name;
    std::vector<std::pair<int, const image::Rgba8*>> ticks;  // ms, frame
    std::vector<TrackStatus> statuses;
  } cases[] = {
      {"clipped",
       {{0, &small}, {300, &small}, {600, &small}, {900, &small}, {1200, &small}},
       {H, H, H, H, X}},
      {"below the lock",
       {{0, &noisy}, {300, &noisy}, {600, &noisy}, {900, &noisy}, {1000, &noisy}},
       {H, H, H, H, X}},
      {"locked between",
       {{0, &small}, {600, &small}, {900, &clear}, {1200, &small}, {1800, &small}, {2200, &small}},
       {H, H, L, H, H, X}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardTracker t = calibrated(clear);
    const TickTime start = TickTime{} + std::chrono::hours(2);
    TrackedPan before{};
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "at " << c.ticks[i].first << " ms");
      const TrackedPan pan = track_tick(t, *c.ticks[i].second, start + milliseconds(c.ticks[i].first));
      EXPECT_EQ(pan.status, c.statuses[i]);
      EXPECT_EQ(t.diagnostics.status, c.statuses[i]);
      if (c.statuses[i] == TrackStatus::lost) {
        EXPECT_EQ(t.hold.lost, 6u);
        EXPECT_TRUE(t.diagnostics.rejected);
        expect_pan(pan, TrackStatus::lost, before.translate_x, before.translate_y,
                   before.scale);  // the held pan
      }
      before = pan;
    }
    EXPECT_EQ(track_tick(t, small, start + milliseconds(c.ticks.back().first + 100)).status,
              TrackStatus::lost);
    EXPECT_EQ(t.hold.lost, 7u);
  }
}

TEST(TrackTick, LostTrackerReacquiresAtEvenCountsOrAfterAPauseUpToForty) {
  // Ten ticks a second (the last try 100 ms before): only the ticks that bring the count to an even number
  // up to 40 try. Slower ticks (the last try 200 ms before or more, or none yet) try at every count up to 40.
  const image::Rgba8 frame = view(board);
  const BoardTracker base = calibrated(frame);
  const TickTime now = TickTime{} + std::chrono::hours(1);
  const struct {
    std::optional<std::chrono::milliseconds> since_last_try;
    bool every_count;
  } cases[] = {{std::chrono::milliseconds(100), false},
               {std::chrono::milliseconds(199), false},
               {std::chrono::milliseconds(200), true},
               {std::nullopt, true}};
  for (const auto& c : cases) {
    for (std::uint32_t lost = 6; lost <= 42; ++lost) {
      SCOPED_TRACE(::testing::Message() << lost << " failed, the last try "
                                        << (c.since_last_try ? c.since_last_try->count() : -1) << " ms before");
      BoardTracker t = base;
      t.hold.lost = lost;
      if (c.since_last_try) t.hold.last_reacquire = now - *c.since_last_try;
      const bool attempt = ((lost + 1) % 2 == 0 || c.every_count) && lost + 1 <= 40;
      const TrackedPan pan = track_tick(t, frame, now);
      EXPECT_EQ(pan.status, attempt ? TrackStatus::locked : TrackStatus::lost);
      EXPECT_EQ(t.hold.lost, attempt ? 0u : lost + 1);
      if (attempt) {
        EXPECT_NEAR(pan.translate_x, 0, 0.05);
        EXPECT_NEAR(pan.scale, 1, 0.001);
        EXPECT_TRUE(t.diagnostics.rebaselined);
        EXPECT_EQ(t.hold.last_reacquire, now);
      } else {
        EXPECT_EQ(t.diagnostics, base.diagnostics);
      }
    }
  }
}

TEST(ReacquireBoard, FindsTheMovedBoardOrLeavesTheTrackerAlone) {
  BoardTracker t = calibrated(view(board));
  const auto pan = reacquire_board(t, view(board, -110, 70, 1.05));
  ASSERT_TRUE(pan);
  EXPECT_EQ(pan->status, TrackStatus::locked);
  EXPECT_NEAR(pan->translate_x, -110, 0.3);
  EXPECT_NEAR(pan->translate_y, 70, 0.3);
  EXPECT_NEAR(pan->scale, 1.05, 0.002);
  EXPECT_EQ(t.pan.last_tx, pan->translate_x);
  EXPECT_EQ(t.hold.lost, 0u);

  BoardTracker untouched = calibrated(view(board));
  untouched.hold.lost = 3;
  const BoardTracker before = untouched;
  image::Rgba8 flat(kW, kH);
  EXPECT_FALSE(reacquire_board(untouched, flat));
  EXPECT_FALSE(reacquire_board(untouched, image::Rgba8(150, 400)));  // no window fits
  EXPECT_EQ(untouched, before);
}

TEST(ReacquireBoard, RefusesAZoomThePitchDoesNotConfirm) {
  // Another board, moved, whose texture the reference matches at a zoom of 0.85 (above the re-lock's score,
  // under fainter grid lines) while its grid has not zoomed: not re-locked, and the tracker is left alone.
  // The same zoom of the whole board re-locks.
  constexpr float kGrid = 45;
  constexpr double kZoom = 0.85;
  const auto tracked = texture_zoomed_board(1, kGrid);
  BoardTracker t = calibrated(view(tracked));
  t.pitch.expected_pitch = 30;
  t.hold.lost = 6;
  const BoardTracker before = t;
  EXPECT_FALSE(reacquire_board(t, view(texture_zoomed_board(kZoom, kGrid), -60, 40)));
  EXPECT_EQ(t, before);
  const auto pan = reacquire_board(t, view(tracked, -60, 40, kZoom));
  ASSERT_TRUE(pan);
  EXPECT_EQ(pan->status, TrackStatus::locked);
  EXPECT_NEAR(pan->scale, kZoom, 0.005);
}

TEST(TrackTick, RecoveringZoomNeedsATrendAndThePitch) {
  const image::Rgba8 start = view(board);
  const GridPitch pitch = measure_grid_pitch(calibrated(start).reference->patch.image, 16, 0.09f * kW);
  ASSERT_TRUE(pitch.found);
  for (const std::uint32_t trend : {2u, 1u}) {
    SCOPED_TRACE(trend);
    BoardTracker t = calibrated(start);
    t.pitch.expected_pitch = pitch.pitch;
    t.hold.lost = 1;
    t.trend.trend_count = trend;
    t.trend.trend_dir = 1;
    const TrackedPan pan = poll_tick(t, view(board, 0, 0, 1.3));
    if (trend == 2) {
      EXPECT_EQ(pan.status, TrackStatus::locked);
      EXPECT_NEAR(pan.scale, 1.3, 0.003);
    } else {
      expect_pan(pan, TrackStatus::holding, 0, 0, 1);
      EXPECT_TRUE(t.diagnostics.rejected);
      EXPECT_NEAR(t.diagnostics.raw_scale, 1.3, 0.003);
    }
  }
}

TEST(TrackTick, PitchChecksPoisonTheTracker) {
  const struct {
    const char* name;
    float (*content)(double, double);
    float expected_pitch;
    std::uint32_t calib_fw;
    int poisoned_at;  // 0: never within 15 ticks
  } cases[] = {
      {"two mismatches", board, 45, kW, 10},
      {"three unmeasurable", [](double x, double y) { return texture(x, y); }, 30, kW, 15},
      {"other frame width", board, 45, 600, 0},
      {"no expected pitch", board, 0, kW, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const image::Rgba8 frame = view(c.content);
    BoardTracker t = calibrated(frame);
    t.pitch.expected_pitch = c.expected_pitch;
    t.calibration.calib_fw = c.calib_fw;
    for (int tick = 1; tick <= 15; ++tick) {
      const TrackedPan pan = poll_tick(t, frame);
      ASSERT_EQ(t.poisoned, c.poisoned_at != 0 && tick >= c.poisoned_at) << tick;
      if (tick == c.poisoned_at) {
        expect_pan(pan, TrackStatus::lost, 0, 0, 1);
        EXPECT_TRUE(t.diagnostics.poisoned);
        EXPECT_FALSE(t.pan.smoothed_valid);
      }
    }
  }
}

// The board with a glow of radius 12 at (300, 220) that pulses from tick to tick (four steps).
auto glowing_board(int tick) {
  return [tick](double x, double y) {
    const double d = std::hypot(x - 300, y - 220) / 12;
    return board(x, y) + (d < 1 ? float(6 * (tick % 4) * (1 - d * d)) : 0.0f);
  };
}

// A due pitch check measures a board that stands where the last check confirmed its pitch only once: its
// frames (a pulsing glow apart) show the same grid. Moved by a pixel, the board is measured again when the
// next check falls due; and a check that did not confirm the pitch leaves the next one due as usual.
TEST(TrackTick, PitchConfirmedWhereTheMatchStandsIsNotMeasuredAgain) {
  const image::Rgba8 start = view(board);
  const GridPitch pitch = measure_grid_pitch(calibrated(start).reference->patch.image, 16, 0.09f * kW);
  ASSERT_TRUE(pitch.found);
  BoardTracker t = calibrated(start);
  t.pitch.expected_pitch = pitch.pitch;
  std::vector<int> measured;  // the ticks that measured the pitch
  for (int tick = 1; tick <= 20; ++tick) {
    const auto glowing = glowing_board(tick);
    ASSERT_EQ(poll_tick(t, view(glowing, tick > 12 ? 1.0 : 0.0, 0)).status, TrackStatus::locked) << tick;
    if (t.diagnostics.measured_pitch != -1.0f) measured.push_back(tick);
  }
  EXPECT_EQ(measured, (std::vector<int>{5, 15}));
  EXPECT_TRUE(t.pitch.confirmed_at);

  BoardTracker off = calibrated(start);
  off.pitch.expected_pitch =
      pitch.pitch * 1.2f;  // measured within the band but not within a tenth: a zoom hint
  for (int tick = 1; tick <= 10; ++tick) (void)poll_tick(off, start);
  EXPECT_NE(off.diagnostics.measured_pitch, -1.0f);
  EXPECT_FALSE(off.pitch.confirmed_at);
}

TEST(TrackTick, AnswersAsWithItsPatchCutAfreshAndConvertsOnlyWhatChanged) {
  // A glow that pulses on the board at rest, then a glide far enough for the reference to be re-cut, and rest
  // again: a tracker whose ticks cut their patch from nothing answers each tick the same, bit for bit.
  const image::Rgba8 start = view(board);
  const GridPitch pitch = measure_grid_pitch(calibrated(start).reference->patch.image, 16, 0.09f * kW);
  ASSERT_TRUE(pitch.found);
  BoardTracker kept = calibrated(start);
  kept.pitch.expected_pitch = pitch.pitch;
  BoardTracker fresh = kept;
  const std::uint32_t rows = kept.reference->patch.image.height;
  bool rebaselined = false;
  for (int tick = 1; tick <= 24; ++tick) {
    SCOPED_TRACE(tick);
    const double dx = tick <= 8 ? 0.0 : std::min(8.0 * (tick - 8), 40.0);
    const auto glowing = glowing_board(tick);
    const image::Rgba8 frame = view(glowing, dx, 0);
    fresh.patch_cut = {};
    const TickTime now = poll_time();
    const TrackedPan a = track_tick(kept, frame, now), b = track_tick(fresh, frame, now);
    EXPECT_EQ(a, b);
    EXPECT_EQ(kept, fresh);
    EXPECT_EQ(kept.diagnostics, fresh.diagnostics);
    EXPECT_EQ(a.status, TrackStatus::locked);
    rebaselined = rebaselined || kept.diagnostics.rebaselined;
    // At rest only the glow's rows are converted again.
    if (tick > 1 && tick <= 8) {
      EXPECT_LE(kept.patch_cut.rows_converted(), 24u);
    } else if (tick == 1) {
      EXPECT_EQ(kept.patch_cut.rows_converted(), rows);
    }
  }
  EXPECT_TRUE(rebaselined);
}

}  // namespace
}  // namespace k7::board_track
