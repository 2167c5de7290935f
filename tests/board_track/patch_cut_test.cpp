/*
 * Tests crop_luma_patch and PatchCut. crop_luma_patch cuts a luma window around a centre, shortens
 * it at the frame's edges and reports the middle of what it cut. PatchCut.cut must return that
 * same patch, and levels() the same alignment_levels pyramid. It reconverts only the rows whose
 * pixels changed since the previous cut, alpha included, but converts every row when the window
 * moves or the frame size changes. A frame with no columns yields nothing from either.
 */
#include "board_track/patch_cut.h"

#include <functional>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "board_track/alignment.h"
#include "board_track/test_images.h"

namespace k7::board_track {
namespace {

using testing::grey_frame;

TEST(CropLumaPatch, CutsShortAtEdges) {
  // Every pixel is grey with value x + y, at most 178, so none is clamped. Because the luma
  // weights sum to 1, a patch's top-left value shows where it was cut from.
  const image::Rgba8 frame = grey_frame(100, 80, [](double x, double y) { return float(x + y); });
  struct Case {
    std::int32_t cx, cy, hx, hy;
    std::uint32_t w, h;
    float centre_x, centre_y;
  } cases[] = {
      {50, 40, 10, 5, 20, 10, 50, 40},      // fits: 2·half, the requested centre
      {95, 40, 10, 10, 15, 20, 92.5f, 40},  // past the right edge: the middle of what was cut
      {3, 2, 10, 10, 13, 12, 6.5f, 6},      // past the left and top edges
      {150, 40, 10, 10, 1, 20, 99.5f, 40},  // entirely right of the frame: the last column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cx << "," << c.cy);
    const auto p = crop_luma_patch(frame, c.cx, c.cy, c.hx, c.hy);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->image.width, c.w);
    EXPECT_EQ(p->image.height, c.h);
    EXPECT_FLOAT_EQ(p->center_x, c.centre_x);
    EXPECT_FLOAT_EQ(p->center_y, c.centre_y);
    // The top-left of the cut is the centre minus half the cut size. For the right-edge case this
    // is (92.5 − 7.5, 40 − 10) = (85, 30), so it reads 115.
    const float x0 = c.centre_x - c.w / 2.0f, y0 = c.centre_y - c.h / 2.0f;
    EXPECT_NEAR(p->image.at(0, 0), x0 + y0, 1e-3);
  }
  // A frame with no columns gives no patch at all, not an empty one.
  EXPECT_FALSE(crop_luma_patch(image::Rgba8(0, 10), 0, 0, 4, 4));
}

// Fills every byte, alpha included, from a seeded engine, keeping the low eight bits of each draw,
// so a given seed always gives the same frame.
image::Rgba8 noise_frame(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  image::Rgba8 f(w, h);
  std::mt19937 rng(seed);
  for (std::uint8_t& v : f.pixels) v = std::uint8_t(rng());
  return f;
}

// Compares PatchCut's result with a fresh crop, and its pyramid with one built from that crop, so
// a stale row anywhere shows up.
void expect_equal_to_a_crop(PatchCut& cut, const LumaPatch* p, const image::Rgba8& frame, std::int32_t cx,
                            std::int32_t cy, std::int32_t half) {
  const std::optional<LumaPatch> want = crop_luma_patch(frame, cx, cy, half, half);
  ASSERT_TRUE(p && want);
  EXPECT_EQ(*p, *want);
  EXPECT_EQ(cut.levels(), alignment_levels(want->image));
}

TEST(PatchCut, EqualsACropAndItsPyramidAndConvertsOnlyTheRowsThatChanged) {
  for (const std::int32_t half : {100, 370}) {  // a pyramid of the patch as it stands, and one halved first
    SCOPED_TRACE(half);
    const std::int32_t cx = 450, cy = 401, side = 2 * half;
    image::Rgba8 frame = noise_frame(900, 800, 1);
    // These are the frame coordinates of the window's top-left. The window stays inside the 900 ×
    // 800 frame for both halves: 450 − 370 = 80, and 401 + 370 = 771.
    const std::uint32_t top = std::uint32_t(cy - half), left = std::uint32_t(cx - half);
    // What happens to the frame, and how many of the patch's rows are then converted again.
    struct Change {
      const char* what;
      std::function<void()> apply;
      std::int32_t rows;
      std::int32_t dx = 0;  // the window moved
    };
    const auto paint = [&](std::uint32_t x, std::uint32_t y0, std::uint32_t y1) {
      // XOR with a nonzero byte always alters green, so each painted pixel is a real change.
      for (std::uint32_t y = y0; y < y1; ++y) frame.at(x, y)[1] ^= 0x55;
    };
    // The changes are applied in order to one PatchCut, so each count is relative to the cut
    // before. For "two areas", rows 5 … 9 and 60 … 100 give 5 + 41 = 46. Moving the window makes
    // every row new, and repeating that cut converts none.
    const Change changes[] = {
        {"the first frame", [] {}, side},
        {"the same pixels", [] {}, 0},
        {"one pixel of the first row", [&] { paint(left + 3, top, top + 1); }, 1},
        {"one pixel of the last row", [&] { paint(left + 7, top + side - 1, top + side); }, 1},
        {"alpha only", [&] { frame.at(left + 9, top + 9)[3] ^= 1; }, 1},
        {"a pixel left of the window", [&] { paint(left - 1, top + 5, top + 6); }, 0},
        {"thirty rows from an odd one", [&] { paint(left + side - 1, top + 51, top + 81); }, 30},
        {"two areas", [&] { paint(left + 20, top + 5, top + 10), paint(left + 40, top + 60, top + 101); },
         46},
        {"the window one pixel right", [] {}, side, 1},
        {"the same pixels there", [] {}, 0, 1},
    };
    PatchCut cut;
    for (const Change& c : changes) {
      SCOPED_TRACE(c.what);
      c.apply();
      const LumaPatch* p = cut.cut(frame, cx + c.dx, cy, half, half);
      EXPECT_EQ(cut.rows_converted(), std::uint32_t(c.rows));
      expect_equal_to_a_crop(cut, p, frame, cx + c.dx, cy, half);
    }
    // Cuts whose pyramid was not asked for in between, then a frame of another size.
    paint(left + 30, top + 11, top + 12);
    (void)cut.cut(frame, cx + 1, cy, half, half);
    // The earlier cut's change was never followed by a levels() call, so the pyramid checked next
    // must reflect both painted areas.
    paint(left + 31, top + 2 * half - 40, top + 2 * half - 35);
    expect_equal_to_a_crop(cut, cut.cut(frame, cx + 1, cy, half, half), frame, cx + 1, cy, half);
    const image::Rgba8 wider = noise_frame(901, 800, 2);
    // A frame one column wider makes all 2 × half rows new. The conditional avoids reading a count
    // when the cut fails.
    EXPECT_EQ(cut.cut(wider, cx + 1, cy, half, half) ? cut.rows_converted() : 0u, std::uint32_t(side));
    expect_equal_to_a_crop(cut, cut.cut(wider, cx + 1, cy, half, half), wider, cx + 1, cy, half);
  }
  PatchCut cut;
  // A fresh PatchCut on a frame with no columns returns nullptr.
  EXPECT_EQ(cut.cut(image::Rgba8(0, 10), 0, 0, 4, 4), nullptr);
}

}  // namespace
}  // namespace k7::board_track
