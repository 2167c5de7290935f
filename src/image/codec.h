#pragma once
// Image files: PNG and JPEG decoding (the format follows the file name's extension), PNG encoding.
#include <cstddef>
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
// encode_png written to a file through `platform::write_file_privately`: a fresh file only this user can
// open, renamed over one of that name (a link planted there is replaced, never followed). Error: the system's
// text.
Status write_png_file(const std::filesystem::path& path, ImageView image);

// The largest image file read. Templates and learned anchors are a few kilobytes; the largest files are
// frames given to detect_from_file, and an 8K frame stored without compression (7680 × 4320 RGBA) is 133 MB.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t(256) << 20;

// The whole of an image file (`platform::read_data_file`: a regular file, never waited for, at most
// kMaxImageFileBytes); the error is the bare cause.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

// The largest decoded image accepted, in bytes.
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t(1) << 30;

}  // namespace k7::image
