#pragma once
// Paths named as UTF-8 text (command arguments, file names inside data files).
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace k7 {

// The file-system path named by `utf8`. The operating system ends a name at its first NUL character, so a
// text holding one would open another file than the one it names: it fails with "path contains a NUL
// character" (callers frame it with their read or open error).
inline Result<std::filesystem::path> path_from_utf8(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return fail_text("path contains a NUL character");
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace k7
