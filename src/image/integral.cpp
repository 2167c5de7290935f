#include "image/integral.h"

namespace k7::image {
namespace {

template <bool Squared>
IntegralImage build(const Gray8& image) {
  IntegralImage t{image.width, image.height, std::vector<std::uint64_t>(std::size_t(image.width + 1) * (image.height + 1))};
  const std::size_t stride = std::size_t(image.width) + 1;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.row(y);
    const std::uint64_t* above = t.sums.data() + std::size_t(y) * stride;
    std::uint64_t* out = t.sums.data() + std::size_t(y + 1) * stride;
    std::uint64_t run = 0;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint64_t v = src[x];
      run += Squared ? v * v : v;
      out[x + 1] = above[x + 1] + run;
    }
  }
  return t;
}

}  // namespace

IntegralImage build_integral_image(const Gray8& image) { return build<false>(image); }
IntegralImage build_squared_integral_image(const Gray8& image) { return build<true>(image); }

}  // namespace k7::image
