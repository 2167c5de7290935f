/*
 * Serves the two one-shot capture commands. `detect_live` captures a frame and matches the loaded
 * manifest's landmarks in it. It then fits the canvas and passes the fitted board pan through the
 * manifest's pan memory, all under the manifest lock, and drops the pixels before replying.
 * `capture_to_file` encodes a captured frame as PNG and writes it in the temporary folder under a
 * name stamped with the current second.
 */
#include "app/capture_commands.h"

#include <chrono>
#include <system_error>

#include "app/detection_report.h"
#include "chrome/detection.h"
#include "chrome/fit.h"
#include "image/codec.h"
#include "platform/private_file.h"
#include "util/text.h"

namespace k7::app {
namespace {

// Whole seconds since the Unix epoch by the system clock; used only to name capture files.
std::int64_t unix_seconds_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::filesystem::path capture_file_path(const std::filesystem::path& folder, std::int64_t unix_seconds) {
  // A negative time is clamped, so -5 gives k7-capture-0.png and 42 gives k7-capture-42.png.
  return folder / fmt::format("k7-capture-{}.png", unix_seconds < 0 ? 0 : unix_seconds);
}

Result<std::string> detect_live_command(const json::CommandArgs&, CommandContext& ctx) {
  // Read before the capture; all zero when the command runs without a window.
  const OverlayInsets overlay = overlay_client_rect(ctx.window);
  capture::CapturedFrame frame = K7_TRY(capture::capture_game_frame(capture::backend_of(ctx.platform)));
  DetectionReport report;
  {
    // The lock covers detection and the pan-memory update, and ends with the block, before the
    // reply is built.
    auto loaded = ctx.state.loaded_manifest.lock();
    if (!loaded->has_value()) {
      return fail_text("chrome manifest not loaded - call load_chrome_manifest before detect_live");
    }
    chrome::PreparedChromeManifest& manifest = **loaded;
    report.chrome = chrome::detect_chrome_landmarks(manifest, *frame.image);
    report.canvas = chrome::fit_canvas_transform(report.chrome);
    // The pan the report gives is what the pan memory returns for the freshly fitted pan, not the
    // fit itself.
    report.board_pan = chrome::update_board_pan_memory(manifest.pan_memory, report.chrome,
                                                       chrome::fit_board_pan(report.chrome));
  }
  frame.image = {};  // the pixels go before the reply is made
  // This moves the title and source label out of `frame`, so they are empty in `frame` afterwards.
  report.window = take_window_info(frame);
  report.overlay = overlay;
  return reply_detection_report(std::move(report));
}

Result<std::string> capture_to_file_command(const json::CommandArgs&, CommandContext& ctx) {
  const capture::CapturedFrame frame = K7_TRY(capture::capture_game_frame(capture::backend_of(ctx.platform)));
  const auto folder = platform::temporary_folder();
  if (!folder) {
    const platform::TemporaryFolderError& e = folder.error();
    // With no folder tried, the message cannot name a file, only the cause.
    if (e.tried.empty()) return fail("save capture: the temporary folder is unavailable: {}", e.cause);
    // The message names the file that would have been written in the folder that was tried.
    const std::filesystem::path tried = capture_file_path(e.tried, unix_seconds_now());
    return fail("save capture {}: {}", text::utf8_lossy(tried.string()), e.cause);
  }
  const std::filesystem::path path = capture_file_path(*folder, unix_seconds_now());
  const std::string shown = text::utf8_lossy(path.string());
  const auto png = image::encode_png(*frame.image);
  if (!png) return fail("save capture {}: {}", shown, png.error());
  if (auto written = platform::write_file_privately(path, *png); !written) {
    return fail("save capture {}: {}", shown, written.error());
  }
  // `frame.image` is still held here, so its size can be reported, e.g. "…/k7-capture-42.png
  // (1920x1080, …)".
  return json::to_compact(
      fmt::format("{} ({}x{}, {})", shown, frame.image->width, frame.image->height, frame.source));
}

}  // namespace k7::app
