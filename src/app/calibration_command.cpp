#include "app/calibration_command.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "app/auto_detect.h"
#include "board_track/board_tracker.h"
#include "board_track/geometry.h"
#include "board_track/track_log.h"
#include "board_track/tracker_reference.h"
#include "chrome/fit.h"
#include "image/convert.h"
#include "util/numbers.h"

namespace k7::app {
namespace {

namespace fs = std::filesystem;

struct ChosenManifest {
  std::string name;
  float canvas_scale = 1;
};

// The listed folders with the selection first (when it is listed), each once.
std::vector<fs::path> calibration_order(AppState& state, std::vector<fs::path> listed) {
  const std::optional<fs::path> selection = *state.selected_manifest.lock();
  if (selection) {
    if (auto it = std::ranges::find(listed, *selection); it != listed.end())
      std::rotate(listed.begin(), it, it + 1);
  }
  return listed;
}

// The first manifest, in order, whose canvas fits the frame (manifests prepared here get no learned anchors).
std::optional<ChosenManifest> find_interface(AppState& state, const std::vector<fs::path>& order,
                                             const image::Rgba8& frame) {
  auto cache = state.prepared_manifests.lock();
  for (const fs::path& folder : order) {
    chrome::PreparedChromeManifest* manifest = cached_manifest(*cache, folder).manifest;
    if (!manifest) continue;
    const chrome::CanvasFit fit =
        chrome::fit_canvas_transform(chrome::detect_chrome_landmarks(*manifest, frame));
    if (fit.anchor_count == 0) continue;
    return ChosenManifest{chrome::folder_name(folder).value_or("default"), fit.scale};
  }
  return std::nullopt;
}

// A coordinate of the hub between the two grid nodes around e (s: the node nearest the hub estimate).
float between_nodes(float s, float e, float pitch) {
  return s + (std::floor((e - s) / pitch) + 0.5f) * pitch;
}

float percent_of(float v, std::uint32_t size) {
  return size == 0 ? 50.0f : 100.0f * v / float(size);
}

// What a calibration for a board of one kind (the starter board or another) measures on a frame, from the
// measurements both kinds share (the hub estimate and the grid).
struct KindHub {
  board_track::BoardSpans spans;  // the spans the grid bears out
  bool y_from_frame = false;      // the row comes from the y span (never for the starter board)
  Result<std::array<float, 2>> hub = fail_text("");  // the calibrated hub, or the sentence refusing the view
};

// The calibrated hub of a board of this kind. Its column is half a cell beside the middle of the x span
// (right of it for the starter board, left otherwise); the hub estimate is no measure of the hub's cell (it
// is the middle of the strong edges, cells away from the hub when the board is zoomed in or its lit nodes
// cluster to one side), so without an x span the view is refused. An ordinary board's row is half a cell
// above the middle of the y span, else of the face's middle row (the face of a starter board shown while the
// front end still asks for the board before it); the starter board's row lies between the grid's row lines,
// in the cell of its face's middle. Without those the view is refused.
KindHub measure_kind_hub(const image::Rgba8& image, const board_track::LumaImage& luma,
                         const board_track::GridPhase& grid, const board_track::HubEstimate& hub, bool starter) {
  KindHub out;
  // Spans the grid does not bear out (another width, edges off the grid's phase, the hub at one end) are not
  // the board's.
  out.spans = board_track::check_board_spans(
      board_track::calibrate_board_geometry(image, luma, grid.pitch, hub.peak_x, hub.peak_y, hub.region_width,
                                            starter),
      luma, grid, hub);
  const board_track::BoardSpans& s = out.spans;
  out.y_from_frame = s.y_found && !starter;
  if (!s.x_found) {
    out.hub = fail_text(float(hub.region_width) / grid.pitch > 22.0f ? kSeveralBoardsNoEdges : kNoSideEdges);
    return out;
  }
  std::optional<float> face_middle;
  if (!out.y_from_frame) {
    face_middle = board_track::measure_face_middle(luma, grid.pitch, hub.hub_y);
    if (!face_middle) {
      out.hub = fail_text(kNoTopBottomEdges);
      return out;
    }
  }
  const float x = (s.x_start + s.x_end) / 2 + (starter ? 0.5f : -0.5f) * grid.pitch_x;
  const float y = starter          ? between_nodes(grid.node_y, *face_middle, grid.pitch)
                  : out.y_from_frame ? (s.y_start + s.y_end) / 2 - 0.5f * grid.pitch_y
                                     : *face_middle - 0.5f * grid.pitch_y;
  out.hub = std::array{x, y};
  return out;
}

// Scores the candidates on the frame, each probed at the hub that a calibration for its own kind of board
// measures: the calibrated hub for boards of the kind asked for, and for the other kind the hub measured for
// that kind (the front end asks for the kind of the board it showed last, which after a scroll is not the
// board on screen). Candidates of a kind whose calibration refuses the view are not scored (0 cells probed).
std::vector<board_ident::BoardIdentScore> identify_candidates(
    const image::Rgba8& image, const board_track::LumaImage& luma, const board_track::GridPhase& grid,
    const board_track::HubEstimate& hub, bool is_starter, std::array<float, 2> asked_hub,
    const std::vector<board_ident::BoardCandidate>& candidates) {
  std::optional<Result<std::array<float, 2>>> other_hub;  // measured only when a candidate of the other kind comes
  const image::Gray8 grey = image::to_gray(image);
  std::vector<board_ident::BoardIdentScore> scores;
  for (const board_ident::BoardCandidate& c : candidates) {
    std::array<float, 2> at = asked_hub;
    if (board_ident::is_starter_slug(c.slug) != is_starter) {
      if (!other_hub) other_hub = measure_kind_hub(image, luma, grid, hub, !is_starter).hub;
      if (!*other_hub) {
        scores.push_back({c.slug, 0.0f, 0});
        continue;
      }
      at = **other_hub;
    }
    scores.push_back(
        board_ident::score_board_candidates(grey, at[0], at[1], grid.pitch_x, grid.pitch_y, {c}).front());
  }
  return scores;
}

}  // namespace

Result<std::int32_t> calibration_half_size(float canvas_scale, std::uint32_t frame_width,
                                           std::uint32_t frame_height) {
  if (std::min(frame_width, frame_height) < 128) return fail_text(kFrameTooSmall);
  const float h = std::round((canvas_scale > 0.1f ? canvas_scale : 0.1f) * 560.0f);
  return numbers::trunc_i32(std::clamp(h, 64.0f, float(std::min(frame_width, frame_height)) / 2.0f));
}

Result<CalibrationReport> calibrate_board_anchor(
    CommandContext& ctx, const fs::path& manifest_root, bool is_starter,
    std::optional<std::vector<board_ident::BoardCandidate>> candidates) {
  AppState& state = ctx.state;
  const capture::CapturedFrame frame = K7_TRY(newest_live_frame(ctx));
  const image::Rgba8& image = *frame.image;
  const std::uint32_t w = image.width, h = image.height;

  std::vector<fs::path> listed = K7_TRY(chrome::list_chrome_manifests(manifest_root, w, h));
  if (listed.empty()) return fail_text(kNoManifestToCalibrate);
  const std::optional<ChosenManifest> chosen =
      find_interface(state, calibration_order(state, std::move(listed)), image);
  if (!chosen) return fail_text(kUiNotFound);

  const board_track::HubEstimate hub = board_track::locate_hub_in_frame(image);
  if (hub.strength < 4.0f) return fail_text(kNoBoard);
  if (hub.partial) return fail_text(kPartialBoard);
  const std::int32_t half = K7_TRY(calibration_half_size(chosen->canvas_scale, w, h));
  const board_track::GridPhase grid = board_track::detect_grid_phase(image, hub.hub_x, hub.hub_y, half);
  if (!grid.found) return fail_text(kNoGrid);
  const float p = grid.pitch;
  const float r = p / float(std::max(w, 1u));
  if (r < 0.013f || r > 0.08f) return fail_text(kZoomedOut);
  if (float(hub.region_width) > 33 * p || float(hub.region_height) > 33 * p) return fail_text(kSeveralBoards);
  const board_track::LumaImage luma = board_track::frame_to_luma(image);
  const KindHub measured = measure_kind_hub(image, luma, grid, hub, is_starter);
  const board_track::BoardSpans& spans = measured.spans;
  const bool y_from_frame = measured.y_from_frame;
  if (!measured.hub) {
    // Only the view of several boards without side edges leaves a track-log line.
    if (measured.hub.error() == kSeveralBoardsNoEdges) {
      const float nan = std::numeric_limits<float>::quiet_NaN();
      board_track::log_calibration(w, h, p, spans, nan, nan, false, false, y_from_frame, is_starter);
    }
    return fail_text(measured.hub.error());
  }
  const auto [hub_x, hub_y] = *measured.hub;

  std::optional<fs::path> folder;
  if (auto dir = state.learned_anchors_dir.lock(); dir->has_value()) folder = board_track::tracker_dir(**dir);

  CalibrationReport report;
  {
    auto tracker = state.tracker.lock();
    (void)board_track::calibrate_tracker(*tracker, image,
                                         {.center_x = hub.hub_x,
                                          .center_y = hub.hub_y,
                                          .requested_half = half,
                                          .anchor_x = hub_x,
                                          .anchor_y = hub_y,
                                          .pitch = p});
    if (!folder) {
      report.persist_error = std::string(kNotPersisted);
    } else if (Status written = board_track::write_tracker_reference(*tracker, *folder); !written) {
      report.persist_error = std::move(written.error());
    } else {
      report.persisted = true;
    }
  }

  report.manifest = chosen->name;
  report.frame_width = w;
  report.frame_height = h;
  report.hub_x_pct = percent_of(hub_x, w);
  report.hub_y_pct = percent_of(hub_y, h);
  report.cell_pct = 100.0f * grid.pitch_x / float(std::max(w, 1u));
  report.cell_pct_y = 100.0f * grid.pitch_y / float(std::max(h, 1u));
  report.hub_x_from_frame = spans.x_found;
  report.hub_y_from_frame = y_from_frame;
  report.hub_from_frame = spans.x_found && y_from_frame;
  board_track::log_calibration(w, h, p, spans, report.hub_x_pct, report.hub_y_pct, report.hub_from_frame,
                               report.hub_x_from_frame, report.hub_y_from_frame, is_starter);
  if (candidates && !candidates->empty()) {
    report.board_ident = identify_candidates(image, luma, grid, hub, is_starter, {hub_x, hub_y}, *candidates);
  }
  return report;
}

Result<std::string> calibrate_board_anchor_command(const json::CommandArgs& args, CommandContext& ctx) {
  const std::string root = K7_TRY(args.get<std::string>("manifestRoot"));
  const bool is_starter = K7_TRY(args.get<bool>("isStarter"));
  auto candidates = K7_TRY(args.get_optional<std::vector<board_ident::BoardCandidate>>("candidates"));
  const std::filesystem::path root_folder = K7_TRY(chrome::manifest_root_from_utf8(root));
  const CalibrationReport report =
      K7_TRY(calibrate_board_anchor(ctx, root_folder, is_starter, std::move(candidates)));
  return json::to_compact(report);
}

}  // namespace k7::app
