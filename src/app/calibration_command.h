#pragma once
// Board calibration: checks that the game's interface is visible (a matching chrome manifest whose canvas
// fits), measures the board's hub and node-grid pitch in the newest live frame, refuses views that cannot be
// calibrated with a sentence telling the player what to change, initialises the board tracker on the hub,
// writes the tracker reference files and a track-log line, and scores the candidate boards the front end
// sends.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "board_ident/board_ident.h"
#include "json/json.h"
#include "util/result.h"

namespace k7::app {

inline constexpr char kNoManifestToCalibrate[] =
    "no chrome manifests available at this resolution to calibrate";
inline constexpr char kUiNotFound[] =
    "couldn't locate the K7 UI — open the Paragon board and click Snap Overlay To K7 first";
inline constexpr char kFrameTooSmall[] =
    "the game window is too small to calibrate the board: its shorter side must be at least 128 pixels";
inline constexpr char kNoBoard[] =
    "I can't see the Paragon board — make sure the board is on screen at its default zoom "
    "(filling the middle), then click Track Board again.";
inline constexpr char kPartialBoard[] =
    "I can only see part of the board — bring the whole board into view and it will lock automatically.";
inline constexpr char kNoGrid[] =
    "I can see the board but can't read its node grid — zoom to the normal single-board view "
    "and it will lock automatically.";
inline constexpr char kZoomedOut[] =
    "That looks like the zoomed-out all-boards view — zoom in to a single board and it will lock "
    "automatically.";
inline constexpr char kSeveralBoards[] =
    "I can see more than one board — zoom in until one board fills the view and it will lock automatically.";
inline constexpr char kSeveralBoardsNoEdges[] =
    "I can see more than one board — zoom in a little until one board fills the view and "
    "Track board will place it exactly.";
inline constexpr char kNoSideEdges[] =
    "I can see the board but can't measure its left and right edges — bring the whole board into the middle "
    "of the view and it will lock automatically.";
inline constexpr char kNoTopBottomEdges[] =
    "I can see the board but can't measure its top and bottom edges — bring the whole board into the middle "
    "of the view and it will lock automatically.";
inline constexpr char kNotPersisted[] = "config directory unavailable; calibration not persisted";

struct CalibrationReport {
  std::string manifest;  // the chosen manifest folder's name, "default" when it has none that is text
  std::vector<std::string> learned{"board-reference"};
  std::vector<std::string> skipped;
  bool persisted = false;
  std::optional<std::string> persist_error;  // why the reference files were not written
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  float hub_x_pct = 50;  // the calibrated hub in percent of the frame
  float hub_y_pct = 50;
  float cell_pct = 0;  // the grid's pitch x in percent of the frame width, pitch y of its height
  float cell_pct_y = 0;
  bool hub_from_frame = false;
  bool hub_x_from_frame = false;  // the hub's x came from the board's measured x extent
  bool hub_y_from_frame = false;  // its y from the y extent (never for a starter board)
  std::optional<std::vector<board_ident::BoardIdentScore>> board_ident;  // null without candidates
};

// The tracker's half-size at a canvas scale: 560 pixels at scale 1 (scale at least 0.1), rounded, within
// [64, shorter side / 2]. Fails on frames whose shorter side is under 128 pixels.
Result<std::int32_t> calibration_half_size(float canvas_scale, std::uint32_t frame_width,
                                           std::uint32_t frame_height);

// Calibrates on the newest live frame. An empty candidate list counts as none.
Result<CalibrationReport> calibrate_board_anchor(
    CommandContext& ctx, const std::filesystem::path& manifest_root, bool is_starter,
    std::optional<std::vector<board_ident::BoardCandidate>> candidates);

// `calibrate_board_anchor` {manifestRoot, isStarter, candidates?}: replies the CalibrationReport.
Result<std::string> calibrate_board_anchor_command(const json::CommandArgs& args, CommandContext& ctx);

}  // namespace k7::app

template <>
struct k7::json::Record<k7::app::CalibrationReport> {
  using T = k7::app::CalibrationReport;
  static constexpr std::string_view name = "CalibrationReport";
  static constexpr auto fields = std::make_tuple(
      field("manifest", &T::manifest), field("learned", &T::learned), field("skipped", &T::skipped),
      field("persisted", &T::persisted), field("persistError", &T::persist_error),
      field("frameWidth", &T::frame_width), field("frameHeight", &T::frame_height),
      field("hubXPct", &T::hub_x_pct), field("hubYPct", &T::hub_y_pct), field("cellPct", &T::cell_pct),
      field("cellPctY", &T::cell_pct_y), field("hubFromFrame", &T::hub_from_frame),
      field("hubXFromFrame", &T::hub_x_from_frame), field("hubYFromFrame", &T::hub_y_from_frame),
      field("boardIdent", &T::board_ident));
};
