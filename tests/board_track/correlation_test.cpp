#include "board_track/correlation.h"

#include <gtest/gtest.h>

#include "board_track/test_images.h"

namespace k7::board_track {
namespace {

using testing::luma;
using testing::texture;

TEST(NccUnderTransform, IdentityFlatAndTooFewSamples) {
  const LumaImage a = luma(64, 48, texture);
  EXPECT_NEAR(ncc_under_transform(a, a, 0, 0, 1, 32, 24), 1.0f, 1e-6);
  LumaImage flat(64, 48);
  std::fill(flat.pixels.begin(), flat.pixels.end(), 90.0f);
  EXPECT_EQ(ncc_under_transform(a, flat, 0, 0, 1, 32, 24), -1.0f);
  // Shifted almost entirely off the searched image: one column × 24 rows of samples remain.
  EXPECT_EQ(ncc_under_transform(a, a, 62, 0, 1, 32, 24), -1.0f);
  // The inverse transform of a drawn shift scores 1.
  const LumaImage b = luma(64, 48, texture, 3, -2);
  EXPECT_NEAR(ncc_under_transform(a, b, 3, -2, 1, 32, 24), 1.0f, 1e-5);
}

}  // namespace
}  // namespace k7::board_track
