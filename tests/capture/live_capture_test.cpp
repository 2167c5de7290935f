#include "capture/live_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "capture/fake_fixture.h"

namespace k7::capture {
namespace {

using namespace testing;

struct LiveCapture : ::testing::Test {
  FakePlatform fake;
  LiveCaptureSlot live;

  Result<CapturedFrame> latest() { return latest_live_frame(live, fake.backend); }
  // The capture thread delivers asynchronously: wait until the newest frame shows `content`.
  bool shows(const image::Rgba8& content) {
    return eventually([&] {
      auto f = latest();
      return f && *f->image == content;
    });
  }
  LiveFrameSlot* session_slot() {
    auto g = live.lock();
    return *g ? (*g)->slot.get() : nullptr;
  }
};

TEST_F(LiveCapture, FirstCallStartsASessionLaterCallsReuseIt) {
  const image::Rgba8 first = pattern(8, 6, 1);
  fake.add_game("Kharos VII", first);
  auto a = latest();
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a->image, first);
  EXPECT_EQ(a->title, "Kharos VII");
  EXPECT_EQ(a->source, "windows-graphics-capture+d3d11-live");
  EXPECT_EQ((GameClientRect{a->x, a->y, a->width, a->height}), (GameClientRect{100, 200, 8, 6}));

  LiveFrameSlot* slot = session_slot();
  auto b = latest();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b->image, *a->image);  // no new frame in between: equal images
  EXPECT_EQ(session_slot(), slot);
  EXPECT_EQ(fake.service.running_captures(), 1);
}

TEST_F(LiveCapture, TakersShareTheNewestFrameInsteadOfCopyingIt) {
  fake.add_game("Kharos VII", pattern(8, 6, 1));
  auto a = latest();
  auto b = latest();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->image.get(), b->image.get());
  EXPECT_EQ(a->image.get(), session_slot()->frame.get());
}

// A frame whose pixels are a fixed picture.
class PictureFrame final : public platform::CaptureFrame {
 public:
  explicit PictureFrame(image::Rgba8 picture) : picture_(std::move(picture)) {}
  std::uint32_t width() const override { return picture_.width; }
  std::uint32_t height() const override { return picture_.height; }
  Status read_pixels(std::vector<std::uint8_t>& out) override {
    out.assign(picture_.pixels.begin(), picture_.pixels.end());
    return {};
  }

 private:
  image::Rgba8 picture_;
};

TEST(LiveFrameSlot, AHeldFrameStaysAsItWasAndItsPixelsAreFilledAgainOnceReleased) {
  const auto slot = std::make_shared<LiveFrameSlot>();
  std::vector<std::uint8_t> spare;
  const auto deliver = [&](std::uint8_t seed) {
    PictureFrame frame(pattern(8, 6, seed));
    ASSERT_TRUE(on_live_frame(*slot, frame, spare, "test"));
  };
  deliver(1);
  std::shared_ptr<const image::Rgba8> held = slot->frame;  // as a poll holds its frame
  const std::uint8_t* first = held->pixels.data();
  deliver(2);  // replaces the held frame, whose pixels are not reused while it is held
  EXPECT_EQ(*held, pattern(8, 6, 1));
  EXPECT_EQ(*slot->frame, pattern(8, 6, 2));
  EXPECT_TRUE(slot->spare.empty());
  const std::uint8_t* second = slot->frame->pixels.data();

  held.reset();  // the poll is done: the pixels come back for the next frame
  EXPECT_EQ(slot->spare.data(), first);
  deliver(3);
  EXPECT_EQ(slot->frame->pixels.data(), first);
  EXPECT_EQ(*slot->frame, pattern(8, 6, 3));
  EXPECT_EQ(slot->spare.data(), second);  // nobody held the frame it replaced
}

// While a poll holds the frame it took and the newest stands ready, the next frame of the window is read into
// the taken frame's pixels once they come back, not into a third frame-sized buffer.
TEST(LiveFrameSlot, TheNextFrameWaitsForATakenFrameInsteadOfMakingAThird) {
  const auto slot = std::make_shared<LiveFrameSlot>();
  std::vector<std::uint8_t> spare;
  PictureFrame one(pattern(8, 6, 1)), two(pattern(8, 6, 2)), three(pattern(8, 6, 3));
  ASSERT_TRUE(on_live_frame(*slot, one, spare, "test"));
  std::shared_ptr<const image::Rgba8> held = slot->frame;
  const std::uint8_t* taken = held->pixels.data();
  ASSERT_TRUE(on_live_frame(*slot, two, spare, "test"));
  const std::uint8_t* newest = slot->frame->pixels.data();

  std::thread capture([&] { EXPECT_TRUE(on_live_frame(*slot, three, spare, "test")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(slot->mutex);
    EXPECT_EQ(*slot->frame, pattern(8, 6, 2));  // still waiting
  }
  held.reset();
  capture.join();
  EXPECT_EQ(*slot->frame, pattern(8, 6, 3));
  EXPECT_EQ(slot->frame->pixels.data(), taken);
  EXPECT_EQ(slot->spare.data(), newest);  // the frame it replaced: two buffers in all
}

// A taker that keeps its frame holds the capture up for a bounded time only.
TEST(LiveFrameSlot, AFrameKeptPastTheWaitDoesNotStopTheCapture) {
  const auto slot = std::make_shared<LiveFrameSlot>();
  std::vector<std::uint8_t> spare;
  std::vector<std::shared_ptr<const image::Rgba8>> kept;
  for (std::uint8_t seed = 1; seed <= 3; ++seed) {
    PictureFrame frame(pattern(8, 6, seed));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(on_live_frame(*slot, frame, spare, "test"));
    if (seed == 3) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, kReturnedFrameWait);
    }
    kept.push_back(slot->frame);
  }
  EXPECT_EQ(*slot->frame, pattern(8, 6, 3));
  EXPECT_EQ(slot->frames, 3u);
}

TEST_F(LiveCapture, NewestContentAndResize) {
  const auto game = fake.add_game("Kharos VII", pattern(8, 6, 1));
  ASSERT_TRUE(latest());
  fake.desktop.set_content(game, pattern(8, 6, 2));
  fake.desktop.set_content(game, pattern(8, 6, 3));
  EXPECT_TRUE(shows(pattern(8, 6, 3)));

  fake.desktop.set_content(game, pattern(16, 9, 4));
  ASSERT_TRUE(shows(pattern(16, 9, 4)));
  auto f = latest();
  EXPECT_EQ((GameClientRect{f->x, f->y, f->width, f->height}), (GameClientRect{100, 200, 16, 9}));
}

// A game that draws more often than the polls take frames has only the frames read that a take asks for, and
// each take gets the window as it is at that moment.
TEST_F(LiveCapture, AWindowThatDrawsBetweenTakesIsReadOnlyWhenAFrameIsTaken) {
  const auto game = fake.add_game("Kharos VII", pattern(8, 6, 1));
  ASSERT_TRUE(latest());
  const int before = fake.service.frames_read();
  for (std::uint8_t seed = 2; seed <= 21; ++seed) {
    fake.desktop.set_content(game, pattern(8, 6, seed));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fake.service.frames_read() - before, 0);
  auto f = latest();
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(*f->image, pattern(8, 6, 21));
  EXPECT_EQ(fake.service.frames_read() - before, 1);

  fake.desktop.set_content(game, pattern(8, 6, 22));
  LiveFrameSlot* slot = session_slot();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(slot->mutex);
    return slot->unread;
  }));
  fake.desktop.set_minimized(game, true);  // the picture left unread is read as the window goes out of view
  EXPECT_TRUE(eventually([&] { return fake.service.frames_read() - before == 2; }));
  std::lock_guard lock(slot->mutex);
  EXPECT_EQ(*slot->frame, pattern(8, 6, 22));
}

// While the game draws, the pixels of the frame last replaced wait for the next one; once its window has been
// still for a while, a take gives them back to the system.
TEST_F(LiveCapture, TheSpareIsFreedOnceTheWindowIsStill) {
  const auto game = fake.add_game("Kharos VII", pattern(8, 6, 1));
  ASSERT_TRUE(latest());
  fake.desktop.set_content(game, pattern(8, 6, 2));
  ASSERT_TRUE(shows(pattern(8, 6, 2)));
  LiveFrameSlot* slot = session_slot();
  const auto spare_size = [&] {
    std::lock_guard lock(slot->mutex);
    return slot->spare.size();
  };
  EXPECT_EQ(spare_size(), 8u * 6 * 4);  // a frame came just now: kept for the next one
  EXPECT_EQ(newest_live_frame_time(live), slot->frame_stored);
  {
    std::lock_guard lock(slot->mutex);
    slot->frame_stored -= kStillWindowAfter;
  }
  ASSERT_TRUE(latest());
  EXPECT_EQ(spare_size(), 0u);

  fake.desktop.set_content(game, pattern(8, 6, 3));  // drawn into a new buffer
  EXPECT_TRUE(shows(pattern(8, 6, 3)));
}

TEST_F(LiveCapture, GeometryIsTheImageWhenNoWindowHasTheExactTitle) {
  fake.add_game("Kharos VII - Beta", pattern(5, 3, 1));
  auto f = latest();
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ((GameClientRect{f->x, f->y, f->width, f->height}), (GameClientRect{0, 0, 5, 3}));
}

TEST_F(LiveCapture, ClosedWindowEmptiesTheSlotAndASessionStartsWhenItIsBack) {
  const auto game = fake.add_game();
  ASSERT_TRUE(latest());
  LiveFrameSlot* closed = session_slot();
  fake.desktop.close_window(game);
  ASSERT_TRUE(eventually([&] { return fake.service.running_captures() == 0; }));
  {
    std::lock_guard lock(closed->mutex);
    EXPECT_FALSE(closed->frame);
  }
  {
    auto g = live.lock();
    EXPECT_EQ(take_latest_live_frame(**g, fake.backend).error(),
              "live capture: no frame available yet (or session closed)");
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(latest().error(), kGameWindowNotFound);
    EXPECT_EQ(session_slot(), closed);  // a failed restart keeps the closed session
  }

  const image::Rgba8 back = pattern(7, 7, 9);
  fake.add_game("Kharos VII", back);
  auto f = latest();
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(*f->image, back);
  EXPECT_NE(session_slot(), closed);
  EXPECT_EQ(fake.service.running_captures(), 1);
}

// The player no longer sees the window's last picture: while the window is out of view there is no frame, at
// once, and the session waits for the window's return.
TEST_F(LiveCapture, AWindowOutOfViewGivesNoFrameAndKeepsItsSession) {
  const struct {
    const char* name;
    std::function<void(platform::fake::FakeWindow&, bool)> hide;
  } cases[] = {
      {"minimised", [](platform::fake::FakeWindow& w, bool out) { w.minimized = out; }},
      {"hidden", [](platform::fake::FakeWindow& w, bool out) { w.visible = !out; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    LiveCaptureSlot slot;
    const auto game = platform.add_game("Kharos VII", pattern(8, 6, 1));
    ASSERT_TRUE(latest_live_frame(slot, platform.backend));
    platform.desktop.update(game, [&](platform::fake::FakeWindow& w) { c.hide(w, true); });
    const auto asked = std::chrono::steady_clock::now();
    const auto hidden = latest_live_frame(slot, platform.backend);
    ASSERT_FALSE(hidden) << "a frame of a window the player cannot see";
    EXPECT_EQ(hidden.error(), kGameWindowNotFound);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100));
    EXPECT_EQ(platform.service.running_captures(), 1);  // no second session was tried
  }

  // A session that must start while the window is minimised still waits for a first frame in vain.
  const auto game = fake.add_game("Kharos VII", pattern(8, 6, 1));
  fake.desktop.set_minimized(game, true);
  EXPECT_EQ(start_live_capture(fake.backend).error(),
            "WGC live capture: no frames within 3s (K7 minimized or driver issue?)");
}

// Back in view, the window's picture of that moment is the next frame, never the one from before it went away.
TEST_F(LiveCapture, AWindowBackInViewGivesItsPictureOfThatMoment) {
  const auto game = fake.add_game("Kharos VII", pattern(8, 6, 1));
  ASSERT_TRUE(latest());
  fake.desktop.set_minimized(game, true);
  ASSERT_FALSE(latest());
  LiveFrameSlot* slot = session_slot();
  fake.desktop.update(game, [](platform::fake::FakeWindow& w) { w.content = pattern(8, 6, 2); });
  fake.desktop.set_minimized(game, false);
  auto f = latest();
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(*f->image, pattern(8, 6, 2));
  EXPECT_EQ(session_slot(), slot);
}

TEST_F(LiveCapture, UnreadableTitleGivesTheGameName) {
  const auto game = fake.add_game("kharos 7");
  fake.desktop.update(game, [](FakeWindow& w) { w.reread_title_error = "invalid UTF-16"; });
  auto f = latest();
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->title, "Kharos VII");
}

TEST_F(LiveCapture, ShortBufferIsDroppedAndTheCaptureGoesOn) {
  const auto game = fake.add_game("Kharos VII", pattern(8, 6, 1));
  ASSERT_TRUE(latest());
  fake.service.shorten_buffers(true);
  fake.desktop.set_content(game, pattern(8, 6, 2));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(*latest()->image, pattern(8, 6, 1));
  fake.service.shorten_buffers(false);
  fake.desktop.set_content(game, pattern(8, 6, 3));
  EXPECT_TRUE(shows(pattern(8, 6, 3)));
}

TEST_F(LiveCapture, MappingFailureEndsTheCaptureButKeepsTheLastFrame) {
  const auto game = fake.add_game("Kharos VII", pattern(8, 6, 1));
  auto session = start_live_capture(fake.backend);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(eventually([&] { return take_latest_live_frame(*session, fake.backend).has_value(); }));
  fake.service.fail_mapping("device removed");
  fake.desktop.set_content(game, pattern(8, 6, 2));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(session->slot->mutex);
    return session->slot->unread;
  }));
  auto f = take_latest_live_frame(*session, fake.backend);  // asks for the change: its read fails
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->image, pattern(8, 6, 1));
  EXPECT_EQ(session->control->wait().error(), "WGC live frame buffer failed: device removed");
}

TEST_F(LiveCapture, StartFailures) {
  EXPECT_EQ(latest().error(), kGameWindowNotFound);
  fake.add_game();
  fake.service.fail_start("IsBorderRequired is not supported");
  EXPECT_EQ(latest().error(), "WGC live capture start failed: IsBorderRequired is not supported");
  fake.desktop.set_enumeration_error("no desktop");
  EXPECT_EQ(latest().error(), "WGC window enumeration failed: no desktop");
  EXPECT_EQ(fake.service.running_captures(), 0);
}

TEST_F(LiveCapture, LettingGoOfASessionStopsItsCapture) {
  fake.add_game();
  ASSERT_TRUE(latest());
  EXPECT_EQ(fake.service.running_captures(), 1);
  live.lock()->reset();
  EXPECT_EQ(fake.service.running_captures(), 0);
}

}  // namespace
}  // namespace k7::capture
