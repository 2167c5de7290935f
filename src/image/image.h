#pragma once
// 8-bit images with rows stored without padding.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace k7::image {

template <int Channels>
struct Image8 {
  static constexpr int channels = Channels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * Channels bytes, row-major

  Image8() = default;
  Image8(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t(w) * h * Channels) {}

  bool empty() const { return width == 0 || height == 0; }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + std::size_t(y) * width * Channels; }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + std::size_t(y) * width * Channels; }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return row(y) + std::size_t(x) * Channels; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return row(y) + std::size_t(x) * Channels; }
  bool operator==(const Image8&) const = default;
};

using Rgba8 = Image8<4>;
using Rgb8 = Image8<3>;
using Gray8 = Image8<1>;

}  // namespace k7::image
