// Build projection: placement, steps, rotations, glyph names, the fit and the reply text.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "json/json.h"
#include "paragon/projection.h"

namespace k7::paragon {
namespace {

// The catalog's name never reaches the report; markers and boards show the build board's name
// instead.
ParagonBoard catalog_board(std::vector<ParagonNodePosition> nodes) {
  ParagonBoard b;
  b.name = "Catalog name";
  b.known_nodes = std::move(nodes);
  return b;
}

// Allocated entries get coordinates 0,0, but marker grid positions come from the catalog nodes
// instead.
BuildParagonBoard build_board(std::int32_t position, std::string slug, std::vector<std::string> allocated = {}) {
  BuildParagonBoard b;
  b.position = position;
  b.board_slug = std::move(slug);
  b.name = "Build name of " + b.board_slug;
  for (std::string& id : allocated) b.allocated_nodes.push_back({std::move(id), 0, 0});
  return b;
}

WarlockBuild build_of(std::vector<BuildParagonBoard> boards) {
  WarlockBuild b;
  b.id = "build-1";
  b.name = "Build One";
  b.paragon_boards = std::move(boards);
  return b;
}

// On failure the test is marked failed and an empty report is returned.
ProjectionReport project(const WarlockBuild& build, const ParagonCatalog& catalog, std::uint32_t w = 1920,
                         std::uint32_t h = 2064) {
  auto r = project_build(build, catalog, w, h);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(ProjectionReport{});
}

TEST(Projection, DefaultLayoutByPosition) {
  struct Case {
    std::int32_t position, x, y;
  };
  // Positions 0 to 4 give the centre and its right, lower, left and upper neighbours. Any other
  // position goes on row 2 at x = position − 2, so 7 gives (5, 2) and −1 gives (−3, 2), and
  // INT32_MIN wraps to INT32_MAX − 1.
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 0, 1}, Case{3, -1, 0}, Case{4, 0, -1}, Case{5, 3, 2},
                        Case{6, 4, 2}, Case{7, 5, 2}, Case{-1, -3, 2},
                        Case{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max() - 1, 2}}) {
    BoardCell cell = default_board_cell(c.position);
    EXPECT_EQ(cell.x, c.x) << c.position;
    EXPECT_EQ(cell.y, c.y) << c.position;
  }
}

TEST(Projection, PlacementSourceAndBoardCells) {
  ParagonCatalog catalog;
  catalog.boards["a"] = catalog_board({{"n", 10, 10}});
  BuildParagonBoard one_axis = build_board(2, "a");
  one_axis.canvas_x = 1;
  ProjectionReport inferred = project(build_of({one_axis}), catalog);
  EXPECT_EQ(inferred.placement_source, "inferred-position");
  // The lone canvas_x of 1 is dropped because a board needs both axes, so position 2's default
  // cell (0, 1) is used.
  EXPECT_EQ(inferred.boards[0].canvas_x, 0);
  EXPECT_EQ(inferred.boards[0].canvas_y, 1);

  BuildParagonBoard mixed = build_board(0, "a");
  mixed.canvas_x = 2;
  mixed.source_x = 7;  // the canvas place wins
  mixed.source_y = -1;
  ProjectionReport source = project(build_of({one_axis, mixed}), catalog);
  // Here y falls back to source_y because canvas_y is unset, giving (2, −1). One fully placed
  // board is enough to label the whole report source-canvas.
  EXPECT_EQ(source.placement_source, "source-canvas");
  EXPECT_EQ(source.boards[0].canvas_x, 0);  // still the default layout for the board without both axes
  EXPECT_EQ(source.boards[0].canvas_y, 1);
  EXPECT_EQ(source.boards[1].canvas_x, 2);
  EXPECT_EQ(source.boards[1].canvas_y, -1);
}

TEST(Projection, RotationsAreNormalisedForBoardsAndTurnNodeOffsets) {
  struct Case {
    std::int32_t rotation, normalized;
    std::uint32_t turns;
  };
  // Rotations reduce into [0, 360), and only whole quarter turns are counted, so 45 gives no turn.
  // For INT32_MIN, −2147483648 mod 360 is −128, and adding 360 gives 232, which is two turns.
  for (const Case& c : {Case{-90, 270, 3}, Case{45, 45, 0}, Case{450, 90, 1}, Case{360, 0, 0}, Case{-720, 0, 0},
                        Case{std::numeric_limits<std::int32_t>::min(), 232, 2}}) {
    EXPECT_EQ(normalized_rotation(c.rotation), c.normalized) << c.rotation;
  }
  // Three nodes around the centre; a frame of 188 px fits their 44 px extent at scale 1, so fitted = canvas + 94.
  ParagonCatalog catalog;
  catalog.boards["a"] = catalog_board({{"right", 11, 10}, {"corner", 10, 10}, {"below", 10, 11}});
  struct Turned {
    std::int32_t rotation;
    std::uint32_t turns;
    float right_x, right_y, corner_x, corner_y, below_x, below_y;
  };
  // Grid units are 44 px apart. Each quarter turn maps an offset (dx, dy) to (−dy, dx), and the
  // fit then re-anchors the smallest x and y at 72. So at 90 the corner moves from (72, 72) to
  // (116, 72) and the below node to (72, 72).
  for (const Turned& t : {Turned{0, 0, 116, 72, 72, 72, 72, 116}, Turned{45, 0, 116, 72, 72, 72, 72, 116},
                          Turned{90, 1, 116, 116, 116, 72, 72, 72}, Turned{-90, 3, 72, 72, 72, 116, 116, 116},
                          Turned{450, 1, 116, 116, 116, 72, 72, 72}, Turned{180, 2, 72, 116, 116, 116, 116, 72}}) {
    BuildParagonBoard b = build_board(0, "a");
    b.rotation = t.rotation;
    ProjectionReport r = project(build_of({b}), catalog, 188, 188);
    ASSERT_EQ(r.markers.size(), 3u);
    EXPECT_EQ(r.boards[0].rotation, normalized_rotation(t.rotation));
    EXPECT_EQ(r.boards[0].rotation_turns, t.turns) << t.rotation;
    EXPECT_EQ(r.markers[0].rotation, t.rotation);  // as the file states it
    EXPECT_EQ(r.markers[0].grid_x, 11);             // unrotated
    EXPECT_EQ(r.markers[0].x, t.right_x) << t.rotation;
    EXPECT_EQ(r.markers[0].y, t.right_y) << t.rotation;
    EXPECT_EQ(r.markers[1].x, t.corner_x) << t.rotation;
    EXPECT_EQ(r.markers[1].y, t.corner_y) << t.rotation;
    EXPECT_EQ(r.markers[2].x, t.below_x) << t.rotation;
    EXPECT_EQ(r.markers[2].y, t.below_y) << t.rotation;
  }
}

TEST(Projection, StepsFollowEveryEntryAndTheLatestRepeatWins) {
  ParagonCatalog catalog;
  // Board a holds four catalog nodes and board b three, giving seven markers in board order, then
  // catalog order within each board.
  catalog.boards["a"] = catalog_board({{"n1", 10, 10}, {"n3", 11, 10}, {"n9", 12, 10}, {"shared", 13, 10}});
  catalog.boards["b"] = catalog_board({{"shared", 0, 0}, {"n3", 1, 0}, {"lone", 2, 0}});
  WarlockBuild build = build_of({
      build_board(0, "a", {"n1", "ghost", "n3", "x4", "x5", "x6", "x7", "x8", "n3", "shared"}),
      build_board(1, "b"),
      build_board(2, "Starting-Board", {"n9"}),  // not in the catalog (exact, case-sensitive lookup)
  });
  // This entry is added after the build is made and is keyed in lower case, so the exact lookup
  // still misses it. Its n9 at (5, 5) would otherwise add an eighth marker.
  catalog.boards["starting-board"] = catalog_board({{"n9", 5, 5}});
  ProjectionReport r = project(build, catalog);
  ASSERT_EQ(r.markers.size(), 7u);
  EXPECT_EQ(r.catalog_marker_count, 7u);
  // Only n1, n3 and shared are allocated on board a itself.
  EXPECT_EQ(r.allocated_marker_count, 3u);
  EXPECT_EQ(r.markers[0].step, 1u);
  EXPECT_EQ(r.markers[1].step, 9u);  // n3 allocated as entries 3 and 9
  EXPECT_EQ(r.markers[2].step, 11u);  // n9 allocated on the board the catalog does not know
  EXPECT_FALSE(r.markers[2].allocated);
  EXPECT_EQ(r.markers[3].step, 10u);
  EXPECT_TRUE(r.markers[3].allocated);
  // Board b allocates nothing, yet its markers carry the steps of the same ids on board a.
  EXPECT_EQ(r.markers[4].node_id, "shared");
  EXPECT_EQ(r.markers[4].board_name, "Build name of b");
  EXPECT_EQ(r.markers[4].step, 10u);
  EXPECT_FALSE(r.markers[4].allocated);
  EXPECT_EQ(r.markers[5].step, 9u);
  // The node lone is allocated nowhere, so it has no step.
  EXPECT_FALSE(r.markers[6].step);
  ASSERT_EQ(r.boards.size(), 3u);
  // The count includes the unknown ids and the repeated n3, ten entries in all.
  EXPECT_EQ(r.boards[0].allocated_node_count, 10u);
  EXPECT_EQ(r.boards[0].first_step, 1u);
  EXPECT_FALSE(r.boards[1].first_step);
  // A board the catalog lacks still gets a board entry with its own count and first step, though
  // it adds no markers.
  EXPECT_EQ(r.boards[2].board_slug, "Starting-Board");
  EXPECT_EQ(r.boards[2].allocated_node_count, 1u);
  EXPECT_EQ(r.boards[2].first_step, 11u);
}

TEST(Projection, FailsWithoutAnyMarker) {
  ParagonCatalog catalog;
  catalog.boards["known"] = catalog_board({{"n", 1, 1}});
  catalog.boards["empty"] = catalog_board({});
  for (const WarlockBuild& build :
       {build_of({}), build_of({build_board(0, "missing", {"n"})}), build_of({build_board(0, "empty", {"n"})})}) {
    auto r = project_build(build, catalog, 1920, 1080);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "build build-1 did not match any catalog paragon nodes");
    EXPECT_EQ(reply_projection_report(r).error(), r.error());
  }
}

TEST(Projection, GlyphNames) {
  struct Case {
    std::optional<std::string> class_name;
    const char* slug;
    const char* name;
  };
  // The class name, lower-cased and followed by a dash, is removed only when the slug starts with
  // exactly that text, so Warlock-x keeps its first word. Empty dash-separated pieces are skipped,
  // and é and the digit in 3rd are left as they are.
  for (const Case& c : {Case{"Warlock", "warlock-dark-pact", "Dark Pact"}, Case{"Warlock", "Warlock-x", "Warlock X"},
                        Case{"warlock", "warlock-", ""}, Case{std::nullopt, "-ember--of-3rd-", "Ember Of 3rd"},
                        Case{"", "pale-sigil", "Pale Sigil"}, Case{"Sorcerer", "warlock-oath", "Warlock Oath"},
                        Case{"WAR lock", "war lock-éclat-x", "éclat X"}}) {
    EXPECT_EQ(glyph_display_name(c.slug, c.class_name), c.name) << c.slug;
  }
  // Each call skips leading dashes and takes one word off rest, returning it with a capital first
  // letter; once nothing is left it returns nullopt.
  std::string_view rest = "--a-bc";
  EXPECT_EQ(title_case_next_word(rest), "A");
  EXPECT_EQ(title_case_next_word(rest), "Bc");
  EXPECT_EQ(title_case_next_word(rest), std::nullopt);
}

TEST(Projection, FitAnchorsAt72) {
  ParagonCatalog catalog;
  catalog.boards["a"] = catalog_board({{"n", 10, 10}});
  ProjectionReport single = project(build_of({build_board(0, "a")}), catalog, 1920, 1080);
  ASSERT_EQ(single.markers.size(), 1u);
  // A single marker has no span, so it sits at the 72 px margin.
  EXPECT_EQ(single.markers[0].x, 72.0f);
  EXPECT_EQ(single.markers[0].y, 72.0f);

  // Two level markers one board apart: span 924 × 1, scale min(1776 / 924, 1920).
  ProjectionReport wide = project(build_of({build_board(0, "a"), build_board(1, "a")}), catalog, 1920, 2064);
  ASSERT_EQ(wide.markers.size(), 2u);
  EXPECT_EQ(wide.markers[0].x, 72.0f);
  // 1848 is 72 + 1776, which is the 924 px board span times 1776 / 924.
  EXPECT_EQ(wide.markers[1].x, 1848.0f);
  EXPECT_EQ(wide.markers[1].y, 72.0f);

  // Tiny frames give a zero or negative scale without an error.
  ProjectionReport tiny = project(build_of({build_board(0, "a"), build_board(1, "a")}), catalog, 100, 100);
  EXPECT_EQ(tiny.markers[0].x, 72.0f);
  // Here the scale is (100 − 144) / 924, so the second marker lands at 72 − 44 = 28.
  EXPECT_LT(tiny.markers[1].x, 72.0f);
}

TEST(Projection, ReplyTextKeepsKeyOrderAndSinglePrecision) {
  ParagonCatalog catalog;
  catalog.boards["a"] = catalog_board({{"c", 10, 10}, {"e", 13, 10}});
  catalog.boards["b"] = catalog_board({{"c", 10, 10}});
  BuildParagonBoard first = build_board(0, "a", {"e"});
  first.glyph_slug = "warlock-gloam-chord";
  WarlockBuild build = build_of({first, build_board(1, "b")});
  build.class_name = "Warlock";
  // The usable width is 1000 − 144 = 856 over a 924 px span. Board b's node c sits one full board
  // to the right, so it lands at 72 + 856 = 928. glyph_name drops the warlock- prefix because the
  // class is Warlock.
  auto reply = reply_projection_report(project_build(build, catalog, 1000, 2064));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // x of node e: 132 × (856 / 924) + 72 is 194.2857 in single precision (194.28572 in double precision).
  EXPECT_EQ(*reply,
            R"({"build_id":"build-1","build_name":"Build One","placement_source":"inferred-position",)"
            R"("frame_width":1000,"frame_height":2064,"catalog_marker_count":3,"allocated_marker_count":1,"markers":[)"
            R"({"node_id":"c","board_slug":"a","board_name":"Build name of a","x":72.0,"y":72.0,"grid_x":10,)"
            R"("grid_y":10,"rotation":0,"allocated":false,"step":null},)"
            R"({"node_id":"e","board_slug":"a","board_name":"Build name of a","x":194.2857,"y":72.0,"grid_x":13,)"
            R"("grid_y":10,"rotation":0,"allocated":true,"step":1},)"
            R"({"node_id":"c","board_slug":"b","board_name":"Build name of b","x":928.0,"y":72.0,"grid_x":10,)"
            R"("grid_y":10,"rotation":0,"allocated":false,"step":null}],"boards":[)"
            R"({"position":0,"board_slug":"a","board_name":"Build name of a","rotation":0,"rotation_turns":0,)"
            R"("glyph_slug":"warlock-gloam-chord","glyph_name":"Gloam Chord","allocated_node_count":1,"first_step":1,)"
            R"("canvas_x":0,"canvas_y":0},)"
            R"({"position":1,"board_slug":"b","board_name":"Build name of b","rotation":0,"rotation_turns":0,)"
            R"("glyph_slug":null,"glyph_name":null,"allocated_node_count":0,"first_step":null,"canvas_x":1,"canvas_y":0}]})");
}

}  // namespace
}  // namespace k7::paragon
