#include "board_track/luma.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <utility>

#include <vector>

#include <gtest/gtest.h>

#include "board_track/test_images.h"

namespace k7::board_track {
namespace {

using testing::grey_frame;
using testing::luma;
using testing::texture;

TEST(FrameToLuma, WeighsChannelsAndIgnoresAlpha) {
  image::Rgba8 f(2, 1);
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
  for (const std::uint32_t w : {1u, 3u, 4u, 7u, 8u, 9u, 13u, 16u, 31u, 203u}) {
    image::Rgba8 f(w, 3);
    for (std::uint8_t& v : f.pixels) v = std::uint8_t(byte(rng));
    const LumaImage g = frame_to_luma(f);
    // From the second column on, where the frame is wide enough.
    const std::int32_t half = std::max<std::int32_t>(std::int32_t(w - 1) / 2, 1);
    const auto patch = crop_luma_patch(f, std::min<std::int32_t>(1 + half, std::int32_t(w) - 1), 1, half, 1);
    ASSERT_TRUE(patch);
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = f.at(x, y);
        const float want = 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]);
        ASSERT_EQ(std::memcmp(&want, &g.row(y)[x], sizeof want), 0) << w << ": " << x << "," << y;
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

TEST(CropLumaPatch, CutsShortAtEdges) {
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
    const float x0 = c.centre_x - c.w / 2.0f, y0 = c.centre_y - c.h / 2.0f;
    EXPECT_NEAR(p->image.at(0, 0), x0 + y0, 1e-3);
  }
  EXPECT_FALSE(crop_luma_patch(image::Rgba8(0, 10), 0, 0, 4, 4));
}

TEST(DownsampleHalf, SizesAndBinomialWeights) {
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
  EXPECT_FLOAT_EQ(out.at(0, 0), 0.0f);
  // Clamped indices: the impulse at (0, 0) counts for the left/top neighbour too (weights 1+2, 1+2 → 9).
  LumaImage corner(4, 4);
  corner.row(0)[0] = 16.0f;
  EXPECT_FLOAT_EQ(downsample_half(corner).at(0, 0), 9.0f);
}

TEST(DownsampleHalf, EqualsTheFilterAsWrittenBitForBit) {
  // The 3 x 3 binomial filter at (2x, 2y), indices clamped to the image, summed in the order written.
  const auto as_written = [](const LumaImage& in) {
    LumaImage out(std::max(in.width / 2, 1u), std::max(in.height / 2, 1u));
    const auto at = [&](std::int64_t x, std::int64_t y) {
      return in.at(std::uint32_t(std::clamp<std::int64_t>(x, 0, in.width - 1)),
                   std::uint32_t(std::clamp<std::int64_t>(y, 0, in.height - 1)));
    };
    for (std::int64_t y = 0; y < out.height; ++y)
      for (std::int64_t x = 0; x < out.width; ++x) {
        const auto row = [&](std::int64_t v) {
          return at(2 * x - 1, v) + 2.0f * at(2 * x, v) + at(2 * x + 1, v);
        };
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

TEST(NccSearch, FindsShiftAndScale) {
  struct Case {
    double dx, dy, s;
  } cases[] = {{7, -3, 1.0}, {-4.5, 2.25, 1.06}, {0, 0, 0.95}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy << "," << c.s);
    const LumaImage ref = luma(160, 120, texture);
    const LumaImage img = luma(160, 120, texture, c.dx, c.dy, c.s, 80, 60);
    const PatchMatch m = ncc_search(ref, img, {0, 0, 1});
    EXPECT_NEAR(m.offset_x, c.dx, 0.05);
    EXPECT_NEAR(m.offset_y, c.dy, 0.05);
    EXPECT_NEAR(m.scale, c.s, 0.002);
    EXPECT_GT(m.score, 0.999f);
  }
}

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

TEST(MatchReference, LargePatchesAlignAtHalfResolution) {
  const LumaPatch ref{luma(720, 720, texture), 360, 360};
  const LumaPatch moved{luma(720, 720, texture, 10.5, -6, 1.03, 360, 360), 360, 360};
  const PatchMatch m = match_reference(ref, moved, {8, -4, 1.0f});
  EXPECT_NEAR(m.offset_x, 10.5, 0.1);
  EXPECT_NEAR(m.offset_y, -6, 0.1);
  EXPECT_NEAR(m.scale, 1.03, 0.002);
  EXPECT_GT(m.score, 0.99f);
}

TEST(DownsampleHalf, RowsAreThoseOfTheWholeHalving) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  for (const auto& [w, h] : {std::pair{9u, 7u}, std::pair{64u, 33u}, std::pair{5u, 1u}}) {
    LumaImage in(w, h);
    for (float& v : in.pixels) v = value(rng);
    const LumaImage whole = downsample_half(in);
    LumaImage parts(whole.width, whole.height);
    for (std::uint32_t y = 0; y < whole.height; y += 2)
      downsample_half_rows(in, parts, y, std::min(y + 2, whole.height));
    EXPECT_EQ(parts, whole) << w << "x" << h;
  }
}

// ---- patches of successive frames -------------------------------------------------------------------------

image::Rgba8 noise_frame(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  image::Rgba8 f(w, h);
  std::mt19937 rng(seed);
  for (std::uint8_t& v : f.pixels) v = std::uint8_t(rng());
  return f;
}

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
    const std::uint32_t top = std::uint32_t(cy - half), left = std::uint32_t(cx - half);
    // What happens to the frame, and how many of the patch's rows are then converted again.
    struct Change {
      const char* what;
      std::function<void()> apply;
      std::int32_t rows;
      std::int32_t dx = 0;  // the window moved
    };
    const auto paint = [&](std::uint32_t x, std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) frame.at(x, y)[1] ^= 0x55;
    };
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
    paint(left + 31, top + 2 * half - 40, top + 2 * half - 35);
    expect_equal_to_a_crop(cut, cut.cut(frame, cx + 1, cy, half, half), frame, cx + 1, cy, half);
    const image::Rgba8 wider = noise_frame(901, 800, 2);
    EXPECT_EQ(cut.cut(wider, cx + 1, cy, half, half) ? cut.rows_converted() : 0u, std::uint32_t(side));
    expect_equal_to_a_crop(cut, cut.cut(wider, cx + 1, cy, half, half), wider, cx + 1, cy, half);
  }
  PatchCut cut;
  EXPECT_EQ(cut.cut(image::Rgba8(0, 10), 0, 0, 4, 4), nullptr);
}

TEST(MatchLevels, GivesMatchReferencesResultOnPyramidsMadeOnce) {
  for (const std::uint32_t side : {200u, 720u}) {  // aligned as they stand, and halved first
    SCOPED_TRACE(side);
    const float c = float(side) / 2.0f;
    const LumaPatch ref{luma(side, side, texture), c, c};
    const LumaPatch moved{luma(side, side, texture, 10.5, -6, 1.03, c, c), c, c};
    const AlignmentLevels ref_levels = alignment_levels(ref.image);
    EXPECT_EQ(ref_levels.halved, side >= 700);
    const PatchMatch once =
        match_levels(ref.image, ref_levels, moved.image, alignment_levels(moved.image), {8, -4, 1.0f});
    const PatchMatch m = match_reference(ref, moved, {8, -4, 1.0f});
    EXPECT_EQ(once.offset_x, m.offset_x);
    EXPECT_EQ(once.offset_y, m.offset_y);
    EXPECT_EQ(once.scale, m.scale);
    EXPECT_EQ(once.score, m.score);
    EXPECT_NEAR(m.offset_x, 10.5, 0.1);
  }
}

}  // namespace
}  // namespace k7::board_track
