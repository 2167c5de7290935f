#include "app/auto_detect.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <tbb/parallel_invoke.h>

#include "app/chrome_commands.h"
#include "app/track_step.h"
#include "capture/live_capture.h"
#include "chrome/fit.h"

namespace k7::app {
namespace {

namespace fs = std::filesystem;

// One manifest's result in a poll.
struct ManifestResult {
  const fs::path* folder = nullptr;
  chrome::PreparedChromeManifest* manifest = nullptr;
  chrome::ChromeDetection detection;
  chrome::CanvasFit canvas;
  std::size_t confident = 0;
};

ManifestResult detect_with(const fs::path& folder, chrome::PreparedChromeManifest& manifest,
                           const std::shared_ptr<const image::Rgba8>& frame) {
  ManifestResult r{&folder, &manifest, chrome::detect_chrome_landmarks_reusing_last(manifest, frame), {}, 0};
  r.canvas = chrome::fit_canvas_transform(r.detection);
  r.confident = confident_count(r.detection);
  return r;
}

// More confident landmarks win, then a strictly smaller residual (+infinity loses to any finite one); a full
// tie keeps the earlier manifest.
bool beats(const ManifestResult& offer, const std::optional<ManifestResult>& current) {
  if (!current) return true;
  if (offer.confident != current->confident) return offer.confident > current->confident;
  return offer.canvas.residual_px < current->canvas.residual_px;
}

// A cache entry made by automatic detection gets the manifest's learned anchors.
chrome::PreparedChromeManifest* entry_with_anchors(AppState& state, PreparedManifestCache& cache,
                                                   const fs::path& folder) {
  const CachedManifest entry = cached_manifest(cache, folder);
  if (entry.created) load_learned_anchors(state, folder, *entry.manifest);
  return entry.manifest;
}

// Counts a reuse of the selection; true when this reuse is due for a full scan instead.
bool rescan_due(AppState& state, const chrome::PreparedChromeManifest& manifest) {
  auto ticks = state.selected_manifest_ticks.lock();
  if (describes_paragon_screen(manifest)) {
    *ticks = 0;
    return false;
  }
  if (++*ticks < kRescanEvery) return false;
  *ticks = 0;
  return true;
}

// The detection of the selected manifest and the poll's tracking step. A calibrated tracker does not look at
// the detection, so the two then run side by side: the landmark search gains little from a second worker
// thread, the tracker's patch search does.
ManifestResult detect_and_track(AppState& state, const fs::path& folder,
                                chrome::PreparedChromeManifest& manifest,
                                const std::shared_ptr<const image::Rgba8>& frame, TrackStep& step) {
  ManifestResult r;
  if (state.tracker.lock()->reference) {
    const chrome::ChromeDetection unused;
    tbb::parallel_invoke([&] { r = detect_with(folder, manifest, frame); },
                         [&] { step = track_tick_logged(state, manifest, unused, frame); });
  } else {
    r = detect_with(folder, manifest, frame);
    step = track_tick_logged(state, manifest, r.detection, frame);
  }
  return r;
}

// Every listed folder that can be prepared, detected; the Paragon candidate when it has at least two
// confident landmarks, else the best of all.
std::optional<ManifestResult> full_scan(AppState& state, PreparedManifestCache& cache,
                                        const std::vector<fs::path>& listed,
                                        const std::shared_ptr<const image::Rgba8>& frame) {
  std::optional<ManifestResult> paragon, overall;
  for (const fs::path& folder : listed) {
    chrome::PreparedChromeManifest* manifest = entry_with_anchors(state, cache, folder);
    if (!manifest) continue;
    ManifestResult r = detect_with(folder, *manifest, frame);
    if (describes_paragon_screen(*manifest) && beats(r, paragon)) paragon = r;
    if (beats(r, overall)) overall = std::move(r);
  }
  if (paragon && paragon->confident >= 2) return paragon;
  return overall;
}

// The overlay stays above the game window its frames come from, also when the game has replaced that window
// (the live capture then follows the new one): where no window manager keeps it on top, a window the game
// opens covers it.
void keep_above_game(CommandContext& ctx, const capture::CapturedFrame& frame) {
  if (ctx.window && frame.window != 0) ctx.window->stay_above(frame.window);
}

}  // namespace

Result<capture::CapturedFrame> newest_live_frame(CommandContext& ctx) {
  return capture::latest_live_frame(ctx.state.live_capture, capture::backend_of(ctx.platform));
}

CachedManifest cached_manifest(PreparedManifestCache& cache, const fs::path& folder) {
  if (auto it = cache.find(folder); it != cache.end()) return {&it->second, false};
  Result<chrome::PreparedChromeManifest> prepared = chrome::read_chrome_manifest(folder);
  if (!prepared) return {};
  return {&cache.emplace(folder, std::move(*prepared)).first->second, true};
}

std::size_t confident_count(const chrome::ChromeDetection& detection) {
  return std::size_t(std::ranges::count_if(detection.matches, [](const auto& m) { return m.is_confident; }));
}

bool describes_paragon_screen(const chrome::PreparedChromeManifest& manifest) {
  return std::ranges::any_of(manifest.landmarks,
                             [](const auto& l) { return l.screen == chrome::LandmarkScreen::paragon; });
}

Result<DetectionReport> auto_detect_live(AppState& state, capture::CapturedFrame frame,
                                         const fs::path& manifest_root) {
  const std::vector<fs::path> listed =
      K7_TRY(chrome::list_chrome_manifests(manifest_root, frame.image->width, frame.image->height));
  const std::optional<fs::path> selection = *state.selected_manifest.lock();

  auto cache = state.prepared_manifests.lock();
  std::optional<ManifestResult> chosen;
  TrackStep step;
  if (selection && std::ranges::find(listed, *selection) != listed.end()) {
    chrome::PreparedChromeManifest* manifest = entry_with_anchors(state, *cache, *selection);
    if (manifest && !rescan_due(state, *manifest)) {
      // The tracking step runs before the count is known, so a poll that falls back to a full scan steps
      // twice.
      ManifestResult r = detect_and_track(state, *selection, *manifest, frame.image, step);
      if (r.confident >= 2) chosen = std::move(r);
    }
  }
  if (!chosen) {
    chosen = full_scan(state, *cache, listed, frame.image);
    if (!chosen) return fail_text(kNoManifestsForAutoDetect);
    {
      auto selected = state.selected_manifest.lock();
      *selected = chosen->confident >= 2 ? std::optional<fs::path>(*chosen->folder) : std::nullopt;
    }
    step = track_tick_logged(state, *chosen->manifest, chosen->detection, frame.image);
  }

  DetectionReport report;
  report.chrome = std::move(chosen->detection);
  report.canvas = chosen->canvas;
  report.board_pan = step.pan;
  report.tracker_mode = step.tracker_mode;
  report.window = take_window_info(frame);
  report.manifest = chrome::folder_name(*chosen->folder).value_or("unknown");
  return report;
}

Result<std::string> detect_live_auto_command(const json::CommandArgs& args, CommandContext& ctx) {
  const std::string root = K7_TRY(args.get<std::string>("manifestRoot"));
  const std::filesystem::path root_folder = K7_TRY(chrome::manifest_root_from_utf8(root));
  capture::CapturedFrame frame = K7_TRY(newest_live_frame(ctx));
  keep_above_game(ctx, frame);
  Result<DetectionReport> report = auto_detect_live(ctx.state, std::move(frame), root_folder);
  if (report) report->overlay = overlay_client_rect(ctx.window);
  return reply_detection_report(std::move(report));
}

Result<std::string> snap_overlay_to_k7_command(const json::CommandArgs& args, CommandContext& ctx) {
  const std::string root = K7_TRY(args.get<std::string>("manifestRoot"));
  const std::filesystem::path root_folder = K7_TRY(chrome::manifest_root_from_utf8(root));
  capture::CapturedFrame frame = K7_TRY(newest_live_frame(ctx));
  if (!ctx.window)
    return fail("get overlay window handle: {}", "the command did not come from an overlay window");
  if (Result<std::uintptr_t> handle = ctx.window->native_handle(); !handle) {
    return fail("get overlay window handle: {}", handle.error());
  }
  const platform::ScreenRect game{frame.x, frame.y, frame.width, frame.height};
  if (Status placed = ctx.window->place_topmost(game); !placed)
    return fail("snap overlay window: {}", placed.error());
  keep_above_game(ctx, frame);
  Result<DetectionReport> report = auto_detect_live(ctx.state, std::move(frame), root_folder);
  if (report) report->overlay = overlay_client_rect(ctx.window);
  return reply_detection_report(std::move(report));
}

}  // namespace k7::app
