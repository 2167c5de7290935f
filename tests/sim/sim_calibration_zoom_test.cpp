// The starter board zoomed in and out (a board change leaves the game at the zoom of the board before): its
// hub row lies half a cell from its row lines, which are thin and fall between whole pixels at most zooms.
// The hub is measured within a twentieth of a cell and the board identified among the route's boards, asked
// for either kind.
#include <gtest/gtest.h>

#include "sim_calibration.h"

namespace k7::sim {
namespace {

TEST_F(RouteFrames, MeasuresTheStarterBoardsHubRowAtAnyZoom) {
  const struct {
    std::uint32_t width, height;
    scene::BoardPose pose;
  } views[] = {{1920, 2064, {0, 0, 1}},       {1920, 2064, {0, 0, 1.26}},   {1920, 2064, {-187, -26, 1.26}},
               {1920, 2064, {0, 0, 0.8}},     {1920, 2064, {120, 60, 0.8}}, {2560, 1440, {0, 0, 1.26}},
               {2560, 1440, {-100, 40, 1.13}}};
  ASSERT_TRUE(data_->boards[0].starter);
  const RouteBoard& starter = data_->boards[0];
  const auto candidates = front_end_candidates(data_->boards);
  for (const auto& v : views) {
    const scene::Scene s = frame(0, v.width, v.height, v.pose);
    const double p = s.board->pitch;
    for (const bool asked_starter : {true, false}) {
      const std::string where = fmt::format("{}x{}, pan {},{} zoom {}, asked with isStarter {}", v.width,
                                            v.height, v.pose.pan_x, v.pose.pan_y, v.pose.zoom, asked_starter);
      const Calibrated c = calibrate(s.frame, asked_starter, candidates);
      ASSERT_EQ(c.refused, "") << where;
      EXPECT_TRUE(identifies(c.scores, starter.slug)) << where;
      if (!asked_starter) continue;
      EXPECT_NEAR(c.hub_x, s.board->hub_x + starter.hub[0] * p, 0.05 * p) << where;
      EXPECT_NEAR(c.hub_y, s.board->hub_y + starter.hub[1] * p, 0.05 * p) << where;
    }
  }
}

}  // namespace
}  // namespace k7::sim
