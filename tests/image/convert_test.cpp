/*
 * Tests colour conversion: Rec. 709 luma of single pixels, the orange feature map, how alpha is
 * dropped or filled, crops taken before or after conversion, and integral images with a zero
 * border. Expected values are exact bytes.
 */
#include <gtest/gtest.h>

#include "image/convert.h"
#include "image/integral.h"

namespace k7::image {
namespace {

Rgb8 one_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Rgb8 p(1, 1);
  p.pixels = {r, g, b};
  return p;
}

TEST(Convert, LumaAndOrangeOfSinglePixels) {
  struct Case {
    std::uint8_t r, g, b, gray, orange;
  };
  // Luma uses the 709 weights: 255*0.2126 = 54.2 gives 54, and 200*0.2126 + 150*0.7152 +
  // 100*0.0722 = 157.02 gives 157.
  const Case cases[] = {
      {255, 0, 0, 54, 0},       {0, 255, 0, 182, 0},        {0, 0, 255, 18, 0},    {255, 255, 255, 255, 0},
      {200, 150, 100, 157, 50}, {100, 200, 150, 175, 0},    {255, 255, 0, 237, 255}, {10, 10, 10, 10, 0},
  };
  for (const Case& c : cases) {
    const Rgb8 p = one_pixel(c.r, c.g, c.b);
    EXPECT_EQ(to_gray(p).pixels[0], c.gray) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(orange_feature_map(p).pixels[0], c.orange) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  // Every grey level must map to itself, so the rounded weights never drift by one.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(luma709(v, v, v), v);
}

TEST(Convert, AlphaIsIgnoredAndKeptWhereTheLayoutHasIt) {
  Rgba8 rgba(2, 1);
  // The two pixels differ only in alpha (0 and 255), yet both give the same grey and orange
  // values.
  rgba.pixels = {200, 150, 100, 0, 200, 150, 100, 255};
  EXPECT_EQ(to_gray(rgba).pixels, (std::vector<std::uint8_t>{157, 157}));
  EXPECT_EQ(orange_feature_map(rgba).pixels, (std::vector<std::uint8_t>{50, 50}));
  EXPECT_EQ(to_rgb(rgba).pixels, (std::vector<std::uint8_t>{200, 150, 100, 200, 150, 100}));

  GrayAlpha8 ga(1, 1);
  ga.pixels = {90, 7};
  EXPECT_EQ(to_gray(ga).pixels, (std::vector<std::uint8_t>{90}));
  EXPECT_EQ(to_rgba(ga).pixels, (std::vector<std::uint8_t>{90, 90, 90, 7}));
  EXPECT_EQ(orange_feature_map(ga).pixels, (std::vector<std::uint8_t>{0}));
  // to_rgb drops alpha 7, so converting back to RGBA fills in 255.
  EXPECT_EQ(to_rgba(to_rgb(ga)).pixels, (std::vector<std::uint8_t>{90, 90, 90, 255}));
}

TEST(Convert, CropsOfEveryKindCopyTheRectangle) {
  Rgb8 rgb(4, 3);
  for (std::size_t i = 0; i < rgb.pixels.size(); ++i) rgb.pixels[i] = std::uint8_t(i * 7);
  // x, y, width, height: the 2x2 block from (1,1) to (2,2), as the expected pixels below list.
  const Rect r{1, 1, 2, 2};
  const Gray8 gray = to_gray(rgb);
  // Cropping while converting must equal converting the whole image and then cropping.
  EXPECT_EQ(crop_gray(rgb, r), crop(gray, r));
  EXPECT_EQ(crop_orange(rgb, r), crop(orange_feature_map(rgb), r));
  EXPECT_EQ(crop(gray, r).pixels, (std::vector<std::uint8_t>{gray.at(1, 1)[0], gray.at(2, 1)[0], gray.at(1, 2)[0],
                                                              gray.at(2, 2)[0]}));
}

TEST(Integral, HoldsRunningSumsWithAZeroBorder) {
  Gray8 g(3, 2);
  g.pixels = {1, 2, 3, 4, 5, 6};
  const IntegralImage t = build_integral_image(g);
  // The table is (3+1)x(2+1) with a zero first row and column; its last entry, 21, is the sum of
  // all six pixels.
  EXPECT_EQ(t.sums, (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 1, 3, 6, 0, 5, 12, 21}));
  EXPECT_EQ(t.rect_sum(1, 0, 2, 2), 2u + 3 + 5 + 6);
  // Squares summed over the whole image: 1+4+9+16+25+36 = 91.
  EXPECT_EQ(build_squared_integral_image(g).rect_sum(0, 0, 3, 2), 91u);
}

}  // namespace
}  // namespace k7::image
