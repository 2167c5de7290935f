#pragma once
// 8-bit images with rows stored without padding, a read-only view of any of them, and f32 score maps.
#include <cstddef>
#include <cstdint>
#include <variant>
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
using GrayAlpha8 = Image8<2>;
using Gray8 = Image8<1>;

// An image of whichever layout a decoder produced.
using AnyImage = std::variant<Gray8, GrayAlpha8, Rgb8, Rgba8>;

// A borrowed, read-only look at an 8-bit image of 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA) channels.
struct ImageView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 1;

  ImageView() = default;
  template <int C>
  ImageView(const Image8<C>& image)  // NOLINT(google-explicit-constructor): every image is viewable
      : pixels(image.pixels.data()), width(image.width), height(image.height), channels(C) {}
  ImageView(const AnyImage& image)  // NOLINT(google-explicit-constructor)
      : ImageView(std::visit([](const auto& i) { return ImageView(i); }, image)) {}

  bool empty() const { return width == 0 || height == 0; }
  const std::uint8_t* row(std::uint32_t y) const { return pixels + std::size_t(y) * width * channels; }
};

// A map of f32 values (template-matching scores), row-major.
struct ScoreMap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> values;

  ScoreMap() = default;
  ScoreMap(std::uint32_t w, std::uint32_t h) : width(w), height(h), values(std::size_t(w) * h) {}
  bool empty() const { return width == 0 || height == 0; }
  float at(std::uint32_t x, std::uint32_t y) const { return values[std::size_t(y) * width + x]; }
};

// A rectangle of pixels: columns x .. x + width - 1, rows y .. y + height - 1.
struct Rect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace k7::image
