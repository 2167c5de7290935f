/*
 * Reads whole data files as UTF-8 text and renders paths as UTF-8 for messages.
 */
#include "paragon/text_file.h"

#include "platform/data_file.h"
#include "util/text.h"

namespace k7::paragon {

std::string path_to_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  // Copies the char8_t bytes unchanged into a plain string.
  return std::string(text.begin(), text.end());
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  // A read failure returns through K7_TRY as the bare cause, and callers add the file context.
  std::string bytes = K7_TRY(platform::read_data_file(path, kMaxJsonFileBytes));
  if (!text::is_valid_utf8(bytes)) return fail_text("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace k7::paragon
