#include "image/codec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

namespace k7::image {
namespace {

std::string system_text(int err) { return std::generic_category().message(err); }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  errno = 0;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return fail_text(system_text(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  if (std::ferror(f.get())) return fail_text(system_text(errno ? errno : EIO));
  return bytes;
}

Result<AnyImage> decode_image_file(const std::filesystem::path& path) {
  const std::string ext = lower_ascii(path.extension().string());
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") {
    if (ext.empty()) return fail("unknown image format (no file extension)");
    return fail("unknown image format (file extension \"{}\")", path.extension().string());
  }
  auto bytes = K7_TRY(read_file_bytes(path));
  return ext == ".png" ? decode_png(bytes) : decode_jpeg(bytes);
}

Status write_png_file(const std::filesystem::path& path, ImageView image) {
  auto bytes = K7_TRY(encode_png(image));
  errno = 0;
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return fail_text(system_text(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return fail_text(system_text(errno ? errno : EIO));
  if (std::fclose(f.release()) != 0) return fail_text(system_text(errno ? errno : EIO));
  return {};
}

}  // namespace k7::image
