#pragma once
// Writing a file in a folder that other users share (the temporary folder).
#include <cstdint>
#include <filesystem>
#include <span>

#include "util/result.h"

namespace k7::platform {

// Writes `bytes` to a freshly created file that only this user can open, in `path`'s folder, then renames it over
// `path` (replacing a file of that name). A link planted under `path` is replaced, never followed. On failure the
// temporary file is removed and `path` is left as it was. Error: the system's text.
Status write_file_privately(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace k7::platform
