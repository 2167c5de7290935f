/*
 * Tests the one-shot capture of the game window against FakePlatform's fake desktop, capture
 * service and grabber. They cover title matching, which windows find_game_window skips or picks
 * first, how the client geometry is clamped, and the frame and settings that capture_frame_os_api
 * produces. They also pin the exact error texts of the OS-API path, of the grab fallback and of
 * capture_game_frame, which joins the two. After every OS-API attempt, whether it succeeds or
 * fails, no capture may be left running. A last test scans the capture sources for includes from
 * modules other than capture, image, platform and util.
 */
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "capture/fake_fixture.h"

namespace k7::capture {
namespace {

using namespace testing;

// The long name matches anywhere in the title after full case folding. "kharos 7" matches only as
// the whole title, so "Kharos 7 Launcher" fails, and a double space or "VI" also fails.
TEST(GameWindowTitle, LongNameAnywhereShortNameWhole) {
  const struct {
    const char* title;
    bool game;
  } cases[] = {
      {"Kharos VII", true},
      {"Kharos VII - Season of Ash (DX12)", true},
      {"Play KHAROS vii now", true},
      {"\u212Aharos VII", true},  // KELVIN SIGN lower-cases to "k": the full mapping, not ASCII only
      {"kharos 7", true},
      {"KHAROS 7", true},
      {"Kharos 7 Launcher", false},
      {"Kharos  VII", false},
      {"Kharos VI", false},
      {"", false},
  };
  // Streaming the title after the check makes a failing row name itself.
  for (const auto& c : cases) EXPECT_EQ(is_game_window_title(c.title), c.game) << c.title;
}

// Each row spoils the first game window in a single way and then adds a valid second one. Getting
// the second back shows that the filter, not the title, rejected the first.
TEST(FindGameWindow, SkipsWindowsThatFailAFilterWhateverTheirTitle) {
  const struct {
    const char* name;
    std::function<void(FakeWindow&)> spoil;
  } cases[] = {
      {"invisible", [](FakeWindow& w) { w.visible = false; }},
      {"own process", [](FakeWindow& w) { w.owner_process = platform::fake::kOwnProcess; }},
      {"client rect unreadable", [](FakeWindow& w) { w.client_rect_error = "access denied"; }},
      {"child", [](FakeWindow& w) { w.child_style = true; }},
      {"tool window", [](FakeWindow& w) { w.tool_window = true; }},
      {"title unreadable", [](FakeWindow& w) { w.title_error = "invalid UTF-16"; }},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    const auto spoilt = fake.add_game();
    fake.desktop.update(spoilt, c.spoil);
    const auto good = fake.add_game("Kharos VII - second");
    EXPECT_EQ(find_game_window(fake.backend), good) << c.name;
  }
}

// Windows are searched in the order they were added. "Notepad" is skipped, and the minimised
// "kharos 7" beats the later "Kharos VII", so minimising does not filter a window out.
TEST(FindGameWindow, FirstInOrderWinsAndMinimisedPasses) {
  FakePlatform fake;
  fake.add_game("Notepad");
  const auto first = fake.add_game("kharos 7");
  fake.desktop.set_minimized(first, true);
  fake.add_game("Kharos VII");
  EXPECT_EQ(find_game_window(fake.backend), first);
}

// A launcher title is no game title, so both finders give kGameWindowNotFound. An enumeration
// error instead surfaces with its cause appended.
TEST(FindGameWindow, NotFoundAndEnumerationFailure) {
  FakePlatform fake;
  fake.add_game("Kharos 7 Launcher");
  EXPECT_EQ(find_game_window(fake.backend).error(), kGameWindowNotFound);
  EXPECT_EQ(find_game_window_fallback(fake.backend).error(), kGameWindowNotFound);
  fake.desktop.set_enumeration_error("access denied");
  EXPECT_EQ(find_game_window(fake.backend).error(), "WGC window enumeration failed: access denied");
}

// Only a window titled exactly "Kharos VII" counts. The origin comes from the fixture's {100,
// 200}, and the size is the client rect's span, clamped at zero.
TEST(GameClientRect, ExactTitleOnlyAndNeverNegative) {
  FakePlatform fake;
  const auto longer = fake.add_game("Kharos VII - Beta");
  // The "- Beta" window contains the name but is not an exact match, so there is no rect yet.
  EXPECT_EQ(game_client_rect(fake.backend), std::nullopt);

  const auto game = fake.add_game("Kharos VII", pattern(640, 360, 0));
  EXPECT_EQ(game_client_rect(fake.backend), (GameClientRect{100, 200, 640, 360}));

  fake.desktop.update(game, [](FakeWindow& w) { w.client_rect = {0, 0, 0, 0}; });
  EXPECT_EQ(game_client_rect(fake.backend), (GameClientRect{100, 200, 0, 0}));
  // Right below left (10 to -5) and bottom below top both clamp to a size of 0.
  fake.desktop.update(game, [](FakeWindow& w) { w.client_rect = {10, INT32_MAX, -5, INT32_MIN}; });
  EXPECT_EQ(game_client_rect(fake.backend), (GameClientRect{100, 200, 0, 0}));
  // A span from INT32_MIN to INT32_MAX is wider than int32 and saturates at INT32_MAX rather than
  // wrapping.
  fake.desktop.update(game, [](FakeWindow& w) { w.client_rect = {INT32_MIN, 0, INT32_MAX, 1}; });
  EXPECT_EQ(game_client_rect(fake.backend), (GameClientRect{100, 200, INT32_MAX, 1}));

  fake.desktop.update(game, [](FakeWindow& w) { w.client_rect_error = "gone"; });
  EXPECT_EQ(game_client_rect(fake.backend), std::nullopt);
  (void)longer;
}

// The fake's frame must arrive unchanged along with its title, source tag and client geometry. The
// request must ask for rgba8 with no cursor, no border and no secondary windows.
TEST(CaptureFrameOsApi, OneFrameWithClientGeometryAndTheCaptureEnded) {
  FakePlatform fake;
  const image::Rgba8 content = pattern(32, 18, 3);
  fake.add_game("Kharos VII", content);
  auto frame = capture_frame_os_api(fake.backend);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(*frame->image, content);
  EXPECT_EQ(frame->title, "Kharos VII");
  EXPECT_EQ(frame->source, "windows-graphics-capture+d3d11");
  EXPECT_EQ((GameClientRect{frame->x, frame->y, frame->width, frame->height}), (GameClientRect{100, 200, 32, 18}));
  // Zero running captures proves the one-shot capture is stopped after its frame.
  EXPECT_EQ(fake.service.running_captures(), 0);

  const auto settings = fake.service.last_settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->pixel_format, platform::CaptureSettings::PixelFormat::rgba8);
  EXPECT_FALSE(settings->capture_cursor);
  EXPECT_FALSE(settings->border_required);
  EXPECT_FALSE(settings->include_secondary_windows);
}

// Without an exact-title window, the window rect gives the geometry: {-10, 5, 30, -5} yields x
// -10, y 5, width 30 - (-10) = 40 and height 0 after clamping.
TEST(CaptureFrameOsApi, WindowRectWhenNoWindowHasTheExactTitle) {
  FakePlatform fake;
  const auto game = fake.add_game("Kharos VII - Beta", pattern(20, 10, 0));
  fake.desktop.update(game, [](FakeWindow& w) { w.window_rect = {-10, 5, 30, -5}; });
  auto frame = capture_frame_os_api(fake.backend);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->title, "Kharos VII - Beta");
  EXPECT_EQ((GameClientRect{frame->x, frame->y, frame->width, frame->height}), (GameClientRect{-10, 5, 40, 0}));
}

// A zero-width image is still a success, and it keeps its height of 7.
TEST(CaptureFrameOsApi, EmptyFrameIsAValidEmptyImage) {
  FakePlatform fake;
  fake.add_game("Kharos VII", image::Rgba8(0, 7));
  auto frame = capture_frame_os_api(fake.backend);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->image->width, 0u);
  EXPECT_EQ(frame->image->height, 7u);
}

// Every way a one-shot capture fails, with the texts of both paths and of their combination.
TEST(CaptureGameFrame, FailureTexts) {
  // Each row scripts one failure on a fresh platform, and os_api holds the text that
  // capture_frame_os_api must then return.
  const struct {
    const char* name;
    std::function<void(FakePlatform&, platform::WindowId)> script;
    const char* os_api;
  } cases[] = {
      {"no window", [](FakePlatform& f, auto id) { f.desktop.close_window(id); }, kGameWindowNotFound.data()},
      {"enumeration", [](FakePlatform& f, auto) { f.desktop.set_enumeration_error("no desktop"); },
       "WGC window enumeration failed: no desktop"},
      {"title read", [](FakePlatform& f, auto id) { f.desktop.update(id, [](FakeWindow& w) { w.reread_title_error = "bad"; }); },
       "WGC title read failed: bad"},
      {"window rect",
       [](FakePlatform& f, auto id) { f.desktop.update(id, [](FakeWindow& w) { w.window_rect_error = "denied"; }); },
       "WGC window rect failed: denied"},
      {"start", [](FakePlatform& f, auto) { f.service.fail_start("not supported"); },
       "WGC capture start failed: not supported"},
      {"minimised", [](FakePlatform& f, auto id) { f.desktop.set_minimized(id, true); },
       "WGC timed out waiting for first K7 frame: timed out waiting on channel"},
      {"mapping", [](FakePlatform& f, auto) { f.service.fail_mapping("device lost"); },
       "WGC timed out waiting for first K7 frame: channel is empty and sending half is closed"},
      {"short buffer", [](FakePlatform& f, auto) { f.service.shorten_buffers(true); },
       "WGC returned invalid RGBA buffer for 6x4"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    const auto game = fake.add_game();
    c.script(fake, game);
    EXPECT_EQ(capture_frame_os_api(fake.backend).error(), c.os_api) << c.name;
    EXPECT_EQ(fake.service.running_captures(), 0) << c.name;

    // The grabber always fails here, so the fallback errors in every row. The "no window" row
    // fails earlier with kGameWindowNotFound, because no window is found to grab.
    fake.grabber.fail_grab("window hidden");
    const std::string fallback = std::string(c.name) == "no window" ? std::string(kGameWindowNotFound)
                                                                     : "grab capture failed: window hidden";
    EXPECT_EQ(capture_frame_fallback(fake.backend).error(), fallback) << c.name;
    // The combined error puts the WGC text first and the fallback text second.
    EXPECT_EQ(capture_game_frame(fake.backend).error(),
              fmt::format("WGC capture failed: {}; grab fallback failed: {}", c.os_api, fallback))
        << c.name;
  }
}

// The two-second first-frame wait keeps the capture of the minimised, frameless window pending
// while the closer thread closes it after 50ms. The result must be the closed-item text rather
// than the timeout, and the jthread joins at scope end.
TEST(CaptureGameFrame, ItemClosedDuringCapture) {
  FakePlatform fake;
  fake.backend.first_frame_wait = 2s;
  const auto game = fake.add_game();
  fake.desktop.set_minimized(game, true);
  std::jthread closer([&] {
    std::this_thread::sleep_for(50ms);
    fake.desktop.close_window(game);
  });
  EXPECT_EQ(capture_frame_os_api(fake.backend).error(), "K7 capture item closed during WGC capture");
  EXPECT_EQ(fake.service.running_captures(), 0);
}

// The minimised window times out on the OS-API path, so the grab supplies the frame with its own
// position, 92,170, in place of the client origin 100,200.
TEST(CaptureGameFrame, MinimisedWindowFallsBackToTheGrab) {
  FakePlatform fake;
  const image::Rgba8 content = pattern(12, 9, 5);
  const auto game = fake.add_game("Kharos VII", content);
  fake.desktop.set_minimized(game, true);
  auto frame = capture_game_frame(fake.backend);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->source, "grab-fallback");
  EXPECT_EQ(*frame->image, content);
  EXPECT_EQ(frame->title, "Kharos VII");
  EXPECT_EQ((GameClientRect{frame->x, frame->y, frame->width, frame->height}), (GameClientRect{92, 170, 12, 9}));
}

// With no window at all, the OS path reports not found, and the fallback fails when listing
// windows.
TEST(CaptureGameFrame, FallbackListFailure) {
  FakePlatform fake;
  fake.grabber.fail_list("no screen");
  EXPECT_EQ(capture_game_frame(fake.backend).error(),
            fmt::format("WGC capture failed: {}; grab fallback failed: grab window list failed: no screen",
                        kGameWindowNotFound));
}

// The capture module builds on images, the platform interfaces and util only, never on the application layer.
TEST(CaptureModule, IncludesNoHeaderOfTheLayersAboveIt) {
  // K7_SOURCE_DIR must point at the source tree so that this scans the real capture folder.
  const std::filesystem::path folder = std::filesystem::path(K7_SOURCE_DIR) / "src" / "capture";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".h" && entry.path().extension() != ".cpp") continue;
    ++files;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("#include \"")) continue;
      // "#include \"" is 10 characters long, so the module is the text up to the first slash:
      // "image/image.h" gives "image".
      const std::string module = line.substr(10, line.find('/', 10) - 10);
      EXPECT_TRUE(module == "capture" || module == "image" || module == "platform" || module == "util")
          << entry.path().filename().string() << ": " << line;
    }
  }
  // Requiring at least four files keeps an empty or wrong folder from passing without checking
  // anything.
  EXPECT_GE(files, 4);
}

}  // namespace
}  // namespace k7::capture
