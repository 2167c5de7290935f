#pragma once
// Writing a file in a folder that other users share (the temporary folder).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "util/result.h"

namespace k7::platform {

// Writes `bytes` to a freshly created file that only this user can open, in `path`'s folder, then renames it over
// `path` (replacing a file of that name). A link planted under `path` is replaced, never followed. On failure the
// temporary file is removed and `path` is left as it was. Error: the system's text.
Status write_file_privately(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Why the temporary folder cannot be used: the folder that was tried (empty when none could be found) and the
// system's text.
struct TemporaryFolderError {
  std::filesystem::path tried;
  std::string cause;
};

// The user's temporary folder, required to be a folder: on Linux the one named by TMPDIR (else TMP, TEMP,
// TEMPDIR), else /tmp; on Windows GetTempPathW's.
std::expected<std::filesystem::path, TemporaryFolderError> temporary_folder();

}  // namespace k7::platform
