/*
 * Tests resize_triangle with hand-worked values on single rows, constant images at sizes that
 * shrink, enlarge or keep one axis, and the same-size and zero-size cases.
 */
#include <gtest/gtest.h>

#include "image/resize.h"

namespace k7::image {
namespace {

// Wraps a list of bytes as a one-row grey image as wide as the list.
Gray8 row_of(std::vector<std::uint8_t> v) {
  Gray8 g(std::uint32_t(v.size()), 1);
  g.pixels = std::move(v);
  return g;
}

// Shrinking gives (0*0.75 + 100*0.75 + 200*0.25)/1.75 = 71.4, stored as 71; enlarging maps output
// 1 to source position 0.25, 0.25*255 = 63.75, stored as 64.
TEST(Resize, TriangleWeightsWidenWhenShrinkingAndInterpolateWhenEnlarging) {
  // Shrinking 4 -> 2: support 2, weights 0.75 0.75 0.25 normalised.
  EXPECT_EQ(resize_triangle(row_of({0, 100, 200, 255}), 2, 1).pixels, (std::vector<std::uint8_t>{71, 209}));
  // Enlarging 2 -> 4: plain linear interpolation between sample centres, clamped at the ends.
  EXPECT_EQ(resize_triangle(row_of({0, 255}), 4, 1).pixels, (std::vector<std::uint8_t>{0, 64, 191, 255}));
}

TEST(Resize, KeepsConstantImagesConstantAtEverySize) {
  Gray8 g(37, 23);
  std::fill(g.pixels.begin(), g.pixels.end(), 173);
  // Covers shrinking both axes, 1x1, enlarging, and changing only one axis.
  for (auto [w, h] : {std::pair{9u, 5u}, {1u, 1u}, {80u, 61u}, {37u, 7u}, {5u, 23u}}) {
    const Gray8 r = resize_triangle(g, w, h);
    ASSERT_EQ(r.width, w);
    ASSERT_EQ(r.height, h);
    for (auto v : r.pixels) ASSERT_EQ(v, 173) << w << "x" << h;
  }
}

TEST(Resize, SameSizeIsACopyAndZeroSizeIsEmpty) {
  Gray8 g(3, 2);
  g.pixels = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(resize_triangle(g, 3, 2), g);
  // A zero width yields an empty image, not a failure.
  EXPECT_TRUE(resize_triangle(g, 0, 2).empty());
}

}  // namespace
}  // namespace k7::image
