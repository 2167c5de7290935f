// The board tracker on rendered sequences: steady pan and zoom, a fast zoom, a jump, and the board leaving
// the view and coming back. Frames are 960 × 1032 (interface scale 0.5, pitch 28, tracker half-size 280); lit
// nodes adjoin in clusters as along a build's paths, which the tracker's periodic pitch check relies on.
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "board_track/board_tracker.h"
#include "board_track/geometry.h"
#include "scene/board_sequences.h"

namespace k7::board_track {
namespace {

struct Tick {
  chrome::BoardPan pan;
  TickDiagnostics diagnostics;
  double true_tx = 0, true_ty = 0, true_scale = 1;
  double error_px() const { return std::hypot(pan.translate_x - true_tx, pan.translate_y - true_ty); }
  double error_scale() const { return std::abs(pan.scale / true_scale - 1); }
};

// Calibrates on the path's first frame as the calibration command does (hub estimate as the window centre,
// measured pitch as the expected pitch; the true hub as the anchor, so the true pan is the hub's motion and
// the zoom ratio) and steps the tracker through the rest.
std::vector<Tick> run(const scene::BoardPath& path) {
  scene::SceneSpec scene_spec;
  scene_spec.width = 960;
  scene_spec.height = 1032;
  scene_spec.lit_pattern = scene::LitPattern::clustered;
  const scene::Scene first = scene::render_path_frame(scene_spec, path, 0);
  const scene::BoardTruth b0 = *first.board;
  const HubEstimate hub = locate_hub_in_frame(first.frame);
  const GridPhase grid = detect_grid_phase(first.frame, hub.hub_x, hub.hub_y, 280);
  EXPECT_TRUE(grid.found);
  BoardTracker t;
  EXPECT_TRUE(init_tracker(t, first.frame, hub.hub_x, hub.hub_y, 280, float(b0.hub_x), float(b0.hub_y)));
  t.expected_pitch = std::max(grid.pitch, 0.0f);
  std::vector<Tick> ticks;
  for (std::size_t i = 1; i < path.poses.size(); ++i) {
    const scene::Scene s = scene::render_path_frame(scene_spec, path, i);
    Tick tick;
    tick.pan = track_tick(t, s.frame);
    tick.diagnostics = t.diagnostics;
    tick.true_tx = s.board->hub_x - b0.hub_x;
    tick.true_ty = s.board->hub_y - b0.hub_y;
    tick.true_scale = s.board->zoom / b0.zoom;
    ticks.push_back(tick);
  }
  return ticks;
}

void summarise(const scene::BoardPath& path, const std::vector<Tick>& ticks, std::size_t from) {
  double px = 0, sc = 0;
  for (std::size_t i = from; i < ticks.size(); ++i) {
    px = std::max(px, ticks[i].error_px());
    sc = std::max(sc, ticks[i].error_scale());
  }
  std::printf("%s: %zu frames, from frame %zu: largest error %.2f px, %.2f %% scale\n", path.name.c_str(),
              ticks.size() + 1, from + 1, px, 100 * sc);
}

void expect_close(const std::vector<Tick>& ticks, std::size_t from, std::size_t to, double px = 2.0) {
  for (std::size_t i = from; i < to; ++i) {
    SCOPED_TRACE(::testing::Message() << "frame " << i + 1);
    EXPECT_EQ(ticks[i].pan.anchor_count, 2u);
    EXPECT_LE(ticks[i].error_px(), px);
    EXPECT_LE(ticks[i].error_scale(), 0.01);
  }
}

TEST(TrackingSequence, SteadyPanAndZoomStaysLocked) {
  const scene::BoardPath path = scene::steady_pan_path(220, 0.5);
  const std::vector<Tick> ticks = run(path);
  summarise(path, ticks, 0);
  expect_close(ticks, 0, ticks.size());
  EXPECT_FALSE(ticks.back().diagnostics.poisoned);
}

TEST(TrackingSequence, FastZoomKeepsUp) {
  const scene::BoardPath path = scene::fast_zoom_path(60, 0.5);
  const std::vector<Tick> ticks = run(path);
  summarise(path, ticks, 40);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "frame " << i + 1);
    EXPECT_GE(ticks[i].pan.anchor_count, 1u);
    EXPECT_NEAR(ticks[i].diagnostics.raw_scale, ticks[i].true_scale, 0.01 * ticks[i].true_scale);
  }
  expect_close(ticks, 40, ticks.size());  // once the smoothing has caught up
}

TEST(TrackingSequence, JumpIsFollowed) {
  // The board jumps by about one pitch at frame 40: the local match settles on the neighbouring node with a
  // poor score (holding), the ninth such tick is rejected, the coarse search of the next tick finds the board
  // again.
  const scene::BoardPath path = scene::jump_path(80, 0.5);
  const std::vector<Tick> ticks = run(path);
  summarise(path, ticks, 64);
  expect_close(ticks, 0, 38);
  std::size_t rejected = 0;
  for (std::size_t i = 39; i < 50; ++i) {
    EXPECT_GE(ticks[i].pan.anchor_count, 1u) << i;
    if (ticks[i].diagnostics.rejected) rejected = i;
    if (rejected == 0) {
      EXPECT_LT(ticks[i].diagnostics.ncc, 0.70f) << i;
    }
  }
  EXPECT_EQ(rejected, 39u + 8) << "the ninth low-score tick";
  expect_close(ticks, 64, ticks.size());  // after the smoothing has caught up
}

TEST(TrackingSequence, LeavesAndIsReacquired) {
  const scene::BoardPath path = scene::leave_and_return_path(80, 0.5);
  const std::vector<Tick> ticks = run(path);
  summarise(path, ticks, 45);
  // Out of view: the tracker holds for fewer than six failed ticks, then reports lost.
  std::size_t first_failure = ticks.size();
  for (std::size_t i = 0; i < ticks.size(); ++i)
    if (ticks[i].diagnostics.rejected) {
      first_failure = i;
      break;
    }
  ASSERT_LT(first_failure, 20u);
  for (std::size_t i = first_failure; i < first_failure + 5; ++i)
    EXPECT_EQ(ticks[i].pan.anchor_count, 1u) << i;
  EXPECT_EQ(ticks[first_failure + 5].pan.anchor_count, 0u);
  EXPECT_EQ(ticks[25].pan.anchor_count, 0u);  // away
  // Back at rest from frame 38: reacquired and locked on the board (not on a neighbouring node).
  expect_close(ticks, 45, ticks.size(), 7.0);
}

}  // namespace
}  // namespace k7::board_track
