#pragma once
// The boards of a simulated route as the front end sends them while it re-identifies the board.
#include <algorithm>
#include <vector>

#include "board_ident/board_ident.h"
#include "sim.h"

namespace k7::sim {

// The candidate list the front end sends while it re-identifies the board: every board of the route with at
// least 5 markers, its pivot, at most 120 of its cells (every stride-th) and its first marker's rotation.
inline std::vector<board_ident::BoardCandidate> front_end_candidates(const std::vector<RouteBoard>& boards) {
  std::vector<board_ident::BoardCandidate> out;
  for (const RouteBoard& b : boards) {
    if (b.nodes.size() < 5) continue;
    const std::size_t stride = std::max<std::size_t>(1, (b.nodes.size() + 119) / 120);
    board_ident::BoardCandidate c{b.slug, b.rotation, float(b.pivot[0]), float(b.pivot[1]), {}};
    for (std::size_t i = 0; i < b.nodes.size(); i += stride)
      c.cells.push_back({float(b.nodes[i].grid_x), float(b.nodes[i].grid_y)});
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace k7::sim
