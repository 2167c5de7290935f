// The working storage of template matching is shared by all threads: matches run in turn on threads that stay
// alive (as the worker threads of a poll do) keep one set of it, not one per thread.
#include <gtest/gtest.h>

#include "chrome/detection.h"
#include "image/match.h"
#include "support/threads_in_turn.h"

namespace k7::chrome {
namespace {

image::Gray8 textured(std::uint32_t w, std::uint32_t h) {
  image::Gray8 g(w, h);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::uint8_t& p : g.pixels) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    p = std::uint8_t(state >> 56);
  }
  return g;
}

TEST(SearchStorage, MatchStorageIsNotKeptPerThread) {
  const image::Gray8 image = textured(600, 600);
  const image::Gray8 templ = image::crop(image, {200, 300, 16, 12});
  // The summed-area tables alone take 16 bytes per pixel of the searched image.
  const std::ptrdiff_t one_set = 600 * 600 * 16;
  const auto growth = test::growth_over_threads(4, [&] {
    image::ScoreMap scores;
    image::match_template_into(image, templ, scores);
    EXPECT_FLOAT_EQ(scores.at(200, 300), 1.0f);
  });
  EXPECT_LT(growth.back() - growth.front(), one_set / 2) << "first thread: " << growth.front();
}

TEST(SearchStorage, WindowSearchBuffersAreNotKeptPerThread) {
  const image::Gray8 frame = textured(700, 700);
  const image::Gray8 templ = image::crop(frame, {300, 320, 20, 20});
  // The score map and the integral image take 12 bytes per pixel of the searched window.
  const std::ptrdiff_t one_set = 600 * 600 * 12;
  const auto growth = test::growth_over_threads(4, [&] {
    const FramePlane plane(frame);
    const auto m = match_template_in_window(plane, templ, 300, 320, 290, 290, 700, 700, 0.3f);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->x, 300);
    EXPECT_EQ(m->y, 320);
  });
  EXPECT_LT(growth.back() - growth.front(), one_set / 2) << "first thread: " << growth.front();
}

}  // namespace
}  // namespace k7::chrome
