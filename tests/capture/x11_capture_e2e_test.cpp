// The X11 window walk, one-shot capture, live session and cursor against windows on a private Xvfb server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture/capture.h"
#include "capture/fake_fixture.h"
#include "capture/live_capture.h"
#include "capture/x11_harness.h"
#include "platform/x11/x11_platform.h"

namespace k7::capture {
namespace {

using testing::eventually;
using testing::pattern;
using x11_testing::TestWindow;
using x11_testing::TestWindowOptions;
namespace x11 = platform::x11;

class X11Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto server = x11_testing::Xvfb::start();
    ASSERT_TRUE(server) << server.error();
    xvfb_ = std::move(*server);
  }
  static void TearDownTestSuite() { xvfb_.reset(); }

  void SetUp() override {
    auto c = x11::Connection::open(xvfb_->display());
    ASSERT_TRUE(c) << c.error();
    connection_.emplace(std::move(*c));
    windows_.emplace(*connection_);
    grabber_.emplace(*connection_);
    service_.emplace(connection_->name());
    backend_.emplace(Backend{*windows_, *service_, *grabber_});
  }

  std::unique_ptr<TestWindow> open_window(const image::Rgba8& content, TestWindowOptions options = {}) {
    const std::string title = options.title;
    auto w = std::make_unique<TestWindow>(xvfb_->display(), content, std::move(options));
    EXPECT_TRUE(eventually([&] { return windows_->find_window_by_title(title).has_value(); }));
    return w;
  }

  // The live session's newest frame, and whether it comes to show `content` in time.
  auto latest() { return latest_live_frame(live, *backend_); }
  bool shows(const image::Rgba8& content) {
    return eventually([&] {
      auto f = latest();
      return f && *f->image == content;
    });
  }

  static inline std::unique_ptr<x11_testing::Xvfb> xvfb_;
  std::optional<x11::Connection> connection_;
  std::optional<x11::X11WindowSystem> windows_;
  std::optional<x11::X11WindowGrabber> grabber_;
  std::optional<x11::X11CaptureService> service_;
  std::optional<Backend> backend_;
  LiveCaptureSlot live;
};

TEST_F(X11Capture, WalkSkipsOwnToolAndUnmappedWindowsAndReadsTitles) {
  const image::Rgba8 small = pattern(16, 16, 0);
  TestWindow own(xvfb_->display(), small, {.title = "Kharos VII (own)", .owner_pid = std::uint32_t(getpid())});
  TestWindow tool(xvfb_->display(), small, {.title = "Kharos VII (tool)", .window_type = "_NET_WM_WINDOW_TYPE_UTILITY"});
  TestWindow hidden(xvfb_->display(), small, {.title = "Kharos VII (hidden)", .mapped = false});
  TestWindow latin1(xvfb_->display(), small, {.title = "Kharos VII \xE9t\xE9", .net_wm_name = false});
  auto game = open_window(pattern(320, 200, 1), {.title = "Kharos VII — Ω", .x = 50, .y = 70});

  auto found = find_game_window(*backend_);
  ASSERT_TRUE(found) << found.error();
  // The walk lists the root's children top first: the game window was mapped last.
  EXPECT_EQ(*found, game->id());
  EXPECT_EQ(windows_->window_title(game->id()), "Kharos VII — Ω");
  EXPECT_EQ(windows_->window_title(latin1.id()), "Kharos VII \u00E9t\u00E9");
  EXPECT_EQ(game_client_rect(*backend_), std::nullopt);  // no window is titled exactly "Kharos VII"
  EXPECT_EQ(windows_->window_rect(game->id()), (platform::Rect{50, 70, 370, 270}));
}

TEST_F(X11Capture, FramesNeverMixTwoMomentsOfTheWindow) {
  // The window flips between two pictures as fast as it can while frames are taken: every frame shows one of
  // them whole, never the top of one and the bottom of the other.
  const image::Rgba8 a = pattern(1024, 1100, 1), b = pattern(1024, 1100, 2);
  auto game = open_window(a);
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (bool first = false; !stop; first = !first) game->show(first ? a : b);
  });
  int mixed = 0;
  for (int i = 0; i < 40; ++i) {
    auto frame = capture_frame_os_api(*backend_);
    if (!frame) {
      ADD_FAILURE() << frame.error();
      break;
    }
    mixed += !(*frame->image == a) && !(*frame->image == b);
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(mixed, 0);
}

TEST_F(X11Capture, OneShotFramesEqualTheWindowPixelForPixel) {
  const image::Rgba8 content = pattern(1024, 1100, 7);
  auto game = open_window(content, {.x = 100, .y = 30});
  ASSERT_EQ(game_client_rect(*backend_), (GameClientRect{100, 30, 1024, 1100}));

  auto frame = capture_frame_os_api(*backend_);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_TRUE(*frame->image == content);
  EXPECT_EQ(frame->source, "x11-composite");
  EXPECT_EQ(frame->title, "Kharos VII");
  EXPECT_EQ((GameClientRect{frame->x, frame->y, frame->width, frame->height}), (GameClientRect{100, 30, 1024, 1100}));

  auto grabbed = capture_frame_fallback(*backend_);
  ASSERT_TRUE(grabbed) << grabbed.error();
  EXPECT_TRUE(*grabbed->image == content);
  EXPECT_EQ(grabbed->source, "grab-fallback");
  EXPECT_EQ((GameClientRect{grabbed->x, grabbed->y, grabbed->width, grabbed->height}),
            (GameClientRect{100, 30, 1024, 1100}));
}

TEST_F(X11Capture, LiveSessionFollowsContentSizeAndTheWindowsLife) {

  auto game = open_window(pattern(400, 300, 1));
  auto first = latest();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->source, "x11-composite-live");
  EXPECT_TRUE(shows(pattern(400, 300, 1)));  // the first frame may predate the window's first paint

  game->show(pattern(400, 300, 2));
  EXPECT_TRUE(shows(pattern(400, 300, 2)));

  game->show(pattern(512, 288, 3));
  ASSERT_TRUE(shows(pattern(512, 288, 3)));
  auto resized = latest();
  EXPECT_EQ((GameClientRect{resized->x, resized->y, resized->width, resized->height}),
            (GameClientRect{40, 60, 512, 288}));

  LiveFrameSlot* closed = live.lock()->value().slot.get();
  game.reset();
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(closed->mutex);
    return closed->frame == nullptr;
  }));
  EXPECT_EQ(latest().error(), kGameWindowNotFound);

  game = open_window(pattern(300, 200, 4));
  auto back = latest();
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(shows(pattern(300, 200, 4)));
  EXPECT_NE(live.lock()->value().slot.get(), closed);
}

TEST_F(X11Capture, AMinimisedWindowGivesNoFramesUntilItIsMappedAgain) {
  auto game = open_window(pattern(320, 200, 5));
  ASSERT_TRUE(shows(pattern(320, 200, 5)));
  LiveFrameSlot* session = live.lock()->value().slot.get();

  game->iconify();
  // Still the game window for the walk, and its session runs on; but no frame of a window out of view is given,
  // not even the last one it showed.
  EXPECT_EQ(find_game_window(*backend_), game->id());
  EXPECT_TRUE(eventually([&] { return !latest() && latest().error() == kGameWindowNotFound; }));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(latest().error(), kGameWindowNotFound);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(live.lock()->value().slot.get(), session);

  // A one-shot capture waits the full 3 s for a frame, then tries the grab, which sees no viewable window.
  const auto start = std::chrono::steady_clock::now();
  auto one_shot = capture_game_frame(*backend_);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(one_shot);
  EXPECT_EQ(
      one_shot.error(),
      std::string("XComposite capture failed: XComposite timed out waiting for first K7 frame: timed out "
                  "waiting on channel; grab fallback failed: ") +
          std::string(kGameWindowNotFound));
  EXPECT_GE(waited, std::chrono::seconds(3));

  // Mapped again, the window's new content arrives.
  game->restore();
  game->show(pattern(320, 200, 6));
  EXPECT_TRUE(shows(pattern(320, 200, 6)));
  auto again = capture_frame_os_api(*backend_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(*again->image == pattern(320, 200, 6));
}

TEST_F(X11Capture, UnsupportedSettingsRefuseToStart) {
  platform::CaptureSettings cursor;
  cursor.capture_cursor = true;
  auto started = service_->start(1, cursor, nullptr);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "cursor capture is not supported");
}

TEST_F(X11Capture, CursorPosition) {
  TestWindow w(xvfb_->display(), pattern(8, 8, 0), {.title = "pointer"});
  w.warp_pointer(123, 45);
  x11::X11Cursor cursor(*connection_);
  EXPECT_EQ(cursor.position(), (std::array<std::int32_t, 2>{123, 45}));
}

}  // namespace
}  // namespace k7::capture
