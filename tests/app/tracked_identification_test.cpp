// identify_tracked_board: the board the locked tracker follows, named where a calibration refuses the view.
#include "app/tracked_identification.h"

#include "app/calibration_command.h"
#include "board_track/board_tracker.h"
#include "calibration_fixture.h"

namespace k7::app::test {
namespace {

scene::SceneSetup identifiable(double pan_y) {
  return {.board = {0, pan_y, 1}, .board_seed = 7, .lit_pattern = scene::LitPattern::clustered, .dark_unlit = true};
}

// The board moved down until its bottom edge lies below the frame: the calibration refuses the view, the
// tracker still follows the board, and the board it follows is named there.
TEST_F(Calibration, TheBoardTheTrackerFollowsIsNamedWhereTheCalibrationRefusesTheView) {
  write_manifest(root.path() / kParagon, kParagon);
  const std::string candidates = fmt::format(R"("candidates":[{},{},{}])", candidate(8, 9.5, 9.5),
                                             candidate(7, 9.5, 9.5), candidate(9, 9.5, 9.5));
  const std::string args = R"({"isStarter":false,)" + candidates + "}";
  show(rendered("identifiable", [] { return identifiable(0); }).frame);
  CommandReply r = call("identify_tracked_board", args);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, kTrackerNotLocked) << "before any calibration";

  ASSERT_TRUE(calibrate(false).ok);
  show(rendered("identifiable, bottom edge below the frame", [] { return identifiable(400); }).frame);
  r = calibrate(false, "," + candidates);
  ASSERT_FALSE(r.ok);
  ASSERT_EQ(r.body, kNoTopBottomEdges);
  for (int i = 0; i < 20 && state.tracker.lock()->diagnostics.status != board_track::TrackStatus::locked; ++i)
    ASSERT_TRUE(poll().ok);
  ASSERT_EQ(state.tracker.lock()->diagnostics.status, board_track::TrackStatus::locked);

  r = call("identify_tracked_board", args);
  ASSERT_TRUE(r.ok) << r.body;
  const auto reply = json::parse<TrackedIdentification>(r.body);
  ASSERT_TRUE(reply) << reply.error();
  const auto& scores = reply->board_ident;
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(scores[1].slug, "board-7");
  EXPECT_GE(scores[1].score, 0.7f);
  EXPECT_GE(scores[1].score - std::max(scores[0].score, scores[2].score), 0.2f)
      << scores[0].score << " " << scores[1].score << " " << scores[2].score;

  // A candidate of the other kind is not probed at this kind's hub.
  r = call("identify_tracked_board", R"({"isStarter":false,"candidates":[)" +
                                         candidate(7, 9.5, 9.5, "warlock-starter-board") + "]}");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, R"({"boardIdent":[{"slug":"warlock-starter-board","score":0.0,"sampled":0}]})");
}

}  // namespace
}  // namespace k7::app::test
