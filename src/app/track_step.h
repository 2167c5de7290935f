#pragma once
// The per-poll tracking step of automatic live detection: the board pan of the poll from the calibrated board
// tracker (with a track-log row), or else from the board-locked landmarks and the manifest's pan memory.
#include <memory>

#include "app/app_state.h"
#include "chrome/detection.h"
#include "chrome/manifest.h"
#include "chrome/records.h"
#include "image/image.h"

namespace k7::app {

struct TrackStep {
  chrome::BoardPan pan;
  bool tracker_mode = false;  // the pan came from the board tracker (whatever its status)
};

// Holds the tracker slot's lock for the whole call. `frame` is the poll's frame image, shared with the live
// capture: the tracker does not search a frame again that its last tick locked on
// (`track_tick_reusing_last`), and every step writes its row: a track-log row is what one poll answered
// (route_accuracy and the overlay measures count the polls and their status by rows).
TrackStep track_tick_logged(AppState& state, chrome::PreparedChromeManifest& manifest,
                            const chrome::ChromeDetection& detection,
                            const std::shared_ptr<const image::Rgba8>& frame);

}  // namespace k7::app
