/*
 * Builds summed-area tables of grey images, either of the pixel values or of their squares. Each
 * table has an extra leading row and column of zeros, so that rect_sum needs no edge cases.
 */
#include "image/integral.h"

#include <algorithm>

namespace k7::image {
namespace {

template <bool Squared>
void build(const Gray8& image, IntegralImage& t) {
  t.width = image.width;
  t.height = image.height;
  const std::size_t stride = std::size_t(image.width) + 1;
  t.sums.resize(stride * (image.height + 1));
  // Only the top row is zeroed here, because each later row writes its own column 0. Storage
  // reused through build_integral_image_into therefore needs no full clear.
  std::fill(t.sums.begin(), t.sums.begin() + std::ptrdiff_t(stride), 0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.row(y);
    const std::uint64_t* above = t.sums.data() + std::size_t(y) * stride;
    std::uint64_t* out = t.sums.data() + std::size_t(y + 1) * stride;
    std::uint64_t run = 0;
    out[0] = 0;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint64_t v = src[x];
      run += Squared ? v * v : v;
      // Each entry is this row's running sum plus the entry directly above it. For the 2 x 2 image
      // 1 2 / 3 4, the bottom-right entry is 3 + (3 + 4) = 10.
      out[x + 1] = above[x + 1] + run;
    }
  }
}

}  // namespace

IntegralImage build_integral_image(const Gray8& image) {
  IntegralImage t;
  build<false>(image, t);
  return t;
}
void build_integral_image_into(const Gray8& image, IntegralImage& out) { build<false>(image, out); }
IntegralImage build_squared_integral_image(const Gray8& image) {
  IntegralImage t;
  build<true>(image, t);
  return t;
}

}  // namespace k7::image
