/*
 * Chooses, for one poll, the source of the board pan: the calibrated tracker, which logs a row, or
 * else the landmark fit passed through the manifest's pan memory.
 */
#include "app/track_step.h"

#include "board_track/board_tracker.h"
#include "board_track/track_log.h"
#include "chrome/fit.h"

namespace k7::app {

TrackStep track_tick_logged(AppState& state, chrome::PreparedChromeManifest& manifest,
                            const chrome::ChromeDetection& detection,
                            const std::shared_ptr<const image::Rgba8>& frame) {
  auto tracker = state.tracker.lock();
  // A tracker with a reference is calibrated; without one it cannot tick.
  if (tracker->reference) {
    const board_track::TrackedPan pan =
        board_track::track_tick_reusing_last(*tracker, frame, board_track::TickClock::now());
    // The row records the frame size, the tick's pan and the diagnostics that tick left.
    board_track::process_track_log().write_row(frame->width, frame->height, pan, tracker->diagnostics);
    return {board_track::to_board_pan(pan), true};
  }
  // The fallback still runs with the tracker lock held, and updates the manifest's pan memory as a
  // side effect.
  const chrome::BoardPan fitted = chrome::fit_board_pan(detection);
  return {chrome::update_board_pan_memory(manifest.pan_memory, detection, fitted), false};
}

}  // namespace k7::app
