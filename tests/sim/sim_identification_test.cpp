// Identification through the calibration command on k7-sim's frames: every class's starter board and one
// ordinary board of its route, at the bundled manifests' sizes, asked for either kind of board (after a
// scroll the front end still asks for the kind of the board it showed before).
#include <gtest/gtest.h>

#include "sim_calibration.h"

namespace k7::sim {
namespace {

TEST_F(RouteFrames, IdentifiesEveryClasssBoardsAskedForEitherKind) {
  for (const char* class_slug :
       {"barbarian", "druid", "necromancer", "paladin", "rogue", "sorcerer", "spiritborn", "warlock"}) {
    const SimData& d = data(class_slug);
    const auto candidates = front_end_candidates(d.boards);
    const auto starter = std::ranges::find_if(d.boards, [](const RouteBoard& b) { return b.starter; });
    const auto ordinary = std::ranges::find_if(d.boards, [](const RouteBoard& b) { return !b.starter; });
    ASSERT_NE(starter, d.boards.end()) << class_slug;
    ASSERT_NE(ordinary, d.boards.end()) << class_slug;
    for (const auto& [width, height] : {std::pair{1920u, 2064u}, std::pair{2560u, 1440u}})
      for (const auto shown : {starter, ordinary}) {
        const scene::Scene s = frame(d, std::size_t(shown - d.boards.begin()), width, height);
        const double p = s.board->pitch;
        for (const bool asked_starter : {true, false}) {
          const std::string where = fmt::format("{} at {}x{}, asked with isStarter {}", shown->slug, width,
                                                height, asked_starter);
          const Calibrated c = calibrate(s.frame, asked_starter, candidates);
          ASSERT_EQ(c.refused, "") << where;
          ASSERT_EQ(c.scores.size(), candidates.size()) << where;
          EXPECT_TRUE(identifies(c.scores, shown->slug)) << where;
          // The reply's hub is that of the kind asked for: the shown board's own when asked for its kind.
          if (asked_starter == shown->starter) {
            EXPECT_NEAR(c.hub_x, s.board->hub_x + shown->hub[0] * p, 0.25 * p) << where;
            EXPECT_NEAR(c.hub_y, s.board->hub_y + shown->hub[1] * p, 0.25 * p) << where;
          }
        }
      }
  }
}

// Moved down, an ordinary board keeps its top and bottom edges but the starter board's face shows no middle: a
// calibration for the starter board would refuse the view, so the starter board is not scored at all.
TEST_F(RouteFrames, DoesNotScoreTheKindWhoseCalibrationRefusesTheView) {
  const auto ordinary = std::ranges::find_if(data_->boards, [](const RouteBoard& b) { return !b.starter; });
  ASSERT_NE(ordinary, data_->boards.end());
  const scene::Scene s = frame(std::size_t(ordinary - data_->boards.begin()), 1920, 2064, {0, 300, 1});
  const auto candidates = front_end_candidates(data_->boards);
  EXPECT_NE(calibrate(s.frame, true).refused, "");
  const Calibrated c = calibrate(s.frame, false, candidates);
  ASSERT_EQ(c.refused, "");
  ASSERT_EQ(c.scores.size(), candidates.size());
  for (const auto& score : c.scores) {
    if (is_starter_board(score.slug)) {
      EXPECT_EQ(score.sampled, 0u) << score.slug;
      EXPECT_EQ(score.score, 0.0f) << score.slug;
    } else {
      EXPECT_GE(score.sampled, 15u) << score.slug;
    }
  }
}

}  // namespace
}  // namespace k7::sim
