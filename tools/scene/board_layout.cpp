#include "scene/board_layout.h"

#include <cmath>

namespace k7::scene {

void apply_layout_edges(BoardTruth& b, const BoardLayout& layout) {
  b.left = b.hub_x + layout.left * b.pitch;
  b.right = b.hub_x + layout.right * b.pitch;
  b.top = b.hub_y + layout.top * b.pitch;
  b.bottom = b.hub_y + layout.bottom * b.pitch;
}

void paint_layout_nodes(Canvas& cv, const BoardTruth& b, const BoardLayout& layout) {
  const double p = b.pitch, lw = std::max(0.06 * p, 1.0);
  // Faint lines: a few grey levels above the face, so that an empty place of the grid does not pass for a
  // node.
  constexpr Rgb kFaint{42, 46, 57};
  constexpr Rgb kBright{88, 96, 114};
  for (double k = std::ceil(layout.left); k <= std::floor(layout.right); ++k) {
    const double x = b.hub_x + k * p;
    cv.rect(x - lw / 2, b.top, x + lw / 2, b.bottom, kFaint);
  }
  const bool between = layout.row_line_offset > 0 && layout.row_line_offset < 1;
  const double offset = between ? layout.row_line_offset : 0;
  for (double k = std::ceil(layout.top - offset); k + offset <= layout.bottom; ++k) {
    const double y = b.hub_y + (k + offset) * p;
    if (!between) {
      cv.rect(b.left, y - lw / 2, b.right, y + lw / 2, kFaint);
      continue;
    }
    // Dashes over the middle half of each cell: a probe on a node's column next to the line sees none.
    for (double c = std::floor(layout.left); c < layout.right; ++c) {
      const double x0 = std::max(b.hub_x + (c + 0.25) * p, b.left),
                   x1 = std::min(b.hub_x + (c + 0.75) * p, b.right);
      if (x1 > x0) cv.rect(x0, y - lw / 2, x1, y + lw / 2, kBright);
    }
  }
  for (const LayoutNode& n : layout.nodes) {
    const double x = b.hub_x + n.x * p, y = b.hub_y + n.y * p;
    if (n.lit) {
      cv.circle(x, y, 0.24 * p, {150, 210, 240});
      cv.circle(x, y, 0.12 * p, {235, 248, 255});
    } else {
      cv.circle(x, y, 0.20 * p, {74, 82, 98});
      cv.circle(x, y, 0.10 * p, {48, 54, 66});
    }
  }
}

}  // namespace k7::scene
