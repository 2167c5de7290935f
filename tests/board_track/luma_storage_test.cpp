// The tracker's searches and pyramids read the images they are given and the frame in place: no copy of an image
// of their size is made, and reacquisition makes no grey image of the whole frame.
#include <gtest/gtest.h>

#include "board_track/alignment.h"
#include "board_track/board_tracker.h"
#include "board_track/offset_search.h"
#include "board_track/test_images.h"
#include "support/allocation_counter.h"

namespace k7::board_track {
namespace {

using testing::texture;

std::size_t allocations_of_at_least(std::size_t bytes, const auto& work) {
  test::start_counting(bytes);
  work();
  return test::stop_counting();
}

TEST(LumaStorage, SearchesMakeNoCopyOfTheirImages) {
  constexpr std::uint32_t kSide = 256;
  const LumaPatch ref{testing::luma(kSide, kSide, texture), 128, 128};
  const LumaPatch moved{testing::luma(kSide, kSide, texture, 3, -2), 128, 128};
  const std::size_t image_bytes = std::size_t(kSide) * kSide * sizeof(float);
  PatchMatch m;
  EXPECT_EQ(allocations_of_at_least(image_bytes, [&] { m = ncc_search(ref.image, moved.image, {}); }), 0u);
  EXPECT_NEAR(m.offset_x, 3.0f, 0.05f);
  EXPECT_NEAR(m.offset_y, -2.0f, 0.05f);
  SearchStart start;
  EXPECT_EQ(allocations_of_at_least(image_bytes, [&] { start = coarse_pyramid_search(ref, moved); }), 0u);
  EXPECT_NEAR(start.offset_x, 3.0f, 4.0f);
  EXPECT_NEAR(start.offset_y, -2.0f, 4.0f);
  AlignmentLevels levels;  // an image aligned as it stands is its own finest level
  EXPECT_EQ(allocations_of_at_least(image_bytes, [&] { levels = alignment_levels(ref.image); }), 0u);
  EXPECT_EQ(levels.halvings.size(), 2u);
}

TEST(LumaStorage, ReacquisitionMakesNoGreyImageOfTheWholeFrame) {
  constexpr std::uint32_t kW = 1200, kH = 1000;
  const auto board = [](double x, double y) {
    return 0.8f * texture(x, y) + 60.0f * testing::soft_lattice(30)(x, y);
  };
  const image::Rgba8 frame = testing::grey_frame(kW, kH, board);
  BoardTracker t;
  ASSERT_TRUE(calibrate_tracker(
      t, frame, {.center_x = 600, .center_y = 500, .requested_half = 300, .anchor_x = 600, .anchor_y = 500}));
  const image::Rgba8 moved = testing::grey_frame(kW, kH, board, -60, 40);
  std::optional<TrackedPan> pan;
  EXPECT_EQ(
      allocations_of_at_least(std::size_t(kW) * kH * sizeof(float), [&] { pan = reacquire_board(t, moved); }),
      0u);
  ASSERT_TRUE(pan.has_value());
  EXPECT_NEAR(pan->translate_x, -60.0f, 1.0f);
  EXPECT_NEAR(pan->translate_y, 40.0f, 1.0f);
}

}  // namespace
}  // namespace k7::board_track
