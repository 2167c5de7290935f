// calibrate_board_anchor on rendered frames: a calibration whose hub and cell size match the renderer's board
// and whose identification picks the board shown, with the tracker, the reference files and the track log it
// leaves behind; the order in which manifests are tried; the tracker's half-size.
#include "app/calibration_command.h"

#include <cmath>

#include "board_track/board_tracker.h"
#include "calibration_fixture.h"
#include "image/codec.h"

namespace k7::app::test {
namespace {

TEST_F(Calibration, LocksOntoTheShownBoard) {
  const TempFolder data("calibration-data");
  *state.learned_anchors_dir.lock() = data.path() / "learned-anchors";
  TrackLogFile log(data.path() / "track.csv");
  write_manifest(root.path() / kParagon, kParagon);
  // Unlit nodes as dark sockets and lit ones in clusters: the boards differ in what identification probes.
  const scene::Scene& s = rendered("identifiable", [] {
    return scene::SceneSetup{.board_seed = 7, .lit_pattern = scene::LitPattern::clustered, .dark_unlit = true};
  });
  const scene::BoardTruth& b = *s.board;
  show(s.frame);

  // The calibrated hub lies half a cell up and left of the hub node (10, 10): a pivot of 9.5 puts the
  // candidates' cells on the nodes.
  CommandReply r = calibrate(false, fmt::format(R"(,"candidates":[{},{},{}])", candidate(8, 9.5, 9.5),
                                                candidate(7, 9.5, 9.5), candidate(9, 9.5, 9.5)));
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_TRUE(
      r.body.starts_with(R"({"manifest":"1920x2064-paragon","learned":["board-reference"],"skipped":[],)"
                         R"("persisted":true,"persistError":null,"frameWidth":1920,"frameHeight":2064,)"
                         R"("hubXPct":)"))
      << r.body;
  const CalibrationReply reply = parsed(r);
  EXPECT_NEAR(reply.hubXPct, 100 * (b.hub_x - 0.5 * b.pitch) / 1920, 0.1);
  EXPECT_NEAR(reply.hubYPct, 100 * (b.hub_y - 0.5 * b.pitch) / 2064, 0.1);
  EXPECT_NEAR(reply.cellPct, 100 * b.pitch / 1920, 0.03 * 100 * b.pitch / 1920);
  EXPECT_NEAR(reply.cellPctY, 100 * b.pitch / 2064, 0.03 * 100 * b.pitch / 2064);
  EXPECT_TRUE(reply.hubFromFrame && reply.hubXFromFrame && reply.hubYFromFrame);

  // The shown board (seed 7, sent second) scores well ahead of the others.
  ASSERT_TRUE(reply.boardIdent);
  ASSERT_EQ(reply.boardIdent->size(), 3u);
  const auto& scores = *reply.boardIdent;
  EXPECT_EQ(scores[1].slug, "board-7");
  EXPECT_GE(scores[1].sampled, 15u);
  EXPECT_GE(scores[1].score, 0.7f);
  EXPECT_GE(scores[1].score - std::max(scores[0].score, scores[2].score), 0.2f)
      << scores[0].score << " " << scores[1].score << " " << scores[2].score;

  // The tracker is initialised with the calibrated hub as its anchor, and its reference is written.
  {
    auto t = state.tracker.lock();
    ASSERT_TRUE(t->reference);
    EXPECT_NEAR(t->calibration.anchor_x, reply.hubXPct * 1920 / 100, 0.01);
    EXPECT_NEAR(t->calibration.anchor_y, reply.hubYPct * 2064 / 100, 0.01);
    EXPECT_NEAR(t->pitch.expected_pitch, b.pitch, 0.03 * b.pitch);
    EXPECT_EQ(t->calibration.half, 560);
    EXPECT_EQ(t->calibration.calib_fw, 1920u);
  }
  const fs::path ref = data.path() / "learned-anchors" / "board-tracker";
  auto png = image::decode_image_file(ref / "board-ref.png");
  ASSERT_TRUE(png) << png.error();
  EXPECT_TRUE(fs::exists(ref / "board-ref.json"));
  const std::vector<std::string> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("CALIBRATE,ms=")) << lines.back();
  EXPECT_NE(lines.back().find(",fw=1920,fh=2064,pitch=56.0,is_starter=false,hub_from_frame=true,"),
            std::string::npos)
      << lines.back();

  // The next poll follows the board with the tracker.
  CommandReply polled = poll();
  ASSERT_TRUE(polled.ok) << polled.body;
  EXPECT_NE(polled.body.find(R"("anchor_count":2},"tracker_mode":true,)"), std::string::npos) << polled.body;
}

// After a scroll away from the starter board the front end still asks for the starter board's kind; the
// ordinary board on screen is identified all the same, probed around the hub measured for its own kind.
TEST_F(Calibration, IdentifiesAnOrdinaryBoardWhenAskedForTheStarterBoard) {
  write_manifest(root.path() / kParagon, kParagon);
  show(rendered("identifiable", [] {
         return scene::SceneSetup{
             .board_seed = 7, .lit_pattern = scene::LitPattern::clustered, .dark_unlit = true};
       }).frame);
  const CalibrationReply reply = parsed(calibrate(
      true, fmt::format(R"(,"candidates":[{},{},{}])", candidate(8, 9.5, 9.5, "warlock-starter-board"),
                        candidate(7, 9.5, 9.5), candidate(9, 9.5, 9.5))));
  ASSERT_TRUE(reply.boardIdent);
  ASSERT_EQ(reply.boardIdent->size(), 3u);
  const auto& scores = *reply.boardIdent;
  EXPECT_EQ(scores[0].slug, "warlock-starter-board");
  EXPECT_EQ(scores[1].slug, "board-7");
  EXPECT_GE(scores[1].score, 0.7f);
  EXPECT_GE(scores[1].score - std::max(scores[0].score, scores[2].score), 0.2f)
      << scores[0].score << " " << scores[1].score << " " << scores[2].score;
}

TEST_F(Calibration, TriesTheSelectedManifestFirst) {
  write_manifest(root.path() / kParagon, kParagon);
  write_manifest(root.path() / kSkillTree,
                 kSkillTree);  // its tab and close button fit on the Paragon screen too
  show(paragon_scene().frame);
  *state.selected_manifest.lock() = root.path() / kSkillTree;
  EXPECT_EQ(parsed(calibrate(false)).manifest, kSkillTree);
  EXPECT_EQ(cached(), 1u);                           // the first in path order was never needed
  EXPECT_EQ(selection(), root.path() / kSkillTree);  // and calibration never changes the selection

  *state.selected_manifest.lock() = std::nullopt;
  state.prepared_manifests.lock()->clear();
  EXPECT_EQ(parsed(calibrate(false)).manifest, kParagon);
  EXPECT_EQ(cached(), 1u);
}

TEST(CalibrationHalfSize, ScaledFromTheCanvasAndBoundedByTheFrame) {
  const struct {
    float scale;
    std::uint32_t width, height;
    std::int32_t half;
  } cases[] = {
      {1, 1920, 2064, 560},    {1.001f, 1920, 2064, 561}, {0.5f, 1920, 2064, 280},
      {0.05f, 1920, 2064, 64}, {2, 1920, 2064, 960},      {1, 1000, 901, 450},
      {1, 128, 128, 64},       {0.2f, 128, 4000, 64},     {std::nanf(""), 1920, 1080, 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calibration_half_size(c.scale, c.width, c.height), c.half)
        << c.scale << " " << c.width << "x" << c.height;
  }
  EXPECT_EQ(calibration_half_size(1, 127, 2000).error(), kFrameTooSmall);
  EXPECT_EQ(calibration_half_size(1, 2000, 0).error(), kFrameTooSmall);
}

}  // namespace
}  // namespace k7::app::test
