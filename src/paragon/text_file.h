#pragma once
// Whole-file reading of the program's JSON data files.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/json.h"
#include "util/path.h"
#include "util/result.h"

namespace k7::paragon {

// A path as UTF-8 text, for messages.
std::string path_to_utf8(const std::filesystem::path& path);

// The largest JSON data file read (catalog, builds, chrome manifest, learned-anchor index, alignment store):
// the largest bundled one, a class's catalog, is 92 KB, so this leaves a margin of more than a hundred times,
// while a file that is endless (a link to /dev/zero) or huge fails before it takes much memory.
inline constexpr std::size_t kMaxJsonFileBytes = std::size_t(16) << 20;

// The whole content of the data file at `path` (`platform::read_data_file`: a regular file, never waited for,
// at most kMaxJsonFileBytes), required to be valid UTF-8. The error is the bare cause (the operating system's
// message, "not a regular file", "larger than … bytes", or that the bytes are not UTF-8); callers frame it.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Reads the data file at `path` and parses it as one T. Errors: "read {what} {path}: {cause}" and
// "parse {what} {path}: {reader message}", the path exactly as given.
template <class T>
Result<T> load_json_file(std::string_view path, std::string_view what) {
  auto file = k7::path_from_utf8(path);
  if (!file) return fail("read {} {}: {}", what, path, file.error());
  auto text = read_utf8_file(*file);
  if (!text) return fail("read {} {}: {}", what, path, text.error());
  auto value = json::parse<T>(*text);
  if (!value) return fail("parse {} {}: {}", what, path, value.error());
  return value;
}

}  // namespace k7::paragon
