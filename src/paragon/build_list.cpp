/*
 * Turns loaded builds into summaries ordered for the build list, and condenses a catalog into
 * counts and sorted board names. summarize_build moves a build's texts out. build_list summarizes
 * every build, then stable-sorts them with compare_build_summaries, whose first key is tier_rank.
 */
#include "paragon/build_list.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "util/text.h"

namespace k7::paragon {

int tier_rank(const std::optional<std::string>& tier) {
  if (!tier) return 4;
  // Example: " a+ " becomes "A+" after trimming and upper-casing, so its rank is 1. "AA" or "S-"
  // match no letter and get rank 4.
  std::string label(text::trim_white_space(*tier));
  for (char& c : label) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 4> kLetters{"S", "A", "B", "C"};
  for (int rank = 0; rank < 4; ++rank) {
    // Only a single letter, or a letter followed by one "+", matches.
    if (label.starts_with(kLetters[rank]) && (label.size() == 1 || label.substr(1) == "+")) return rank;
  }
  return 4;
}

std::strong_ordering compare_build_summaries(const BuildSummary& a, const BuildSummary& b) {
  if (auto c = tier_rank(a.tier) <=> tier_rank(b.tier); c != 0) return c;
  // Putting b on the left sorts more allocated nodes first, so within one tier 40 nodes come
  // before 12.
  if (auto c = b.allocated_node_count <=> a.allocated_node_count; c != 0) return c;
  return a.name <=> b.name;
}

BuildSummary summarize_build(WarlockBuild&& build) {
  BuildSummary s;
  s.id = std::move(build.id);
  s.name = std::move(build.name);
  s.tier = std::move(build.tier);
  s.paragon_board_count = build.paragon_boards.size();
  for (const BuildParagonBoard& b : build.paragon_boards) s.allocated_node_count += b.allocated_nodes.size();
  s.warnings = std::move(build.warnings);
  // A build without totals gets 0 points.
  s.paragon_points = build.totals ? build.totals->paragon_points : 0;
  return s;
}

std::vector<BuildSummary> build_list(std::vector<WarlockBuild>&& builds) {
  std::vector<BuildSummary> list;
  list.reserve(builds.size());
  // Each build is moved from, so the caller's vector holds moved-from builds afterwards.
  for (WarlockBuild& b : builds) list.push_back(summarize_build(std::move(b)));
  std::stable_sort(list.begin(), list.end(),
                   [](const BuildSummary& a, const BuildSummary& b) { return compare_build_summaries(a, b) < 0; });
  return list;
}

CatalogSummary summarize_catalog(const ParagonCatalog& catalog) {
  CatalogSummary s;
  s.grid_size = catalog.grid_size;
  // board_count is copied as the file states it, not counted from boards.
  s.board_count = catalog.board_count;
  s.total_known_nodes = catalog.total_known_nodes;
  s.board_names.reserve(catalog.boards.size());
  for (const auto& [slug, board] : catalog.boards) {
    if (!board.known_nodes.empty()) ++s.boards_with_nodes;
    s.board_names.push_back(board.name);
  }
  // The names are sorted because the map's iteration order is unspecified.
  std::sort(s.board_names.begin(), s.board_names.end());
  return s;
}

const WarlockBuild* first_build_with_paragon_boards(const std::vector<WarlockBuild>& builds) {
  auto it = std::find_if(builds.begin(), builds.end(), [](const WarlockBuild& b) { return !b.paragon_boards.empty(); });
  // The pointer points into builds and stays valid only while that vector is unchanged. It is
  // nullptr when no build has a board.
  return it == builds.end() ? nullptr : &*it;
}

}  // namespace k7::paragon
