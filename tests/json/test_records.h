/*
 * Four plain structs and one enum, each paired with a k7::json::Record or k7::json::Enum
 * specialization that the json library reads and writes through. A Record gives a name and a tuple
 * of field descriptors, each binding a JSON key to a member pointer. Some descriptors carry
 * kDefault, and one takes a second key through alias. The tuple order sets the key order of
 * written text, as the writer tests show for Placed and Board.
 */
#pragma once
// Small records shaped like the program's files, to exercise the reader's record rules.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/json.h"

namespace k7::json::test {

struct Node {
  std::string id;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct Board {
  std::string name;
  std::vector<std::string> seen;
  std::uint64_t count = 0;
  std::vector<Node> nodes;
};

struct Placed {
  std::int32_t position = 0;
  std::string slug;
  std::int32_t rotation = 0;
  // Written as null when empty, as in the compact text of the writer test; the alias below also
  // lets it be read from the key x.
  std::optional<std::int32_t> source_x;
  std::optional<std::string> glyph;
};

enum class Kind { fixed, board_locked };

struct Landmark {
  std::string name;
  Kind kind = Kind::fixed;
  float threshold = 0;
};

}  // namespace k7::json::test

template <>
struct k7::json::Record<k7::json::test::Node> {
  using T = k7::json::test::Node;
  static constexpr std::string_view name = "Node";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("x", &T::x), field("y", &T::y));
};

template <>
struct k7::json::Record<k7::json::test::Board> {
  using T = k7::json::test::Board;
  static constexpr std::string_view name = "Board";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("seen", &T::seen, kDefault), field("count", &T::count),
                      field("nodes", &T::nodes, kDefault));
};

template <>
struct k7::json::Record<k7::json::test::Placed> {
  using T = k7::json::test::Placed;
  static constexpr std::string_view name = "Placed";
  static constexpr auto fields =
      std::make_tuple(field("position", &T::position), field("slug", &T::slug),
                      field("rotation", &T::rotation, kDefault), field("source_x", &T::source_x).alias("x"),
                      field("glyph", &T::glyph));
};

template <>
struct k7::json::Enum<k7::json::test::Kind> {
  using T = k7::json::test::Kind;
  static constexpr std::string_view name = "Kind";
  // Each pair maps a JSON text to a value, so the writer emits board_locked for
  // Kind::board_locked.
  static constexpr std::array variants{std::pair{std::string_view("fixed"), T::fixed},
                                       std::pair{std::string_view("board_locked"), T::board_locked}};
};

template <>
struct k7::json::Record<k7::json::test::Landmark> {
  using T = k7::json::test::Landmark;
  static constexpr std::string_view name = "Landmark";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("kind", &T::kind),
                                                 field("threshold", &T::threshold, kDefault));
};
