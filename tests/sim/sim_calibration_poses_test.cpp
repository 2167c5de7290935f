// Calibration of a board wholly in the frame but off its rest pose: 2 and 3 cells left, right, up, down and
// diagonally (the poses that keep the board in the frame), at the bundled manifests' sizes, for the starter
// board and ordinary boards. The hub is measured within a quarter cell and the pitch within 2 %, and the
// shown board is identified among the route's boards, asked for either kind.
#include <array>

#include <gtest/gtest.h>

#include "sim_calibration.h"

namespace k7::sim {
namespace {

struct OffRest {
  std::uint32_t width = 0, height = 0;
  int cells_x = 0, cells_y = 0;  // the pan in pitches at rest
  scene::BoardPose pose;
};

class OffRestFrames : public RouteFrames {
 protected:
  // The table at both sizes: 2 and 3 cells in each of the eight directions, where the board (its full 21 × 21
  // cells) stays wholly in the frame. At 1920 × 2064 the board at rest ends 2.9 cells from the frame's right
  // side, so nothing goes 3 cells right there.
  static std::vector<OffRest> poses() {
    std::vector<OffRest> out;
    for (const auto& [width, height] : {std::pair{1920u, 2064u}, std::pair{2560u, 1440u}}) {
      scene::SceneSetup rest;
      rest.width = width;
      rest.height = height;
      const scene::BoardTruth b = *scene::render_scene(rest).board;
      for (const int cells : {2, 3})
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const double x = dx * cells * b.rest_pitch, y = dy * cells * b.rest_pitch;
            if ((dx == 0 && dy == 0) || b.left + x < 0 || b.right + x > width || b.top + y < 0 ||
                b.bottom + y > height)
              continue;
            out.push_back({width, height, dx * cells, dy * cells, {x, y, 1}});
          }
    }
    return out;
  }

  // Board i of the class's route at the pose, calibrated for its own kind and, when `other_kind`, for the
  // other kind too (after a scroll the front end still asks for the kind of the board it showed before).
  void expect_measured(const SimData& d, std::size_t i, const OffRest& pose, bool other_kind) {
    const RouteBoard& shown = d.boards[i];
    const scene::Scene s = frame(d, i, pose.width, pose.height, pose.pose);
    ASSERT_GE(s.board->left, 0);
    ASSERT_LE(s.board->right, pose.width);
    const double p = s.board->pitch;
    const auto candidates = front_end_candidates(d.boards);
    for (const bool asked_starter : {shown.starter, !shown.starter}) {
      if (asked_starter != shown.starter && !other_kind) continue;
      const std::string where =
          fmt::format("{} at {}x{}, {},{} cells off its rest pose, asked with isStarter {}", shown.slug,
                      pose.width, pose.height, pose.cells_x, pose.cells_y, asked_starter);
      const Calibrated c = calibrate(s.frame, asked_starter, candidates);
      ASSERT_EQ(c.refused, "") << where;
      ASSERT_EQ(c.scores.size(), candidates.size()) << where;
      EXPECT_TRUE(identifies(c.scores, shown.slug)) << where;
      if (asked_starter != shown.starter) continue;
      EXPECT_NEAR(c.hub_x, s.board->hub_x + shown.hub[0] * p, 0.25 * p) << where;
      EXPECT_NEAR(c.hub_y, s.board->hub_y + shown.hub[1] * p, 0.25 * p) << where;
      EXPECT_NEAR(c.pitch_x, p, 0.02 * p) << where;
      EXPECT_NEAR(c.pitch_y, p, 0.02 * p) << where;
    }
  }

  // The route's starter board and its first ordinary board (on k7-sim's default route, the one `board next`
  // shows).
  static std::array<std::size_t, 2> starter_and_ordinary(const SimData& d) {
    const auto starter = std::ranges::find_if(d.boards, [](const RouteBoard& b) { return b.starter; });
    const auto ordinary = std::ranges::find_if(d.boards, [](const RouteBoard& b) { return !b.starter; });
    EXPECT_NE(starter, d.boards.end());
    EXPECT_NE(ordinary, d.boards.end());
    return {std::size_t(starter - d.boards.begin()), std::size_t(ordinary - d.boards.begin())};
  }
};

// k7-sim's default route at every pose of the table; the other kind is asked at every second pose.
TEST_F(OffRestFrames, MeasuresTheDefaultRoutesBoardsOffTheirRestPose) {
  const std::vector<OffRest> table = poses();
  ASSERT_EQ(table.size(), 13u + 16u);
  const std::array<std::size_t, 2> boards = starter_and_ordinary(*data_);
  ASSERT_EQ(boards, (std::array<std::size_t, 2>{0, 1}));
  for (std::size_t k = 0; k < table.size(); ++k)
    for (const std::size_t i : boards) expect_measured(*data_, i, table[k], k % 2 == 0);
}

// Every other class's starter board and first ordinary board at two poses of the table, one at each size,
// sampled so that the classes between them cover the table; asked for either kind.
TEST_F(OffRestFrames, MeasuresEveryClasssBoardsOffTheirRestPose) {
  const std::vector<OffRest> table = poses();
  const std::size_t at_1920 = std::size_t(std::ranges::count(table, 1920u, &OffRest::width));
  const char* classes[] = {"barbarian", "druid", "necromancer", "paladin", "rogue", "sorcerer", "spiritborn"};
  for (std::size_t c = 0; c < std::size(classes); ++c) {
    const SimData& d = data(classes[c]);
    for (const std::size_t k : {(2 * c) % at_1920, at_1920 + (2 * c + 1) % (table.size() - at_1920)})
      for (const std::size_t i : starter_and_ordinary(d)) expect_measured(d, i, table[k], true);
  }
}

}  // namespace
}  // namespace k7::sim
