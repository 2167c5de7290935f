#include "board_track/offset_search.h"

#include <vector>

#include <gtest/gtest.h>

#include "board_track/correlation.h"
#include "board_track/test_images.h"

namespace k7::board_track {
namespace {

using testing::luma;
using testing::texture;

TEST(ScoreOffsets, ScoresAsTheCorrelationUnderTheTransform) {
  // Every offset of a range that runs from the reference wholly outside to wholly inside, on each side; with
  // fewer than 32 samples inside, -1; a flat searched image, -1.
  const LumaImage ref = luma(40, 30, texture);
  const LumaImage img = luma(90, 70, texture, 12.4, 5.7, 1.1, 20, 15);
  for (const float s : {0.9f, 1.0f, 1.13f}) {
    SCOPED_TRACE(s);
    constexpr std::int32_t x0 = -45, nx = 140, y0 = -35, ny = 110;
    std::vector<float> out(std::size_t(nx * ny));
    score_offsets(ref, img, s, 20, 15, x0, nx, y0, ny, out.data());
    std::size_t scored = 0;
    for (std::int32_t j = 0; j < ny; ++j)
      for (std::int32_t i = 0; i < nx; ++i) {
        const float expected = ncc_under_transform(ref, img, float(x0 + i), float(y0 + j), s, 20, 15);
        const float got = out[std::size_t(j * nx + i)];
        if (expected == -1.0f) {
          ASSERT_EQ(got, -1.0f) << x0 + i << ", " << y0 + j;
        } else {
          ASSERT_NEAR(got, expected, 2e-5) << x0 + i << ", " << y0 + j;
          ++scored;
        }
      }
    EXPECT_GT(scored, std::size_t(nx * ny / 3));
  }
  std::vector<float> flat_scores(20);
  score_offsets(ref, LumaImage(90, 70), 1.0f, 20, 15, 0, 20, 10, 1, flat_scores.data());
  for (const float v : flat_scores) EXPECT_EQ(v, -1.0f);
}

TEST(CoarsePyramidSearch, HalvesToEightyAndKeepsTheFirstOfTies) {
  // A flat pair scores -1 everywhere, so the first candidate wins: scale 0.6, dy = dx = -24 on the 48 × 48
  // reduction of a 96 × 96 reference, doubled back.
  LumaPatch flat{LumaImage(96, 96), 48, 48};
  const SearchStart s = coarse_pyramid_search(flat, flat);
  EXPECT_FLOAT_EQ(s.offset_x, -48.0f);
  EXPECT_FLOAT_EQ(s.offset_y, -48.0f);
  EXPECT_FLOAT_EQ(s.scale, 0.6f);

  const LumaPatch ref{luma(200, 200, texture), 100, 100};
  const LumaPatch moved{luma(200, 200, texture, 24, -16, 1.25, 100, 100), 100, 100};
  const SearchStart found = coarse_pyramid_search(ref, moved);
  EXPECT_FLOAT_EQ(found.scale, 1.25f);
  EXPECT_NEAR(found.offset_x, 24, 4);
  EXPECT_NEAR(found.offset_y, -16, 4);
}

}  // namespace
}  // namespace k7::board_track
