#pragma once
// The build list (ordered build summaries) and the catalog summary sent to the front end.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "paragon/builds.h"
#include "paragon/catalog.h"

namespace k7::paragon {

struct BuildSummary {
  std::string id;
  std::string name;
  std::optional<std::string> tier;
  std::uint64_t paragon_board_count = 0;
  std::uint64_t allocated_node_count = 0;
  std::vector<std::string> warnings;
  std::int32_t paragon_points = 0;
};

struct CatalogSummary {
  std::int32_t grid_size = 0;
  std::uint64_t board_count = 0;
  std::uint64_t total_known_nodes = 0;
  std::uint64_t boards_with_nodes = 0;
  std::vector<std::string> board_names;  // sorted by bytes
};

// 0 for S/S+, 1 for A/A+, 2 for B/B+, 3 for C/C+ (after trimming and ASCII upper-casing), else and absent 4.
int tier_rank(const std::optional<std::string>& tier);

// Build-list order: tier rank ascending, then allocated nodes descending, then name by bytes.
std::strong_ordering compare_build_summaries(const BuildSummary& a, const BuildSummary& b);

// The summary of one build; its texts and lists are moved out of `build`.
BuildSummary summarize_build(WarlockBuild&& build);

// The summaries of `builds` in build-list order (a stable sort, so equal builds keep their file order).
std::vector<BuildSummary> build_list(std::vector<WarlockBuild>&& builds);

CatalogSummary summarize_catalog(const ParagonCatalog& catalog);

// The build that projecting without a chosen build uses: the first in file order with at least one board.
const WarlockBuild* first_build_with_paragon_boards(const std::vector<WarlockBuild>& builds);

}  // namespace k7::paragon

template <>
struct k7::json::Record<k7::paragon::BuildSummary> {
  using T = k7::paragon::BuildSummary;
  static constexpr std::string_view name = "BuildSummary";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("tier", &T::tier),
      field("paragon_board_count", &T::paragon_board_count), field("allocated_node_count", &T::allocated_node_count),
      field("warnings", &T::warnings), field("paragon_points", &T::paragon_points));
};

template <>
struct k7::json::Record<k7::paragon::CatalogSummary> {
  using T = k7::paragon::CatalogSummary;
  static constexpr std::string_view name = "CatalogSummary";
  static constexpr auto fields = std::make_tuple(
      field("grid_size", &T::grid_size), field("board_count", &T::board_count),
      field("total_known_nodes", &T::total_known_nodes), field("boards_with_nodes", &T::boards_with_nodes),
      field("board_names", &T::board_names));
};
