// The bundled sample data: every class reads, its counts agree, its builds name known boards and nodes and project.
#include <unordered_set>

#include <gtest/gtest.h>

#include "paragon/build_list.h"
#include "paragon/projection.h"

namespace k7::paragon {
namespace {

// For each class's bundled files, the stated board and node counts must match what the catalog
// holds, and each node must lie on the 21 by 21 grid. Some board slug must end in starter-board,
// and every allocated id must be known to its catalog board.
TEST(SampleGameData, EveryClassReadsAndProjects) {
  for (const char* cls : {"barbarian", "druid", "necromancer", "paladin", "rogue", "sorcerer", "spiritborn", "warlock"}) {
    SCOPED_TRACE(cls);
    // Each class has its own folder holding a catalog and a builds file.
    std::string root = std::string(K7_SOURCE_DIR) + "/data/game-data/" + cls;
    auto catalog = load_paragon_catalog(root + "/paragon-positions.json");
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    auto builds = load_builds(root + "/builds.json");
    ASSERT_TRUE(builds.has_value()) << builds.error();
    EXPECT_EQ(catalog->grid_size, 21);
    EXPECT_EQ(catalog->board_count, catalog->boards.size());
    std::uint64_t total = 0;
    bool has_starter = false;
    for (const auto& [slug, board] : catalog->boards) {
      total += board.known_nodes.size();
      has_starter |= slug.ends_with("starter-board");
      EXPECT_EQ(board.known_node_count, board.known_nodes.size()) << slug;
      for (const ParagonNodePosition& n : board.known_nodes) {
        EXPECT_TRUE(n.x >= 0 && n.x < 21 && n.y >= 0 && n.y < 21) << n.id;
      }
    }
    EXPECT_TRUE(has_starter);
    EXPECT_EQ(catalog->total_known_nodes, total);
    ASSERT_FALSE(builds->empty());
    for (const WarlockBuild& build : *builds) {
      for (const BuildParagonBoard& b : build.paragon_boards) {
        auto found = catalog->boards.find(b.board_slug);
        ASSERT_NE(found, catalog->boards.end()) << b.board_slug;
        std::unordered_set<std::string> known;
        for (const ParagonNodePosition& n : found->second.known_nodes) known.insert(n.id);
        for (const ParagonNodePosition& n : b.allocated_nodes) EXPECT_TRUE(known.contains(n.id)) << n.id;
      }
      // A build without boards is skipped, since projecting it fails for lack of markers. Every
      // other build must project with at least one allocated marker.
      if (build.paragon_boards.empty()) continue;
      auto report = project_build(build, *catalog, 1920, 2064);
      ASSERT_TRUE(report.has_value()) << report.error();
      EXPECT_GT(report->allocated_marker_count, 0u) << build.id;
    }
  }
}

}  // namespace
}  // namespace k7::paragon
