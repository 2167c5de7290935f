#pragma once
// The Paragon catalog of one class (`paragon-positions.json`): its boards and the grid positions of their nodes.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/json.h"
#include "util/result.h"

namespace k7::paragon {

struct ParagonNodePosition {
  std::string id;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct ParagonBounds {
  std::int32_t min_x = 0;
  std::int32_t max_x = 0;
  std::int32_t min_y = 0;
  std::int32_t max_y = 0;
};

struct ParagonBoard {
  std::string name;
  std::vector<std::string> seen_in_builds;
  std::uint64_t known_node_count = 0;
  ParagonBounds bounds;
  std::vector<ParagonNodePosition> known_nodes;  // in the data's order
};

struct ParagonCatalog {
  std::int32_t grid_size = 0;
  std::uint64_t board_count = 0;
  std::uint64_t total_known_nodes = 0;
  std::unordered_map<std::string, ParagonBoard> boards;  // by board slug; a repeated key replaces the earlier board
};

// Reads and parses the catalog file at `path` (exactly as the command received it).
// Errors: "read paragon catalog {path}: {cause}" or "parse paragon catalog {path}: {reader message}".
Result<ParagonCatalog> load_paragon_catalog(std::string_view path);

}  // namespace k7::paragon

template <>
struct k7::json::Record<k7::paragon::ParagonNodePosition> {
  using T = k7::paragon::ParagonNodePosition;
  static constexpr std::string_view name = "ParagonNodePosition";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("x", &T::x), field("y", &T::y));
};

template <>
struct k7::json::Record<k7::paragon::ParagonBounds> {
  using T = k7::paragon::ParagonBounds;
  static constexpr std::string_view name = "ParagonBounds";
  static constexpr auto fields = std::make_tuple(field("min_x", &T::min_x), field("max_x", &T::max_x),
                                                 field("min_y", &T::min_y), field("max_y", &T::max_y));
};

template <>
struct k7::json::Record<k7::paragon::ParagonBoard> {
  using T = k7::paragon::ParagonBoard;
  static constexpr std::string_view name = "ParagonBoard";
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("seen_in_builds", &T::seen_in_builds, kDefault),
      field("known_node_count", &T::known_node_count), field("bounds", &T::bounds),
      field("known_nodes", &T::known_nodes, kDefault));
};

template <>
struct k7::json::Record<k7::paragon::ParagonCatalog> {
  using T = k7::paragon::ParagonCatalog;
  static constexpr std::string_view name = "ParagonCatalog";
  static constexpr auto fields =
      std::make_tuple(field("grid_size", &T::grid_size), field("board_count", &T::board_count),
                      field("total_known_nodes", &T::total_known_nodes), field("boards", &T::boards));
};
