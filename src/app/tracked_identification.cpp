#include "app/tracked_identification.h"

#include <array>
#include <cmath>
#include <optional>

#include "app/auto_detect.h"
#include "app/calibration_command.h"
#include "board_track/board_tracker.h"
#include "board_track/geometry.h"
#include "image/convert.h"

namespace k7::app {
namespace {

// Where the hub stands by the tracker's last match, with the half-size of its patch; none unless the tracker
// is locked on frames of this width (a tick that held, lost or refused says nothing of where the hub is).
struct TrackedHub {
  std::array<float, 2> at;
  std::int32_t half;
};

std::optional<TrackedHub> tracked_hub(const board_track::BoardTracker& t, std::uint32_t frame_width) {
  if (!t.reference || t.poisoned || t.calibration.calib_fw != frame_width ||
      t.diagnostics.status != board_track::TrackStatus::locked)
    return std::nullopt;
  // The anchor is the calibrated hub; a calibration-frame point p now lies at anchor + scale·(p − anchor) +
  // translation, so the hub lies at anchor + translation.
  const board_track::PanPose pan = t.pan.last();
  return TrackedHub{{t.calibration.anchor_x + pan.tx, t.calibration.anchor_y + pan.ty}, t.calibration.half};
}

}  // namespace

Result<TrackedIdentification> identify_tracked_board(CommandContext& ctx, bool is_starter,
                                                     const std::vector<board_ident::BoardCandidate>& candidates) {
  const capture::CapturedFrame frame = K7_TRY(newest_live_frame(ctx));
  const image::Rgba8& image = *frame.image;
  const std::optional<TrackedHub> hub = tracked_hub(*ctx.state.tracker.lock(), image.width);
  if (!hub) return fail_text(kTrackerNotLocked);
  const auto [x, y] = hub->at;
  const board_track::GridPhase grid = board_track::detect_grid_phase(
      image, std::int32_t(std::lround(x)), std::int32_t(std::lround(y)), hub->half);
  if (!grid.found) return fail_text(kNoGrid);
  const image::Gray8 grey = image::to_gray(image);
  TrackedIdentification out;
  for (const board_ident::BoardCandidate& c : candidates) {
    if (board_ident::is_starter_slug(c.slug) != is_starter)
      out.board_ident.push_back({c.slug, 0.0f, 0});
    else
      out.board_ident.push_back(
          board_ident::score_board_candidates(grey, x, y, grid.pitch_x, grid.pitch_y, {c}).front());
  }
  return out;
}

Result<std::string> identify_tracked_board_command(const json::CommandArgs& args, CommandContext& ctx) {
  const bool is_starter = K7_TRY(args.get<bool>("isStarter"));
  const auto candidates = K7_TRY(args.get<std::vector<board_ident::BoardCandidate>>("candidates"));
  return json::to_compact(K7_TRY(identify_tracked_board(ctx, is_starter, candidates)));
}

}  // namespace k7::app
