#pragma once
// Replacing a file safely: in a folder that other users share (the temporary folder), and where other
// programs read the file or write it at the same time (the alignment store, the tracker reference files).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace k7::platform {

// Writes `bytes` to a freshly created file that only this user can open, in `path`'s folder, flushes it to
// the disk and renames it over `path` (replacing a file of that name). The temporary file has a name of its
// own (made exclusively, so nothing planted under any name is opened), and a link planted under `path` is
// replaced, never followed. A reader of `path` therefore sees the old file or the new one, whole, and two
// writers at once never mix their bytes; a save that returned survives a crash of the machine. On failure the
// temporary file is removed and `path` is left as it was. Error: the system's text.
Status write_file_privately(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

inline Status write_file_privately(const std::filesystem::path& path, std::string_view text) {
  return write_file_privately(path,
                              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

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
