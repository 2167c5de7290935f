#include "sim_board.h"

#include <algorithm>
#include <cmath>

namespace k7::sim {

bool is_starter_board(std::string_view slug) {
  return slug.ends_with("starter-board");
}

std::array<double, 2> board_pivot(std::string_view slug,
                                  const std::vector<const paragon::ProjectedMarker*>& markers) {
  if (!is_starter_board(slug) || markers.empty()) return {10.5, 10.5};
  std::int32_t min_x = markers[0]->grid_x, max_x = min_x, min_y = markers[0]->grid_y, max_y = min_y;
  for (const paragon::ProjectedMarker* m : markers) {
    min_x = std::min(min_x, m->grid_x), max_x = std::max(max_x, m->grid_x);
    min_y = std::min(min_y, m->grid_y), max_y = std::max(max_y, m->grid_y);
  }
  const paragon::ProjectedMarker* lowest = nullptr;
  int at_lowest = 0;
  for (const paragon::ProjectedMarker* m : markers)
    if (m->grid_y == max_y) lowest = m, ++at_lowest;
  if (at_lowest == 1) return {lowest->grid_x + 0.5, max_y - 7 + 0.5 + 0.35};
  const auto round_half_up = [](double v) { return std::floor(v + 0.5); };
  return {round_half_up((min_x + max_x) / 2.0) + 0.5, round_half_up((min_y + max_y) / 2.0) + 0.5 + 0.35};
}

std::array<double, 2> pivot_relative_cell(double gx, double gy, std::array<double, 2> pivot,
                                          std::int32_t rotation) {
  const double x = gx - (pivot[0] + 0.5), y = gy - (pivot[1] + 0.5);
  std::array<double, 2> r{x, y};
  switch ((rotation % 360 + 360) % 360) {
    case 90:
      r = {-y, x};
      break;
    case 180:
      r = {-x, -y};
      break;
    case 270:
      r = {y, -x};
      break;
    default:
      break;
  }
  return {r[0] + 0.5, r[1] + 0.5};
}

namespace {

double fraction(double v) {
  return v - std::floor(v);
}

// Where the calibrated hub lies and how the board is drawn around it (see the header).
void lay_out(RouteBoard& b) {
  if (!b.starter) {
    b.hub = {-0.5, -0.5};  // the border's centre is the renderer's hub; the default edges
  } else {
    // Columns as for the border's centre, half a cell to its right. Rows: the grid row of cell y 10 (for an
    // unturned board) through the renderer's hub, the face no higher than the nodes need and centred on the
    // hub row so that the calibration finds its middle there, and the row lines half a cell above and below
    // it.
    double reach = 0;
    for (const RouteNode& n : b.nodes) reach = std::max(reach, std::abs(n.cell[1]));
    const double first = b.pivot[1] - 10 + (b.nodes.empty() ? 0 : b.nodes[0].cell[1]);
    b.hub = {0.5, b.pivot[1] - 10 + (std::round(first) - first)};
    b.layout.top = b.hub[1] - (reach + 0.5);
    b.layout.bottom = b.hub[1] + (reach + 0.5);
    b.layout.row_line_offset = fraction(b.hub[1] + 0.5);
  }
  for (const RouteNode& n : b.nodes)
    b.layout.nodes.push_back({b.hub[0] + n.cell[0], b.hub[1] + n.cell[1], n.allocated});
}

}  // namespace

std::vector<RouteBoard> route_boards(const paragon::ProjectionReport& projection) {
  std::vector<RouteBoard> boards;
  std::vector<std::vector<const paragon::ProjectedMarker*>> markers;
  for (const paragon::ProjectedMarker& m : projection.markers) {
    auto it = std::find_if(boards.begin(), boards.end(),
                           [&](const RouteBoard& b) { return b.slug == m.board_slug; });
    if (it == boards.end()) {
      boards.push_back({m.board_slug, m.board_name, m.rotation});
      markers.emplace_back();
      it = boards.end() - 1;
    }
    markers[std::size_t(it - boards.begin())].push_back(&m);
  }
  for (std::size_t i = 0; i < boards.size(); ++i) {
    RouteBoard& b = boards[i];
    b.starter = is_starter_board(b.slug);
    b.pivot = board_pivot(b.slug, markers[i]);
    for (const paragon::ProjectedMarker* m : markers[i])
      b.nodes.push_back({m->node_id, m->grid_x, m->grid_y, m->allocated, m->step,
                         pivot_relative_cell(m->grid_x, m->grid_y, b.pivot, m->rotation)});
    lay_out(b);
  }
  return boards;
}

}  // namespace k7::sim
