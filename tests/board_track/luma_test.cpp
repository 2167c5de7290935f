/*
 * Checks the luma conversion and the half-size reduction against their formulas written out
 * plainly. Pixels are weighted 0.299, 0.587 and 0.114 over red, green and blue, with alpha
 * dropped. The result must match scalar evaluation bit for bit at every width, both for the whole
 * frame and for patches cut by crop_luma_patch. downsample_half must produce sizes of max(n / 2,
 * 1) and the 1-2-1 binomial filter summed in a fixed order, and downsample_half_rows run over
 * two-row bands must rebuild the same image.
 */
#include "board_track/luma.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "board_track/patch_cut.h"
#include "board_track/test_images.h"

namespace k7::board_track {
namespace {

using testing::luma;

TEST(FrameToLuma, WeighsChannelsAndIgnoresAlpha) {
  image::Rgba8 f(2, 1);
  // Alpha is 0 on the first pixel and 255 on the second, and neither appears in the expected
  // values. Red 100 alone gives 0.299 × 100 = 29.9.
  f.pixels = {100, 0, 0, 0, 10, 20, 30, 255};
  const LumaImage g = frame_to_luma(f);
  ASSERT_EQ(g.width, 2u);
  EXPECT_FLOAT_EQ(g.at(0, 0), 29.9f);
  EXPECT_FLOAT_EQ(g.at(1, 0), 0.299f * 10 + 0.587f * 20 + 0.114f * 30);
}

// The vector conversion gives each pixel the value of the formula as written, at every width (each remainder
// of eight and four pixels) and in the patches cut from the frame.
TEST(FrameToLuma, EveryPixelIsTheWeightedSumAsWritten) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  // Width 1 holds no full block, and 203 = 25 × 8 + 3 mixes full blocks with a tail.
  for (const std::uint32_t w : {1u, 3u, 4u, 7u, 8u, 9u, 13u, 16u, 31u, 203u}) {
    image::Rgba8 f(w, 3);
    for (std::uint8_t& v : f.pixels) v = std::uint8_t(byte(rng));
    const LumaImage g = frame_to_luma(f);
    // From the second column on, where the frame is wide enough.
    const std::int32_t half = std::max<std::int32_t>(std::int32_t(w - 1) / 2, 1);
    // For w = 203, half is 101 and the centre is 102, so the patch starts at column 1. For w = 1,
    // half is clamped to 1 and the centre to column 0, so the cut is shortened at the frame's
    // edge.
    const auto patch = crop_luma_patch(f, std::min<std::int32_t>(1 + half, std::int32_t(w) - 1), 1, half, 1);
    ASSERT_TRUE(patch);
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = f.at(x, y);
        const float want = 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]);
        // memcmp demands the identical bit pattern, so a value that differs only in its last
        // rounding still fails.
        ASSERT_EQ(std::memcmp(&want, &g.row(y)[x], sizeof want), 0) << w << ": " << x << "," << y;
        // Maps frame coordinates into the patch, whose top-left is its centre minus half its size,
        // truncated toward zero by the int64 cast. Pixels that fall outside the patch are skipped.
        const std::int64_t px = std::int64_t(x) - std::int64_t(patch->center_x - patch->image.width / 2.0f);
        const std::int64_t py = std::int64_t(y) - std::int64_t(patch->center_y - patch->image.height / 2.0f);
        if (px >= 0 && py >= 0 && px < std::int64_t(patch->image.width) &&
            py < std::int64_t(patch->image.height)) {
          ASSERT_EQ(std::memcmp(&want, &patch->image.row(std::uint32_t(py))[px], sizeof want), 0)
              << w << " patch: " << x << "," << y;
        }
      }
    }
  }
}

TEST(DownsampleHalf, SizesAndBinomialWeights) {
  // Each row is {in width, in height, out width, out height}. Sizes halve, rounding down, but
  // never fall below 1, so 5 → 2 and 1 → 1.
  const std::uint32_t sizes[][4] = {{1, 7, 1, 3}, {5, 5, 2, 2}, {6, 1, 3, 1}, {1, 1, 1, 1}};
  for (const auto& s : sizes) {
    const LumaImage out = downsample_half(LumaImage(s[0], s[1]));
    EXPECT_EQ(out.width, s[2]);
    EXPECT_EQ(out.height, s[3]);
  }
  // An impulse at (2, 2) of a 6 × 6 image: output (1, 1) covers columns and rows 1 … 3 with the centre
  // weight.
  LumaImage in(6, 6);
  in.row(2)[2] = 16.0f;
  const LumaImage out = downsample_half(in);
  EXPECT_FLOAT_EQ(out.at(1, 1), 4.0f);
  // Output (0, 0) reads columns and rows −1 … 1, which clamp to 0 … 1, so the impulse at 2 never
  // reaches it.
  EXPECT_FLOAT_EQ(out.at(0, 0), 0.0f);
  // Clamped indices: the impulse at (0, 0) counts for the left/top neighbour too (weights 1+2, 1+2 → 9).
  LumaImage corner(4, 4);
  corner.row(0)[0] = 16.0f;
  EXPECT_FLOAT_EQ(downsample_half(corner).at(0, 0), 9.0f);
}

TEST(DownsampleHalf, EqualsTheFilterAsWrittenBitForBit) {
  // The 3 x 3 binomial filter at (2x, 2y), indices clamped to the image, summed in the order written.
  const auto as_written = [](const LumaImage& in) {
    // Uses the same size rule as downsample_half: halve, round down, and keep at least one pixel.
    LumaImage out(std::max(in.width / 2, 1u), std::max(in.height / 2, 1u));
    const auto at = [&](std::int64_t x, std::int64_t y) {
      // Clamping in int64 turns 2x − 1 = −1 into column 0 and turns 2x + 1 = width into the last
      // column. For a 1 × 1 image, all nine taps read the one pixel.
      return in.at(std::uint32_t(std::clamp<std::int64_t>(x, 0, in.width - 1)),
                   std::uint32_t(std::clamp<std::int64_t>(y, 0, in.height - 1)));
    };
    for (std::int64_t y = 0; y < out.height; ++y)
      for (std::int64_t x = 0; x < out.width; ++x) {
        const auto row = [&](std::int64_t v) {
          return at(2 * x - 1, v) + 2.0f * at(2 * x, v) + at(2 * x + 1, v);
        };
        // Each row is weighted 1, 2, 1 across, then the rows are weighted 1, 2, 1, and the
        // division by 16 comes last. downsample_half must keep this order to match bit for bit.
        out.row(std::uint32_t(y))[x] = (row(2 * y - 1) + 2.0f * row(2 * y) + row(2 * y + 1)) / 16.0f;
      }
    return out;
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  const std::uint32_t sizes[][2] = {{1, 1}, {2, 2}, {3, 1}, {1, 5}, {7, 9}, {64, 3}, {301, 257}, {600, 520}};
  for (const auto& [w, h] : sizes) {
    LumaImage in(w, h);
    for (float& v : in.pixels) v = value(rng);
    const LumaImage got = downsample_half(in), want = as_written(in);
    ASSERT_EQ(got.pixels.size(), want.pixels.size()) << w << "x" << h;
    EXPECT_EQ(0, std::memcmp(got.pixels.data(), want.pixels.data(), got.pixels.size() * sizeof(float)))
        << w << "x" << h;
  }
}

TEST(DownsampleHalf, RowsAreThoseOfTheWholeHalving) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  for (const auto& [w, h] : {std::pair{9u, 7u}, std::pair{64u, 33u}, std::pair{5u, 1u}}) {
    LumaImage in(w, h);
    for (float& v : in.pixels) v = value(rng);
    const LumaImage whole = downsample_half(in);
    LumaImage parts(whole.width, whole.height);
    // Each band covers two output rows, and the min shortens the last band when the height is odd.
    // For example, 9 × 7 halves to 3 rows, done as bands [0, 2) and [2, 3).
    for (std::uint32_t y = 0; y < whole.height; y += 2)
      downsample_half_rows(in, parts, y, std::min(y + 2, whole.height));
    // Whole-image equality shows that each band wrote only its own rows, and that rows computed
    // apart equal rows computed together.
    EXPECT_EQ(parts, whole) << w << "x" << h;
  }
}

}  // namespace
}  // namespace k7::board_track
