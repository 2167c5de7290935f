#pragma once
// Board identification: which of the candidate boards the front end proposes is the one on screen. Every cell
// a candidate expects to be lit is projected into the frame through the hub and the node pitch and probed for
// a lit node (a node window brighter or more textured than the four diagonal half-cell points around it); the
// score is the share of probed cells that look lit.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "image/image.h"
#include "json/json.h"

namespace k7::board_ident {

struct BoardCandidate {
  std::string slug;
  std::int32_t rotation = 0;  // degrees
  float pivotX = 0;           // pivot column, grid cells
  float pivotY = 0;
  std::vector<std::array<float, 2>> cells;  // [x, y] grid cells to probe, in order
};

struct BoardIdentScore {
  std::string slug;
  float score = 0;            // lit ÷ probed cells, 0 when none was probed
  std::uint32_t sampled = 0;  // probed cells
  bool operator==(const BoardIdentScore&) const = default;
};

// Scores the candidates on a frame, converted once to grey with the standard (Rec. 709) conversion.
std::vector<BoardIdentScore> identify_board(const image::Rgba8& frame, float hub_x, float hub_y,
                                            float pitch_x, float pitch_y,
                                            std::vector<BoardCandidate> candidates);

std::vector<BoardIdentScore> score_board_candidates(const image::Gray8& grey, float hub_x, float hub_y,
                                                    float pitch_x, float pitch_y,
                                                    const std::vector<BoardCandidate>& candidates);

// Whether a board's slug names the starter board, whose hub a calibration measures a cell from an ordinary one's.
inline bool is_starter_slug(std::string_view slug) {
  return slug.ends_with("starter-board");
}

// Writes the member "boardIdent": null without scores, else the list of {slug, score, sampled}.
void write_board_ident_scores(json::Writer& w, const std::optional<std::vector<BoardIdentScore>>& scores);

}  // namespace k7::board_ident

template <>
struct k7::json::Record<k7::board_ident::BoardCandidate> {
  using C = k7::board_ident::BoardCandidate;
  static constexpr std::string_view name = "BoardCandidate";
  static constexpr auto fields =
      std::make_tuple(field("slug", &C::slug), field("rotation", &C::rotation), field("pivotX", &C::pivotX),
                      field("pivotY", &C::pivotY), field("cells", &C::cells));
};

template <>
struct k7::json::Record<k7::board_ident::BoardIdentScore> {
  using S = k7::board_ident::BoardIdentScore;
  static constexpr std::string_view name = "BoardIdentScore";
  static constexpr auto fields =
      std::make_tuple(field("slug", &S::slug), field("score", &S::score), field("sampled", &S::sampled));
};
