// calibrate_board_anchor on rendered frames: the views it refuses, each with its sentence and the tracker
// left alone; a starter board's hub; the reply without candidates or config folder; learned anchors.
#include "app/calibration_command.h"

#include <cmath>
#include <fstream>

#include "board_track/board_tracker.h"
#include "calibration_fixture.h"
#include "image/codec.h"

namespace k7::app::test {
namespace {

TEST_F(Calibration, RefusedViewsGetTheirSentence) {
  const std::vector<std::string> fixed = {"paragon-tab", "skill-tree-tab", "close-button", "paragon-points",
                                          "reset-button"};
  // Each case pairs a rendered view with the manifest folders written for it and the exact refusal
  // text expected.
  const struct {
    const char* name;
    scene::SceneSetup scene_setup;
    std::vector<std::string> manifests;
    const char* message;
  } cases[] = {
      {"no manifest of the frame's size", {}, {"2560x1440-paragon"}, kNoManifestToCalibrate},
      {"the interface is not visible", {.hidden = fixed}, {kParagon, kSkillTree}, kUiNotFound},
      {"no board", {.show_board = false}, {kParagon}, kNoBoard},
      {"part of the board", scene::partial_board_view({}, 0.37), {kParagon}, kPartialBoard},
      {"zoomed in past the grid's range", {.board = {0, 0, 3}}, {kParagon}, kNoGrid},
      {"the zoomed-out view of all boards", scene::several_boards_view({}, 0.43), {kParagon}, kZoomedOut},
      {"several boards", scene::several_boards_view({}, 0.6), {kParagon}, kSeveralBoards},
      {"zoomed in until the side edges leave the band",
       {.board = {0, 0, 1.5}, .lit_pattern = scene::LitPattern::clustered},
       {kParagon},
       kNoSideEdges},
      {"the bottom edge below the frame",
       {.board = {0, 400, 1}, .lit_pattern = scene::LitPattern::clustered},
       {kParagon},
       kNoTopBottomEdges},
  };
  for (const auto& c : cases) {
    // A fresh root for each case keeps manifests written by earlier cases out of the search.
    const TempFolder case_root("calibration-root");
    for (const std::string& m : c.manifests) write_manifest(case_root.path() / m, m);
    show(scene::render_scene(c.scene_setup).frame);
    CommandReply r =
        call("calibrate_board_anchor",
             R"({"manifestRoot":)" + json::to_compact(case_root.path().string()) + R"(,"isStarter":false})");
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.body, c.message) << c.name;
    // Comparing with a default-constructed tracker checks that a refusal changes nothing in it.
    EXPECT_EQ(*state.tracker.lock(), board_track::BoardTracker{}) << c.name << ": the tracker was touched";
  }
}

TEST_F(Calibration, BoardsSideBySideAreMeasuredOnTheBoardsOwnEdgesOrRefused) {
  // Boards 21 cells apart, each with its red rule 0.8 cell inside its right border: the red rules of two
  // neighbours are a board's width apart and within the grid's phase tolerance of a cell's edge. With the
  // board's own right edge near or past the frame's, they measured it 0.7 cell off.
  write_manifest(root.path() / kParagon, kParagon);
  for (const double cells : {1.75, 2.0, 2.25, 2.5, 3.0, 3.5}) {
    scene::SceneSetup setup = scene::several_boards_view({}, 1.0);
    // The shift is counted in 56-pixel cells, so 2.5 cells moves the shown board 140 px right.
    setup.board.pan_x += cells * 56;
    // The neighbours move by the same amount, so the boards stay 21 cells apart and only their
    // place against the frame edge changes.
    for (scene::BoardPose& other : setup.other_boards) other.pan_x += cells * 56;
    const scene::Scene s = scene::render_scene(setup);
    const scene::BoardTruth& b = *s.board;
    show(s.frame);
    const CommandReply r = calibrate(false);
    // A refusal is accepted only with the several-boards-without-edges sentence. Any other failure
    // fails the test.
    if (!r.ok) {
      EXPECT_EQ(r.body, kSeveralBoardsNoEdges) << cells << " cells right";
      continue;
    }
    const CalibrationReply reply = parsed(r);
    // A quarter-cell tolerance (14 px at a 56 px pitch) fails a hub measured 0.7 cell off.
    EXPECT_NEAR(reply.hubXPct * 1920 / 100, b.hub_x - 0.5 * b.pitch, 0.25 * b.pitch)
        << cells << " cells right";
    EXPECT_NEAR(reply.hubYPct * 2064 / 100, b.hub_y - 0.5 * b.pitch, 0.25 * b.pitch)
        << cells << " cells right";
  }
}

TEST_F(Calibration, AStarterBoardsHubIsHalfACellRightOfItsXSpanAndBetweenNodesInY) {
  write_manifest(root.path() / kParagon, kParagon);
  const scene::BoardTruth& b = *paragon_scene().board;
  show(paragon_scene().frame);
  const CalibrationReply reply = parsed(calibrate(true));
  // A starter board's hub sits half a cell right of the node hub, whereas an ordinary board's lies
  // half a cell up and left.
  EXPECT_NEAR(reply.hubXPct, 100 * (b.hub_x + 0.5 * b.pitch) / 1920, 0.1);
  EXPECT_TRUE(reply.hubXFromFrame);
  EXPECT_FALSE(reply.hubYFromFrame);
  EXPECT_FALSE(reply.hubFromFrame);
  // Only the fractional part is checked, e.g. 3.52 cells passes as 0.52, because the hub's row is
  // taken from the grid rather than the frame.
  const double cells =
      (reply.hubYPct * 2064 / 100 - b.hub_y) / b.pitch;  // from the grid: half-way between nodes
  EXPECT_NEAR(cells - std::floor(cells), 0.5, 0.05) << cells;
}

TEST_F(Calibration, WithoutCandidatesOrConfigFolder) {
  write_manifest(root.path() / kParagon, kParagon);
  show(paragon_scene().frame);
  // No field, an explicit null and an empty array all give the same reply with a null boardIdent.
  for (const char* extra : {"", R"(,"candidates":null)", R"(,"candidates":[])"}) {
    CommandReply r = calibrate(false, extra);
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_TRUE(r.body.ends_with(R"(,"boardIdent":null})")) << extra;
    const CalibrationReply reply = parsed(r);
    // No learned-anchors folder is set in this test, so nothing is written and the reason comes
    // back in persistError.
    EXPECT_FALSE(reply.persisted);
    EXPECT_EQ(reply.persistError, kNotPersisted);
  }
  // The candidate is rejected while the arguments are parsed, and the message names the first
  // missing field.
  EXPECT_EQ(calibrate(false, R"(,"candidates":[{"slug":"x"}])").body,
            "invalid args `candidates` for command `calibrate_board_anchor`: missing field `rotation`");
}

TEST_F(Calibration, LearnedAnchorsGoOnlyIntoEntriesMadeByAutomaticDetection) {
  const TempFolder data("anchors-data");
  const fs::path anchors = data.path() / "learned-anchors";
  *state.learned_anchors_dir.lock() = anchors;
  fs::create_directories(anchors / kParagon);
  std::ofstream(anchors / kParagon / "index.json")
      << R"({"anchors":[{"name":"glyph-socket","width":16,"height":16,"reference_center":[1002,946]}]})";
  ASSERT_TRUE(image::write_png_file(anchors / kParagon / "glyph-socket.png", image::Gray8(16, 16)));
  write_manifest(root.path() / kParagon, kParagon);
  show(paragon_scene().frame);
  const auto anchors_of = [&](const fs::path& folder) {
    auto cache = state.prepared_manifests.lock();
    // 99 marks a folder with no cache entry, so it cannot be confused with an entry that holds
    // zero anchors.
    return cache->contains(folder) ? cache->at(folder).learned_anchors.size() : 99u;
  };

  ASSERT_TRUE(calibrate(false).ok);
  EXPECT_EQ(anchors_of(root.path() / kParagon), 0u);
  ASSERT_TRUE(poll().ok);  // the entry exists already: it stays without anchors
  EXPECT_EQ(anchors_of(root.path() / kParagon), 0u);

  const TempFolder other("anchors-root");
  write_manifest(other.path() / kParagon, kParagon);
  // A different root gives a new cache entry made by automatic detection, and that entry picks up
  // the single glyph-socket anchor listed in index.json.
  ASSERT_TRUE(
      call("detect_live_auto", R"({"manifestRoot":)" + json::to_compact(other.path().string()) + "}").ok);
  EXPECT_EQ(anchors_of(other.path() / kParagon), 1u);
}

}  // namespace
}  // namespace k7::app::test
