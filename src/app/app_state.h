#pragma once
// The program's one piece of shared state: seven slots, each behind its own mutex.
// Lock order: `prepared_manifests` before `selected_manifest_ticks`, `selected_manifest`, `learned_anchors_dir` and
// `tracker`; each of those is otherwise taken alone; `loaded_manifest` and `live_capture` are only taken alone.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include "board_track/board_tracker.h"
#include "capture/live_capture.h"
#include "chrome/manifest.h"
#include "util/slot.h"

namespace k7::app {

// Prepared chrome manifests by folder path (compared as paths, component by component); entries are never removed.
using PreparedManifestCache = std::map<std::filesystem::path, chrome::PreparedChromeManifest>;

struct AppState {
  Slot<std::optional<chrome::PreparedChromeManifest>> loaded_manifest;
  Slot<std::optional<capture::LiveCaptureSession>> live_capture;
  Slot<PreparedManifestCache> prepared_manifests;
  Slot<std::optional<std::filesystem::path>> selected_manifest;
  Slot<std::uint32_t> selected_manifest_ticks{0};
  Slot<std::optional<std::filesystem::path>> learned_anchors_dir;
  Slot<board_track::BoardTracker> tracker;  // uncalibrated at start (no reference, half-size 560)
};

}  // namespace k7::app
