#pragma once
// Build projection: one build and the class's catalog become ordered route markers and placed boards on a canvas
// of 21-cell boards, fitted into a frame of the caller's size.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "paragon/builds.h"
#include "paragon/catalog.h"
#include "util/result.h"

namespace k7::paragon {

struct ProjectedMarker {
  std::string node_id;
  std::string board_slug;
  std::string board_name;
  float x = 0;  // frame pixels after the fit
  float y = 0;
  std::int32_t grid_x = 0;
  std::int32_t grid_y = 0;
  std::int32_t rotation = 0;  // the build board's rotation as the data states it
  bool allocated = false;
  std::optional<std::uint64_t> step;
};

struct ProjectedBoard {
  std::int32_t position = 0;
  std::string board_slug;
  std::string board_name;
  std::int32_t rotation = 0;  // 0..359
  std::uint32_t rotation_turns = 0;
  std::optional<std::string> glyph_slug;
  std::optional<std::string> glyph_name;
  std::uint64_t allocated_node_count = 0;
  std::optional<std::uint64_t> first_step;
  std::int32_t canvas_x = 0;
  std::int32_t canvas_y = 0;
};

struct ProjectionReport {
  std::string build_id;
  std::string build_name;
  std::string placement_source;  // "source-canvas" or "inferred-position"
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  std::uint64_t catalog_marker_count = 0;
  std::uint64_t allocated_marker_count = 0;
  std::vector<ProjectedMarker> markers;
  std::vector<ProjectedBoard> boards;
};

// A board's cell on the board canvas when the build does not give one in both axes.
struct BoardCell {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
BoardCell default_board_cell(std::int32_t position);

// `rotation` brought into 0..359 by the never-negative remainder.
std::int32_t normalized_rotation(std::int32_t rotation);

// The next non-empty piece of `rest` split at "-", its first character upper-cased when it is a-z; consumes it.
// nullopt when no piece is left.
std::optional<std::string> title_case_next_word(std::string_view& rest);

// The display name of a glyph: `slug` without the "{class}-" prefix (class lowered), title-cased, joined by spaces.
std::string glyph_display_name(std::string_view slug, const std::optional<std::string>& class_name);

// Projects `build` with `catalog` into a frame of `frame_width` × `frame_height` pixels.
// Fails with "build {id} did not match any catalog paragon nodes" when no marker results.
Result<ProjectionReport> project_build(const WarlockBuild& build, const ParagonCatalog& catalog,
                                       std::uint32_t frame_width, std::uint32_t frame_height);

// The reply of the projection commands: the report as compact JSON, or the error text unchanged.
Result<std::string> reply_projection_report(const Result<ProjectionReport>& result);

}  // namespace k7::paragon

template <>
struct k7::json::Record<k7::paragon::ProjectedMarker> {
  using T = k7::paragon::ProjectedMarker;
  static constexpr std::string_view name = "ProjectedMarker";
  static constexpr auto fields = std::make_tuple(
      field("node_id", &T::node_id), field("board_slug", &T::board_slug), field("board_name", &T::board_name),
      field("x", &T::x), field("y", &T::y), field("grid_x", &T::grid_x), field("grid_y", &T::grid_y),
      field("rotation", &T::rotation), field("allocated", &T::allocated), field("step", &T::step));
};

template <>
struct k7::json::Record<k7::paragon::ProjectedBoard> {
  using T = k7::paragon::ProjectedBoard;
  static constexpr std::string_view name = "ProjectedBoard";
  static constexpr auto fields = std::make_tuple(
      field("position", &T::position), field("board_slug", &T::board_slug), field("board_name", &T::board_name),
      field("rotation", &T::rotation), field("rotation_turns", &T::rotation_turns),
      field("glyph_slug", &T::glyph_slug), field("glyph_name", &T::glyph_name),
      field("allocated_node_count", &T::allocated_node_count), field("first_step", &T::first_step),
      field("canvas_x", &T::canvas_x), field("canvas_y", &T::canvas_y));
};

template <>
struct k7::json::Record<k7::paragon::ProjectionReport> {
  using T = k7::paragon::ProjectionReport;
  static constexpr std::string_view name = "ProjectionReport";
  static constexpr auto fields = std::make_tuple(
      field("build_id", &T::build_id), field("build_name", &T::build_name),
      field("placement_source", &T::placement_source), field("frame_width", &T::frame_width),
      field("frame_height", &T::frame_height), field("catalog_marker_count", &T::catalog_marker_count),
      field("allocated_marker_count", &T::allocated_marker_count), field("markers", &T::markers),
      field("boards", &T::boards));
};
