// The working storage of template matching is shared by all threads: matches run in turn on threads that stay
// alive (as the worker threads of a poll do) keep one set of it, not one per thread.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chrome/detection.h"
#include "image/convert.h"
#include "image/match.h"
#include "json/json.h"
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

// "box": a fixed landmark, the 32 x 32 template cut at (200, 300).
PreparedLandmark box_landmark(image::Gray8 templ) {
  PreparedLandmark l;
  l.name = "box";
  l.templ = std::move(templ);
  l.template_size = {32, 32};
  l.expected_center = {216, 316};
  l.expected_top_left = {200, 300};
  return l;
}

// A poll over a game window that has not changed since the last one takes the frame it detected last.
TEST(SearchStorage, TheFrameDetectedLastIsNotSearchedAgain) {
  const image::Gray8 gray = textured(600, 600);
  PreparedChromeManifest m;
  m.landmarks.push_back(box_landmark(image::crop(gray, {200, 300, 32, 32})));
  m.resolution = {600, 600};
  const auto frame = std::make_shared<const image::Rgba8>(image::to_rgba(gray));
  const ChromeDetection first = detect_chrome_landmarks_reusing_last(m, frame);
  ASSERT_TRUE(first.matches.at(0).is_confident);

  // A search allocates its windows; the frame detected last gives its detection again without one.
  test::start_counting(4096);
  const ChromeDetection again = detect_chrome_landmarks_reusing_last(m, frame);
  EXPECT_EQ(test::stop_counting(), 0u);
  EXPECT_EQ(again.matches.at(0).matched_center, first.matches.at(0).matched_center);
}

// ---- a landmark whose windows are unchanged ----------------------------------------------------------

std::string entry_text(const ChromeDetection& d) {
  json::Writer w;
  w.begin_object();
  write_chrome_detection_entry(w, d);
  w.end_object();
  return w.take();
}

// A grey texture of 1200 x 1200 (no orange anywhere) with an orange blob of radius 12 around (800, 300).
constexpr std::uint32_t kSize = 1200;

image::Rgba8 blob_frame() {
  image::Rgba8 f = image::to_rgba(textured(kSize, kSize));
  for (std::uint32_t y = 280; y < 320; ++y)
    for (std::uint32_t x = 780; x < 820; ++x) {
      const double d = std::hypot(x + 0.5 - 800, y + 0.5 - 300) / 12;
      if (d >= 1) continue;
      std::uint8_t* p = f.at(x, y);
      p[0] = p[1] = std::uint8_t(40 + 200 * (1 - d * d)), p[2] = 30;
    }
  return f;
}

// One landmark of each kind, each in a manifest of its own: "box", a fixed one cut from the grey texture at
// (200, 300) (searched 48 pixels around its place), and "blob", board-locked, remembered at (800, 300)
// (searched 220 pixels around it at each of its sizes, 20 to 84 pixels).
std::vector<PreparedChromeManifest> one_landmark_manifests(const image::Rgba8& frame) {
  PreparedLandmark box = box_landmark(image::crop_gray(frame, {200, 300, 32, 32}));
  PreparedLandmark blob;
  blob.name = "blob";
  blob.kind = LandmarkKind::board_locked;
  blob.templ = image::crop_orange(frame, {780, 280, 40, 40});
  blob.template_size = {40, 40};
  blob.expected_center = {300, 300};
  blob.expected_top_left = {280, 280};
  std::vector<PreparedChromeManifest> out(2);
  out[0].landmarks.push_back(std::move(box));
  out[1].landmarks.push_back(std::move(blob));
  out[1].pan_memory.remembered_centers["blob"] = {800, 300};
  for (PreparedChromeManifest& m : out) m.resolution = {kSize, kSize};
  return out;
}

TEST(LandmarkWindows, AnUnchangedWindowIsNotSearchedAgainAndAChangedOneIs) {
  const image::Rgba8 base = blob_frame();
  struct Case {
    const char* what;
    std::uint32_t x, y;              // the pixel changed (none when the colour is empty)
    std::vector<std::uint8_t> rgba;  // its new colour
    bool box_searched, blob_searched;
  };
  const std::uint8_t* grey = base.at(160, 260);
  // (r + 1, g, b - 3) has the luma of (r, g, b) where r, g, b are all one grey value v with v > 3 and
  // v < 255.
  const std::vector<std::uint8_t> same_luma{std::uint8_t(grey[0] + 1), grey[1], std::uint8_t(grey[2] - 3),
                                            255};
  const std::vector<std::uint8_t> new_grey{std::uint8_t(grey[0] ^ 0x80), grey[1], grey[2], 255};
  ASSERT_GT(grey[0], 3);
  ASSERT_LT(grey[0], 255);
  const Case cases[] = {
      {"a copy of the frame", 0, 0, {}, false, false},
      {"a pixel outside both windows", 20, 1180, {255, 255, 0, 255}, false, false},
      {"a new colour of the same luma in the box's window", 160, 260, same_luma, false, false},
      {"a new grey in the box's window", 160, 260, new_grey, true, false},
      {"more blue in the blob's window", 1050, 50, {10, 10, 250, 255}, false, false},
      {"orange in the blob's window", 1050, 50, {200, 200, 0, 255}, false, true},
      {"the blob's middle", 800, 300, {90, 90, 30, 255}, false, true},
  };
  const std::vector<PreparedChromeManifest> kept = [&] {
    std::vector<PreparedChromeManifest> ms = one_landmark_manifests(base);
    for (PreparedChromeManifest& m : ms) {
      const ChromeDetection d =
          detect_chrome_landmarks_reusing_last(m, std::make_shared<const image::Rgba8>(base));
      EXPECT_TRUE(d.matches.at(0).is_confident) << d.matches.at(0).name;
    }
    return ms;
  }();
  for (const Case& c : cases) {
    image::Rgba8 changed = base;
    if (!c.rgba.empty()) std::copy(c.rgba.begin(), c.rgba.end(), changed.at(c.x, c.y));
    const auto frame = std::make_shared<const image::Rgba8>(changed);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      PreparedChromeManifest m = kept[i];
      PreparedChromeManifest fresh = one_landmark_manifests(base)[i];
      const bool searched = i == 0 ? c.box_searched : c.blob_searched;
      test::start_counting(4096);
      const ChromeDetection d = detect_chrome_landmarks_reusing_last(m, frame);
      EXPECT_EQ(test::stop_counting() != 0, searched) << c.what << ": " << d.matches.at(0).name;
      // Taken again or searched, the answer is what a search of this frame finds.
      EXPECT_EQ(entry_text(d), entry_text(detect_chrome_landmarks(fresh, changed))) << c.what;
      EXPECT_EQ(m.pan_memory.remembered_centers, fresh.pan_memory.remembered_centers) << c.what;
    }
  }
  // A change that moves the blob's match changes its confidence: the changed window was searched again.
  image::Rgba8 changed = base;
  std::copy_n(std::vector<std::uint8_t>{90, 90, 30, 255}.data(), 4, changed.at(800, 300));
  PreparedChromeManifest m = kept[1];
  const auto confidence = [&](const image::Rgba8& f) {
    const auto shared = std::make_shared<const image::Rgba8>(f);
    return detect_chrome_landmarks_reusing_last(m, shared).matches[0].confidence;
  };
  EXPECT_NE(confidence(changed), confidence(base));
}

TEST(LandmarkWindows, AreSearchedAgainFromAnotherRememberedCentre) {
  const image::Rgba8 base = blob_frame();
  PreparedChromeManifest m = one_landmark_manifests(base)[1];
  (void)detect_chrome_landmarks_reusing_last(m, std::make_shared<const image::Rgba8>(base));
  const auto copy = std::make_shared<const image::Rgba8>(base);
  m.pan_memory.remembered_centers["blob"] = {804, 300};
  test::start_counting(4096);
  (void)detect_chrome_landmarks_reusing_last(m, copy);
  EXPECT_NE(test::stop_counting(), 0u);
}

TEST(LandmarkWindows, AWideSearchIsNotKept) {
  // No blob in the frame: the remembered search and the wide one (the whole frame) find nothing, and the
  // centre is forgotten. A copy of what the wide search read would take as much memory as the frame: none is
  // kept, and the same pixels are searched again.
  const image::Rgba8 empty = image::to_rgba(textured(kSize, kSize));
  PreparedChromeManifest m = one_landmark_manifests(blob_frame())[1];
  (void)detect_chrome_landmarks_reusing_last(m, std::make_shared<const image::Rgba8>(blob_frame()));
  EXPECT_TRUE(m.landmarks[0].last_search.valid);
  EXPECT_EQ(detect_chrome_landmarks_reusing_last(m, std::make_shared<const image::Rgba8>(empty))
                .matches[0]
                .matched_center,
            (Point{-1, -1}));
  EXPECT_TRUE(m.pan_memory.remembered_centers.empty());
  EXPECT_FALSE(m.landmarks[0].last_search.valid);
  EXPECT_EQ(
      m.landmarks[0].last_search.frame_pixels.capacity() + m.landmarks[0].last_search.plane_pixels.capacity(),
      0u);
  m.pan_memory.remembered_centers["blob"] = {800, 300};
  const auto copy = std::make_shared<const image::Rgba8>(empty);
  test::start_counting(4096);
  const ChromeDetection again = detect_chrome_landmarks_reusing_last(m, copy);
  EXPECT_NE(test::stop_counting(), 0u);
  EXPECT_EQ(again.matches[0].matched_center, (Point{-1, -1}));
  EXPECT_TRUE(m.pan_memory.remembered_centers.empty());
}

}  // namespace
}  // namespace k7::chrome
