// The Win32 platform layer against real windows, run under wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/win32/win32_cursor.h"
#include "platform/win32/win32_folders.h"
#include "platform/win32/win32_grab.h"
#include "platform/win32/win32_hotkey.h"
#include "platform/win32/win32_windows.h"
#include "win32_test_support.h"

namespace k7::platform::win32 {
namespace {

using win32_test::pump_messages;
using win32_test::wait_until;

constexpr wchar_t kClass[] = L"K7PlatformTestWindow";
constexpr int kGrabWidth = 64;
constexpr int kGrabHeight = 48;

// The colour of each pixel of the painted test pattern, as BGRA in memory.
std::uint32_t pattern_bgra(int x, int y) {
  return 0xFF000000u | std::uint32_t((x * 4) & 0xFF) << 16 | std::uint32_t((y * 5) & 0xFF) << 8 |
         std::uint32_t((x * 7 + y * 3) & 0xFF);
}

LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < kGrabHeight; ++y) {
      for (int x = 0; x < kGrabWidth; ++x) pixels.push_back(pattern_bgra(x, y));
    }
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kGrabWidth, -kGrabHeight, 1, 32, BI_RGB};
    SetDIBitsToDevice(dc, 0, 0, kGrabWidth, kGrabHeight, 0, 0, 0, kGrabHeight, pixels.data(), &info,
                      DIB_RGB_COLORS);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class Windows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = test_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    window_class.lpszClassName = kClass;
    RegisterClassW(&window_class);
  }

  void TearDown() override {
    for (HWND w : made_) DestroyWindow(w);
    pump_messages();
  }

  // Shown without activation: activating a window makes wine wait for a window manager that Xvfb lacks.
  HWND make(const wchar_t* title, DWORD style, DWORD ex_style, RECT r, HWND parent = nullptr) {
    HWND w = CreateWindowExW(ex_style, kClass, title, style & ~WS_VISIBLE, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(w, nullptr);
    if (style & WS_VISIBLE) ShowWindow(w, SW_SHOWNOACTIVATE);
    if (!parent) made_.push_back(w);
    pump_messages();
    return w;
  }

  std::vector<HWND> made_;
};

TEST_F(Windows, WalkFindsTheVisibleGameWindowAndSkipsFilteredOnes) {
  HWND game = make(L"Kharos VII", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {20, 20, 420, 320});
  HWND tool = make(L"Kharos VII", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, {40, 40, 240, 140});
  HWND hidden = make(L"Kharos VII", WS_OVERLAPPEDWINDOW, 0, {60, 60, 260, 160});
  HWND parent = make(L"Parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {80, 80, 380, 280});
  HWND child = make(L"Kharos VII", WS_CHILD | WS_VISIBLE, 0, {5, 5, 100, 50}, parent);

  auto windows = list_top_level_windows();
  ASSERT_TRUE(windows.has_value()) << windows.error();
  auto index_of = [&](HWND w) {
    for (std::size_t i = 0; i < windows->size(); ++i) {
      if ((*windows)[i].handle == w) return int(i);
    }
    return -1;
  };
  // Each skipped window comes before the game window in the walk, so only its filter keeps it from being
  // chosen.
  for (HWND skipped : {tool, hidden, child}) {
    ASSERT_GE(index_of(skipped), 0);
    EXPECT_LT(index_of(skipped), index_of(game));
  }
  const TopLevelWindow& info = (*windows)[index_of(game)];
  EXPECT_EQ(info.title, u"Kharos VII");
  EXPECT_EQ(info.pid, GetCurrentProcessId());

  auto first_passing = [&](std::uint32_t own_pid) -> WindowHandle {
    for (const TopLevelWindow& w : *windows) {
      if (passes_window_walk_filters(w, own_pid) && w.title == u"Kharos VII") return w.handle;
    }
    return nullptr;
  };
  EXPECT_EQ(first_passing(0), game);
  EXPECT_EQ(first_passing(GetCurrentProcessId()), nullptr);  // the program's own windows are never chosen

  ShowWindow(game, SW_SHOWMINNOACTIVE);
  auto again = list_top_level_windows();
  ASSERT_TRUE(again.has_value());
  windows = std::move(again);
  EXPECT_EQ(first_passing(0), game);  // a minimised window passes
}

TEST_F(Windows, FindsAWindowByItsExactTitle) {
  HWND w = make(L"K7 lookup target", WS_POPUP | WS_VISIBLE, 0, {0, 0, 50, 50});
  EXPECT_EQ(find_window_by_title(u"K7 lookup target"), std::optional<WindowHandle>(w));
  EXPECT_EQ(find_window_by_title(u"K7 lookup targe"), std::nullopt);
}

TEST_F(Windows, ClientGeometryAgreesWithThePlacement) {
  struct Case {
    DWORD style;
    DWORD ex_style;
    RECT r;
  };
  const Case cases[] = {
      {WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {100, 80, 500, 380}},
      {WS_POPUP | WS_BORDER | WS_VISIBLE, WS_EX_TOOLWINDOW, {-30, 50, 290, 290}},
      {WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, {7, 9, 1287, 729}},
      {WS_POPUP | WS_VISIBLE, 0, {300, 200, 300, 200}},  // zero size
  };
  for (const Case& c : cases) {
    HWND w = make(L"K7 geometry", c.style, c.ex_style, c.r);
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, c.style, FALSE, c.ex_style);
    ClientArea expected{c.r.left - frame.left, c.r.top - frame.top,
                        std::uint32_t(std::max(0L, (c.r.right - c.r.left) - (frame.right - frame.left))),
                        std::uint32_t(std::max(0L, (c.r.bottom - c.r.top) - (frame.bottom - frame.top)))};
    auto rect = window_rect(w);
    ASSERT_TRUE(rect.has_value()) << rect.error();
    EXPECT_EQ(*rect, (Rect{c.r.left, c.r.top, c.r.right, c.r.bottom}));
    EXPECT_EQ(client_area(w), std::optional<ClientArea>(expected));
    EXPECT_EQ(overlay_client_rect(w), (OverlayInsets{-frame.left, -frame.top, std::int32_t(expected.width),
                                                     std::int32_t(expected.height)}));
  }
}

TEST_F(Windows, GoneWindowGivesSystemErrorTextAndZeroInsets) {
  HWND w = make(L"K7 gone", WS_POPUP, 0, {0, 0, 10, 10});
  DestroyWindow(w);
  made_.clear();
  auto rect = window_rect(w);
  ASSERT_FALSE(rect.has_value());
  EXPECT_NE(rect.error().find("(0x80070578)"), std::string::npos)
      << rect.error();  // ERROR_INVALID_WINDOW_HANDLE
  EXPECT_EQ(client_area(w), std::nullopt);
  EXPECT_EQ(overlay_client_rect(w), OverlayInsets{});
  auto placed = place_window_topmost(w, 0, 0, 10, 10);
  ASSERT_FALSE(placed.has_value());
  EXPECT_NE(placed.error().find("(0x80070578)"), std::string::npos) << placed.error();
}

TEST_F(Windows, PlacesAWindowTopmostAndShowsIt) {
  HWND w = make(L"K7 snap", WS_POPUP, 0, {0, 0, 50, 50});
  ASSERT_FALSE(IsWindowVisible(w));
  auto placed = place_window_topmost(w, 120, 90, 640, 360);
  ASSERT_TRUE(placed.has_value()) << placed.error();
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_NE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_EQ(window_rect(w).value(), (Rect{120, 90, 760, 450}));
  EXPECT_EQ(client_area(w), (ClientArea{120, 90, 640, 360}));
}

TEST_F(Windows, GrabReturnsTheUncoveredWindowsPixelsExactly) {
  HWND w =
      make(L"K7 grab", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, {30, 40, 30 + kGrabWidth, 40 + kGrabHeight});
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  pump_messages();

  auto listed = list_grab_windows();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  bool found = false;
  for (const GrabWindow& g : *listed) {
    if (g.handle != w) continue;
    found = true;
    EXPECT_EQ(g.title, u"K7 grab");
    EXPECT_EQ(g.x, 30);
    EXPECT_EQ(g.y, 40);
  }
  EXPECT_TRUE(found);

  image::Rgba8 expected(kGrabWidth, kGrabHeight);
  for (int y = 0; y < kGrabHeight; ++y) {
    for (int x = 0; x < kGrabWidth; ++x) {
      std::uint32_t bgra = pattern_bgra(x, y);
      std::uint8_t* p = expected.at(x, y);
      p[0] = std::uint8_t(bgra >> 16), p[1] = std::uint8_t(bgra >> 8), p[2] = std::uint8_t(bgra), p[3] = 255;
    }
  }
  // The window manager may still be mapping the window: poll until the grab shows the painted pattern.
  std::expected<image::Rgba8, std::string> grabbed;
  wait_until([&] { return (grabbed = grab_window(w)).has_value() && *grabbed == expected; }, 3000);
  ASSERT_TRUE(grabbed.has_value()) << grabbed.error();
  EXPECT_EQ(grabbed->width, std::uint32_t(kGrabWidth));
  EXPECT_EQ(grabbed->height, std::uint32_t(kGrabHeight));
  EXPECT_TRUE(*grabbed == expected);
}

TEST(Cursor, ReadsTheCursorPosition) {
  Win32Cursor win32_cursor;
  Cursor& cursor = win32_cursor;
  for (POINT p : {POINT{321, 123}, POINT{5, 700}}) {
    ASSERT_TRUE(SetCursorPos(p.x, p.y));
    auto position = cursor.position();
    ASSERT_TRUE(position.has_value()) << position.error();
    EXPECT_EQ(*position, (std::array<std::int32_t, 2>{p.x, p.y}));
  }
}

TEST(Folders, RoamingAppDataAndTemporaryFolderComeFromTheSystem) {
  auto roaming = roaming_app_data_folder();
  ASSERT_TRUE(roaming.has_value()) << roaming.error();
  const wchar_t* app_data = _wgetenv(L"APPDATA");
  ASSERT_NE(app_data, nullptr);
  EXPECT_EQ(*roaming, std::filesystem::path(app_data));
  EXPECT_TRUE(std::filesystem::is_directory(*roaming));
  EXPECT_EQ(app_data_dir("org.example.k7"), *roaming / L"org.example.k7");

  std::filesystem::path mine =
      std::filesystem::path(win32_test::folder_of_this_program()) / L"tmp-\u00e9t\u00e9";
  std::filesystem::create_directories(mine);
  std::wstring saved(32768, L'\0');
  saved.resize(GetEnvironmentVariableW(L"TMP", saved.data(), DWORD(saved.size())));
  SetEnvironmentVariableW(L"TMP", (mine.wstring() + L"\\").c_str());
  auto temp = temp_folder();
  SetEnvironmentVariableW(L"TMP", saved.empty() ? nullptr : saved.c_str());
  std::filesystem::remove(mine);
  ASSERT_TRUE(temp.has_value()) << temp.error();
  EXPECT_EQ(*temp, mine);
}

TEST(ForceQuitHotKey, EndsTheProcessWithExitCodeZero) {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
  win32_test::Child child = win32_test::start_child(self, L"--force-quit-child");
  ASSERT_NE(child.process, nullptr);
  std::optional<DWORD> code;
  // The child registers the key on its own thread; press until it has and ends.
  for (int i = 0; i < 40 && !code; ++i) {
    win32_test::press_chord('K');
    code = win32_test::wait_exit(child, 250);
  }
  if (!code) TerminateProcess(child.process, 9);
  CloseHandle(child.process);
  EXPECT_EQ(code, std::optional<DWORD>(0));
}

TEST(ForceQuitHotKey, TakenCombinationEndsTheThreadQuietly) {
  ASSERT_TRUE(RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_NOREPEAT, 'K'));
  std::atomic<DWORD> loop_thread{0};
  std::promise<bool> registered;
  std::future<bool> result = registered.get_future();
  std::thread loop([&] {
    loop_thread = GetCurrentThreadId();
    registered.set_value(run_thread_hotkey_loop(107, 'K', [] {}));
  });
  bool ended = result.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!ended) PostThreadMessageW(loop_thread, WM_QUIT, 0, 0);  // do not leave the loop running
  loop.join();
  UnregisterHotKey(nullptr, 1);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(result.get());
}

}  // namespace
}  // namespace k7::platform::win32

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--force-quit-child") == 0) {
    // The hot key ends this process with 0; without it, the child gives up with 3.
    if (!k7::platform::win32::start_force_quit_hotkey_thread()) return 4;
    Sleep(20000);
    return 3;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
