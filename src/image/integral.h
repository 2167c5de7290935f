#pragma once
// Summed-area tables of grey images.
#include <cstdint>
#include <vector>

#include "image/image.h"

namespace k7::image {

// (width + 1) x (height + 1) sums; row 0 and column 0 are zero and at(x + 1, y + 1) is the sum of the pixels of
// columns 0..x and rows 0..y.
struct IntegralImage {
  std::uint32_t width = 0;   // of the image it was built from
  std::uint32_t height = 0;
  std::vector<std::uint64_t> sums;

  std::uint64_t at(std::uint32_t x, std::uint32_t y) const { return sums[std::size_t(y) * (width + 1) + x]; }
  // Pixel sum of the w x h rectangle whose top-left pixel is (x, y).
  std::uint64_t rect_sum(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const {
    return at(x, y) + at(x + w, y + h) - at(x + w, y) - at(x, y + h);
  }
};

IntegralImage build_integral_image(const Gray8& image);
// The same into `out`, reusing its storage.
void build_integral_image_into(const Gray8& image, IntegralImage& out);
// The same table over the squared pixel values.
IntegralImage build_squared_integral_image(const Gray8& image);

}  // namespace k7::image
