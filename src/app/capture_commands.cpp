#include "app/capture_commands.h"

#include <chrono>
#include <cmath>
#include <system_error>

#include "chrome/detection.h"
#include "chrome/fit.h"
#include "image/codec.h"
#include "platform/private_file.h"
#include "util/text.h"

namespace k7::app {
namespace {

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

void write_board_pan_entry(json::Writer& w, const chrome::BoardPan& pan) {
  w.key("board_pan");
  w.begin_object();
  w.key("translate_x");
  w.number(finite_or(pan.translate_x, 0));
  w.key("translate_y");
  w.number(finite_or(pan.translate_y, 0));
  w.key("scale");
  w.number(finite_or(pan.scale, 1));
  w.key("anchor_count");
  w.uinteger(pan.anchor_count);
  w.end_object();
}

std::int64_t unix_seconds_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

platform::ClientInsets overlay_client_rect(platform::OverlayWindow* window) {
  if (!window) return {};
  return window->client_insets().value_or(platform::ClientInsets{});
}

void write_window_entry(json::Writer& w, const capture::CapturedFrame& frame) {
  w.key("window");
  w.begin_object();
  w.key("title");
  w.string(frame.title);
  w.key("backend");
  w.string(frame.source);
  w.key("x");
  w.integer(frame.x);
  w.key("y");
  w.integer(frame.y);
  w.key("width");
  w.uinteger(frame.width);
  w.key("height");
  w.uinteger(frame.height);
  w.end_object();
}

void write_overlay_insets_entry(json::Writer& w, const platform::ClientInsets& insets) {
  w.key("overlay");
  w.begin_object();
  w.key("left_inset");
  w.integer(insets.left_inset);
  w.key("top_inset");
  w.integer(insets.top_inset);
  w.key("client_width");
  w.integer(insets.client_width);
  w.key("client_height");
  w.integer(insets.client_height);
  w.end_object();
}

std::filesystem::path capture_file_path(const std::filesystem::path& folder, std::int64_t unix_seconds) {
  return folder / fmt::format("k7-capture-{}.png", unix_seconds < 0 ? 0 : unix_seconds);
}

Result<std::string> detect_live_command(const json::CommandArgs&, CommandContext& ctx) {
  const platform::ClientInsets overlay = overlay_client_rect(ctx.window);
  capture::CapturedFrame frame = K7_TRY(capture::capture_game_frame(capture::backend_of(ctx.platform)));
  json::Writer w;
  {
    auto loaded = ctx.state.loaded_manifest.lock();
    if (!loaded->has_value()) {
      return fail_text("chrome manifest not loaded - call load_chrome_manifest before detect_live");
    }
    chrome::PreparedChromeManifest& manifest = **loaded;
    const chrome::ChromeDetection detection = chrome::detect_chrome_landmarks(manifest, frame.image);
    const chrome::CanvasFit canvas = chrome::fit_canvas_transform(detection);
    const chrome::BoardPan pan =
        chrome::update_board_pan_memory(manifest.pan_memory, detection, chrome::fit_board_pan(detection));
    w.begin_object();
    chrome::write_chrome_detection_entry(w, detection);
    chrome::write_canvas_fit_entry(w, canvas);
    write_board_pan_entry(w, pan);
  }
  frame.image = {};  // the pixels go before the reply is finished
  w.key("tracker_mode");
  w.boolean(false);
  write_window_entry(w, frame);
  write_overlay_insets_entry(w, overlay);
  w.key("manifest");
  w.null();
  w.end_object();
  return w.take();
}

Result<std::string> capture_to_file_command(const json::CommandArgs&, CommandContext& ctx) {
  const capture::CapturedFrame frame = K7_TRY(capture::capture_game_frame(capture::backend_of(ctx.platform)));
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  const std::filesystem::path path = capture_file_path(folder, unix_seconds_now());
  const std::string shown = text::utf8_lossy(path.string());
  if (ec) return fail("save capture {}: {}", shown, ec.message());
  const auto png = image::encode_png(frame.image);
  if (!png) return fail("save capture {}: {}", shown, png.error());
  if (auto written = platform::write_file_privately(path, *png); !written) {
    return fail("save capture {}: {}", shown, written.error());
  }
  return json::to_compact(
      fmt::format("{} ({}x{}, {})", shown, frame.image.width, frame.image.height, frame.source));
}

}  // namespace k7::app
