// Build-list order, build and catalog summaries, and the first build with Paragon boards.
#include <gtest/gtest.h>

#include "json/json.h"
#include "paragon/build_list.h"

namespace k7::paragon {
namespace {

// Makes a minimal WarlockBuild whose name falls back to its id when empty. A positive node count
// adds one board holding that many default allocated nodes, so the build has zero or one board.
WarlockBuild build(std::string id, std::optional<std::string> tier, std::size_t nodes, std::string name = "") {
  WarlockBuild b;
  b.id = std::move(id);
  b.name = name.empty() ? b.id : std::move(name);
  b.tier = std::move(tier);
  if (nodes > 0) {
    BuildParagonBoard board;
    board.allocated_nodes.resize(nodes);
    b.paragon_boards.push_back(board);
  }
  return b;
}

std::vector<std::string> ids_of(const std::vector<BuildSummary>& list) {
  std::vector<std::string> ids;
  for (const BuildSummary& s : list) ids.push_back(s.id);
  return ids;
}

TEST(BuildList, TierRanks) {
  struct Case {
    std::optional<std::string> tier;
    int rank;
  };
  // The rank trims whitespace, including no-break and ideographic spaces, ignores case and allows
  // one trailing plus. S maps to 0, A to 1, B to 2 and C to 3; anything else ranks 4, including a
  // missing tier, a full-width S and S-.
  for (const Case& c : {Case{" s+ ", 0}, Case{"S", 0}, Case{"\u00a0S\u3000", 0}, Case{"A", 1}, Case{"a+", 1},
                        Case{"b", 2}, Case{"B+", 2}, Case{"C+", 3}, Case{"S-", 4}, Case{"SS", 4}, Case{"A++", 4},
                        Case{"D", 4}, Case{"", 4}, Case{"+", 4}, Case{"\xEF\xBC\xB3", 4}, Case{std::nullopt, 4}}) {
    EXPECT_EQ(tier_rank(c.tier), c.rank) << c.tier.value_or("<absent>");
  }
}

TEST(BuildList, OrdersByTierThenNodesThenNameAndKeepsFileOrderOfTies) {
  // B ranks 0 and leads. A and C share rank 1, and C's 55 nodes beat A's 40. D's absent tier ranks
  // 4, so D comes last despite its 200 nodes.
  EXPECT_EQ(ids_of(build_list({build("A", "A", 40), build("B", "S", 10), build("C", "A", 55), build("D", {}, 200)})),
            (std::vector<std::string>{"B", "C", "A", "D"}));
  EXPECT_EQ(ids_of(build_list({build("2", "S", 5, "Build 2"), build("1", "S", 5, "Build")})),
            (std::vector<std::string>{"1", "2"}));
  // Both tiers rank 2 and names compare by bytes, so Beta precedes alpha.
  EXPECT_EQ(ids_of(build_list({build("lower", "B", 5, "alpha"), build("upper", "b+", 5, "Beta")})),
            (std::vector<std::string>{"upper", "lower"}));
  EXPECT_EQ(ids_of(build_list({build("first", "A", 3, "Same"), build("second", "a+", 3, "Same"),
                               build("third", " A", 3, "Same")})),
            (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(build_list({}).empty());
}

TEST(BuildList, SummaryTextAndCounts) {
  WarlockBuild full = build("full", "A+", 0, "Full");
  full.class_name = "Warlock";
  full.warnings = {"w1", "w2"};
  full.totals = BuildTotals{180, 60};
  BuildParagonBoard board;
  board.allocated_nodes = {{"n", 1, 1}, {"n", 1, 1}, {"unknown", 0, 0}};
  full.paragon_boards = {board, BuildParagonBoard{}};
  // The bare build goes second because its absent tier ranks 4. The counts include every board and
  // every allocated entry, duplicates and unknown ids as well. A build without totals reports 0
  // paragon points, and a missing tier is written as null.
  std::vector<BuildSummary> list = build_list({build("bare", std::nullopt, 0), full});
  EXPECT_EQ(json::to_compact(list),
            R"([{"id":"full","name":"Full","tier":"A+","paragon_board_count":2,"allocated_node_count":3,)"
            R"("warnings":["w1","w2"],"paragon_points":180},)"
            R"({"id":"bare","name":"bare","tier":null,"paragon_board_count":0,"allocated_node_count":0,)"
            R"("warnings":[],"paragon_points":0}])");
}

TEST(BuildList, FirstBuildWithParagonBoardsFollowsFileOrder) {
  // Y wins over the higher-tier Z because the search walks file order and skips X, which has no
  // boards.
  std::vector<WarlockBuild> builds = {build("X", "S", 0), build("Y", "C", 1), build("Z", "S", 9)};
  const WarlockBuild* first = first_build_with_paragon_boards(builds);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->id, "Y");
  EXPECT_EQ(first_build_with_paragon_boards({build("X", "S", 0)}), nullptr);
}

TEST(CatalogSummary, CountsAsStatedAndSortsNamesByBytes) {
  ParagonCatalog catalog;
  catalog.grid_size = 21;
  catalog.board_count = 1;
  catalog.total_known_nodes = 3;
  // The stated counts are copied, not recounted, so board_count stays 1 with no boards present.
  EXPECT_EQ(json::to_compact(summarize_catalog(catalog)),
            R"({"grid_size":21,"board_count":1,"total_known_nodes":3,"boards_with_nodes":0,"board_names":[]})");
  catalog.boards["z"] = ParagonBoard{.name = "Zeta", .known_nodes = {{"n", 0, 0}}};
  catalog.boards["a"] = ParagonBoard{.name = "alpha"};
  catalog.boards["b"] = ParagonBoard{.name = "Alpha", .known_nodes = {{"n", 0, 0}}};
  catalog.boards["c"] = ParagonBoard{.name = "Zeta"};
  catalog.boards["d"] = ParagonBoard{.name = "\xC3\x89mber"};
  // Only boards with a non-empty node list count toward boards_with_nodes. Names sort by bytes
  // with duplicates kept, so the UTF-8 lead byte of the accented name sorts after every ASCII
  // letter.
  CatalogSummary s = summarize_catalog(catalog);
  EXPECT_EQ(s.boards_with_nodes, 2u);
  EXPECT_EQ(s.board_names, (std::vector<std::string>{"Alpha", "Zeta", "Zeta", "alpha", "\xC3\x89mber"}));
}

}  // namespace
}  // namespace k7::paragon
