#pragma once
// The one-shot capture commands: `detect_live` (landmarks of the loaded manifest in a fresh frame) and
// `capture_to_file` (a frame saved as PNG in the temporary folder), and the reply entries they share.
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/command.h"
#include "capture/capture.h"
#include "json/json.h"
#include "platform/overlay_window.h"
#include "util/result.h"

namespace k7::app {

// The client insets of the calling window; all zero when there is none or it cannot be measured.
platform::ClientInsets overlay_client_rect(platform::OverlayWindow* window);

// The `window` member of a detection reply: title, backend (the frame's source label), x, y, width, height.
void write_window_entry(json::Writer& w, const capture::CapturedFrame& frame);
// The `overlay` member of a detection reply: left_inset, top_inset, client_width, client_height.
void write_overlay_insets_entry(json::Writer& w, const platform::ClientInsets& insets);

// "k7-capture-{}.png" in `folder`, the placeholder being `unix_seconds` (0 when negative).
std::filesystem::path capture_file_path(const std::filesystem::path& folder, std::int64_t unix_seconds);

// `detect_live`: replies a DetectionReport, or the capture's failure text, or "chrome manifest not loaded - ...".
Result<std::string> detect_live_command(const json::CommandArgs& args, CommandContext& ctx);
// `capture_to_file`: replies "{path} ({width}x{height}, {source})", or the capture's failure text, or
// "save capture {}: {}".
Result<std::string> capture_to_file_command(const json::CommandArgs& args, CommandContext& ctx);

}  // namespace k7::app
