// calibrate_board_anchor on rendered frames: the views it refuses, each with its sentence; a calibration whose hub
// and cell size match the renderer's board and whose identification picks the board shown; the tracker, the
// reference files and the track log it leaves behind.
#include "app/calibration_command.h"

#include <cmath>

#include "board_track/board_tracker.h"
#include "image/codec.h"
#include "live_fixture.h"

namespace k7::app::test {
namespace {

struct Reply {
  std::string manifest;
  std::vector<std::string> learned;
  std::vector<std::string> skipped;
  bool persisted = false;
  std::optional<std::string> persistError;
  std::uint32_t frameWidth = 0, frameHeight = 0;
  float hubXPct = 0, hubYPct = 0, cellPct = 0, cellPctY = 0;
  bool hubFromFrame = false, hubXFromFrame = false, hubYFromFrame = false;
  std::optional<std::vector<board_ident::BoardIdentScore>> boardIdent;
};

}  // namespace
}  // namespace k7::app::test

template <>
struct k7::json::Record<k7::app::test::Reply> {
  using T = k7::app::test::Reply;
  static constexpr std::string_view name = "Reply";
  static constexpr auto fields = std::make_tuple(
      field("manifest", &T::manifest), field("learned", &T::learned), field("skipped", &T::skipped),
      field("persisted", &T::persisted), field("persistError", &T::persistError),
      field("frameWidth", &T::frameWidth), field("frameHeight", &T::frameHeight), field("hubXPct", &T::hubXPct),
      field("hubYPct", &T::hubYPct), field("cellPct", &T::cellPct), field("cellPctY", &T::cellPctY),
      field("hubFromFrame", &T::hubFromFrame), field("hubXFromFrame", &T::hubXFromFrame),
      field("hubYFromFrame", &T::hubYFromFrame), field("boardIdent", &T::boardIdent));
};

namespace k7::app::test {
namespace {

struct Calibration : LiveFixture {
  CommandReply calibrate(bool starter, std::string extra = "") {
    return call("calibrate_board_anchor", R"({"manifestRoot":)" + json::to_compact(root.path().string()) +
                                              R"(,"isStarter":)" + (starter ? "true" : "false") + extra + "}");
  }
  Reply parsed(const CommandReply& r) {
    EXPECT_TRUE(r.ok) << r.body;
    auto reply = json::parse<Reply>(r.body);
    EXPECT_TRUE(reply) << reply.error();
    return reply.value_or(Reply{});
  }
};

// A candidate board whose cells are the lit nodes of the board drawn with `seed` (hub node (10, 10)); cell x is
// probed (x - pivot) cells from the calibrated hub.
std::string candidate(std::uint32_t seed, double pivot_x, double pivot_y) {
  std::string cells;
  for (int j = 0; j < 21; ++j)
    for (int i = 0; i < 21; ++i)
      if (!(i == 10 && j == 10) && scene::board_node_lit(seed, i, j, scene::LitPattern::clustered))
        cells += fmt::format("{}[{},{}]", cells.empty() ? "" : ",", i, j);
  return fmt::format(R"({{"slug":"board-{}","rotation":0,"pivotX":{},"pivotY":{},"cells":[{}]}})", seed, pivot_x,
                     pivot_y, cells);
}

TEST_F(Calibration, RefusedViewsGetTheirSentence) {
  const std::vector<std::string> fixed = {"paragon-tab", "skill-tree-tab", "close-button", "paragon-points",
                                          "reset-button"};
  const struct {
    const char* name;
    scene::SceneSpec spec;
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
  };
  for (const auto& c : cases) {
    const TempFolder case_root("calibration-root");
    for (const std::string& m : c.manifests) write_manifest(case_root.path() / m, m);
    show(scene::render_scene(c.spec).frame);
    CommandReply r = call("calibrate_board_anchor", R"({"manifestRoot":)" + json::to_compact(case_root.path().string()) +
                                                         R"(,"isStarter":false})");
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.body, c.message) << c.name;
    EXPECT_EQ(*state.tracker.lock(), board_track::BoardTracker{}) << c.name << ": the tracker was touched";
  }
}

TEST_F(Calibration, LocksOntoTheShownBoard) {
  const TempFolder data("calibration-data");
  *state.learned_anchors_dir.lock() = data.path() / "learned-anchors";
  TrackLogFile log(data.path() / "track.csv");
  write_manifest(root.path() / kParagon, kParagon);
  // Unlit nodes as dark sockets and lit ones in clusters: the boards differ in what identification probes.
  const scene::Scene& s = rendered("identifiable", [] {
    return scene::SceneSpec{.board_seed = 7, .lit_pattern = scene::LitPattern::clustered, .dark_unlit = true};
  });
  const scene::BoardTruth& b = *s.board;
  show(s.frame);

  // The calibrated hub lies half a cell up and left of the hub node (10, 10): a pivot of 9.5 puts the candidates'
  // cells on the nodes.
  CommandReply r = calibrate(false, fmt::format(R"(,"candidates":[{},{},{}])", candidate(8, 9.5, 9.5),
                                                candidate(7, 9.5, 9.5), candidate(9, 9.5, 9.5)));
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_TRUE(r.body.starts_with(R"({"manifest":"1920x2064-paragon","learned":["board-reference"],"skipped":[],)"
                                 R"("persisted":true,"persistError":null,"frameWidth":1920,"frameHeight":2064,)"
                                 R"("hubXPct":)"))
      << r.body;
  const Reply reply = parsed(r);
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
    EXPECT_NEAR(t->anchor_x, reply.hubXPct * 1920 / 100, 0.01);
    EXPECT_NEAR(t->anchor_y, reply.hubYPct * 2064 / 100, 0.01);
    EXPECT_NEAR(t->expected_pitch, b.pitch, 0.03 * b.pitch);
    EXPECT_EQ(t->half, 560);
    EXPECT_EQ(t->calib_fw, 1920u);
  }
  const fs::path ref = data.path() / "learned-anchors" / "board-tracker";
  auto png = image::decode_image_file(ref / "board-ref.png");
  ASSERT_TRUE(png) << png.error();
  EXPECT_TRUE(fs::exists(ref / "board-ref.json"));
  const std::vector<std::string> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("CALIBRATE,ms=")) << lines.back();
  EXPECT_NE(lines.back().find(",fw=1920,fh=2064,pitch=56.0,is_starter=false,hub_from_frame=true,"), std::string::npos)
      << lines.back();

  // The next poll follows the board with the tracker.
  CommandReply polled = poll();
  ASSERT_TRUE(polled.ok) << polled.body;
  EXPECT_NE(polled.body.find(R"("anchor_count":2},"tracker_mode":true,)"), std::string::npos) << polled.body;
}

TEST_F(Calibration, AStarterBoardsHubIsHalfACellRightOfItsXSpanAndBetweenNodesInY) {
  write_manifest(root.path() / kParagon, kParagon);
  const scene::BoardTruth& b = *paragon_scene().board;
  show(paragon_scene().frame);
  const Reply reply = parsed(calibrate(true));
  EXPECT_NEAR(reply.hubXPct, 100 * (b.hub_x + 0.5 * b.pitch) / 1920, 0.1);
  EXPECT_TRUE(reply.hubXFromFrame);
  EXPECT_FALSE(reply.hubYFromFrame);
  EXPECT_FALSE(reply.hubFromFrame);
  const double cells = (reply.hubYPct * 2064 / 100 - b.hub_y) / b.pitch;  // from the grid: half-way between nodes
  EXPECT_NEAR(cells - std::floor(cells), 0.5, 0.05) << cells;
}

TEST_F(Calibration, WithoutCandidatesOrConfigFolder) {
  write_manifest(root.path() / kParagon, kParagon);
  show(paragon_scene().frame);
  for (const char* extra : {"", R"(,"candidates":null)", R"(,"candidates":[])"}) {
    CommandReply r = calibrate(false, extra);
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_TRUE(r.body.ends_with(R"(,"boardIdent":null})")) << extra;
    const Reply reply = parsed(r);
    EXPECT_FALSE(reply.persisted);
    EXPECT_EQ(reply.persistError, kNotPersisted);
  }
  EXPECT_EQ(calibrate(false, R"(,"candidates":[{"slug":"x"}])").body,
            "invalid args `candidates` for command `calibrate_board_anchor`: missing field `rotation`");
}

TEST_F(Calibration, TriesTheSelectedManifestFirst) {
  write_manifest(root.path() / kParagon, kParagon);
  write_manifest(root.path() / kSkillTree, kSkillTree);  // its tab and close button fit on the Paragon screen too
  show(paragon_scene().frame);
  *state.selected_manifest.lock() = root.path() / kSkillTree;
  EXPECT_EQ(parsed(calibrate(false)).manifest, kSkillTree);
  EXPECT_EQ(cached(), 1u);  // the first in path order was never needed
  EXPECT_EQ(selection(), root.path() / kSkillTree);  // and calibration never changes the selection

  *state.selected_manifest.lock() = std::nullopt;
  state.prepared_manifests.lock()->clear();
  EXPECT_EQ(parsed(calibrate(false)).manifest, kParagon);
  EXPECT_EQ(cached(), 1u);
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
    return cache->contains(folder) ? cache->at(folder).learned_anchors.size() : 99u;
  };

  ASSERT_TRUE(calibrate(false).ok);
  EXPECT_EQ(anchors_of(root.path() / kParagon), 0u);
  ASSERT_TRUE(poll().ok);  // the entry exists already: it stays without anchors
  EXPECT_EQ(anchors_of(root.path() / kParagon), 0u);

  const TempFolder other("anchors-root");
  write_manifest(other.path() / kParagon, kParagon);
  ASSERT_TRUE(call("detect_live_auto", R"({"manifestRoot":)" + json::to_compact(other.path().string()) + "}").ok);
  EXPECT_EQ(anchors_of(other.path() / kParagon), 1u);
}

TEST(CalibrationHalfSize, ScaledFromTheCanvasAndBoundedByTheFrame) {
  const struct {
    float scale;
    std::uint32_t width, height;
    std::int32_t half;
  } cases[] = {
      {1, 1920, 2064, 560},    {1.001f, 1920, 2064, 561}, {0.5f, 1920, 2064, 280}, {0.05f, 1920, 2064, 64},
      {2, 1920, 2064, 960},    {1, 1000, 901, 450},        {1, 128, 128, 64},       {0.2f, 128, 4000, 64},
      {std::nanf(""), 1920, 1080, 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calibration_half_size(c.scale, c.width, c.height), c.half) << c.scale << " " << c.width << "x" << c.height;
  }
  EXPECT_EQ(calibration_half_size(1, 127, 2000).error(), kFrameTooSmall);
  EXPECT_EQ(calibration_half_size(1, 2000, 0).error(), kFrameTooSmall);
}

}  // namespace
}  // namespace k7::app::test
