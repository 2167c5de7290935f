#pragma once
// The boards of a build's route as the simulated game window draws them.
//
// The overlay draws a node of grid cell (gx, gy) at hub + cell × pitch, where `cell` is the node's cell
// relative to the board's pivot, turned by the board's rotation (`pivot_relative_cell`), and the hub is the
// one that the calibration measures: half a cell up and left of the board's centre for an ordinary board (the
// centre of its border), half a cell right of the centre for a starter board, whose hub row the calibration
// takes from the grid instead (half a cell from the row lines, in the cell of the board's middle). The
// simulated boards are drawn so that both hold: each known node of the catalog stands exactly where the
// overlay draws it, and the board's border, grid and extent put the measured hub there. Nodes allocated by
// the build are lit, the other known nodes are unlit rings; a place of the grid without a node stays empty,
// so identification sees the board's own node pattern.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paragon/projection.h"
#include "scene/scene.h"

namespace k7::sim {

struct RouteNode {
  std::string id;
  std::int32_t grid_x = 0;
  std::int32_t grid_y = 0;
  bool allocated = false;
  std::optional<std::uint64_t> step;
  std::array<double, 2> cell{};  // pivot-relative cell
};

struct RouteBoard {
  std::string slug;
  std::string name;
  std::int32_t rotation = 0;  // as the board's first marker states it
  std::array<double, 2> pivot{};
  bool starter = false;
  std::vector<RouteNode> nodes;  // the board's projection markers, in projection order
  std::array<double, 2> hub{};   // the calibrated hub, pitches from the renderer's board hub
  scene::BoardLayout layout;     // nodes and edges in pitches from the renderer's board hub
};

bool is_starter_board(std::string_view slug);

// A board's pivot from its markers: (10.5, 10.5), or for a starter board the column of its single lowest node
// (else the middle of its markers' extent) and the row 6.15 cells above its lowest row (else below the
// middle).
std::array<double, 2> board_pivot(std::string_view slug,
                                  const std::vector<const paragon::ProjectedMarker*>& markers);

// The cell (gx, gy) relative to the pivot, turned by the rotation (90: (x, y) → (−y, x); 180, 270 likewise;
// any other value none), plus half a cell.
std::array<double, 2> pivot_relative_cell(double gx, double gy, std::array<double, 2> pivot,
                                          std::int32_t rotation);

// The boards that have markers, in the order of their first marker.
std::vector<RouteBoard> route_boards(const paragon::ProjectionReport& projection);

}  // namespace k7::sim
