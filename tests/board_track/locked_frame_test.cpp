// A tick on the frame that the tracker's last tick locked on does not search it again, and answers as a tick
// that searched it would.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "board_track/board_tracker.h"
#include "board_track/test_images.h"

namespace k7::board_track {
namespace {

constexpr std::uint32_t kW = 480, kH = 360;
constexpr float kCx = 240, kCy = 180;

float board(double x, double y) {
  return 0.8f * testing::texture(x, y) + 60.0f * testing::soft_lattice(30)(x, y);
}

// A frame shared as the live capture shares it; the test keeps a way to change its pixels behind the
// capture's back, which a game window never does: a tick that looked at the frame again would see the change.
struct SharedFrame {
  std::shared_ptr<image::Rgba8> pixels;
  std::shared_ptr<const image::Rgba8> frame() const { return pixels; }
  void wipe() const { std::fill(pixels->pixels.begin(), pixels->pixels.end(), std::uint8_t{0}); }
};

SharedFrame shared_view(double dx, double dy, double s = 1) {
  return {std::make_shared<image::Rgba8>(testing::grey_frame(kW, kH, board, dx, dy, s, kCx, kCy))};
}

// Ticks ten a second, the pace of the polls.
TickTime poll_time() {
  static TickTime now{};
  return now += std::chrono::milliseconds(100);
}

BoardTracker calibrated() {
  BoardTracker t;
  EXPECT_TRUE(calibrate_tracker(
      t, testing::grey_frame(kW, kH, board),
      {.center_x = 240, .center_y = 180, .requested_half = 96, .anchor_x = kCx, .anchor_y = kCy}));
  return t;
}

TEST(TrackTickReusingLast, TheSameFrameAgainAnswersAsATickOnItWould) {
  // A board that moved and then jittered by half a pixel: the pan settles towards the last match over the
  // ticks that see its frame again, as it does when they search it.
  BoardTracker reusing = calibrated(), searching = calibrated();
  const SharedFrame moved = shared_view(3, -2), jittered = shared_view(3.5, -2, 1.001);
  const std::vector<const SharedFrame*> polls{&moved, &jittered, &jittered, &jittered, &jittered};
  std::vector<float> lag;  // of the reported pan behind the match
  for (std::size_t i = 0; i < polls.size(); ++i) {
    SCOPED_TRACE(i);
    const TrackedPan a = track_tick_reusing_last(reusing, polls[i]->frame(), poll_time());
    const TrackedPan b = track_tick(searching, *polls[i]->pixels, poll_time());
    EXPECT_EQ(a.status, TrackStatus::locked);
    EXPECT_EQ(a.status, b.status);
    EXPECT_NEAR(a.translate_x, b.translate_x, 0.01);
    EXPECT_NEAR(a.translate_y, b.translate_y, 0.01);
    EXPECT_NEAR(a.scale, b.scale, 1e-5);
    EXPECT_NEAR(reusing.diagnostics.ncc, searching.diagnostics.ncc, 1e-4);
    EXPECT_EQ(reusing.diagnostics.status, searching.diagnostics.status);
    EXPECT_EQ(reusing.diagnostics.rejected, searching.diagnostics.rejected);
    lag.push_back(std::abs(reusing.pan.last_tx - a.translate_x));
  }
  EXPECT_GT(lag[1], 0.2f);
  EXPECT_LT(lag.back(), 0.5f * lag[1]) << "the pan settles on the match of the frame seen again";
}

TEST(TrackTickReusingLast, DoesNotLookAtTheFrameItLockedOnAgain) {
  BoardTracker t = calibrated();
  const SharedFrame moved = shared_view(4, 1);
  const TrackedPan first = track_tick_reusing_last(t, moved.frame(), poll_time());
  ASSERT_EQ(first.status, TrackStatus::locked);
  const float first_ncc = t.diagnostics.ncc;
  moved.wipe();
  const TrackedPan again = track_tick_reusing_last(t, moved.frame(), poll_time());
  EXPECT_EQ(again.status, TrackStatus::locked);
  EXPECT_NEAR(again.translate_x, first.translate_x, 0.01);
  EXPECT_NEAR(again.translate_y, first.translate_y, 0.01);
  EXPECT_EQ(t.diagnostics.ncc, first_ncc);
  EXPECT_EQ(t.diagnostics.measured_pitch, -1.0f);
  // The same pixels in another frame are searched: no board there.
  const auto copy = std::make_shared<const image::Rgba8>(*moved.pixels);
  EXPECT_NE(track_tick_reusing_last(t, copy, poll_time()).status, TrackStatus::locked);
}

TEST(TrackTickReusingLast, SearchesTheFrameAgainWhenTheLastTickOnItMayNotBeRepeated) {
  const auto locked = [](BoardTracker& t, const SharedFrame& f) {
    ASSERT_EQ(track_tick_reusing_last(t, f.frame(), poll_time()).status, TrackStatus::locked);
  };
  const struct {
    const char* name;
    std::function<void(BoardTracker&, const SharedFrame&)> prepare;  // from the calibrated tracker
  } cases[] = {
      {"a calibration since",
       [&](BoardTracker& t, const SharedFrame& f) {
         locked(t, f);
         ASSERT_TRUE(calibrate_tracker(
             t, *f.pixels,
             {.center_x = 240, .center_y = 180, .requested_half = 96, .anchor_x = 240, .anchor_y = 180}));
       }},
      {"a scale correction pending from its pitch check",
       [&](BoardTracker& t, const SharedFrame& f) {
         locked(t, f);
         t.pitch.scale_hint = 1.12f;
       }},
      {"a tick on another frame since",
       [&](BoardTracker& t, const SharedFrame& f) {
         locked(t, f);
         (void)track_tick(t, testing::grey_frame(kW, kH, board, 4.5, 1, 1, kCx, kCy), poll_time());
       }},
      {"the tick on it did not lock",
       [](BoardTracker& t, const SharedFrame& f) {
         t.pan.last_scale = 2.0f;  // the match's scale is then refused, and the tick held
         ASSERT_NE(track_tick_reusing_last(t, f.frame(), poll_time()).status, TrackStatus::locked);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardTracker t = calibrated();
    const SharedFrame moved = shared_view(4, 1);
    c.prepare(t, moved);
    moved.wipe();
    (void)track_tick_reusing_last(t, moved.frame(), poll_time());
    EXPECT_EQ(t.diagnostics.ncc, -1.0f) << "the wiped frame was not searched";
  }
}

}  // namespace
}  // namespace k7::board_track
