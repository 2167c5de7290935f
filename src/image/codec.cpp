/*
 * Reads image files into decoded images and writes PNG files. The extension, lower-cased, picks
 * PNG or JPEG decoding before anything is read. The bytes come through the platform data-file
 * reader, capped at kMaxImageFileBytes, and PNG output goes through the private-file writer.
 */
#include "image/codec.h"

#include <string>

#include "platform/data_file.h"
#include "platform/private_file.h"

namespace k7::image {
namespace {

// Only the letters A to Z change, so ".PNG" becomes ".png" and any byte outside that range stays
// as it is.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  const std::string bytes = K7_TRY(platform::read_data_file(path, kMaxImageFileBytes));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Result<AnyImage> decode_image_file(const std::filesystem::path& path) {
  // The extension is checked before any read, so a file of unknown type is never opened.
  const std::string ext = lower_ascii(path.extension().string());
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") {
    if (ext.empty()) return fail("unknown image format (no file extension)");
    return fail("unknown image format (file extension \"{}\")", path.extension().string());
  }
  auto bytes = K7_TRY(read_file_bytes(path));
  return ext == ".png" ? decode_png(bytes) : decode_jpeg(bytes);
}

Status write_png_file(const std::filesystem::path& path, ImageView image) {
  const std::vector<std::uint8_t> bytes = K7_TRY(encode_png(image));
  return platform::write_file_privately(path, bytes);
}

}  // namespace k7::image
