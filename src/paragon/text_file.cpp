#include "paragon/text_file.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "util/text.h"

namespace k7::paragon {

std::string path_to_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

std::string os_error_text() {
  int code = errno != 0 ? errno : EIO;
  return std::error_code(code, std::generic_category()).message();
}

}  // namespace

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail_text(os_error_text());
  std::string bytes;
  std::error_code size_error;
  if (auto size = std::filesystem::file_size(path, size_error); !size_error) bytes.reserve(size);
  std::array<char, 1 << 16> chunk;
  do {
    in.read(chunk.data(), chunk.size());
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  } while (in);
  if (in.bad()) return fail_text(os_error_text());
  if (!text::is_valid_utf8(bytes)) return fail_text("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace k7::paragon
