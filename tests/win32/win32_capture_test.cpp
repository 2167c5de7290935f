// The capture core on the Win32 platform layer, against the windows of test_game.exe, under wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>

#include "capture/capture.h"
#include "capture/live_capture.h"
#include "platform/win32/win32_platform.h"
#include "win32_test_support.h"

namespace k7::capture {
namespace {

using platform::TopLevelWindow;
using platform::WindowId;
using platform::win32::Win32CaptureService;

// The test pattern as the grab must return it.
image::Rgba8 expected_pattern() {
  image::Rgba8 image(win32_test::kPatternWidth, win32_test::kPatternHeight);
  for (int y = 0; y < win32_test::kPatternHeight; ++y) {
    for (int x = 0; x < win32_test::kPatternWidth; ++x) {
      const std::uint32_t bgra = win32_test::pattern_bgra(x, y);
      std::uint8_t* p = image.at(x, y);
      p[0] = std::uint8_t(bgra >> 16), p[1] = std::uint8_t(bgra >> 8), p[2] = std::uint8_t(bgra), p[3] = 255;
    }
  }
  return image;
}

// One test_game.exe for the suite; its windows are looked up once they all exist.
class GameWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    game_ = win32_test::start_child(win32_test::folder_of_this_program() + L"\\test_game.exe", L"");
    ASSERT_NE(game_.process, nullptr);
    win32_test::wait_until([] { return game_windows().size() == 5; }, 10000);
  }
  static void TearDownTestSuite() {
    TerminateProcess(game_.process, 0);
    WaitForSingleObject(game_.process, 5000);
    CloseHandle(game_.process);
  }

  // The stand-in's own windows (not those the system gives its thread) as the walk reports them, in its order.
  static std::vector<TopLevelWindow> game_windows() {
    std::vector<TopLevelWindow> mine;
    auto walk = platform::win32::Win32WindowSystem().top_level_windows();
    if (!walk) return mine;
    for (TopLevelWindow& w : *walk) {
      wchar_t class_name[32] = L"";
      GetClassNameW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w.id)), class_name, 32);
      if (w.owner_process == game_.pid && std::wcscmp(class_name, L"K7TestGame") == 0) mine.push_back(std::move(w));
    }
    return mine;
  }

  static WindowId game_window() {
    for (const TopLevelWindow& w : game_windows()) {
      if (w.visible && !w.tool_window && !w.child_style && w.title == std::string("Kharos VII")) return w.id;
    }
    return 0;
  }

  static inline win32_test::Child game_;
  platform::win32::Desktop desktop_;
  Backend backend_{desktop_.windows, desktop_.capture, desktop_.grabber, std::chrono::milliseconds(200)};
};

TEST_F(GameWindows, WalkReportsTheFilterDataAndFindGameWindowSkipsAllButTheGame) {
  const std::vector<TopLevelWindow> walk = game_windows();
  ASSERT_EQ(walk.size(), 5u);
  // Top first: the window with the undecodable title, the invisible one, the tool window and its child, the game.
  ASSERT_FALSE(walk[0].title.has_value());
  EXPECT_NE(walk[0].title.error().find("(0x80070459)"), std::string::npos) << walk[0].title.error();
  EXPECT_TRUE(walk[0].visible);
  EXPECT_FALSE(walk[1].visible);
  EXPECT_TRUE(walk[2].visible && walk[2].tool_window && !walk[2].child_style);
  EXPECT_TRUE(walk[3].child_style && !walk[3].tool_window);
  const TopLevelWindow& game = walk[4];
  EXPECT_TRUE(game.visible && game.client_rect_readable && !game.child_style && !game.tool_window);
  for (const TopLevelWindow& w : walk) EXPECT_EQ(w.title.value_or("Kharos VII"), "Kharos VII");

  // A visible window of this program above them all: the overlay's own windows are never the game.
  HWND own = CreateWindowExW(0, L"STATIC", L"Kharos VII", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                             nullptr);
  ShowWindow(own, SW_SHOWNOACTIVATE);
  auto found = find_game_window(backend_);
  DestroyWindow(own);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, game.id);

  // A minimised game window still passes the walk.
  HWND game_hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(game.id));
  ShowWindow(game_hwnd, SW_SHOWMINNOACTIVE);
  win32_test::wait_until([&] { return IsIconic(game_hwnd) != FALSE; }, 3000);
  found = find_game_window(backend_);
  ShowWindow(game_hwnd, SW_SHOWNOACTIVATE);
  win32_test::wait_until([&] { return IsIconic(game_hwnd) == FALSE; }, 3000);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, game.id);
}

TEST_F(GameWindows, FallbackCaptureGrabsTheGameWindowsPixelsExactly) {
  const WindowId game = game_window();
  ASSERT_NE(game, 0u);
  const image::Rgba8 expected = expected_pattern();
  // The system may still be mapping or painting the window: poll until the grab shows the painted pattern.
  Result<CapturedFrame> frame = fail("not captured");
  win32_test::wait_until([&] { return (frame = capture_frame_fallback(backend_)) && *frame->image == expected; },
                         3000);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_TRUE(*frame->image == expected);
  EXPECT_EQ(frame->title, "Kharos VII");
  EXPECT_EQ(frame->source, "grab-fallback");
  EXPECT_EQ(frame->x, win32_test::kGameClientOrigin.x);
  EXPECT_EQ(frame->y, win32_test::kGameClientOrigin.y);
  EXPECT_EQ(frame->width, std::uint32_t(win32_test::kPatternWidth));
  EXPECT_EQ(frame->height, std::uint32_t(win32_test::kPatternHeight));

  // Graphics capture cannot start in this build, so the one-shot capture is the grab.
  auto combined = capture_game_frame(backend_);
  ASSERT_TRUE(combined.has_value()) << combined.error();
  EXPECT_EQ(combined->source, "grab-fallback");
  EXPECT_TRUE(*combined->image == expected);
}

TEST_F(GameWindows, GraphicsCaptureFailsToStartWithItsOwnTexts) {
  const std::string why(Win32CaptureService::kUnavailable);
  auto one_shot = capture_frame_os_api(backend_);
  ASSERT_FALSE(one_shot.has_value());
  EXPECT_EQ(one_shot.error(), "WGC capture start failed: " + why);
  LiveCaptureSlot live;
  auto frame = latest_live_frame(live, backend_);
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error(), "WGC live capture start failed: " + why);
  EXPECT_FALSE(live.lock()->has_value());
}

TEST(NoGameWindow, BothOneShotPathsReportTheWindowMissing) {
  platform::win32::Desktop desktop;
  const Backend backend{desktop.windows, desktop.capture, desktop.grabber, std::chrono::milliseconds(200)};
  const std::string missing(kGameWindowNotFound);
  // The stand-in game of the suite above may still be going away.
  win32_test::wait_until([&] { return !find_game_window(backend) && !find_game_window_fallback(backend); }, 3000);
  auto frame = capture_game_frame(backend);
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error(), "WGC capture failed: " + missing + "; grab fallback failed: " + missing);
}

}  // namespace
}  // namespace k7::capture
