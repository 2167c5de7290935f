// The Win32 platform layer through its interfaces, against real windows, run under wine.
#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "platform/data_file.h"
#include "platform/file_lock.h"
#include "platform/private_file.h"
#include "platform/win32/win32_folders.h"
#include "platform/win32/win32_hotkey.h"
#include "platform/win32/win32_platform.h"
#include "platform/second_lock_holder.h"
#include "win32_test_support.h"

namespace k7::platform::win32 {
namespace {

using win32_test::pump_messages;
using win32_test::wait_until;

// Every window the Windows fixture makes uses this class, whose procedure is the default one and
// whose background is black.
constexpr wchar_t kClass[] = L"K7PlatformTestWindow";
constexpr char kInvalidHandle[] = "(0x80070578)";  // ERROR_INVALID_WINDOW_HANDLE as an HRESULT

// Widens the handle's pointer value into a WindowId, the same id the platform layer reports for
// that window.
WindowId id_of(HWND w) { return WindowId(reinterpret_cast<std::uintptr_t>(w)); }

// Each test creates its own windows through make and gets a fresh Win32WindowSystem; the class is
// registered once for the suite, before any make call.
class Windows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    window_class.lpszClassName = kClass;
    // The result is not checked; if the class were missing, make's EXPECT_NE on the created handle
    // would fail.
    RegisterClassW(&window_class);
  }

  // Destroys each window the test made, then pumps so the destruction messages are handled before
  // the next test creates windows.
  void TearDown() override {
    for (HWND w : made_) DestroyWindow(w);
    pump_messages();
  }

  // Shown without activation: activating a window makes wine wait for a window manager that Xvfb lacks.
  HWND make(const wchar_t* title, DWORD style, DWORD ex_style, RECT r) {
    // WS_VISIBLE is stripped so creation never shows, and so never activates, the window; the next
    // line shows it without activation instead.
    HWND w = CreateWindowExW(ex_style, kClass, title, style & ~WS_VISIBLE, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(w, nullptr);
    if (style & WS_VISIBLE) ShowWindow(w, SW_SHOWNOACTIVATE);
    // Recorded so TearDown destroys it; a test that destroys a window itself must clear this list.
    made_.push_back(w);
    pump_messages();
    return w;
  }

  // The frame that the system puts around a client area of a window of this style.
  static RECT frame_of(DWORD style, DWORD ex_style) {
    // Starting from an empty rectangle, AdjustWindowRectEx leaves negative left/top and positive
    // right/bottom border widths; a plain popup gives all zeros.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    return frame;
  }

  std::vector<HWND> made_;
  Win32WindowSystem system_;
};

TEST_F(Windows, FindsAWindowByItsExactTitleAndReadsItAsUtf8) {
  HWND w = make(L"K7 lookup \u00e9t\u00e9 \u76ee\u6807", WS_POPUP | WS_VISIBLE, 0, {0, 0, 50, 50});
  // Calls go through the WindowSystem interface, so the virtual dispatch is checked too.
  WindowSystem& windows = system_;
  EXPECT_EQ(windows.find_window_by_title("K7 lookup \u00e9t\u00e9 \u76ee\u6807"), std::optional(id_of(w)));
  // A prefix of the title is not a match: the lookup is by exact title.
  EXPECT_EQ(windows.find_window_by_title("K7 lookup \u00e9t\u00e9 \u76ee"), std::nullopt);
  EXPECT_EQ(windows.window_title(id_of(w)), Result<std::string>("K7 lookup \u00e9t\u00e9 \u76ee\u6807"));
  EXPECT_EQ(windows.own_process_id(), GetCurrentProcessId());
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
  WindowSystem& windows = system_;
  for (const Case& c : cases) {
    HWND w = make(L"K7 geometry", c.style, c.ex_style, c.r);
    const RECT frame = frame_of(c.style, c.ex_style);
    // The client origin is the window corner moved inward by the frame; frame.left and frame.top
    // are negative, so subtracting them adds the border.
    const Point origin{c.r.left - frame.left, c.r.top - frame.top};
    // Clamped at zero because the zero-size case is smaller than its frame: for {300, 200, 300,
    // 200} the expected client rect is {0, 0, 0, 0}.
    const std::int32_t width = std::max(0L, (c.r.right - c.r.left) - (frame.right - frame.left));
    const std::int32_t height = std::max(0L, (c.r.bottom - c.r.top) - (frame.bottom - frame.top));
    // window_rect is exactly the placement given to make, including the negative left edge of -30.
    EXPECT_EQ(windows.window_rect(id_of(w)), Result<Rect>(Rect{c.r.left, c.r.top, c.r.right, c.r.bottom}));
    EXPECT_EQ(windows.client_rect(id_of(w)), Result<Rect>(Rect{0, 0, width, height}));
    EXPECT_EQ(windows.client_to_screen(id_of(w), {0, 0}), Result<Point>(origin));
    // Negative client coordinates map linearly: {3, -4} lands 3 right of and 4 above the client
    // origin.
    EXPECT_EQ(windows.client_to_screen(id_of(w), {3, -4}), Result<Point>(Point{origin.x + 3, origin.y - 4}));

    // The overlay reports the same frame as insets: the negated left and top frame widths and the
    // client size computed above.
    Win32OverlayWindow overlay(w);
    auto insets = overlay.client_insets();
    ASSERT_TRUE(insets.has_value()) << insets.error();
    EXPECT_EQ(insets->left_inset, -frame.left);
    EXPECT_EQ(insets->top_inset, -frame.top);
    EXPECT_EQ(insets->client_width, width);
    EXPECT_EQ(insets->client_height, height);
  }
}

TEST_F(Windows, GoneWindowGivesTheSystemsErrorText) {
  HWND w = make(L"K7 gone", WS_POPUP, 0, {0, 0, 10, 10});
  // Destroyed here and dropped from made_ so TearDown does not destroy the handle a second time.
  DestroyWindow(w);
  made_.clear();
  const WindowId id = id_of(w);
  const std::string errors[] = {
      system_.window_rect(id).error(),
      system_.client_rect(id).error(),
      system_.client_to_screen(id, {0, 0}).error(),
      system_.window_title(id).error(),
      Win32OverlayWindow(w).client_insets().error(),
      Win32OverlayWindow(w).place_topmost({0, 0, 10, 10}).error(),
  };
  // Each of the six failures must carry the system's code for a bad window handle.
  for (const std::string& e : errors) EXPECT_NE(e.find(kInvalidHandle), std::string::npos) << e;
}

TEST_F(Windows, OverlayPlacementShowsTheWindowTopmostOverTheRectWithoutActivatingIt) {
  const ScreenRect target{120, 90, 640, 360};
  // A borderless popup and a framed window, so the insets are checked with a zero and a non-zero
  // frame.
  for (DWORD style : {DWORD(WS_POPUP), DWORD(WS_OVERLAPPEDWINDOW)}) {
    HWND w = make(L"K7 snap", style, 0, {0, 0, 50, 50});
    // Created without WS_VISIBLE, so place_topmost is what has to make it visible.
    ASSERT_FALSE(IsWindowVisible(w));
    Win32OverlayWindow overlay(w);
    EXPECT_EQ(overlay.native_handle(), Result<std::uintptr_t>(reinterpret_cast<std::uintptr_t>(w)));
    // The active window before placement; placement must leave it unchanged.
    const HWND active = GetActiveWindow();
    Status placed = overlay.place_topmost(target);
    ASSERT_TRUE(placed.has_value()) << placed.error();
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_NE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(GetActiveWindow(), active);
    // ScreenRect is x, y, width, height while Rect is left, top, right, bottom: {120, 90, 640,
    // 360} becomes {120, 90, 760, 450}.
    EXPECT_EQ(system_.window_rect(id_of(w)), Result<Rect>(Rect{120, 90, 760, 450}));
    const RECT frame = frame_of(style, 0);
    auto insets = overlay.client_insets();
    ASSERT_TRUE(insets.has_value()) << insets.error();
    EXPECT_EQ(insets->left_inset, -frame.left);
    EXPECT_EQ(insets->top_inset, -frame.top);
    // The whole window fills the target, so the client is the target less the frame; for the popup
    // that is 640 by 360.
    EXPECT_EQ(insets->client_width, 640 - (frame.right - frame.left));
    EXPECT_EQ(insets->client_height, 360 - (frame.bottom - frame.top));
  }
}

TEST_F(Windows, ANewGameWindowPutsTheOverlayBackOnTopOfTheTopmostWindows) {
  HWND w = make(L"K7 overlay", WS_POPUP, 0, {0, 0, 50, 50});
  HWND game = make(L"Kharos VII", WS_POPUP, 0, {0, 0, 50, 50});
  Win32OverlayWindow overlay(w);
  ASSERT_TRUE(overlay.place_topmost({0, 0, 50, 50}).has_value());
  // Drops the overlay out of the topmost band so that stay_above has something to restore.
  ASSERT_TRUE(SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  ASSERT_EQ(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  overlay.stay_above(id_of(game));
  EXPECT_NE(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
}

TEST(Cursor, ReadsTheCursorPosition) {
  Win32Cursor win32_cursor;
  Cursor& cursor = win32_cursor;
  // Two different positions, so a value left over from the first cannot pass the second.
  for (POINT p : {POINT{321, 123}, POINT{5, 700}}) {
    ASSERT_TRUE(SetCursorPos(p.x, p.y));
    auto position = cursor.position();
    ASSERT_TRUE(position.has_value()) << position.error();
    EXPECT_EQ(*position, (std::array<std::int32_t, 2>{p.x, p.y}));
  }
}

TEST(Folders, ApplicationFolderAndTemporaryFolderComeFromTheSystem) {
  // The name has a non-ASCII letter, so the folder path must survive conversion between UTF-8 and
  // wide text.
  Win32AppControl app(GetCurrentThreadId(), "org.example.k7-\u00e9");
  auto folder = static_cast<AppControl&>(app).app_data_dir();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  const wchar_t* app_data = _wgetenv(L"APPDATA");
  ASSERT_NE(app_data, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(app_data));
  EXPECT_EQ(*folder, std::filesystem::path(app_data) / L"org.example.k7-\u00e9");

  std::filesystem::path mine =
      std::filesystem::path(win32_test::folder_of_this_program()) / L"tmp-\u00e9t\u00e9";
  std::filesystem::create_directories(mine);
  // 32768 wide characters is the largest environment value; the resize trims to the returned
  // length, zero when TMP is unset.
  std::wstring saved(32768, L'\0');
  saved.resize(GetEnvironmentVariableW(L"TMP", saved.data(), DWORD(saved.size())));
  // The trailing backslash checks that temp_folder returns the folder without it, equal to mine.
  SetEnvironmentVariableW(L"TMP", (mine.wstring() + L"\\").c_str());
  auto temp = temp_folder();
  // Restores TMP before any assertion can end the test; an empty saved value means TMP was unset,
  // so it is removed again.
  SetEnvironmentVariableW(L"TMP", saved.empty() ? nullptr : saved.c_str());
  std::filesystem::remove(mine);
  ASSERT_TRUE(temp.has_value()) << temp.error();
  EXPECT_EQ(*temp, mine);
}

TEST(AppControlLoop, RequestExitEndsTheLoopThreadsMessageLoopWithTheCode) {
  std::promise<DWORD> started;
  std::atomic<int> exit_code{-1};
  std::thread loop([&] {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its message queue
    // The id is published only after the queue exists, so request_exit never posts to a thread
    // without one.
    started.set_value(GetCurrentThreadId());
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    // GetMessageW returns 0 on WM_QUIT, whose wParam carries the code given to request_exit.
    exit_code = int(msg.wParam);
  });
  Win32AppControl app(started.get_future().get(), "org.example.k7");
  EXPECT_TRUE(app.request_exit(7));
  loop.join();
  EXPECT_EQ(exit_code, 7);
  EXPECT_FALSE(app.request_exit(0));  // the loop's thread is gone
}

TEST(AppControlLoop, ExitNowEndsTheProcessWithTheCode) {
  win32_test::Child child =
      win32_test::start_child(win32_test::program_path(), L"--exit-now-child");
  ASSERT_NE(child.process, nullptr);
  std::optional<DWORD> code = win32_test::wait_exit(child, 10000);
  // A child still running after 10 seconds is killed so it cannot outlive the test; the
  // expectation then fails on the empty code.
  if (!code) TerminateProcess(child.process, 9);
  CloseHandle(child.process);
  EXPECT_EQ(code, std::optional<DWORD>(5));
}

struct PrivateFile : ::testing::Test {
  // The process id in the folder name keeps concurrent runs apart; SetUp creates the folder and
  // TearDown removes it with its contents.
  std::filesystem::path dir = std::filesystem::path(win32_test::folder_of_this_program()) /
                              (L"k7-private-" + std::to_wstring(GetCurrentProcessId()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  static std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Counts entries directly in the test folder, to show no temporary files remain.
  std::ptrdiff_t entries() const {
    return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
  }
};

// Whether every access entry of the file's DACL is this user's (or the system's), and one of them is this user's.
bool only_this_user_has_access(const std::filesystem::path& file) {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<std::uint8_t> user(256);
  DWORD size = 0;
  const bool read = GetTokenInformation(token, TokenUser, user.data(), DWORD(user.size()), &size);
  CloseHandle(token);
  // Without the token's user no entry can be matched, so the answer is false.
  if (!read) return false;
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS ||
      !dacl) {
    return false;
  }
  // Entries for the local system account count as neither this user's nor anyone else's.
  bool mine = false, others = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (EqualSid(sid, me)) {
      mine = true;
    } else if (!IsWellKnownSid(sid, WinLocalSystemSid)) {
      others = true;
    }
  }
  // The DACL lies inside the descriptor, so it is read fully before the descriptor is freed.
  LocalFree(descriptor);
  return mine && !others;
}

TEST_F(PrivateFile, ReplacesAPlantedLinkWithoutWritingThroughIt) {
  const std::filesystem::path victim = dir / L"victim";
  std::ofstream(victim) << "keep";
  const std::filesystem::path target = dir / L"k7-capture-1.png";
  // The hard link makes target and victim one file, so writing into target in place would change
  // victim as well.
  ASSERT_TRUE(CreateHardLinkW(target.c_str(), victim.c_str(), nullptr));

  const std::uint8_t bytes[] = {'p', 'n', 'g'};
  Status written = write_file_privately(target, bytes);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(contents(target), "png");
  EXPECT_EQ(contents(victim), "keep");
  EXPECT_TRUE(only_this_user_has_access(target));
  EXPECT_FALSE(only_this_user_has_access(victim));  // a file made the ordinary way is readable by others
  // The two entries are target and victim.
  EXPECT_EQ(entries(), 2);                           // no temporary file left
}

TEST_F(PrivateFile, FailureLeavesNothingBehind) {
  const std::uint8_t bytes[] = {1};
  Status missing = write_file_privately(dir / L"no-such-folder" / L"f.png", bytes);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("(0x80070003)"), std::string::npos) << missing.error();  // path not found
  std::filesystem::create_directory(dir / L"taken");  // a folder cannot be replaced by a file
  EXPECT_FALSE(write_file_privately(dir / L"taken", bytes).has_value());
  // Only the taken folder remains: neither failure left a file behind.
  EXPECT_EQ(entries(), 1);
}

// Only a file on a disk is read, up to the bound.
TEST_F(PrivateFile, ReadsADataFileUpToTheBoundAndNothingElse) {
  const std::filesystem::path four = dir / L"four";
  std::ofstream(four, std::ios::binary) << "1234";
  EXPECT_EQ(read_data_file(four, 4), Result<std::string>("1234"));
  // A file one byte over the bound is refused whole rather than cut to three bytes.
  EXPECT_EQ(read_data_file(four, 3), Result<std::string>(fail_text("larger than 3 bytes")));
  EXPECT_EQ(read_data_file(L"NUL", 16), Result<std::string>(fail_text("not a regular file")));  // a device
  EXPECT_FALSE(read_data_file(dir, 16).has_value());                                            // a folder
  const Result<std::string> missing = read_data_file(dir / L"missing", 16);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("(0x80070002)"), std::string::npos) << missing.error();  // file not found
}

TEST_F(PrivateFile, ASecondLockHolderWaitsUntilTheFirstLetsGo) {
  const std::filesystem::path path = dir / L"store.lock";
  // Held in an optional so the helper can reset it to let go of the lock.
  std::optional<Result<FileLock>> first = FileLock::acquire(path);
  ASSERT_TRUE(first->has_value()) << first->error();
  EXPECT_TRUE(only_this_user_has_access(path));
  test::expect_a_second_holder_waits(first, path);
}

TEST(ForceQuitHotKey, EndsTheProcessWithExitCodeZero) {
  win32_test::Child child = win32_test::start_child(win32_test::program_path(), L"--force-quit-child");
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
  // This thread takes the same chord first, so the loop's own registration has to fail.
  ASSERT_TRUE(RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_NOREPEAT, 'K'));
  std::atomic<DWORD> loop_thread{0};
  std::promise<bool> registered;
  std::future<bool> result = registered.get_future();
  std::thread loop([&] {
    loop_thread = GetCurrentThreadId();
    registered.set_value(run_thread_hotkey_loop(107, 'K', [] {}));
  });
  // Waits up to 3 seconds; the loop must return on its own rather than sit waiting for messages.
  bool ended = result.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!ended) PostThreadMessageW(loop_thread, WM_QUIT, 0, 0);  // do not leave the loop running
  loop.join();
  // Frees the chord so later tests and child processes can register it.
  UnregisterHotKey(nullptr, 1);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(result.get());
}

}  // namespace
}  // namespace k7::platform::win32

int main(int argc, char** argv) {
  // main doubles as the child program for the process tests: each flag selects a child role, and
  // without one the tests run.
  if (argc > 1 && std::strcmp(argv[1], "--force-quit-child") == 0) {
    // The hot key ends this process with 0; without it, the child gives up with 3.
    if (!k7::platform::win32::start_force_quit_hotkey_thread()) return 4;
    Sleep(20000);
    return 3;
  }
  if (argc > 1 && std::strcmp(argv[1], "--exit-now-child") == 0) {
    // exit_now ends the process with 5, so the test framework never starts in this child.
    k7::platform::win32::Win32AppControl(GetCurrentThreadId(), "org.example.k7").exit_now(5);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
