#pragma once
// Image files: PNG and JPEG decoding (the format follows the file name's extension), PNG encoding.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "image/image.h"
#include "util/result.h"

namespace k7::image {

// Decodes a file by its extension (".png"; ".jpg" or ".jpeg"; letter case ignored). The result keeps the file's
// layout: grey, grey + alpha, RGB or RGBA, 8 bits per channel (16-bit samples are scaled down, palettes expanded,
// a transparent colour becomes an alpha channel). Fails with one line of text.
Result<AnyImage> decode_image_file(const std::filesystem::path& path);

Result<AnyImage> decode_png(std::span<const std::uint8_t> bytes);
Result<AnyImage> decode_jpeg(std::span<const std::uint8_t> bytes);

// An 8-bit PNG of the view's layout with the default settings.
Result<std::vector<std::uint8_t>> encode_png(ImageView image);
// encode_png written to a file, replacing one of that name.
Status write_png_file(const std::filesystem::path& path, ImageView image);

// Reading the whole of a file; the error is the system's text.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

// The largest decoded image accepted, in bytes.
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t(1) << 30;

}  // namespace k7::image
