/*
 * Tests that ncc_search, match_reference and match_levels recover the shift and scale between a
 * synthetic textured luma image and a copy moved and zoomed about a centre. match_levels, given
 * pyramids from alignment_levels, must reproduce match_reference's result exactly.
 */
#include "board_track/alignment.h"

#include <gtest/gtest.h>

#include "board_track/test_images.h"

namespace k7::board_track {
namespace {

using testing::luma;
using testing::texture;

TEST(NccSearch, FindsShiftAndScale) {
  struct Case {
    double dx, dy, s;
  } cases[] = {{7, -3, 1.0}, {-4.5, 2.25, 1.06}, {0, 0, 0.95}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy << "," << c.s);
    const LumaImage ref = luma(160, 120, texture);
    // The moved copy is shifted by (dx, dy) and scaled by s about the image centre (80, 60).
    const LumaImage img = luma(160, 120, texture, c.dx, c.dy, c.s, 80, 60);
    // The search starts from no shift at scale 1.
    const PatchMatch m = ncc_search(ref, img, {0, 0, 1});
    EXPECT_NEAR(m.offset_x, c.dx, 0.05);
    EXPECT_NEAR(m.offset_y, c.dy, 0.05);
    EXPECT_NEAR(m.scale, c.s, 0.002);
    EXPECT_GT(m.score, 0.999f);
  }
}

TEST(MatchReference, LargePatchesAlignAtHalfResolution) {
  const LumaPatch ref{luma(720, 720, texture), 360, 360};
  const LumaPatch moved{luma(720, 720, texture, 10.5, -6, 1.03, 360, 360), 360, 360};
  // The starting guess (8, -4, 1) is near but not at the true move (10.5, -6, 1.03).
  const PatchMatch m = match_reference(ref, moved, {8, -4, 1.0f});
  EXPECT_NEAR(m.offset_x, 10.5, 0.1);
  EXPECT_NEAR(m.offset_y, -6, 0.1);
  EXPECT_NEAR(m.scale, 1.03, 0.002);
  EXPECT_GT(m.score, 0.99f);
}

TEST(MatchLevels, GivesMatchReferencesResultOnPyramidsMadeOnce) {
  for (const std::uint32_t side : {200u, 720u}) {  // aligned as they stand, and halved first
    SCOPED_TRACE(side);
    const float c = float(side) / 2.0f;
    const LumaPatch ref{luma(side, side, texture), c, c};
    const LumaPatch moved{luma(side, side, texture, 10.5, -6, 1.03, c, c), c, c};
    const AlignmentLevels ref_levels = alignment_levels(ref.image);
    // The 200 px side is matched as it stands; the 720 px side is halved first.
    EXPECT_EQ(ref_levels.halved, side >= 700);
    const PatchMatch once =
        match_levels(ref.image, ref_levels, moved.image, alignment_levels(moved.image), {8, -4, 1.0f});
    const PatchMatch m = match_reference(ref, moved, {8, -4, 1.0f});
    // These are exact equalities, not tolerances: both paths must give the same result bit for
    // bit.
    EXPECT_EQ(once.offset_x, m.offset_x);
    EXPECT_EQ(once.offset_y, m.offset_y);
    EXPECT_EQ(once.scale, m.scale);
    EXPECT_EQ(once.score, m.score);
    EXPECT_NEAR(m.offset_x, 10.5, 0.1);
  }
}

}  // namespace
}  // namespace k7::board_track
