// The simulated boards against the overlay's own measurements: calibration finds the hub and pitch where the
// simulator says they are, and identification tells the route's boards apart on the simulator's frames.
#include "sim_board.h"

#include <cmath>

#include <gtest/gtest.h>

#include "board_ident/board_ident.h"
#include "sim_calibration.h"

namespace k7::sim {
namespace {

TEST(BoardPivot, OrdinaryAndStarterBoards) {
  const auto marker = [](std::int32_t x, std::int32_t y) {
    return paragon::ProjectedMarker{.grid_x = x, .grid_y = y};
  };
  // In one_lowest a single marker has the greatest row (20); in two_lowest two markers share row
  // 20, at columns 9 and 16.
  const std::vector<paragon::ProjectedMarker> one_lowest = {marker(9, 12), marker(10, 20), marker(14, 15)};
  const std::vector<paragon::ProjectedMarker> two_lowest = {marker(4, 8), marker(9, 20), marker(16, 20)};
  // Each Scene call gets fresh pointers into the named vectors, which outlive the loop, so
  // board_pivot reads markers that stay alive.
  const auto pointers = [](const std::vector<paragon::ProjectedMarker>& v) {
    std::vector<const paragon::ProjectedMarker*> out;
    for (const auto& m : v) out.push_back(&m);
    return out;
  };
  // Each case holds a slug, the markers it is asked about and the pivot expected in grid units.
  const struct {
    std::string slug;
    const std::vector<paragon::ProjectedMarker>* markers;
    std::array<double, 2> pivot;
  } cases[] = {
      {"x-board", &one_lowest, {10.5, 10.5}},
      {"x-starter-board", &one_lowest, {10.5, 13.85}},  // the single lowest node's column, 6.15 rows above it
      {"x-starter-board",
       &two_lowest,
       {10.5, 14.85}},  // the middle of the extent: round(10) + 0.5, round(14) + 0.85
  };
  // An ordinary board ("x-board") gets the same pivot from the markers that move a starter board's
  // pivot, so only starter slugs depend on the lowest nodes.
  for (const auto& c : cases) {
    const auto p = board_pivot(c.slug, pointers(*c.markers));
    EXPECT_NEAR(p[0], c.pivot[0], 1e-9) << c.slug;
    EXPECT_NEAR(p[1], c.pivot[1], 1e-9) << c.slug;
  }
}

// The pivot stays at 10.5,10.5 throughout; the results show that at 0 the cell is its offset from
// the pivot, and that 45 yields the same cell as 0.
TEST(PivotRelativeCell, TurnsAboutThePivot) {
  const struct {
    double gx, gy;
    std::int32_t rotation;
    std::array<double, 2> cell;
  } cases[] = {
      {11, 11, 0, {0.5, 0.5}},    {10, 10, 0, {-0.5, -0.5}}, {10, 10, 90, {1.5, -0.5}},
      {10, 10, -90, {-0.5, 1.5}}, {10, 10, 180, {1.5, 1.5}}, {10, 10, 45, {-0.5, -0.5}},
  };
  for (const auto& c : cases) {
    const auto cell = pivot_relative_cell(c.gx, c.gy, {10.5, 10.5}, c.rotation);
    EXPECT_EQ(cell, c.cell) << c.gx << "," << c.gy << " at " << c.rotation;
  }
}

// parse_command gives an error text, an empty result for a line with no command, or a Command;
// each case names the branch it expects through kind and text.
TEST(ParseCommand, ScriptLines) {
  using K = Command::Kind;
  const struct {
    std::string line;
    std::optional<K> kind;  // nullopt: a line that gives no command
    std::string text;       // as the status line repeats it, or the error
  } cases[] = {
      {"  pan 40   -20.5 ", K::pan, "pan 40 -20.5"},
      {"zoom 1.25", K::zoom, "zoom 1.25"},
      {"screen skill_tree", K::screen, "screen skill_tree"},
      {"board warlock-cinder-lattice", K::board, "board warlock-cinder-lattice"},
      {"glide 100 0 1.5 2000", K::glide, "glide 100 0 1.5 2000"},
      {"reopen", K::reopen, "reopen 500"},
      {"node warlock-starter-board-start-1020", K::node, "node warlock-starter-board-start-1020"},
      {"", std::nullopt, ""},
      {"# a comment", std::nullopt, ""},
      {"pan 40", std::nullopt, "`pan` takes 2 arguments"},
      {"zoom 0", std::nullopt, "zoom factor `0` is not above 0"},
      {"zoom nan", std::nullopt, "`nan` is not a number"},
      {"wait -5", std::nullopt, "`-5` is not a duration in milliseconds (0 to 3600000)"},
      {"reopen 1 2", std::nullopt, "`reopen` takes 0 to 1 arguments"},
      {"screen map", std::nullopt, "screen `map` is neither paragon nor skill_tree"},
      {"jump 1", std::nullopt, "unknown command `jump`"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_command(c.line);
    // A refused line: the error text must match word for word.
    if (!parsed) {
      EXPECT_EQ(parsed.error(), c.text) << c.line;
    } else if (!*parsed) {
      EXPECT_FALSE(c.kind) << c.line;
      EXPECT_EQ(c.text, "") << c.line;
    } else {
      EXPECT_EQ((*parsed)->kind, c.kind) << c.line;
      EXPECT_EQ((*parsed)->text, c.text) << c.line;
    }
  }
  // The glide arguments land in the fields in order: x and y and rate as doubles, ms as an
  // integer.
  const auto glide = parse_command("glide 100 -30 1.5 2000");
  ASSERT_TRUE(glide && *glide);
  EXPECT_EQ(std::tuple((*glide)->x, (*glide)->y, (*glide)->rate, (*glide)->ms),
            std::tuple(100.0, -30.0, 1.5, 2000));
}

// Each route board is calibrated in each view, and the true hub is the board's hub in frame pixels
// plus the board's own hub offset in pitches. The hub must lie within 0.15 pitch and the pitch
// within 3 %.
TEST_F(RouteFrames, CalibrationMeasuresTheTrueHubAndPitch) {
  // The views calibration is made for: the board at rest filling the middle, a little off rest.
  const struct {
    std::uint32_t width, height;
    scene::BoardPose pose;
  } views[] = {{1920, 2064, {}}, {1920, 2064, {40, -30, 0.85}}, {2560, 1440, {}}};
  for (const auto& v : views)
    for (std::size_t i = 0; i < data_->boards.size(); ++i) {
      const RouteBoard& b = data_->boards[i];
      const scene::Scene s = frame(i, v.width, v.height, v.pose);
      const double p = s.board->pitch;
      const std::string where = fmt::format("{} at {}x{}, pan {},{} zoom {}", b.slug, v.width, v.height,
                                            v.pose.pan_x, v.pose.pan_y, v.pose.zoom);
      const Calibrated c = calibrate(s.frame, b.starter);
      ASSERT_EQ(c.refused, "") << where;
      EXPECT_NEAR(c.hub_x, s.board->hub_x + b.hub[0] * p, 0.15 * p) << where;
      EXPECT_NEAR(c.hub_y, s.board->hub_y + b.hub[1] * p, 0.15 * p) << where;
      EXPECT_NEAR(c.pitch_x, p, 0.03 * p) << where;
      EXPECT_NEAR(c.pitch_y, p, 0.03 * p) << where;
    }
}

// Whether the point lies under one of the orange features drawn over the board.
bool under_feature(const scene::Scene& s, std::array<double, 2> at) {
  // Only board_locked landmarks count; the test is an axis-aligned box around the centre, edges
  // included.
  for (const scene::LandmarkTruth& l : s.landmarks)
    if (l.kind == scene::Kind::board_locked && std::abs(at[0] - l.center_x) <= l.width / 2 &&
        std::abs(at[1] - l.center_y) <= l.height / 2)
      return true;
  return false;
}

// Every node of each route board must have a position on a panned, zoomed frame, and every
// allocated node must show a near-white core there.
TEST_F(RouteFrames, AllocatedNodesAreLitWhereTheirPositionsSay) {
  for (std::size_t i = 0; i < data_->boards.size(); ++i) {
    Sim sim(*data_, 1920, 2064);
    // Board i is reached by asking for the next board i times from the first.
    for (std::size_t k = 0; k < i; ++k) sim.apply({.kind = Command::Kind::board, .arg = "next"});
    sim.set_pose({-30, 25, 0.9});
    const scene::Scene s = scene::render_scene(sim.scene_setup());
    std::size_t lit = 0, allocated = 0;
    for (const RouteNode& n : sim.board().nodes) {
      const auto at = sim.node_position(s, n.id);
      ASSERT_TRUE(at) << n.id;
      if (!n.allocated) continue;
      ++allocated;
      // The position is truncated to whole pixels before the pixel is read.
      const std::uint8_t* px = s.frame.at(std::uint32_t((*at)[0]), std::uint32_t((*at)[1]));
      // The lit node's core, unless an orange feature is drawn over it.
      lit += (px[0] >= 220 && px[1] >= 240 && px[2] >= 250) || under_feature(s, *at);
    }
    // More than 20 allocated nodes per board, so a board with few or no nodes cannot pass
    // trivially.
    EXPECT_GT(allocated, 20u) << sim.board().slug;
    EXPECT_EQ(lit, allocated) << sim.board().slug;
    // An id the board lacks gives no position.
    EXPECT_FALSE(sim.node_position(s, "no-such-node"));
  }
}

// The frame's true hub and pitch are handed to identify_board, so only identification is tested
// here, with no calibration in between.
TEST_F(RouteFrames, IdentificationPicksTheShownBoard) {
  const auto candidates = front_end_candidates(data_->boards);
  ASSERT_EQ(candidates.size(), data_->boards.size());
  for (std::size_t i = 0; i < data_->boards.size(); ++i) {
    const RouteBoard& b = data_->boards[i];
    const scene::Scene s = frame(i, 1920, 2064);
    const double p = s.board->pitch;
    const auto scores =
        board_ident::identify_board(s.frame, float(s.board->hub_x + b.hub[0] * p),
                                    float(s.board->hub_y + b.hub[1] * p), float(p), float(p), candidates);
    // others ends as the best score among the boards not shown.
    float others = 0;
    std::string table;
    for (const auto& score : scores) {
      table += fmt::format(" {}={:.2f}/{}", score.slug, score.score, score.sampled);
      if (score.slug != b.slug) others = std::max(others, score.score);
    }
    // The scores are expected in the order of the route's boards, so scores[i] is the shown board.
    ASSERT_EQ(scores[i].slug, b.slug);
    EXPECT_GE(scores[i].score, 0.7f) << b.slug << ":" << table;
    // The shown board must score at least 0.7, lead every other board by 0.2 and have at least 15
    // cells sampled.
    EXPECT_GE(scores[i].score - others, 0.2f) << b.slug << ":" << table;
    EXPECT_GE(scores[i].sampled, 15u) << b.slug << ":" << table;
  }
}

}  // namespace
}  // namespace k7::sim
