#pragma once
// The manual chrome commands: loading a manifest folder and detecting its landmarks in an image file.
#include <filesystem>
#include <string>

#include "app/command.h"
#include "chrome/manifest.h"
#include "util/result.h"

namespace k7::app {

// `load_chrome_manifest` {manifestDir}: prepares the folder and keeps it as the loaded manifest; replies its
// landmark count. A failure leaves the manifest loaded before in place.
Result<std::string> load_chrome_manifest_command(const json::CommandArgs& args, CommandContext& ctx);

// `detect_from_file` {imagePath}: the loaded manifest's landmarks in an image file; replies {"chrome", "canvas"}.
Result<std::string> detect_from_file_command(const json::CommandArgs& args, CommandContext& ctx);

// Installs the learned anchors of `manifest_folder` into `manifest` (for manifests that automatic detection
// prepares): the learned-anchors folder is read under its own lock, which is released before any file is read.
void load_learned_anchors(AppState& state, const std::filesystem::path& manifest_folder,
                          chrome::PreparedChromeManifest& manifest);

}  // namespace k7::app
