#include "board_ident/board_ident.h"

#include <gtest/gtest.h>

#include "scene/scene.h"

namespace k7::board_ident {

void PrintTo(const BoardIdentScore& s, std::ostream* os) {
  *os << "{" << s.slug << ", " << s.score << ", " << s.sampled << "}";
}

namespace {

// A grey image of nodes every 20 pixels around a hub at (100, 100): nodes (column, row) relative to the hub
// are bright (200) when listed, dark sockets (25) otherwise, on a ground of 40.
image::Gray8 nodes(const std::vector<std::array<int, 2>>& lit, std::uint32_t size = 200) {
  image::Gray8 g(size, size);
  std::fill(g.pixels.begin(), g.pixels.end(), 40);
  for (int row = -5; row <= 5; ++row)
    for (int col = -5; col <= 5; ++col) {
      const bool on = std::find(lit.begin(), lit.end(), std::array{col, row}) != lit.end();
      for (int y = -3; y <= 3; ++y)
        for (int x = -3; x <= 3; ++x) {
          const int px = 100 + col * 20 + x, py = 100 + row * 20 + y;
          if (px >= 0 && py >= 0 && px < int(size) && py < int(size))
            g.at(std::uint32_t(px), std::uint32_t(py))[0] = on ? 200 : 25;
        }
    }
  return g;
}

// A candidate whose cells are node offsets from the hub (pivot 0: cell (c, r) is drawn c, r pitches from it).
BoardCandidate candidate(std::string slug, std::int32_t rotation, std::vector<std::array<float, 2>> cells) {
  return {std::move(slug), rotation, 0, 0, std::move(cells)};
}

TEST(ScoreBoardCandidates, ScoresLitShareInOrder) {
  const image::Gray8 g = nodes({{1, 0}, {2, 0}, {0, 3}});
  const std::vector<BoardCandidate> cs = {
      candidate("all-lit", 0, {{1, 0}, {2, 0}, {0, 3}}), candidate("half", 0, {{1, 0}, {3, 3}}),
      candidate("all-lit", 0, {{1, 0}, {2, 0}, {0, 3}}),  // duplicates stay
      candidate("outside", 0, {{40, 40}}),
      // 270: (u, v) → (v, -u) about the cell centres takes cells (1, 1) and (1, 2) to (1, 0) and (2, 0).
      candidate("rot-90", -90, {{1, 1}, {1, 2}}), candidate("rot-270", 270, {{1, 1}, {1, 2}}),
      candidate("rot-45", 45, {{1, 0}, {2, 0}}),    // not a multiple of 90: as 0
      candidate("rot-450", 450, {{1, 1}, {1, 2}}),  // as 90: (u, v) → (-v, u) takes them to (0, 1), (-1, 1)
  };
  EXPECT_EQ(score_board_candidates(g, 100, 100, 20, 20, cs),
            (std::vector<BoardIdentScore>{{"all-lit", 1, 3},
                                          {"half", 0.5f, 2},
                                          {"all-lit", 1, 3},
                                          {"outside", 0, 0},
                                          {"rot-90", 1, 2},
                                          {"rot-270", 1, 2},
                                          {"rot-45", 1, 2},
                                          {"rot-450", 0, 2}}));
  EXPECT_TRUE(score_board_candidates(g, 100, 100, 20, 20, {}).empty());
}

TEST(ScoreBoardCandidates, ProbesAtMost120CellsAndSkipsClippedCorners) {
  std::vector<std::array<float, 2>> many(200, {1, 0});
  const image::Gray8 g = nodes({{1, 0}});
  EXPECT_EQ(score_board_candidates(g, 100, 100, 20, 20, {candidate("many", 0, many)})[0].sampled, 120u);
  // The node at the image corner (-5, -5) has only its lower-right neighbour window inside the image.
  const auto corner =
      score_board_candidates(g, 100, 100, 20, 20, {candidate("corner", 0, {{-5, -5}, {1, 0}})});
  EXPECT_EQ(corner[0], (BoardIdentScore{"corner", 1, 1}));
}

TEST(ScoreBoardCandidates, BrighterCentreIsLitWithoutTexture) {
  // Flat windows: a centre 8 grey levels above its neighbours is lit, 7 is not.
  for (const std::uint8_t lift : {8, 7}) {
    image::Gray8 g(100, 100);
    std::fill(g.pixels.begin(), g.pixels.end(), 50);
    for (std::uint32_t y = 44; y <= 56; ++y)
      for (std::uint32_t x = 44; x <= 56; ++x) g.at(x, y)[0] = std::uint8_t(50 + lift);
    const auto s = score_board_candidates(g, 50, 50, 20, 20, {candidate("c", 0, {{0, 0}})});
    EXPECT_EQ(s[0].score, lift == 8 ? 1.0f : 0.0f);
  }
}

TEST(IdentifyBoard, PicksTheShownBoardAmongThree) {
  // Three boards with different lit-node patterns; the scene shows the one of seed 7, its unlit nodes as dark
  // sockets.
  scene::SceneSetup scene_setup;
  scene_setup.dark_unlit = true;
  scene_setup.width = 960;
  scene_setup.height = 1032;
  scene_setup.board_seed = 7;
  const scene::Scene shown = scene::render_scene(scene_setup);
  ASSERT_TRUE(shown.board);
  const auto lit_cells = [](std::uint32_t seed) {
    std::vector<std::array<float, 2>> cells;
    for (int j = 0; j < 21; ++j)
      for (int i = 0; i < 21; ++i)
        if (!(i == 10 && j == 10) && scene::board_node_lit(seed, i, j)) cells.push_back({float(i), float(j)});
    return cells;
  };
  std::vector<BoardCandidate> cs;
  for (const std::uint32_t seed : {11u, 7u, 23u})
    cs.push_back({"board-" + std::to_string(seed), 0, 10, 10, lit_cells(seed)});
  const scene::BoardTruth& b = *shown.board;
  const auto scores =
      identify_board(shown.frame, float(b.hub_x), float(b.hub_y), float(b.pitch), float(b.pitch), cs);
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(scores[1].slug, "board-7");
  EXPECT_GE(scores[1].score - std::max(scores[0].score, scores[2].score), 0.2f);
  EXPECT_GT(scores[1].sampled, 80u);
}

TEST(BoardCandidateJson, ObjectAndArrayForms) {
  const auto a = json::parse<BoardCandidate>(
      R"({"slug":"x","rotation":-90,"pivotX":10,"pivotY":10.5,"cells":[[1,2],[3.5,4]]})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->rotation, -90);
  EXPECT_EQ(a->pivotY, 10.5f);
  EXPECT_EQ(a->cells, (std::vector<std::array<float, 2>>{{1, 2}, {3.5f, 4}}));
  EXPECT_TRUE(json::parse<BoardCandidate>(R"(["x", 0, 1, 2, []])"));
  EXPECT_NE(
      json::parse<BoardCandidate>(R"(["x", 0, 1, 2])").error().find("struct BoardCandidate with 5 elements"),
      std::string::npos);
  EXPECT_FALSE(json::parse<BoardCandidate>(R"(["x", 0.5, 1, 2, []])"));
  EXPECT_FALSE(json::parse<BoardCandidate>(R"(["x", 0, 1, 2, [[1, 2, 3]]])"));
}

TEST(WriteBoardIdentScores, NullOrList) {
  for (const bool with : {false, true}) {
    json::Writer w;
    w.begin_object();
    write_board_ident_scores(
        w, with ? std::optional(std::vector<BoardIdentScore>{{"a", 0.5f, 4}, {"b", 0, 0}}) : std::nullopt);
    w.end_object();
    EXPECT_EQ(
        w.take(),
        with ? R"({"boardIdent":[{"slug":"a","score":0.5,"sampled":4},{"slug":"b","score":0.0,"sampled":0}]})"
             : R"({"boardIdent":null})");
  }
}

}  // namespace
}  // namespace k7::board_ident
