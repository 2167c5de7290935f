// Calibration on views it is not made for, at the bundled manifests' sizes: panned far, zoomed in past the
// band, zoomed out past the grid's lag range. Each is measured within a quarter cell and 2 % or refused.
#include <gtest/gtest.h>

#include "sim_calibration.h"

namespace k7::sim {
namespace {

TEST_F(RouteFrames, CalibrationViewsAreAccurateOrRefused) {
  // Panned far, zoomed in past the band, zoomed out past the grid's lag range: never a hub a cell off or a
  // pitch doubled. The default view still calibrates.
  const scene::BoardPose poses[] = {{0, 0, 1},     {400, 0, 1}, {-400, 0, 1}, {0, 400, 1},
                                    {400, 300, 1}, {0, 0, 0.3}, {0, 0, 0.35}, {0, 0, 0.5},
                                    {0, 0, 1.3},   {0, 0, 1.5}, {0, 0, 2.0}};
  std::size_t ordinary = 0;
  for (std::size_t i = 1; i < data_->boards.size() && !ordinary; ++i)
    if (!data_->boards[i].starter) ordinary = i;
  ASSERT_TRUE(data_->boards[0].starter);
  ASSERT_NE(ordinary, 0u);
  for (const auto& [width, height] : {std::pair{1920u, 2064u}, std::pair{2560u, 1440u}})
    for (const std::size_t i : {std::size_t(0), ordinary})
      for (const scene::BoardPose& pose : poses) {
        const RouteBoard& b = data_->boards[i];
        const scene::Scene s = frame(i, width, height, pose);
        const double p = s.board->pitch;
        const std::string where = fmt::format("{} at {}x{}, pan {},{} zoom {}", b.slug, width, height,
                                              pose.pan_x, pose.pan_y, pose.zoom);
        const Calibrated c = calibrate(s.frame, b.starter);
        if (pose.zoom == 1 && pose.pan_x == 0 && pose.pan_y == 0) {
          EXPECT_EQ(c.refused, "") << where;
        }
        if (!c.refused.empty()) continue;
        EXPECT_NEAR(c.hub_x, s.board->hub_x + b.hub[0] * p, 0.25 * p) << where;
        EXPECT_NEAR(c.hub_y, s.board->hub_y + b.hub[1] * p, 0.25 * p) << where;
        EXPECT_NEAR(c.pitch_x, p, 0.02 * p) << where;
        EXPECT_NEAR(c.pitch_y, p, 0.02 * p) << where;
      }
}

}  // namespace
}  // namespace k7::sim
