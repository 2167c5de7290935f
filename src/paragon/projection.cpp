/*
 * Places the boards of one build on a canvas of 21-cell squares, turns each catalog node of those
 * boards into a marker, and scales all markers into the caller's frame. project_build first
 * numbers every allocated node with a route step across the whole build. It then records each
 * board with its cell, normalized rotation and glyph name. Next it rotates each known catalog node
 * about its board's centre and offsets it by the board's cell. fit_to_frame runs last and needs at
 * least one marker, which project_build checks first.
 */
#include "paragon/projection.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace k7::paragon {

namespace {

// A board is 21 cells across with its centre at 10.5, and a cell is 44 pixels, so one board cell
// on the canvas spans 924 pixels.
constexpr float kBoardCells = 21.0f;
constexpr float kBoardCentre = 10.5f;
constexpr float kCellPitch = 44.0f;
constexpr float kFrameMargin = 72.0f;
constexpr float kMinimumSpan = 1.0f;

// The cell the build gives in both axes (canvas place first, else the source's), if it does.
std::optional<BoardCell> given_cell(const BuildParagonBoard& board) {
  // The two axes are chosen separately, so x can come from the canvas and y from the source. A
  // cell results only when both axes have a value.
  std::optional<std::int32_t> x = board.canvas_x ? board.canvas_x : board.source_x;
  std::optional<std::int32_t> y = board.canvas_y ? board.canvas_y : board.source_y;
  if (x && y) return BoardCell{*x, *y};
  return std::nullopt;
}

struct Offset {
  float x, y;
};

Offset rotate(Offset d, std::int32_t normalized) {
  // Only exact quarter turns rotate; any other normalized angle leaves the offset unchanged. For
  // 90, the offset (1, 0) becomes (0, 1).
  switch (normalized) {
    case 90: return {-d.y, d.x};
    case 180: return {-d.x, -d.y};
    case 270: return {d.y, -d.x};
    default: return d;
  }
}

void fit_to_frame(std::vector<ProjectedMarker>& markers, std::uint32_t frame_width, std::uint32_t frame_height) {
  // Front() requires a non-empty list. The bounds are shifted to the margin, and one scale for
  // both axes keeps the aspect ratio. Example: a span of 856 by 228 in a 1000 by 600 frame gives
  // min(856/856, 456/228) = 1.
  float min_x = markers.front().x, max_x = min_x, min_y = markers.front().y, max_y = min_y;
  for (const ProjectedMarker& m : markers) {
    min_x = std::min(min_x, m.x);
    max_x = std::max(max_x, m.x);
    min_y = std::min(min_y, m.y);
    max_y = std::max(max_y, m.y);
  }
  // kMinimumSpan keeps a single point, or markers all on one line, from dividing by zero.
  float span_x = std::max(max_x - min_x, kMinimumSpan);
  float span_y = std::max(max_y - min_y, kMinimumSpan);
  float scale = std::min((static_cast<float>(frame_width) - 2 * kFrameMargin) / span_x,
                         (static_cast<float>(frame_height) - 2 * kFrameMargin) / span_y);
  for (ProjectedMarker& m : markers) {
    m.x = (m.x - min_x) * scale + kFrameMargin;
    m.y = (m.y - min_y) * scale + kFrameMargin;
  }
}

}  // namespace

BoardCell default_board_cell(std::int32_t position) {
  // Positions 0 to 4 form a cross around the origin. Any higher position goes on row 2 at x =
  // position - 2; for example, position 5 gives (3, 2).
  switch (static_cast<std::uint32_t>(position)) {
    case 0: return {0, 0};
    case 1: return {1, 0};
    case 2: return {0, 1};
    case 3: return {-1, 0};
    case 4: return {0, -1};
    default: return {static_cast<std::int32_t>(static_cast<std::uint32_t>(position) - 2u), 2};
  }
}

std::int32_t normalized_rotation(std::int32_t rotation) {
  std::int32_t r = rotation % 360;
  // Example: -90 leaves the remainder -90, which is returned as 270, and 450 gives 90.
  return r < 0 ? r + 360 : r;
}

std::optional<std::string> title_case_next_word(std::string_view& rest) {
  while (!rest.empty()) {
    std::size_t cut = rest.find('-');
    std::string_view piece = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    // Empty pieces from leading, repeated or trailing dashes are skipped, so "--ember-" yields
    // "Ember" and then nullopt.
    if (piece.empty()) continue;
    std::string word(piece);
    if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
  }
  return std::nullopt;
}

std::string glyph_display_name(std::string_view slug, const std::optional<std::string>& class_name) {
  std::string prefix;
  // The prefix is the class name with A-Z lowered, plus a dash. The slug is matched as given, so
  // only a lower-case prefix is removed. Example: class "Warlock" and slug "warlock-ember-heart"
  // give "Ember Heart".
  for (char c : class_name.value_or("")) prefix.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  prefix.push_back('-');
  if (slug.starts_with(prefix)) slug.remove_prefix(prefix.size());
  std::string name;
  while (std::optional<std::string> word = title_case_next_word(slug)) {
    if (!name.empty()) name.push_back(' ');
    name += *word;
  }
  return name;
}

Result<ProjectionReport> project_build(const WarlockBuild& build, const ParagonCatalog& catalog,
                                       std::uint32_t frame_width, std::uint32_t frame_height) {
  const std::vector<BuildParagonBoard>& boards = build.paragon_boards;
  ProjectionReport report;
  report.build_id = build.id;
  report.build_name = build.name;
  report.frame_width = frame_width;
  report.frame_height = frame_height;
  // A single board with a cell given in both axes is enough to report "source-canvas".
  bool any_given = std::any_of(boards.begin(), boards.end(), [](const auto& b) { return given_cell(b).has_value(); });
  report.placement_source = any_given ? "source-canvas" : "inferred-position";

  // Route steps: every allocated entry takes the next step; a repeated id keeps its latest step.
  std::size_t entries = 0;
  for (const BuildParagonBoard& b : boards) entries += b.allocated_nodes.size();
  // The keys view the build's node ids, so the map must not outlive build.
  std::unordered_map<std::string_view, std::uint64_t> step_by_id;
  step_by_id.reserve(entries);
  std::vector<std::optional<std::uint64_t>> first_step_by_board(boards.size());
  std::uint64_t step = 1;
  // Steps continue across boards. Three nodes on board 0 and two on board 1 get steps 1 to 3 and 4
  // to 5, with first steps 1 and 4. A board without nodes keeps nullopt.
  for (std::size_t i = 0; i < boards.size(); ++i) {
    for (const ParagonNodePosition& node : boards[i].allocated_nodes) {
      if (!first_step_by_board[i]) first_step_by_board[i] = step;
      step_by_id.insert_or_assign(node.id, step);
      ++step;
    }
  }

  report.boards.reserve(boards.size());
  std::vector<BoardCell> cells;
  cells.reserve(boards.size());
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const BuildParagonBoard& b = boards[i];
    // A cell given by the build wins over the one inferred from position.
    BoardCell cell = given_cell(b).value_or(default_board_cell(b.position));
    cells.push_back(cell);
    std::int32_t rotation = normalized_rotation(b.rotation);
    report.boards.push_back(ProjectedBoard{
        .position = b.position,
        .board_slug = b.board_slug,
        .board_name = b.name,
        .rotation = rotation,
        .rotation_turns = static_cast<std::uint32_t>(rotation / 90),
        .glyph_slug = b.glyph_slug,
        .glyph_name = b.glyph_slug ? std::optional(glyph_display_name(*b.glyph_slug, build.class_name)) : std::nullopt,
        .allocated_node_count = b.allocated_nodes.size(),
        .first_step = first_step_by_board[i],
        .canvas_x = cell.x,
        .canvas_y = cell.y,
    });
  }

  std::unordered_set<std::string_view> allocated;
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const BuildParagonBoard& b = boards[i];
    auto found = catalog.boards.find(b.board_slug);
    // A board whose slug the catalog lacks still appears in report.boards but adds no markers.
    if (found == catalog.boards.end()) continue;
    const float origin_x = static_cast<float>(cells[i].x) * kBoardCells * kCellPitch;
    const float origin_y = static_cast<float>(cells[i].y) * kBoardCells * kCellPitch;
    const std::int32_t rotation = normalized_rotation(b.rotation);
    // The set is cleared per board, so allocated marks only the nodes this board allocates.
    // step_by_id covers the whole build, so it can give a step to a node allocated on another
    // board.
    allocated.clear();
    for (const ParagonNodePosition& node : b.allocated_nodes) allocated.insert(node.id);
    for (const ParagonNodePosition& node : found->second.known_nodes) {
      // Taking the offset from the board centre before rotating turns the board about its middle.
      // Grid (0, 0) becomes (-10.5, -10.5), which is scaled by 44 and moved to the board's origin.
      Offset d = rotate({static_cast<float>(node.x) - kBoardCentre, static_cast<float>(node.y) - kBoardCentre},
                        rotation);
      auto node_step = step_by_id.find(node.id);
      bool is_allocated = allocated.contains(node.id);
      report.allocated_marker_count += is_allocated;
      // The marker keeps the rotation as the data states it, while report.boards holds the
      // normalized one.
      report.markers.push_back(ProjectedMarker{
          .node_id = node.id,
          .board_slug = b.board_slug,
          .board_name = b.name,
          .x = d.x * kCellPitch + origin_x,
          .y = d.y * kCellPitch + origin_y,
          .grid_x = node.x,
          .grid_y = node.y,
          .rotation = b.rotation,
          .allocated = is_allocated,
          .step = node_step == step_by_id.end() ? std::nullopt : std::optional(node_step->second),
      });
    }
  }
  // This check also keeps fit_to_frame from reading front() of an empty list.
  if (report.markers.empty()) return fail("build {} did not match any catalog paragon nodes", build.id);
  // The count is taken before fitting, which changes only coordinates.
  report.catalog_marker_count = report.markers.size();
  fit_to_frame(report.markers, frame_width, frame_height);
  return report;
}

Result<std::string> reply_projection_report(const Result<ProjectionReport>& result) {
  // The error text passes through unchanged.
  if (!result) return fail_text(result.error());
  return json::to_compact(*result);
}

}  // namespace k7::paragon
