#pragma once
// Grey float images, the pictures the board tracker matches: the conversion of frames and the halving that
// its pyramids and reduced searches are made of.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"

namespace k7::board_track {

// Grey image of 32-bit floats, row-major; values 0.299 R + 0.587 G + 0.114 B of 8-bit pixels (0 … 255).
struct LumaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> pixels;

  LumaImage() = default;
  LumaImage(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t(w) * h) {}

  float* row(std::uint32_t y) { return pixels.data() + std::size_t(y) * width; }
  const float* row(std::uint32_t y) const { return pixels.data() + std::size_t(y) * width; }
  float at(std::uint32_t x, std::uint32_t y) const { return row(y)[x]; }
  bool operator==(const LumaImage&) const = default;
};

// A grey patch cut from a frame, with its centre in frame pixels (left edge plus half the width, top edge
// plus half the height).
struct LumaPatch {
  LumaImage image;
  float center_x = 0;
  float center_y = 0;
  bool operator==(const LumaPatch&) const = default;
};

LumaImage frame_to_luma(const image::Rgba8& frame);

// Half size (at least 1 × 1), each pixel the 3 × 3 binomial average around (2x, 2y) with clamped indices.
LumaImage downsample_half(const LumaImage& image);
// Rows [y0, y1) of downsample_half(image), written into `half`, which has its size.
void downsample_half_rows(const LumaImage& image, LumaImage& half, std::uint32_t y0, std::uint32_t y1);

}  // namespace k7::board_track
