#pragma once
// The one-shot capture commands: `detect_live` (landmarks of the loaded manifest in a fresh frame) and
// `capture_to_file` (a frame saved as PNG in the temporary folder).
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/command.h"
#include "util/result.h"

namespace k7::app {

// "k7-capture-{}.png" in `folder`, the placeholder being `unix_seconds` (0 when negative).
std::filesystem::path capture_file_path(const std::filesystem::path& folder, std::int64_t unix_seconds);

// `detect_live`: replies a DetectionReport, or the capture's failure text, or "chrome manifest not loaded -
// ...".
Result<std::string> detect_live_command(const json::CommandArgs& args, CommandContext& ctx);
// `capture_to_file`: replies "{path} ({width}x{height}, {source})", or the capture's failure text, or
// "save capture {}: {}".
Result<std::string> capture_to_file_command(const json::CommandArgs& args, CommandContext& ctx);

}  // namespace k7::app
