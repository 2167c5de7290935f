// Calibration geometry on rendered Paragon screens: the default view is measured to within a pitch and 3 %,
// and the views calibration must refuse are told apart by the same measurements the calibration command
// decides on.
#include <cmath>

#include <gtest/gtest.h>

#include "board_track/geometry.h"
#include "scene/board_sequences.h"

namespace k7::board_track {
namespace {

enum class Verdict { calibrates, no_board, partial, no_grid, zoomed_out, several_boards, no_edges };

struct Measured {
  HubEstimate hub;
  GridPhase grid;
  BoardSpans spans;
  Verdict verdict = Verdict::calibrates;
};

// The measurements in the calibration command's order, with its acceptance tests.
Measured measure(const image::Rgba8& frame, std::int32_t half, bool starter = false) {
  Measured m;
  m.hub = locate_hub_in_frame(frame);
  if (m.hub.strength < 4.0f) return m.verdict = Verdict::no_board, m;
  if (m.hub.partial) return m.verdict = Verdict::partial, m;
  m.grid = detect_grid_phase(frame, m.hub.hub_x, m.hub.hub_y, half);
  if (!m.grid.found) return m.verdict = Verdict::no_grid, m;
  const float r = m.grid.pitch / float(std::max(frame.width, 1u));
  if (r < 0.013f || r > 0.08f) return m.verdict = Verdict::zoomed_out, m;
  if (float(m.hub.region_width) > 33 * m.grid.pitch || float(m.hub.region_height) > 33 * m.grid.pitch)
    return m.verdict = Verdict::several_boards, m;
  m.spans = check_board_spans(
      calibrate_board_geometry(frame, m.grid.pitch, m.hub.peak_x, m.hub.peak_y, m.hub.region_width, starter),
      frame_to_luma(frame), m.grid, m.hub);
  if (!m.spans.x_found && float(m.hub.region_width) / m.grid.pitch > 22.0f)
    m.verdict = Verdict::several_boards;
  else if (!m.spans.x_found || ((starter || !m.spans.y_found) &&
                                !measure_face_middle(frame_to_luma(frame), m.grid.pitch, m.hub.hub_y)))
    m.verdict = Verdict::no_edges;
  return m;
}

TEST(CalibrationScene, DefaultViewMeasuresHubPitchAndSpans) {
  // The default view, and the board seen at half the frame size.
  for (const std::uint32_t size : {1u, 2u}) {
    scene::SceneSetup scene_setup;
    scene_setup.width /= size;
    scene_setup.height /= size;
    const scene::Scene s = scene::render_scene(scene_setup);
    const scene::BoardTruth& b = *s.board;
    const Measured m = measure(s.frame, std::int32_t(560 / size));
    ASSERT_EQ(m.verdict, Verdict::calibrates);
    EXPECT_LE(std::hypot(m.hub.hub_x - b.hub_x, m.hub.hub_y - b.hub_y), b.pitch);
    EXPECT_NEAR(m.grid.pitch, b.pitch, 0.03 * b.pitch);
    EXPECT_NEAR(m.grid.pitch_x, b.pitch, 0.03 * b.pitch);
    EXPECT_NEAR(m.grid.pitch_y, b.pitch, 0.03 * b.pitch);
    // The grid node nearest the hub estimate is a node: a whole number of pitches from the true hub.
    const double cx = (m.grid.node_x - b.hub_x) / b.pitch, cy = (m.grid.node_y - b.hub_y) / b.pitch;
    EXPECT_NEAR(cx, std::round(cx), 0.15);
    EXPECT_NEAR(cy, std::round(cy), 0.15);
    // The spans are the border edges, about 21 pitches apart.
    ASSERT_TRUE(m.spans.x_found);
    ASSERT_TRUE(m.spans.y_found);
    EXPECT_NEAR(m.spans.x_start, b.left, 0.5 * b.pitch);
    EXPECT_NEAR(m.spans.x_end, b.right, 0.5 * b.pitch);
    EXPECT_NEAR(m.spans.y_start, b.top, 0.5 * b.pitch);
    EXPECT_NEAR(m.spans.y_end, b.bottom, 0.5 * b.pitch);
  }
}

TEST(CalibrationScene, PitchToAFractionOfAPixel) {
  // 2560 × 1440: a pitch of 39.07 pixels, whole lags would give 38 or 40. No second scale for a square grid.
  for (const auto& [width, height] : {std::pair{2560u, 1440u}, std::pair{1920u, 2064u}}) {
    scene::SceneSetup scene_setup;
    scene_setup.width = width;
    scene_setup.height = height;
    scene_setup.lit_pattern = scene::LitPattern::clustered;
    const scene::Scene s = scene::render_scene(scene_setup);
    const Measured m = measure(s.frame, std::int32_t(std::lround(560 * s.ui_scale)));
    ASSERT_EQ(m.verdict, Verdict::calibrates) << width << "x" << height;
    EXPECT_NEAR(m.grid.pitch_x, s.board->pitch, 0.005 * s.board->pitch) << width << "x" << height;
    EXPECT_NEAR(m.grid.pitch_y, s.board->pitch, 0.005 * s.board->pitch) << width << "x" << height;
  }
}

TEST(CalibrationScene, RefusedViewsAreRecognised) {
  const struct {
    const char* name;
    scene::SceneSetup scene_setup;
    Verdict verdict;
  } cases[] = {
      // A pitch of 24 pixels: 1.25 % of the frame width.
      {"all boards zoomed out", scene::several_boards_view({}, 0.43), Verdict::zoomed_out},
      {"several boards", scene::several_boards_view({}, 0.6), Verdict::several_boards},
      {"partial board", scene::partial_board_view({}, 0.37), Verdict::partial},
      {"no board",
       [] {
         scene::SceneSetup s;
         s.show_board = false;
         return s;
       }(),
       Verdict::no_board},
  };
  for (const auto& c : cases) {
    const Measured m = measure(scene::render_scene(c.scene_setup).frame, 560);
    EXPECT_EQ(int(m.verdict), int(c.verdict)) << c.name << ": strength " << m.hub.strength << " region "
                                              << m.hub.region_width << " pitch " << m.grid.pitch;
  }
}

}  // namespace
}  // namespace k7::board_track
