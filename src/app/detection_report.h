#pragma once
// The reply of the detection commands (`detect_live`, `detect_live_auto`, `snap_overlay_to_k7`): the landmark
// matches, the canvas fit, the board pan, whether the board tracker gave it, the captured game window, the
// overlay window's client insets and the manifest's name.
#include <cstdint>
#include <optional>
#include <string>

#include "capture/capture.h"
#include "chrome/detection.h"
#include "chrome/fit.h"
#include "chrome/records.h"
#include "json/json.h"
#include "platform/overlay_window.h"
#include "util/result.h"

namespace k7::app {

// The captured game window: the frame's title, source label and the game's client area on the screen.
struct CapturedWindowInfo {
  std::string title;
  std::string backend;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Where the overlay window's client area sits in its window rectangle, and its size; all zero when unknown.
using OverlayInsets = platform::ClientInsets;

struct DetectionReport {
  chrome::ChromeDetection chrome;
  chrome::CanvasFit canvas;
  chrome::BoardPan board_pan;
  bool tracker_mode =
      false;  // `board_pan` came from the board tracker; its anchor_count is the tracking status
  CapturedWindowInfo window;
  OverlayInsets overlay;
  std::optional<std::string> manifest;  // written as null when absent
};

// Takes the title and the source label out of the frame (its pixels stay).
CapturedWindowInfo take_window_info(capture::CapturedFrame& frame);

// The client insets of the calling window; all zero when there is none or it cannot be measured.
OverlayInsets overlay_client_rect(platform::OverlayWindow* window);

// The report as one compact JSON object, or the command's failure text.
Result<std::string> reply_detection_report(Result<DetectionReport> outcome);

// The members of the reply, each written as its key and value.
void write_board_pan_entry(json::Writer& w,
                           const chrome::BoardPan& pan);  // non-finite: translation 0, scale 1
void write_window_entry(json::Writer& w, const CapturedWindowInfo& window);
void write_overlay_insets_entry(json::Writer& w, const OverlayInsets& insets);
void write_json(json::Writer& w, const DetectionReport& report);

}  // namespace k7::app

template <>
struct k7::json::Record<k7::app::CapturedWindowInfo> {
  using T = k7::app::CapturedWindowInfo;
  static constexpr std::string_view name = "CapturedWindowInfo";
  static constexpr auto fields =
      std::make_tuple(field("title", &T::title), field("backend", &T::backend), field("x", &T::x),
                      field("y", &T::y), field("width", &T::width), field("height", &T::height));
};

template <>
struct k7::json::Record<k7::platform::ClientInsets> {
  using T = k7::platform::ClientInsets;
  static constexpr std::string_view name = "OverlayInsets";
  static constexpr auto fields =
      std::make_tuple(field("left_inset", &T::left_inset), field("top_inset", &T::top_inset),
                      field("client_width", &T::client_width), field("client_height", &T::client_height));
};
