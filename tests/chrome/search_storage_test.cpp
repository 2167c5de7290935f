// The working storage of template matching is shared by all threads: matches run in turn on threads that stay
// alive (as the worker threads of a poll do) keep one set of it, not one per thread.
#include <gtest/gtest.h>

#include "chrome/detection.h"
#include "image/convert.h"
#include "image/match.h"
#include "support/allocation_counter.h"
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

// A poll over a game window that has not changed since the last one takes the frame it detected last.
TEST(SearchStorage, TheFrameDetectedLastIsNotSearchedAgain) {
  const image::Gray8 gray = textured(600, 600);
  PreparedLandmark l;
  l.name = "box";
  l.templ = image::crop(gray, {200, 300, 32, 32});
  l.template_size = {32, 32};
  l.expected_center = {216, 316};
  l.expected_top_left = {200, 300};
  PreparedChromeManifest m;
  m.landmarks.push_back(std::move(l));
  m.resolution = {600, 600};
  const auto frame = std::make_shared<const image::Rgba8>(image::to_rgba(gray));
  const auto copy = std::make_shared<const image::Rgba8>(*frame);
  const ChromeDetection first = detect_chrome_landmarks_reusing_last(m, frame);
  ASSERT_TRUE(first.matches.at(0).is_confident);

  // A search allocates its windows; the frame detected last gives its detection again without one.
  for (const auto& [f, searched] : {std::pair{&frame, false}, std::pair{&copy, true}, std::pair{&copy, false}}) {
    test::start_counting(4096);
    const ChromeDetection again = detect_chrome_landmarks_reusing_last(m, *f);
    EXPECT_EQ(test::stop_counting() != 0, searched) << (f == &frame ? "the same frame" : "a copy");
    EXPECT_EQ(again.matches.at(0).matched_center, first.matches.at(0).matched_center);
  }
}

}  // namespace
}  // namespace k7::chrome
