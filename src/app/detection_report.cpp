/*
 * Assembles and serialises the reply of the detection commands. It takes the window info out of a
 * captured frame, measures the calling window's client insets, and writes the report as one object
 * in a fixed key order.
 */
#include "app/detection_report.h"

#include <utility>

namespace k7::app {
CapturedWindowInfo take_window_info(capture::CapturedFrame& frame) {
  // The title and source are moved, not copied, and the source becomes the `backend` field.
  // Position and size are copied.
  return {std::move(frame.title), std::move(frame.source), frame.x, frame.y, frame.width, frame.height};
}

OverlayInsets overlay_client_rect(platform::OverlayWindow* window) {
  if (!window) return {};
  // A failed measurement gives all-zero insets, the same as having no window.
  return window->client_insets().value_or(OverlayInsets{});
}

Result<std::string> reply_detection_report(Result<DetectionReport> outcome) {
  // A failure is passed on with its text unchanged.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return json::to_compact(*outcome);
}

void write_board_pan_entry(json::Writer& w, const chrome::BoardPan& pan) {
  w.key("board_pan");
  w.begin_object();
  chrome::write_transform_members(w, pan.translate_x, pan.translate_y, pan.scale, pan.anchor_count);
  w.end_object();
}

void write_window_entry(json::Writer& w, const CapturedWindowInfo& window) {
  w.key("window");
  w.write(window);
}

void write_overlay_insets_entry(json::Writer& w, const OverlayInsets& insets) {
  w.key("overlay");
  w.write(insets);
}

// Keys are written in this order: chrome, canvas, board_pan, tracker_mode, window, overlay,
// manifest.
void write_json(json::Writer& w, const DetectionReport& report) {
  w.begin_object();
  chrome::write_chrome_detection_entry(w, report.chrome);
  chrome::write_canvas_fit_entry(w, report.canvas);
  write_board_pan_entry(w, report.board_pan);
  w.key("tracker_mode");
  w.boolean(report.tracker_mode);
  write_window_entry(w, report.window);
  write_overlay_insets_entry(w, report.overlay);
  w.key("manifest");
  // The `manifest` key is always present; it holds null when there is no name.
  if (report.manifest) {
    w.string(*report.manifest);
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace k7::app
