#pragma once
// Automatic live detection: which chrome manifest describes the game's interface at the frame's size (the one
// the last full scan chose, else the best of a scan of every listed manifest), its landmarks and canvas fit,
// and the poll's tracking step; and the commands `detect_live_auto` and `snap_overlay_to_k7` built on it.
#include <cstddef>
#include <filesystem>
#include <string>

#include "app/app_state.h"
#include "app/command.h"
#include "app/detection_report.h"
#include "capture/capture.h"
#include "chrome/detection.h"
#include "chrome/manifest.h"
#include "util/result.h"

namespace k7::app {

inline constexpr char kNoManifestsForAutoDetect[] = "no chrome manifests found for automatic live detection";
// Every tenth reuse of a selected manifest that does not describe the Paragon screen is a full scan.
inline constexpr std::uint32_t kRescanEvery = 10;

struct CachedManifest {
  chrome::PreparedChromeManifest* manifest = nullptr;  // null: the folder cannot be prepared (nothing cached)
  bool created = false;                                // the entry was made by this call
};

// The newest frame of the live capture kept in the state (started or restarted when it gives none).
Result<capture::CapturedFrame> newest_live_frame(CommandContext& ctx);

// The cache entry of a manifest folder, prepared and inserted on a miss.
CachedManifest cached_manifest(PreparedManifestCache& cache, const std::filesystem::path& folder);

// The number of matches whose `is_confident` is set, whatever their kind and screen.
std::size_t confident_count(const chrome::ChromeDetection& detection);

// Whether at least one landmark belongs to the Paragon screen (the two tabs count for both screens).
bool describes_paragon_screen(const chrome::PreparedChromeManifest& manifest);

// The report of one frame (its `overlay` all zero): the selected manifest when it still gives at least two
// confident landmarks, else a full scan of the manifests listed under `manifest_root` for the frame's size.
// The frame is consumed. Error: the listing's text, or "no chrome manifests found for automatic live
// detection".
Result<DetectionReport> auto_detect_live(AppState& state, capture::CapturedFrame frame,
                                         const std::filesystem::path& manifest_root);

// `detect_live_auto` {manifestRoot}: the newest live frame through `auto_detect_live`, with the calling
// window's insets.
Result<std::string> detect_live_auto_command(const json::CommandArgs& args, CommandContext& ctx);

// `snap_overlay_to_k7` {manifestRoot}: places the calling window topmost over the game's client area, then
// replies as `detect_live_auto`. Errors: "get overlay window handle: {}", "snap overlay window: {}" (nothing
// detected), or the frame's or the detection's text (the window stays where it was put).
Result<std::string> snap_overlay_to_k7_command(const json::CommandArgs& args, CommandContext& ctx);

}  // namespace k7::app
