#pragma once
// Records shared by board recognition and board tracking: the board pan, the per-manifest pan memory and a learned
// anchor.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "image/image.h"

namespace k7::chrome {

// A position in frame pixels.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Where the Paragon board sits and how far it is zoomed. From the landmark fit `anchor_count` is the number of
// board-locked landmarks behind the pan (0: no valid pan); from the board tracker it carries the tracking status.
struct BoardPan {
  std::uint64_t anchor_count = 0;
  float translate_x = 0;
  float translate_y = 0;
  float scale = 1;
  bool operator==(const BoardPan&) const = default;
};

// The pan memory of one prepared manifest: where each board-locked landmark was at the last valid pan, and that pan.
struct BoardPanMemory {
  std::unordered_map<std::string, Point> remembered_centers;
  std::optional<BoardPan> last_pan;
};

// Resized copies of one template that detection made, by their size, the newest last, and the quarter-size
// copies that the coarse search made of the template or of those; at most `kResizedTemplateSizes` of each (the
// oldest is dropped for a new one). They live beside the template they were made from, so that replacing the
// template drops them.
inline constexpr std::size_t kResizedTemplateSizes = 12;
struct QuarterTemplate {
  std::uint32_t from_width = 0;  // the size of the copy it was made from
  std::uint32_t from_height = 0;
  image::Gray8 image;
};
struct ResizedTemplates {
  std::vector<image::Gray8> sizes;
  std::vector<QuarterTemplate> quarters;
};

// A learned anchor: a grey template (orange-feature values as grey levels) and the centre, in frame pixels as it
// stands, around which detection looks for its landmark.
struct LearnedAnchor {
  image::Gray8 templ;  // at least 8 x 8
  Point reference_center;
  std::uint32_t width = 0;   // the template's own size: the base size of the multi-scale search
  std::uint32_t height = 0;
  ResizedTemplates resized;  // of `templ`
};

}  // namespace k7::chrome
