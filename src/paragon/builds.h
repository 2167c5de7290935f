#pragma once
// The builds file of one class (`builds.json`): a JSON array of builds, each with the Paragon boards it places.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "paragon/catalog.h"
#include "util/result.h"

namespace k7::paragon {

struct BuildTotals {
  std::int32_t paragon_points = 0;
  std::int32_t skill_points = 0;
};

struct BuildParagonBoard {
  std::int32_t position = 0;
  std::string board_slug;
  std::string name;
  std::int32_t rotation = 0;  // degrees, as the data states it
  std::optional<std::int32_t> canvas_x;
  std::optional<std::int32_t> canvas_y;
  std::optional<std::int32_t> source_x;  // also read from the key `x`
  std::optional<std::int32_t> source_y;  // also read from the key `y`
  std::optional<std::string> glyph_slug;
  std::optional<std::int32_t> glyph_level;
  std::vector<ParagonNodePosition> allocated_nodes;  // in allocation order
};

// The record of a build, whatever its class.
struct WarlockBuild {
  std::string id;
  std::string name;
  std::optional<std::string> class_name;  // the key `class`
  std::optional<std::string> tier;
  std::vector<std::string> warnings;
  std::optional<BuildTotals> totals;
  std::vector<BuildParagonBoard> paragon_boards;
};

// Reads and parses the builds file at `path` (exactly as the command received it); the builds in file order.
// Errors: "read builds {path}: {cause}" or "parse builds {path}: {reader message}".
Result<std::vector<WarlockBuild>> load_builds(std::string_view path);

}  // namespace k7::paragon

template <>
struct k7::json::Record<k7::paragon::BuildTotals> {
  using T = k7::paragon::BuildTotals;
  static constexpr std::string_view name = "BuildTotals";
  static constexpr auto fields = std::make_tuple(field("paragon_points", &T::paragon_points, kDefault),
                                                 field("skill_points", &T::skill_points, kDefault));
};

template <>
struct k7::json::Record<k7::paragon::BuildParagonBoard> {
  using T = k7::paragon::BuildParagonBoard;
  static constexpr std::string_view name = "BuildParagonBoard";
  static constexpr auto fields = std::make_tuple(
      field("position", &T::position), field("board_slug", &T::board_slug), field("name", &T::name),
      field("rotation", &T::rotation, kDefault), field("canvas_x", &T::canvas_x), field("canvas_y", &T::canvas_y),
      field("source_x", &T::source_x).alias("x"), field("source_y", &T::source_y).alias("y"),
      field("glyph_slug", &T::glyph_slug), field("glyph_level", &T::glyph_level),
      field("allocated_nodes", &T::allocated_nodes, kDefault));
};

template <>
struct k7::json::Record<k7::paragon::WarlockBuild> {
  using T = k7::paragon::WarlockBuild;
  static constexpr std::string_view name = "WarlockBuild";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("name", &T::name), field("class", &T::class_name), field("tier", &T::tier),
      field("warnings", &T::warnings, kDefault), field("totals", &T::totals),
      field("paragon_boards", &T::paragon_boards, kDefault));
};
